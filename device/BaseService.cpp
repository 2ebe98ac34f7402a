/*
 * Binds a service object to a device, runs one device session around a call, and starts a named
 * service whose socket the object then owns. Over that socket it exchanges XML property lists,
 * each framed by a 4-byte length. Init finds the index in the registry and passes that entry's
 * device reference to Bind, which wraps it in a handle of this object's own. StartService must
 * have set a socket before SendPlist or ReceivePlist do anything. The destructor frees the handle
 * and closes the socket.
 */
#include "device/BaseService.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/DeviceHandle.h"
#include "platform/common/PlistGate.h"
#include "device/DeviceManager.h"
#include "device/PlatformLibraries.h"

namespace amd {

namespace {

// Linux stand-in for closesocket.
void CloseServiceSocket(int socket)
{
    if (socket > 0) ::close(socket);
}

// Sends all of len bytes unless the peer fails; returns the bytes sent.
size_t SendAll(int socket, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < len) {
        // MSG_NOSIGNAL makes a closed peer give an error here instead of raising SIGPIPE.
        ssize_t n = ::send(socket, p + sent, len - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed send ends the loop; the caller sees a short count and compares it with
        // len.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    return sent;
}

// Receives exactly len bytes; false when the peer ends or fails first.
bool ReceiveAll(int socket, void* data, size_t len)
{
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::recv(socket, p + got, len - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // recv gives 0 when the peer closes; any bytes already read are given up with false.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A socket of 0 means none has been started, and index -1 means not yet bound.
BaseService::BaseService() : m_pHandle(nullptr), m_nSocket(0), m_nDeviceIndex(-1) {}

BaseService::~BaseService()
{
    delete m_pHandle;
    m_pHandle = nullptr;
    if (m_nSocket != 0) CloseServiceSocket(m_nSocket);
    m_nSocket = 0;
}

void BaseService::Bind(int nIndex, am_device* device)
{
    m_nDeviceIndex = nIndex;
    // An earlier handle is freed. The new one wraps the same device reference as the registry's
    // handle, and the process-wide device mutex still keeps their sessions apart.
    delete m_pHandle;
    m_pHandle = new DeviceHandle(device);
}

int BaseService::Init(int nIndex)
{
    std::shared_ptr<DeviceHandle> handle = DeviceManager::Instance()->FindHandle(nIndex);
    if (!handle) {
        std::printf("* Invalid device init\n");
        std::fflush(stdout);
        return 1;
    }
    Bind(nIndex, handle->Device());
    return 0;
}

int BaseService::RunSession(const std::function<int(am_device*)>& call)
{
    // Unbound objects return -1 before any lock is taken.
    if (!m_pHandle) return -1;
    int rc = m_pHandle->Connect();
    // A failed Connect has already released the device mutex, so there is nothing to undo.
    if (rc != 0) return rc;
    rc = m_pHandle->ValidatePairing();
    // A refused pairing skips the session, but the disconnect below still runs and releases the
    // mutex; rc is then 1.
    if (rc == 0) {
        rc = m_pHandle->StartSession();
        if (rc == 0) {
            rc = call(m_pHandle->Device());
            // The stop result is dropped, so rc stays the call's own result.
            m_pHandle->StopSession();
        }
    }
    m_pHandle->Disconnect();
    return rc;
}

int BaseService::StartService(CFStringRef serviceName)
{
    // Stays 0 unless the service start sets it.
    int socket = 0;
    int rc = RunSession([&](am_device* device) {
        return MD_CALL(kAMDUndefinedError, AMDeviceStartService, device, serviceName, &socket, nullptr);
    });
    if (rc == 0) {
        // An earlier socket is closed only once a new one is in hand; on failure the old socket
        // stays in use.
        if (m_nSocket != 0) CloseServiceSocket(m_nSocket);
        m_nSocket = socket;
    }
    return rc;
}

int BaseService::SendPlist(CFPropertyListRef plist)
{
    if (!plist || m_nSocket <= 0) return 1;
    CFDataRef data = CF_CALL(nullptr, CFPropertyListCreateXMLData, DefaultAllocator(), plist);
    if (!data) return 1;
    CFIndex length = CF_CALL(0, CFDataGetLength, data);
    const UInt8* bytes = CF_CALL(nullptr, CFDataGetBytePtr, data);
    int result = 1;
    // The length must fit the 32-bit prefix, and a null byte pointer is accepted only for empty
    // data. For example, 300 bytes give the prefix bytes 00 00 01 2C.
    if (length >= 0 && static_cast<uint64_t>(length) <= UINT32_MAX && (bytes || length == 0)) {
        uint32_t prefix = htonl(static_cast<uint32_t>(length));
        // A short prefix returns 1 without sending the body.
        if (SendAll(m_nSocket, &prefix, 4) == 4) {
            size_t sent = SendAll(m_nSocket, bytes, static_cast<size_t>(length));
            result = sent == static_cast<size_t>(length) ? 0 : 1;
        }
    }
    CFSafeRelease(data);
    return result;
}

CFPropertyListRef BaseService::ReceivePlist()
{
    if (m_nSocket <= 0) return nullptr;
    uint32_t prefix = 0;
    if (!ReceiveAll(m_nSocket, &prefix, 4)) return nullptr;
    // The prefix arrives in network order; ntohl gives the body length.
    uint32_t length = ntohl(prefix);
    // A length beyond any real property list is a broken or hostile peer.
    if (length == 0 || length > kMaxPlistLength) return nullptr;
    // With nothrow, a failed allocation yields null instead of throwing.
    std::unique_ptr<UInt8[]> buffer(new (std::nothrow) UInt8[length]);
    if (!buffer) return nullptr;
    if (!ReceiveAll(m_nSocket, buffer.get(), length)) return nullptr;
    // A message the gate refuses is dropped before it reaches the parser.
    if (twplist::Check(reinterpret_cast<const char*>(buffer.get()), length, twplist::kReply) != twplist::Refusal::None)
        return nullptr;
    // With a null deallocator the data object borrows the buffer. The data is released below,
    // before unique_ptr frees the buffer on return.
    CFDataRef data = CF_CALL(nullptr, CFDataCreateWithBytesNoCopy, DefaultAllocator(), buffer.get(),
                             static_cast<CFIndex>(length), nullptr);
    if (!data) return nullptr;
    CFPropertyListRef plist =
        CF_CALL(nullptr, CFPropertyListCreateFromXMLData, DefaultAllocator(), data, kCFPropertyListImmutable, nullptr);
    CFSafeRelease(data);
    return plist;
}

}  // namespace amd
