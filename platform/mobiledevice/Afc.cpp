// AFC file access of the simulated devices. Every path is resolved inside
// the connection's root folder, relative to a descriptor of the root that
// the connection keeps, and without following links: ".." that would leave
// the root is refused, a link is reported as "S_IFLNK" and is never
// entered, listed through or opened. The kernel resolves the folder part of
// a path in one call that refuses links and escapes (openat2); where that
// call is missing, the folders are opened one component at a time with the
// same refusals.
#include "platform/mobiledevice/SimDevice.h"

#include "platform/common/AfcLists.h"
#include "platform/common/AfcStaging.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

using namespace twsim;

namespace {

struct OpenFile {
    std::mutex lock;
    int fd = -1;
};

// Owns one descriptor, or borrows one that outlives it.
struct Fd {
    int fd = -1;
    bool owned = true;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0 && owned) close(fd);
    }
    void Reset(int f)
    {
        if (fd >= 0 && owned) close(fd);
        fd = f;
        owned = true;
    }
    void Borrow(int f)
    {
        Reset(-1);
        fd = f;
        owned = false;
    }
};

// A descriptor of a connection, open for as long as a call uses it.
using RootFd = std::shared_ptr<const Fd>;

// What a connection's event set reports.
constexpr uint32_t kSocketClosed = 1;   // the caller closed its end of the service socket
constexpr uint32_t kImageChanged = 2;   // something changed in the image folder
constexpr uint32_t kTreeMoved = 3;      // a watched folder was moved or deleted

int AfcError(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return kAFCObjectNotFound;
    case EEXIST: return kAFCObjectExists;
    case ENOTEMPTY: return kAFCDirectoryNotEmpty;
    case EISDIR: return kAFCObjectIsDirectory;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EXDEV: return kAFCPermissionDenied;
    case EINVAL: return kAFCInvalidArgument;
    default: return kAFCIOError;
    }
}

}  // namespace

// What tells a connection in one look that nothing it keeps has gone
// stale: the far end of its service socket hanging up (the caller closed
// the socket), the image folder changing (the settings may have), and the
// root or a folder of the kept listing being moved or deleted.
struct ConnectionEvents {
    Fd set;   // epoll
    Fd peer;  // our copy of the service socket's far end
    Fd tree;  // inotify on the root and the kept listing's folders
};

struct afc_connection {
    uint32_t magic = kConnectionMagic;
    am_device* device = nullptr;
    std::string root;
    int socket = -1;
    ino_t inode = 0;
    dev_t dev = 0;
    std::atomic<bool> open{true};
    // The events are set up once a connection shows it is more than one
    // file's: at its first listing or its kWatchAfter-th request.
    std::atomic<int> requests{0};
    std::atomic<bool> watchTried{false};
    std::mutex lock;  // guards everything below
    std::map<afc_file_ref, std::shared_ptr<OpenFile>> files;
    // Null once closed or when the events could not be set up: the
    // socket and the settings file are then looked at on every call, and
    // nothing below is kept between calls.
    std::shared_ptr<const ConnectionEvents> events;
    RootFd rootFd;  // the root, kept while the events watch it
    // The folder of the last listing, kept open as a device's file service
    // keeps its current folder: the entries of a listing are looked up in
    // it without resolving the folder again, for as long as the events
    // report no move or deletion of it or of a folder above it.
    std::string listedPath;
    RootFd listedFd;
    std::map<std::string, int> watched;  // host folder -> watch (root included)
};

namespace {

struct ConnectionTable {
    std::mutex lock;
    std::unordered_set<afc_connection*> all;  // never freed: a closed connection only fails
};

ConnectionTable& Connections()
{
    static ConnectionTable* t = new ConnectionTable;
    return *t;
}

std::atomic<afc_file_ref> g_nextRef{1};

// 0 when the connection is one of ours, open, and its device attached.
int CheckOpen(afc_connection* c)
{
    if (!c) return kAFCInvalidArgument;
    {
        ConnectionTable& t = Connections();
        std::lock_guard<std::mutex> g(t.lock);
        if (!t.all.count(c)) return kAFCInvalidArgument;
    }
    if (!c->open || !c->device->attached) return kAFCNotConnected;
    return kAFCSuccess;
}

// The folders from the root's parent down to the kept listing are watched
// for being moved and for their entries being deleted or moved away: a
// folder deleted while we keep it open reports nothing about itself until
// we let go of it, but its parent reports the deletion at once.
constexpr uint32_t kWatchMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_DONT_FOLLOW;

std::string ParentOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Opens the root by its path, as it is now.
RootFd OpenRoot(const std::string& root)
{
    int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? nullptr : std::make_shared<const Fd>(fd);
}

// Watches the folders of chain that are not watched yet and drops the
// watches of those no longer in it; false when one cannot be watched.
// Called with c->lock held.
bool WatchChain(afc_connection* c, const ConnectionEvents& events, const std::vector<std::string>& chain)
{
    for (auto it = c->watched.begin(); it != c->watched.end();) {
        if (std::find(chain.begin(), chain.end(), it->first) == chain.end()) {
            inotify_rm_watch(events.tree.fd, it->second);
            it = c->watched.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string& folder : chain) {
        if (c->watched.count(folder)) continue;
        int wd = inotify_add_watch(events.tree.fd, folder.c_str(), kWatchMask);
        if (wd < 0) return false;
        c->watched[folder] = wd;
    }
    return true;
}

// Reads the tree reports; true when a watched folder was moved or deleted
// (or reports were lost), not merely a file deleted or a watch dropped.
bool TreeMoved(afc_connection* c, const ConnectionEvents& events)
{
    alignas(struct inotify_event) char buffer[4096];
    bool moved = false;
    ssize_t n;
    while ((n = read(events.tree.fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> g(c->lock);
        for (char* p = buffer; p < buffer + n;) {
            auto* e = reinterpret_cast<struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + e->len;
            if (e->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_Q_OVERFLOW)) moved = true;
            auto at = std::find_if(c->watched.begin(), c->watched.end(), [e](const auto& w) { return w.second == e->wd; });
            if (at == c->watched.end()) continue;
            if ((e->mask & (IN_DELETE | IN_MOVED_FROM)) && (e->mask & IN_ISDIR) && e->len &&
                c->watched.count(at->first + '/' + e->name))
                moved = true;
            if (e->mask & IN_IGNORED) c->watched.erase(at);
        }
    }
    return moved;
}

// After a move or deletion: nothing kept may be trusted; the root is
// opened again by its path and watched again.
void ForgetTree(afc_connection* c, const ConnectionEvents& events)
{
    std::lock_guard<std::mutex> g(c->lock);
    c->listedFd.reset();
    c->listedPath.clear();
    if (!c->events) return;  // closed meanwhile
    const bool watching = WatchChain(c, events, {ParentOf(c->root), c->root});
    c->rootFd = watching ? OpenRoot(c->root) : nullptr;
}

// Setting the events up costs about as much as a dozen requests: a
// connection that copies one file and goes does better without.
constexpr int kWatchAfter = 12;

// Sets up the connection's events, once; without them every call looks at
// the socket and the settings file and resolves from the root by its path.
void WatchConnection(afc_connection* c)
{
    if (c->watchTried.exchange(true)) return;
    Service svc;
    int peer = -1;
    if (!FindService(c->socket, &svc, &peer) || svc.inode != c->inode || svc.dev != c->dev) {
        if (peer >= 0) close(peer);
        return;
    }
    auto events = std::make_shared<ConnectionEvents>();
    events->peer.Reset(peer);
    events->set.Reset(epoll_create1(EPOLL_CLOEXEC));
    events->tree.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    auto watch = [&](int fd, uint32_t what, uint32_t tag) {
        struct epoll_event ev {};
        ev.events = what;
        ev.data.u32 = tag;
        return fd >= 0 && epoll_ctl(events->set.fd, EPOLL_CTL_ADD, fd, &ev) == 0;
    };
    // A hang-up is always reported; data written to the socket is not.
    if (events->set.fd < 0 || !watch(events->peer.fd, EPOLLRDHUP, kSocketClosed) ||
        !watch(events->tree.fd, EPOLLIN, kTreeMoved) || !c->device->WatchSettingsWith(events->set.fd, kImageChanged))
        return;
    std::lock_guard<std::mutex> g(c->lock);
    // The root as watched from now on; a move in between shows in the
    // reports and makes the next call open it again.
    if (!c->open || !WatchChain(c, *events, {ParentOf(c->root), c->root})) return;
    RootFd root = OpenRoot(c->root);
    if (!root) return;
    c->events = events;
    c->rootFd = root;
}

// 0 when the connection can be used for a request to the device. *fresh
// (when given) tells whether the device's settings as last checked still
// hold.
int Check(afc_connection* c, bool* fresh = nullptr)
{
    if (fresh) *fresh = false;
    int rc = CheckOpen(c);
    if (rc) return rc;
    if (c->requests.fetch_add(1) + 1 == kWatchAfter) WatchConnection(c);
    std::shared_ptr<const ConnectionEvents> events;
    {
        std::lock_guard<std::mutex> g(c->lock);
        events = c->events;
    }
    if (events) {
        struct epoll_event ev[4];
        int n;
        do {
            n = epoll_wait(events->set.fd, ev, 4, 0);
        } while (n < 0 && errno == EINTR);
        if (n >= 0) {
            bool changed = false;
            for (int i = 0; i < n; ++i) {
                if (ev[i].data.u32 == kSocketClosed) return kAFCNotConnected;
                if (ev[i].data.u32 == kImageChanged) changed = true;
                if (ev[i].data.u32 == kTreeMoved && TreeMoved(c, *events)) ForgetTree(c, *events);
            }
            if (changed) c->device->SettingsAfterChange();
            if (fresh) *fresh = true;
            return kAFCSuccess;
        }
    }
    // The service socket must still be the one the connection was opened on.
    struct stat st;
    if (fstat(c->socket, &st) != 0 || st.st_ino != c->inode || st.st_dev != c->dev) return kAFCNotConnected;
    return kAFCSuccess;
}

// Whether the caller shut its end of the service socket down, as it does
// to a call it gives up on.
bool CallerHungUp(afc_connection* c)
{
    struct pollfd p {};
    p.fd = c->socket;
    p.events = POLLRDHUP;
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
}

std::shared_ptr<const Settings> SettingsOf(afc_connection* c, bool fresh)
{
    return fresh ? c->device->CheckedSettings() : c->device->CurrentSettings();
}

// Check, and a file service that the image says drops its connections:
// a connection that met it stays broken. *settings (when given) gets the
// device's settings as they stand for this request.
int CheckService(afc_connection* c, std::shared_ptr<const Settings>* settings = nullptr)
{
    bool known = false;
    int rc = Check(c, &known);
    if (rc) return rc;
    auto s = SettingsOf(c, known);
    if (s && s->dropAfc) {
        c->open.store(false);
        return kAFCNotConnected;
    }
    if (settings) *settings = std::move(s);
    return kAFCSuccess;
}

// The delay the image sets for a path; false when the caller gave the
// call up meanwhile (shut its end of the service socket down), as a phone's
// late answer no longer reaches a host that hung up. Late answers come
// after the whole delay all the same: what a phone sent before it went,
// read by a host that has not yet heard of the unplug.
bool DelayFor(afc_connection* c, const std::string& normalised, const std::shared_ptr<const Settings>& s)
{
    if (!s) return true;
    int ms = s->afcDelayMs;
    if (!s->delays.empty()) {
        auto it = s->delays.find(normalised);
        if (it != s->delays.end()) ms += it->second;
    }
    if (ms <= 0) return true;
    const ImageMarker delayed(c->device->imagePath, "delayed");
    constexpr int kStepMs = 20;
    bool answered = true;
    for (; ms > 0; ms -= kStepMs) {
        if (!s->lateAnswers && CallerHungUp(c)) {
            answered = false;
            break;
        }
        SleepMs(ms < kStepMs ? ms : kStepMs);
        // A delay taken out of the settings ends the wait.
        const std::shared_ptr<const Settings> now = c->device->CurrentSettings();
        if (!now) break;
        const auto it = now->delays.find(normalised);
        if (now->afcDelayMs + (it == now->delays.end() ? 0 : it->second) <= 0) break;
    }
    return answered;
}

// The root: the kept one while the events watch it, else opened by its
// path for this call.
RootFd RootOf(afc_connection* c)
{
    {
        std::lock_guard<std::mutex> g(c->lock);
        if (!c->open) return nullptr;
        if (c->events) return c->rootFd;
    }
    return OpenRoot(c->root);
}

// The folder of the connection's last listing when that is folder.
RootFd ListedFolder(afc_connection* c, const std::string& folder)
{
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->events || !c->listedFd || c->listedPath != folder) return nullptr;
    return c->listedFd;
}

// False once the kernel said it has no openat2 (or a filter refuses it).
std::atomic<bool> g_openat2{true};

// Opens the folder at the relative path "a/b" below root without passing
// through a link or leaving root; a descriptor or -1 with errno set.
int OpenFolderBeneath(int root, const std::vector<std::string>& comps, size_t count)
{
    if (g_openat2.load(std::memory_order_relaxed)) {
        std::string rel;
        for (size_t i = 0; i < count; ++i) {
            if (i) rel += '/';
            rel += comps[i];
        }
        struct open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno != ENOSYS && errno != EPERM) return -1;
        g_openat2.store(false, std::memory_order_relaxed);
    }
    Fd dir;
    dir.Borrow(root);
    for (size_t i = 0; i < count; ++i) {
        int next = openat(dir.fd, comps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        dir.Reset(next);
    }
    if (!dir.owned) return fcntl(root, F_DUPFD_CLOEXEC, 0);
    int fd = dir.fd;
    dir.fd = -1;
    return fd;
}

// Resolves path to (folder descriptor, last component). The root itself
// gives leaf ".". *normalised receives "/a/b". *hold keeps the root or the
// listed folder open while dir borrows it.
int Resolve(afc_connection* c, const char* path, RootFd* hold, Fd* dir, std::string* leaf, std::string* normalised)
{
    std::vector<std::string> comps;
    if (!path) return kAFCInvalidArgument;
    if (!NormalisePath(path, &comps)) return kAFCPermissionDenied;
    *normalised = JoinComponents(comps);
    *leaf = comps.empty() ? std::string(".") : comps.back();
    if (comps.size() > 1) {
        *hold = ListedFolder(c, normalised->substr(0, normalised->size() - leaf->size() - 1));
        if (*hold) {
            dir->Borrow((*hold)->fd);
            return kAFCSuccess;
        }
    }
    RootFd* root = hold;
    *root = RootOf(c);
    if (!*root || (*root)->fd < 0) return kAFCObjectNotFound;
    if (comps.size() <= 1) {
        dir->Borrow((*root)->fd);
    } else {
        int fd = OpenFolderBeneath((*root)->fd, comps, comps.size() - 1);
        // A link or a file on the way: that folder does not exist here.
        if (fd < 0) return AfcError(errno == ELOOP ? ENOENT : errno);
        dir->Reset(fd);
    }
    return kAFCSuccess;
}

// Keeps the folder just listed (fd, strictly opened at "folder") for the
// lookups of its entries. The folders on its path are watched first; the
// folder is then resolved once more: either it is still the one at that
// path, watched all the way down, or it is not kept.
void KeepListedFolder(afc_connection* c, const std::string& folder, int fd)
{
    Fd listed(fd);
    std::shared_ptr<const ConnectionEvents> events;
    std::vector<std::string> comps;
    {
        std::lock_guard<std::mutex> g(c->lock);
        events = c->events;
    }
    if (!events || !NormalisePath(folder.c_str(), &comps) || comps.empty()) return;
    std::vector<std::string> chain{ParentOf(c->root), c->root};
    for (const std::string& part : comps) chain.push_back(chain.back() + '/' + part);
    {
        std::lock_guard<std::mutex> g(c->lock);
        if (c->events != events || !WatchChain(c, *events, chain)) return;
    }
    RootFd root = RootOf(c);
    if (!root) return;
    Fd again(OpenFolderBeneath(root->fd, comps, comps.size()));
    struct stat a, b;
    if (again.fd < 0 || fstat(again.fd, &a) != 0 || fstat(listed.fd, &b) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino)
        return;
    auto kept = std::make_shared<const Fd>(listed.fd);
    listed.fd = -1;
    std::lock_guard<std::mutex> g(c->lock);
    if (c->events != events) return;  // closed meanwhile
    c->listedPath = folder;
    c->listedFd = kept;
}

std::shared_ptr<OpenFile> FindFile(afc_connection* c, afc_file_ref ref)
{
    std::lock_guard<std::mutex> g(c->lock);
    auto it = c->files.find(ref);
    return it == c->files.end() ? nullptr : it->second;
}

const char* TypeName(mode_t m)
{
    if (S_ISDIR(m)) return "S_IFDIR";
    if (S_ISREG(m)) return "S_IFREG";
    if (S_ISLNK(m)) return "S_IFLNK";
    if (S_ISFIFO(m)) return "S_IFIFO";
    if (S_ISSOCK(m)) return "S_IFSOCK";
    if (S_ISCHR(m)) return "S_IFCHR";
    if (S_ISBLK(m)) return "S_IFBLK";
    return "S_IFREG";
}

// A time as a phone's file service gives it: signed nanoseconds since 1970,
// in full (a file of a time no phone can hold gives a value past 64 bits, as
// a wire's decimal would, never a wrapped one).
std::string Ns(const struct timespec& t)
{
    __int128 ns = static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec;
    const bool negative = ns < 0;
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(ns + 1)) + 1 : static_cast<unsigned __int128>(ns);
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return negative ? "-" + digits : digits;
}

// The file information of one entry of an open folder, without following
// a link; null when there is none.
afc_dictionary* EntryInfo(int folder, const char* leaf)
{
    struct stat st;
    if (fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    auto* d = new afc_dictionary;
    auto& e = d->entries;
    e.reserve(7);
    e.emplace_back("st_size", std::to_string(static_cast<long long>(st.st_size)));
    e.emplace_back("st_blocks", std::to_string(static_cast<long long>(st.st_blocks)));
    e.emplace_back("st_nlink", std::to_string(static_cast<long long>(st.st_nlink)));
    e.emplace_back("st_ifmt", TypeName(st.st_mode));
    e.emplace_back("st_mtime", Ns(st.st_mtim));
    e.emplace_back("st_birthtime", e.back().second);
    if (S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        ssize_t n = readlinkat(folder, leaf, buf, sizeof buf - 1);
        if (n >= 0) e.emplace_back("LinkTarget", std::string(buf, static_cast<size_t>(n)));
    }
    return d;
}

// What a listing keeps to give its entries' information: the folder it
// listed, still open, and the device's settings as they stood then.
struct ListingSource {
    Fd folder;
    std::string path;  // normalised
    std::shared_ptr<const Settings> settings;
};

}  // namespace

extern "C" {

int AFCConnectionOpen(int socket, unsigned int, afc_connection** connection)
{
    if (!connection) return kAFCInvalidArgument;
    *connection = nullptr;
    Service svc;
    if (!FindService(socket, &svc) || svc.kind != ServiceKind::Afc) return kAFCInvalidArgument;
    if (!svc.device->attached) return kAFCNotConnected;
    auto* c = new afc_connection;
    c->device = svc.device;
    c->root = svc.root;
    c->socket = socket;
    c->inode = svc.inode;
    c->dev = svc.dev;
    ConnectionTable& t = Connections();
    std::lock_guard<std::mutex> g(t.lock);
    t.all.insert(c);
    *connection = c;
    return kAFCSuccess;
}

int AFCConnectionClose(afc_connection* connection)
{
    {
        ConnectionTable& t = Connections();
        std::lock_guard<std::mutex> g(t.lock);
        if (!connection || !t.all.count(connection)) return kAFCInvalidArgument;
    }
    if (!connection->open.exchange(false)) return kAFCNotConnected;
    std::map<afc_file_ref, std::shared_ptr<OpenFile>> files;
    {
        // Descriptors still used by a call in flight close when it ends.
        std::lock_guard<std::mutex> g(connection->lock);
        files.swap(connection->files);
        connection->rootFd.reset();
        connection->listedFd.reset();
        connection->events.reset();
        connection->watched.clear();
    }
    for (auto& kv : files) {
        std::lock_guard<std::mutex> g(kv.second->lock);
        if (kv.second->fd >= 0) close(kv.second->fd);
        kv.second->fd = -1;
    }
    return kAFCSuccess;
}

int AFCDeviceInfoOpen(afc_connection* connection, afc_dictionary** info)
{
    std::shared_ptr<const Settings> s;
    int rc = CheckService(connection, &s);
    if (rc) return rc;
    if (!info) return kAFCInvalidArgument;
    auto num = [&](const char* key) -> std::string {
        if (!s) return "0";
        CFTypeRef d = CFDictionaryGetValue(s->domains, __CFStringMakeConstantString("com.apple.disk_usage"));
        int64_t v = 0;
        if (d && CFGetTypeID(d) == CFDictionaryGetTypeID()) {
            CFTypeRef n = CFDictionaryGetValue(static_cast<CFDictionaryRef>(d), __CFStringMakeConstantString(key));
            if (n && CFGetTypeID(n) == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt64Type, &v);
        }
        return std::to_string(v);
    };
    auto* d = new afc_dictionary;
    std::string model;
    if (s) {
        CFTypeRef m = CFDictionaryGetValue(s->lockdown, __CFStringMakeConstantString("ProductType"));
        const char* p = m && CFGetTypeID(m) == CFStringGetTypeID() ? CFStringGetCStringPtr(static_cast<CFStringRef>(m), kCFStringEncodingUTF8) : nullptr;
        if (p) model = p;
    }
    d->entries = {{"Model", model}, {"FSTotalBytes", num("TotalDataCapacity")}, {"FSFreeBytes", num("TotalDataAvailable")},
                  {"FSBlockSize", "4096"}};
    *info = d;
    return kAFCSuccess;
}

int AFCDirectoryOpen(afc_connection* connection, const char* path, afc_directory** dir)
{
    std::shared_ptr<const Settings> settings;
    int rc = CheckService(connection, &settings);
    if (rc) return rc;
    if (!dir) return kAFCInvalidArgument;
    *dir = nullptr;
    RootFd root;
    Fd parent;
    std::string leaf, norm;
    rc = Resolve(connection, path, &root, &parent, &leaf, &norm);
    if (rc) return rc;
    if (!DelayFor(connection, norm, settings)) return kAFCNotConnected;
    int fd = openat(parent.fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return AfcError(errno == ELOOP ? ENOTDIR : errno);
    WatchConnection(connection);  // a listing starts a walk
    int keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (keep >= 0) KeepListedFolder(connection, norm, keep);
    auto source = std::make_shared<ListingSource>();
    source->folder.Reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    source->path = norm;
    source->settings = settings;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return kAFCIOError;
    }
    auto* out = new afc_directory;
    out->folder = norm;
    if (source->folder.fd >= 0) out->source = std::move(source);
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out->names.push_back(n);
    }
    closedir(d);
    std::sort(out->names.begin(), out->names.end());
    out->names.insert(out->names.begin(), {".", ".."});
    *dir = out;
    return kAFCSuccess;
}

int AFCDirectoryRead(afc_connection* connection, afc_directory* dir, char** name)
{
    if (!twafc::IsList(dir) || !name) return kAFCInvalidArgument;
    // The listing came whole with the open, as from a device: no request.
    int rc = CheckOpen(connection);
    if (rc) return rc;
    twafc::NextName(dir, name);
    return kAFCSuccess;
}

// The entries' information comes from the listed folder itself, as one
// answer of the device: no request per entry.
int AFCDirectoryReadWithInfo(afc_connection* connection, afc_directory* dir, char** name, afc_dictionary** info)
{
    if (!twafc::IsList(dir) || !name || !info) return kAFCInvalidArgument;
    *info = nullptr;
    int rc = CheckOpen(connection);
    if (rc) return rc;
    twafc::NextName(dir, name);
    auto source = std::static_pointer_cast<const ListingSource>(dir->source);
    if (!*name || !source || std::strcmp(*name, ".") == 0 || std::strcmp(*name, "..") == 0) return kAFCSuccess;
    if (source->settings && (source->settings->afcDelayMs > 0 || !source->settings->delays.empty()))
        if (!DelayFor(connection, source->path == "/" ? "/" + std::string(*name) : source->path + "/" + *name,
                      source->settings))
            return kAFCNotConnected;
    *info = EntryInfo(source->folder.fd, *name);
    return kAFCSuccess;
}

int AFCDirectoryClose(afc_connection*, afc_directory* dir)
{
    return twafc::Close(dir);
}

int AFCDirectoryCreate(afc_connection* connection, const char* path)
{
    int rc = CheckService(connection);
    if (rc) return rc;
    std::vector<std::string> comps;
    if (!path) return kAFCInvalidArgument;
    if (!NormalisePath(path, &comps)) return kAFCPermissionDenied;
    RootFd root = RootOf(connection);
    if (!root || root->fd < 0) return kAFCObjectNotFound;
    Fd dir;
    dir.Borrow(root->fd);
    // Creates the missing folders along the way, never through a link.
    for (auto& c : comps) {
        if (mkdirat(dir.fd, c.c_str(), 0755) != 0 && errno != EEXIST) return AfcError(errno);
        int next = openat(dir.fd, c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return errno == ENOTDIR || errno == ELOOP ? kAFCObjectExists : AfcError(errno);
        dir.Reset(next);
    }
    return kAFCSuccess;
}

int AFCRemovePath(afc_connection* connection, const char* path)
{
    std::shared_ptr<const Settings> settings;
    int rc = CheckService(connection, &settings);
    if (rc) return rc;
    RootFd root;
    Fd parent;
    std::string leaf, norm;
    rc = Resolve(connection, path, &root, &parent, &leaf, &norm);
    if (rc) return rc;
    if (leaf == ".") return kAFCPermissionDenied;  // the root itself
    if (!DelayFor(connection, norm, settings)) return kAFCNotConnected;
    if (settings && settings->failRemove.count(norm)) return kAFCPermissionDenied;
    struct stat st;
    if (fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return AfcError(errno);
    if (unlinkat(parent.fd, leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return AfcError(errno);
    return kAFCSuccess;
}

int AFCRenamePath(afc_connection* connection, const char* from, const char* to)
{
    int rc = CheckService(connection);
    if (rc) return rc;
    RootFd fromHold, toHold;
    Fd fromDir, toDir;
    std::string fromLeaf, toLeaf, fromNorm, toNorm;
    if ((rc = Resolve(connection, from, &fromHold, &fromDir, &fromLeaf, &fromNorm))) return rc;
    if ((rc = Resolve(connection, to, &toHold, &toDir, &toLeaf, &toNorm))) return rc;
    if (fromLeaf == "." || toLeaf == ".") return kAFCPermissionDenied;
    if (renameat(fromDir.fd, fromLeaf.c_str(), toDir.fd, toLeaf.c_str()) != 0) return AfcError(errno);
    return kAFCSuccess;
}

int AFCLinkPath(afc_connection* connection, long long linkType, const char* target, const char* linkName)
{
    int rc = CheckService(connection);
    if (rc) return rc;
    if (!target || !*target) return kAFCInvalidArgument;
    RootFd hold, targetHold;
    Fd dir;
    std::string leaf, norm;
    if ((rc = Resolve(connection, linkName, &hold, &dir, &leaf, &norm))) return rc;
    if (leaf == ".") return kAFCPermissionDenied;
    if (linkType == kAFCSymLink) {
        // The target text is stored as given; links are never followed here.
        if (symlinkat(target, dir.fd, leaf.c_str()) != 0) return AfcError(errno);
        return kAFCSuccess;
    }
    if (linkType == kAFCHardLink) {
        Fd tdir;
        std::string tleaf, tnorm;
        if ((rc = Resolve(connection, target, &targetHold, &tdir, &tleaf, &tnorm))) return rc;
        if (tleaf == ".") return kAFCPermissionDenied;
        if (linkat(tdir.fd, tleaf.c_str(), dir.fd, leaf.c_str(), 0) != 0) return AfcError(errno);
        return kAFCSuccess;
    }
    return kAFCInvalidArgument;
}

int AFCFileInfoOpen(afc_connection* connection, const char* path, afc_dictionary** info)
{
    std::shared_ptr<const Settings> settings;
    int rc = CheckService(connection, &settings);
    if (rc) return rc;
    if (!info) return kAFCInvalidArgument;
    *info = nullptr;
    RootFd root;
    Fd parent;
    std::string leaf, norm;
    rc = Resolve(connection, path, &root, &parent, &leaf, &norm);
    if (rc) return rc;
    if (!DelayFor(connection, norm, settings)) return kAFCNotConnected;
    *info = EntryInfo(parent.fd, leaf.c_str());
    return *info ? kAFCSuccess : AfcError(errno);
}

int AFCKeyValueRead(afc_dictionary* info, char** key, char** value)
{
    return twafc::NextPair(info, key, value);
}

int AFCKeyValueClose(afc_dictionary* info)
{
    return twafc::Close(info);
}

int AFCFileRefOpen(afc_connection* connection, const char* path, unsigned long long mode, afc_file_ref* ref)
{
    std::shared_ptr<const Settings> settings;
    int rc = CheckService(connection, &settings);
    if (rc) return rc;
    if (!ref) return kAFCInvalidArgument;
    *ref = 0;
    int flags;
    switch (mode) {
    case kAFCFileModeRead: flags = O_RDONLY; break;
    case kAFCFileModeWrite: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case kAFCFileModeReadWrite: flags = O_RDWR | O_CREAT; break;
    default: return kAFCInvalidArgument;
    }
    RootFd root;
    Fd parent;
    std::string leaf, norm;
    rc = Resolve(connection, path, &root, &parent, &leaf, &norm);
    if (rc) return rc;
    if (leaf == ".") return kAFCObjectIsDirectory;
    if (!DelayFor(connection, norm, settings)) return kAFCNotConnected;
    // Non-blocking so that a FIFO in an image cannot hang the open.
    int fd = openat(parent.fd, leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return AfcError(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return S_ISDIR(st.st_mode) ? kAFCObjectIsDirectory : kAFCPermissionDenied;
    }
    // A regular file ignores O_NONBLOCK: nothing to switch back.
    auto f = std::make_shared<OpenFile>();
    f->fd = fd;
    afc_file_ref id = g_nextRef.fetch_add(1);
    {
        std::lock_guard<std::mutex> g(connection->lock);
        connection->files[id] = f;
    }
    *ref = id;
    return kAFCSuccess;
}

int AFCFileRefRead(afc_connection* connection, afc_file_ref ref, void* buffer, unsigned int* length)
{
    std::shared_ptr<const Settings> settings;
    int rc = CheckService(connection, &settings);
    if (rc) return rc;
    if (!length || (!buffer && *length)) return kAFCInvalidArgument;
    auto f = FindFile(connection, ref);
    if (!f) return kAFCInvalidArgument;
    if (settings) SleepMs(settings->readDelayMs);
    // A device that stops answering (every read, or every other one): no
    // answer for as long as the image says so, unless the caller gives the
    // connection up (closes or shuts down its socket) or the device goes
    // meanwhile.
    const bool otherRead =
        settings && settings->stallEveryOtherRead && connection->device->fileReads.fetch_add(1) % 2 == 1;
    auto stalls = [otherRead](const Settings* s) {
        return s && (s->stallReads || (otherRead && s->stallEveryOtherRead));
    };
    for (auto s = settings; stalls(s.get()); s = connection->device->CurrentSettings()) {
        if (Check(connection) != 0 || CallerHungUp(connection)) return kAFCNotConnected;
        SleepMs(20);
    }
    std::lock_guard<std::mutex> g(f->lock);
    if (f->fd < 0) return kAFCInvalidArgument;
    ssize_t n;
    do {
        n = read(f->fd, buffer, *length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *length = 0;
        return kAFCIOError;
    }
    *length = static_cast<unsigned int>(n);
    return kAFCSuccess;
}

int AFCFileRefWrite(afc_connection* connection, afc_file_ref ref, const void* buffer, unsigned int length)
{
    int rc = CheckService(connection);
    if (rc) return rc;
    if (!buffer && length) return kAFCInvalidArgument;
    auto f = FindFile(connection, ref);
    if (!f) return kAFCInvalidArgument;
    std::lock_guard<std::mutex> g(f->lock);
    if (f->fd < 0) return kAFCInvalidArgument;
    const char* p = static_cast<const char*>(buffer);
    size_t left = length;
    while (left > 0) {
        ssize_t n = write(f->fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kAFCIOError;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return kAFCSuccess;
}

int AFCFileRefSeek(afc_connection* connection, afc_file_ref ref, long long offset, unsigned long long whence)
{
    int rc = CheckService(connection);
    if (rc) return rc;
    auto f = FindFile(connection, ref);
    if (!f || whence > 2) return kAFCInvalidArgument;
    std::lock_guard<std::mutex> g(f->lock);
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    return f->fd >= 0 && lseek(f->fd, offset, w) >= 0 ? kAFCSuccess : kAFCInvalidArgument;
}

int AFCFileRefTell(afc_connection* connection, afc_file_ref ref, unsigned long long* offset)
{
    int rc = CheckService(connection);
    if (rc) return rc;
    auto f = FindFile(connection, ref);
    if (!f || !offset) return kAFCInvalidArgument;
    std::lock_guard<std::mutex> g(f->lock);
    off_t at = f->fd >= 0 ? lseek(f->fd, 0, SEEK_CUR) : -1;
    if (at < 0) return kAFCInvalidArgument;
    *offset = static_cast<unsigned long long>(at);
    return kAFCSuccess;
}

int AFCFileRefSetFileSize(afc_connection* connection, afc_file_ref ref, unsigned long long size)
{
    int rc = CheckService(connection);
    if (rc) return rc;
    auto f = FindFile(connection, ref);
    if (!f) return kAFCInvalidArgument;
    std::lock_guard<std::mutex> g(f->lock);
    return f->fd >= 0 && ftruncate(f->fd, static_cast<off_t>(size)) == 0 ? kAFCSuccess : AfcError(errno);
}

int AFCFileRefLock(afc_connection* connection, afc_file_ref ref, unsigned long long operation)
{
    int rc = CheckService(connection);
    if (rc) return rc;
    auto f = FindFile(connection, ref);
    if (!f) return kAFCInvalidArgument;
    int op = (operation & 2) ? LOCK_EX : LOCK_SH;
    if (operation & 4) op |= LOCK_NB;
    int fd;
    {
        std::lock_guard<std::mutex> g(f->lock);
        fd = f->fd;
    }
    return fd >= 0 && flock(fd, op) == 0 ? kAFCSuccess : kAFCIOError;
}

int AFCFileRefUnlock(afc_connection* connection, afc_file_ref ref)
{
    int rc = CheckService(connection);
    if (rc) return rc;
    auto f = FindFile(connection, ref);
    if (!f) return kAFCInvalidArgument;
    std::lock_guard<std::mutex> g(f->lock);
    return f->fd >= 0 && flock(f->fd, LOCK_UN) == 0 ? kAFCSuccess : kAFCIOError;
}

int AFCFileRefClose(afc_connection* connection, afc_file_ref ref)
{
    if (!connection) return kAFCInvalidArgument;
    {
        ConnectionTable& t = Connections();
        std::lock_guard<std::mutex> g(t.lock);
        if (!t.all.count(connection)) return kAFCInvalidArgument;
    }
    std::shared_ptr<OpenFile> f;
    {
        std::lock_guard<std::mutex> g(connection->lock);
        auto it = connection->files.find(ref);
        if (it == connection->files.end()) return kAFCInvalidArgument;
        f = it->second;
        connection->files.erase(it);
    }
    std::lock_guard<std::mutex> g(f->lock);
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    return kAFCSuccess;
}

int AMDeviceTransferApplication(afc_connection* connection, CFStringRef path, CFDictionaryRef,
                                am_device_progress_callback, void*)
{
    int rc = CheckService(connection);
    if (rc) return kAMDInvalidArgumentError;
    const char* local = path ? CFStringGetCStringPtr(path, kCFStringEncodingUTF8) : nullptr;
    if (!local) return kAMDInvalidArgumentError;
    return twafc::StagePackage(connection, local);
}

}  // extern "C"
