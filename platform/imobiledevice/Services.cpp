// Started services and result codes.
//
// The program gets a socket descriptor for each service it starts and
// hands it back to the AFC and installation-proxy calls. The service's
// connection is libimobiledevice's; the descriptor stands for it
// (platform/common/ServiceSockets.h). When the program closes its end, the
// service's clients are freed at the next start of a service.
#include "platform/imobiledevice/UsbDevice.h"

#include "platform/common/ServiceSockets.h"

#include <vector>

namespace twusb {

ServiceClients::~ServiceClients()
{
    if (afc) afc_client_free(afc);
    // After the AFC client: the house-arrest client owns the connection under it.
    if (houseArrest) house_arrest_client_free(houseArrest);
    if (installationProxy) property_list_service_client_free(installationProxy);
}

namespace {

twservice::ServiceSockets<ServiceRef>& Services()
{
    static auto* t = new twservice::ServiceSockets<ServiceRef>;  // never destroyed
    return *t;
}

}  // namespace

int AddService(am_device* device, std::unique_ptr<ServiceClients> clients, int* socket)
{
    ServiceRef ref;
    ref.device = device;
    ref.clients = std::move(clients);
    // The clients of dropped services are freed when this goes, outside
    // the table's lock: freeing may wait on the wire.
    std::vector<ServiceRef> dropped;
    return Services().Add(std::move(ref), socket, &dropped) ? kAMDSuccess : kAMDNoResourcesError;
}

bool FindService(int fd, ServiceRef* out)
{
    twservice::SocketId id;
    if (!Services().Find(fd, out, &id)) return false;
    out->inode = id.inode;
    out->dev = id.dev;
    return true;
}

int LockdownResult(lockdownd_error_t error, am_device* device)
{
    switch (error) {
    case LOCKDOWN_E_SUCCESS: return kAMDSuccess;
    case LOCKDOWN_E_INVALID_ARG: return kAMDInvalidArgumentError;
    case LOCKDOWN_E_PASSWORD_PROTECTED: return kAMDPasswordProtectedError;
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING: return kAMDPairingDialogResponsePendingError;
    case LOCKDOWN_E_USER_DENIED_PAIRING: return kAMDUserDeniedPairingError;
    case LOCKDOWN_E_INVALID_HOST_ID:
    case LOCKDOWN_E_MISSING_HOST_ID:
    case LOCKDOWN_E_INVALID_CONF:
    case LOCKDOWN_E_PAIRING_FAILED:
    case LOCKDOWN_E_MISSING_PAIR_RECORD:
    case LOCKDOWN_E_INVALID_PAIR_RECORD: return kAMDInvalidPairRecordError;
    case LOCKDOWN_E_SESSION_ACTIVE: return kAMDSessionActiveError;
    case LOCKDOWN_E_SESSION_INACTIVE:
    case LOCKDOWN_E_NO_RUNNING_SESSION: return kAMDSessionInactiveError;
    case LOCKDOWN_E_INVALID_SERVICE:
    case LOCKDOWN_E_MISSING_SERVICE:
    case LOCKDOWN_E_SERVICE_PROHIBITED:
    case LOCKDOWN_E_SERVICE_LIMIT: return kAMDServiceProhibitedError;
    case LOCKDOWN_E_MUX_ERROR:
    case LOCKDOWN_E_RECEIVE_TIMEOUT:
    case LOCKDOWN_E_SSL_ERROR:
        if (device) AwaitDetachNotice(device);
        return device && !device->attached ? kAMDDeviceDisconnectedError : kAMDReadError;
    default: return device && !device->attached ? kAMDDeviceDisconnectedError : kAMDUndefinedError;
    }
}

int AfcResult(afc_error_t error)
{
    switch (error) {
    case AFC_E_SUCCESS: return kAFCSuccess;
    case AFC_E_INVALID_ARG: return kAFCInvalidArgument;
    case AFC_E_OBJECT_NOT_FOUND: return kAFCObjectNotFound;
    case AFC_E_OBJECT_IS_DIR: return kAFCObjectIsDirectory;
    case AFC_E_PERM_DENIED: return kAFCPermissionDenied;
    case AFC_E_END_OF_DATA: return kAFCEndOfData;
    case AFC_E_OBJECT_EXISTS: return kAFCObjectExists;
    case AFC_E_DIR_NOT_EMPTY: return kAFCDirectoryNotEmpty;
    // The connection itself is broken (the phone was unplugged, or the
    // stream lost its place): nothing more can go over it.
    case AFC_E_SERVICE_NOT_CONNECTED:
    case AFC_E_MUX_ERROR:
    case AFC_E_NOT_ENOUGH_DATA:
    case AFC_E_OP_HEADER_INVALID: return kAFCNotConnected;
    case AFC_E_IO_ERROR:
    case AFC_E_READ_ERROR:
    case AFC_E_WRITE_ERROR: return kAFCIOError;
    default: return kAFCUnknownError;
    }
}

}  // namespace twusb
