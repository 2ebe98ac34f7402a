// AFC file access of the simulated devices. Every path is resolved inside
// the connection's root folder one component at a time, relative to an
// open folder descriptor and without following links: ".." that would
// leave the root is refused, a link is reported as "S_IFLNK" and is never
// entered, listed through or opened.
#include "platform/mobiledevice/SimDevice.h"

#include "platform/common/AfcLists.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Owns one descriptor.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
    void Reset(int f)
    {
        if (fd >= 0) close(fd);
        fd = f;
    }
};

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

struct afc_connection {
    uint32_t magic = kConnectionMagic;
    am_device* device = nullptr;
    std::string root;
    int socket = -1;
    ino_t inode = 0;
    dev_t dev = 0;
    std::atomic<bool> open{true};
    std::mutex lock;  // guards files
    std::map<afc_file_ref, std::shared_ptr<OpenFile>> files;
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

// 0 when the connection can be used.
int Check(afc_connection* c)
{
    if (!c) return kAFCInvalidArgument;
    {
        ConnectionTable& t = Connections();
        std::lock_guard<std::mutex> g(t.lock);
        if (!t.all.count(c)) return kAFCInvalidArgument;
    }
    if (!c->open || !c->device->attached) return kAFCNotConnected;
    // The service socket must still be the one the connection was opened on.
    struct stat st;
    if (fstat(c->socket, &st) != 0 || st.st_ino != c->inode || st.st_dev != c->dev) return kAFCNotConnected;
    return kAFCSuccess;
}

void DelayFor(afc_connection* c, const std::string& normalised)
{
    auto s = c->device->CurrentSettings();
    if (!s) return;
    int ms = s->afcDelayMs;
    auto it = s->delays.find(normalised);
    if (it != s->delays.end()) ms += it->second;
    SleepMs(ms);
}

// Resolves path to (folder descriptor, last component). The root itself
// gives leaf ".". *normalised receives "/a/b".
int Resolve(afc_connection* c, const char* path, Fd* dir, std::string* leaf, std::string* normalised)
{
    std::vector<std::string> comps;
    if (!path) return kAFCInvalidArgument;
    if (!NormalisePath(path, &comps)) return kAFCPermissionDenied;
    *normalised = JoinComponents(comps);
    dir->Reset(open(c->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir->fd < 0) return kAFCObjectNotFound;
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
        int next = openat(dir->fd, comps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return AfcError(errno == ELOOP ? ENOENT : errno);
        dir->Reset(next);
    }
    *leaf = comps.empty() ? std::string(".") : comps.back();
    return kAFCSuccess;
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

std::string Ns(const struct timespec& t)
{
    return std::to_string(static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
}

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
        std::lock_guard<std::mutex> g(connection->lock);
        files.swap(connection->files);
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
    int rc = Check(connection);
    if (rc) return rc;
    if (!info) return kAFCInvalidArgument;
    auto s = connection->device->CurrentSettings();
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
    int rc = Check(connection);
    if (rc) return rc;
    if (!dir) return kAFCInvalidArgument;
    *dir = nullptr;
    Fd parent;
    std::string leaf, norm;
    rc = Resolve(connection, path, &parent, &leaf, &norm);
    if (rc) return rc;
    DelayFor(connection, norm);
    int fd = openat(parent.fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return AfcError(errno == ELOOP ? ENOTDIR : errno);
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return kAFCIOError;
    }
    auto* out = new afc_directory;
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
    int rc = Check(connection);
    if (rc) return rc;
    twafc::NextName(dir, name);
    return kAFCSuccess;
}

int AFCDirectoryClose(afc_connection*, afc_directory* dir)
{
    return twafc::Close(dir);
}

int AFCDirectoryCreate(afc_connection* connection, const char* path)
{
    int rc = Check(connection);
    if (rc) return rc;
    std::vector<std::string> comps;
    if (!path) return kAFCInvalidArgument;
    if (!NormalisePath(path, &comps)) return kAFCPermissionDenied;
    Fd dir(open(connection->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return kAFCObjectNotFound;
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
    int rc = Check(connection);
    if (rc) return rc;
    Fd parent;
    std::string leaf, norm;
    rc = Resolve(connection, path, &parent, &leaf, &norm);
    if (rc) return rc;
    if (leaf == ".") return kAFCPermissionDenied;  // the root itself
    DelayFor(connection, norm);
    auto s = connection->device->CurrentSettings();
    if (s && s->failRemove.count(norm)) return kAFCPermissionDenied;
    struct stat st;
    if (fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return AfcError(errno);
    if (unlinkat(parent.fd, leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return AfcError(errno);
    return kAFCSuccess;
}

int AFCRenamePath(afc_connection* connection, const char* from, const char* to)
{
    int rc = Check(connection);
    if (rc) return rc;
    Fd fromDir, toDir;
    std::string fromLeaf, toLeaf, fromNorm, toNorm;
    if ((rc = Resolve(connection, from, &fromDir, &fromLeaf, &fromNorm))) return rc;
    if ((rc = Resolve(connection, to, &toDir, &toLeaf, &toNorm))) return rc;
    if (fromLeaf == "." || toLeaf == ".") return kAFCPermissionDenied;
    if (renameat(fromDir.fd, fromLeaf.c_str(), toDir.fd, toLeaf.c_str()) != 0) return AfcError(errno);
    return kAFCSuccess;
}

int AFCLinkPath(afc_connection* connection, long long linkType, const char* target, const char* linkName)
{
    int rc = Check(connection);
    if (rc) return rc;
    if (!target || !*target) return kAFCInvalidArgument;
    Fd dir;
    std::string leaf, norm;
    if ((rc = Resolve(connection, linkName, &dir, &leaf, &norm))) return rc;
    if (leaf == ".") return kAFCPermissionDenied;
    if (linkType == kAFCSymLink) {
        // The target text is stored as given; links are never followed here.
        if (symlinkat(target, dir.fd, leaf.c_str()) != 0) return AfcError(errno);
        return kAFCSuccess;
    }
    if (linkType == kAFCHardLink) {
        Fd tdir;
        std::string tleaf, tnorm;
        if ((rc = Resolve(connection, target, &tdir, &tleaf, &tnorm))) return rc;
        if (tleaf == ".") return kAFCPermissionDenied;
        if (linkat(tdir.fd, tleaf.c_str(), dir.fd, leaf.c_str(), 0) != 0) return AfcError(errno);
        return kAFCSuccess;
    }
    return kAFCInvalidArgument;
}

int AFCFileInfoOpen(afc_connection* connection, const char* path, afc_dictionary** info)
{
    int rc = Check(connection);
    if (rc) return rc;
    if (!info) return kAFCInvalidArgument;
    *info = nullptr;
    Fd parent;
    std::string leaf, norm;
    rc = Resolve(connection, path, &parent, &leaf, &norm);
    if (rc) return rc;
    DelayFor(connection, norm);
    struct stat st;
    if (fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return AfcError(errno);
    auto* d = new afc_dictionary;
    d->entries = {{"st_size", std::to_string(static_cast<long long>(st.st_size))},
                  {"st_blocks", std::to_string(static_cast<long long>(st.st_blocks))},
                  {"st_nlink", std::to_string(static_cast<long long>(st.st_nlink))},
                  {"st_ifmt", TypeName(st.st_mode)},
                  {"st_mtime", Ns(st.st_mtim)},
                  {"st_birthtime", Ns(st.st_mtim)}};
    if (S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        ssize_t n = readlinkat(parent.fd, leaf.c_str(), buf, sizeof buf - 1);
        if (n >= 0) d->entries.emplace_back("LinkTarget", std::string(buf, static_cast<size_t>(n)));
    }
    *info = d;
    return kAFCSuccess;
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
    int rc = Check(connection);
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
    Fd parent;
    std::string leaf, norm;
    rc = Resolve(connection, path, &parent, &leaf, &norm);
    if (rc) return rc;
    if (leaf == ".") return kAFCObjectIsDirectory;
    DelayFor(connection, norm);
    // Non-blocking so that a FIFO in an image cannot hang the open.
    int fd = openat(parent.fd, leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return AfcError(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return S_ISDIR(st.st_mode) ? kAFCObjectIsDirectory : kAFCPermissionDenied;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
    int rc = Check(connection);
    if (rc) return rc;
    if (!length || (!buffer && *length)) return kAFCInvalidArgument;
    auto f = FindFile(connection, ref);
    if (!f) return kAFCInvalidArgument;
    if (auto s = connection->device->CurrentSettings()) SleepMs(s->readDelayMs);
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
    int rc = Check(connection);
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
    int rc = Check(connection);
    if (rc) return rc;
    auto f = FindFile(connection, ref);
    if (!f || whence > 2) return kAFCInvalidArgument;
    std::lock_guard<std::mutex> g(f->lock);
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    return f->fd >= 0 && lseek(f->fd, offset, w) >= 0 ? kAFCSuccess : kAFCInvalidArgument;
}

int AFCFileRefTell(afc_connection* connection, afc_file_ref ref, unsigned long long* offset)
{
    int rc = Check(connection);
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
    int rc = Check(connection);
    if (rc) return rc;
    auto f = FindFile(connection, ref);
    if (!f) return kAFCInvalidArgument;
    std::lock_guard<std::mutex> g(f->lock);
    return f->fd >= 0 && ftruncate(f->fd, static_cast<off_t>(size)) == 0 ? kAFCSuccess : AfcError(errno);
}

int AFCFileRefLock(afc_connection* connection, afc_file_ref ref, unsigned long long operation)
{
    int rc = Check(connection);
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
    int rc = Check(connection);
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
    // Stages a package file into "/PublicStaging" of the AFC root.
    int rc = Check(connection);
    if (rc) return kAMDInvalidArgumentError;
    const char* local = path ? CFStringGetCStringPtr(path, kCFStringEncodingUTF8) : nullptr;
    if (!local) return kAMDInvalidArgumentError;
    std::string base = local;
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return kAMDInvalidArgumentError;
    Fd in(open(local, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.fd < 0 || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kAMDUnsupportedError;
    if (AFCDirectoryCreate(connection, "/PublicStaging") != 0) return kAMDUndefinedError;
    afc_file_ref ref = 0;
    if (AFCFileRefOpen(connection, ("/PublicStaging/" + base).c_str(), kAFCFileModeWrite, &ref) != 0) return kAMDUndefinedError;
    char buf[65536];
    ssize_t n;
    int result = kAMDSuccess;
    while ((n = read(in.fd, buf, sizeof buf)) > 0) {
        if (AFCFileRefWrite(connection, ref, buf, static_cast<unsigned int>(n)) != 0) {
            result = kAMDWriteError;
            break;
        }
    }
    if (n < 0) result = kAMDReadError;
    AFCFileRefClose(connection, ref);
    return result;
}

}  // extern "C"
