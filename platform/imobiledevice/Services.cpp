// Started services and result codes.
//
// The program gets a socket descriptor for each service it starts and
// hands it back to the AFC and installation-proxy calls. The service's
// connection is libimobiledevice's, so the descriptor we give out is one
// end of a socket pair that stands for it: we keep the other end and look
// services up by descriptor and socket identity (a reused descriptor number
// is not mistaken for an old service). When the program closes its end,
// the service's clients are freed at the next start of a service.
#include "platform/imobiledevice/UsbDevice.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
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

struct Service {
    ServiceRef ref;
    int peer = -1;  // our end, kept so the program's descriptor stays valid
};

struct ServiceTable {
    std::mutex lock;
    std::map<int, Service> byFd;
};

ServiceTable& Services()
{
    static ServiceTable* t = new ServiceTable;  // never destroyed
    return *t;
}

// Services whose descriptor the program closed. Returned so that their
// clients are freed outside the table's lock (freeing may wait on the wire).
std::vector<std::shared_ptr<ServiceClients>> ReapClosed(ServiceTable& t)
{
    std::vector<std::shared_ptr<ServiceClients>> dropped;
    for (auto it = t.byFd.begin(); it != t.byFd.end();) {
        struct pollfd pfd {it->second.peer, POLLIN, 0};
        if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            close(it->second.peer);
            dropped.push_back(std::move(it->second.ref.clients));
            it = t.byFd.erase(it);
        } else {
            ++it;
        }
    }
    return dropped;
}

}  // namespace

int AddService(am_device* device, std::unique_ptr<ServiceClients> clients, int* socket)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return kAMDNoResourcesError;
    struct stat st {};
    fstat(sv[0], &st);
    Service s;
    s.ref.device = device;
    s.ref.clients = std::move(clients);
    s.ref.inode = st.st_ino;
    s.ref.dev = st.st_dev;
    s.peer = sv[1];
    std::vector<std::shared_ptr<ServiceClients>> dropped;
    {
        ServiceTable& t = Services();
        std::lock_guard<std::mutex> g(t.lock);
        dropped = ReapClosed(t);
        auto old = t.byFd.find(sv[0]);
        if (old != t.byFd.end()) {
            close(old->second.peer);
            dropped.push_back(std::move(old->second.ref.clients));
            t.byFd.erase(old);
        }
        t.byFd[sv[0]] = std::move(s);
    }
    *socket = sv[0];
    return kAMDSuccess;
}

bool FindService(int fd, ServiceRef* out)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    ServiceTable& t = Services();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byFd.find(fd);
    if (it == t.byFd.end() || it->second.ref.inode != st.st_ino || it->second.ref.dev != st.st_dev) return false;
    *out = it->second.ref;
    return true;
}

int LockdownResult(lockdownd_error_t error, am_device* device)
{
    switch (error) {
    case LOCKDOWN_E_SUCCESS: return kAMDSuccess;
    case LOCKDOWN_E_INVALID_ARG: return kAMDInvalidArgumentError;
    case LOCKDOWN_E_PASSWORD_PROTECTED: return kAMDPasswordProtectedError;
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
    case LOCKDOWN_E_USER_DENIED_PAIRING: return kAMDPairingDialogResponsePendingError;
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
