// Started services and result codes.
//
// The program gets a socket descriptor for each service it starts and
// hands it back to the AFC and installation-proxy calls. The service's
// connection is libimobiledevice's; the descriptor stands for it
// (platform/common/ServiceSockets.h). When the program closes its end, the
// service's clients are freed at the next start of a service.
#include "platform/imobiledevice/UsbDevice.h"

#include "platform/common/ServiceSockets.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace twusb {

namespace {

// Looks at the program's ends of the services whose wire socket is known a
// few times a second; one the program has shut down or closed gets its
// wire socket shut down. The same look ends a lockdown round trip that ran
// past its bound. The watch lets a service or a round trip go (Forget)
// before its clients close that socket, so a reused descriptor is never
// touched.
class HangUpWatch {
public:
    static HangUpWatch& Instance()
    {
        static auto* watch = new HangUpWatch;  // never destroyed: its thread outlives main
        return *watch;
    }

    // peer < 0: no program end to look at, only the deadline (steady
    // clock); deadline 0: none.
    void Add(int peer, int wire, const void* owner, std::chrono::steady_clock::time_point deadline = {})
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_entries.push_back({peer, wire, owner, deadline});
        if (!m_started) {
            m_started = true;
            std::thread([this] { Loop(); }).detach();
        }
        m_wake.notify_all();
    }

    // Not to be called while SocketOpeningLock() is held.
    void Forget(const void* owner)
    {
        std::vector<int> peers;
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (it->owner == owner) {
                    if (it->peer >= 0) peers.push_back(it->peer);
                    it = m_entries.erase(it);
                } else {
                    ++it;
                }
            }
        }
        ClosePeers(peers);
    }

private:
    struct Entry {
        int peer;  // a copy of our end of the program's socket pair, or -1
        int wire;
        const void* owner;
        std::chrono::steady_clock::time_point deadline;
    };

    static bool HungUp(const Entry& entry)
    {
        if (entry.deadline != std::chrono::steady_clock::time_point() &&
            std::chrono::steady_clock::now() >= entry.deadline)
            return true;
        if (entry.peer < 0) return false;
        struct pollfd pfd {entry.peer, 0, 0};
        return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    // Our copies of the program's ends are closed as our own threads open
    // and close sockets: under SocketOpeningLock, never while a call tells
    // its new socket from those before. Taken without m_lock held: a call
    // that holds the opening lock may add its bound (m_lock) meanwhile.
    static void ClosePeers(const std::vector<int>& peers)
    {
        if (peers.empty()) return;
        std::lock_guard<std::mutex> opening(SocketOpeningLock());
        for (const int peer : peers) ::close(peer);
    }

    void Loop()
    {
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            m_wake.wait(g, [&] { return !m_entries.empty(); });
            std::vector<int> peers;
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (HungUp(*it)) {
                    ::shutdown(it->wire, SHUT_RDWR);
                    if (it->peer >= 0) peers.push_back(it->peer);
                    it = m_entries.erase(it);
                } else {
                    ++it;
                }
            }
            if (!peers.empty()) {
                g.unlock();
                ClosePeers(peers);
                g.lock();
            }
            m_wake.wait_for(g, std::chrono::milliseconds(100));
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Entry> m_entries;
    bool m_started = false;
};

}  // namespace

AnswerBound::AnswerBound(int wire)
{
    if (wire < 0) return;
    m_bArmed = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(twphone::AnswerBoundMs());
    HangUpWatch::Instance().Add(-1, wire, this, deadline);
}

AnswerBound::~AnswerBound()
{
    if (m_bArmed) HangUpWatch::Instance().Forget(this);
}

std::mutex& SocketOpeningLock()
{
    static auto* lock = new std::mutex;  // never destroyed: threads of the library may outlive statics
    return *lock;
}

SocketSnapshot TakeSocketSnapshot()
{
    // The kernel's word on each descriptor ("socket:[inode]"), read by its
    // name in /proc: the descriptors themselves are not touched, so one that
    // another thread (libimobiledevice's own) closes meanwhile is only
    // missing from the list, never asked about as it goes.
    SocketSnapshot snapshot;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return snapshot;
    const int own = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end || fd == own || fd < 0 || fd > INT_MAX) continue;
        char target[64] = {};
        const ssize_t n = ::readlinkat(own, entry->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        unsigned long long inode = 0;
        char bracket = 0;
        if (std::sscanf(target, "socket:[%llu%c", &inode, &bracket) == 2 && bracket == ']')
            snapshot.sockets.emplace_back(static_cast<int>(fd), static_cast<ino_t>(inode));
    }
    ::closedir(dir);
    return snapshot;
}

int NewWireSocket(const SocketSnapshot& before)
{
    const SocketSnapshot after = TakeSocketSnapshot();
    int found = -1;
    for (const auto& socket : after.sockets) {
        if (std::find(before.sockets.begin(), before.sockets.end(), socket) != before.sockets.end()) continue;
        if (found >= 0) return -1;
        found = socket.first;
    }
    return found;
}

ServiceClients::~ServiceClients()
{
    HangUpWatch::Instance().Forget(this);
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
    const ServiceClients* owner = ref.clients.get();
    const int wire = owner ? owner->wireFd : -1;
    std::vector<ServiceRef> dropped;
    if (!Services().Add(std::move(ref), socket, &dropped)) return kAMDNoResourcesError;
    if (wire >= 0) {
        ServiceRef added;
        int peer = -1;
        if (Services().Find(*socket, &added, nullptr, &peer) && peer >= 0)
            HangUpWatch::Instance().Add(peer, wire, owner);
    }
    return kAMDSuccess;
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
    // No answer came at all: the connection broke before the phone's reply
    // (a session start under an unplug ends so).
    case LOCKDOWN_E_PLIST_ERROR:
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
