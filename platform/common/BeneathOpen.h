// Opening a file that lies below a folder the program chose (a backup
// folder) so that what is checked is what is read: the folder is opened
// once, as it really is (a link on the way to it is the user's own setup),
// and everything below it from that descriptor, never through a link
// (openat2's RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it,
// else O_NOFOLLOW part by part), never waiting (O_NONBLOCK: a FIFO put in
// place of a file would otherwise keep the open waiting for a writer for
// ever), and the result checked with fstat to be a regular file. The caller
// reads that descriptor and nothing else; the folder holding the file stays
// open beside it for what lies next to the file (a database's journal).
// Shared by the program and the backup tool.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace twfs {

// How the parts below the folder are walked: the kernel's own beneath-open
// when it has one (else part by part), or part by part always.
enum class BeneathWalk { Auto, PartByPart };

// What stood in the way of an open below a folder.
enum class BeneathRefusal {
    None,
    Missing,     // a part is not there
    Link,        // a part is a link
    NotFolder,   // a part on the way is neither folder nor link
    NotRegular,  // the last part is a folder, a FIFO, a socket or a device
    BadName,     // an empty name, ".", "..", or a part of a path that is not relative
    Other,       // the system refused (errno says why)
};

// The file type of a mode, in words ("a FIFO").
inline const char* TypeName(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a link";
    if (S_ISREG(mode)) return "a regular file";
    return "not a regular file";
}

// A descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // The descriptor is the caller's from now on.
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// A file opened below a folder: the file, the folder it lies in (held
// open), what refused it otherwise, and where.
struct BeneathFile {
    Fd file;
    Fd folder;                // the folder the file lies in
    std::string name;         // the file's name in that folder
    bool writable = false;    // opened for reading and writing
    BeneathRefusal refusal = BeneathRefusal::None;
    int error = 0;            // errno of the refusal
    std::string part;         // the relative path up to the part that refused it
    mode_t type = 0;          // what that part is, where it could be told
    bool Ok() const { return file.IsOpen(); }

    // Why it was refused, in words ("3d/3d0d... is a link"); "" when opened.
    std::string Why() const
    {
        const std::string where = part.empty() ? std::string("the file") : part;
        switch (refusal) {
        case BeneathRefusal::None: return std::string();
        case BeneathRefusal::Missing: return where + " is not there";
        case BeneathRefusal::Link: return where + " is a link, and links are not followed there";
        case BeneathRefusal::NotFolder: return where + " is " + TypeName(type) + ", not a folder";
        case BeneathRefusal::NotRegular: return where + " is " + TypeName(type) + ", not a regular file";
        case BeneathRefusal::BadName: return "the name " + where + " does not name a file below the folder";
        case BeneathRefusal::Other: break;
        }
        char buffer[256] = {0};
        const char* text = ::strerror_r(error, buffer, sizeof buffer);
        return where + " cannot be opened: " + (text ? text : "error");
    }
};

namespace detail {

inline std::vector<std::string> RelativeParts(const std::string& relative, bool* ok)
{
    std::vector<std::string> parts;
    *ok = true;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        if (part == "." || part == "..") *ok = false;
        else if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) *ok = false;
    return parts;
}

// A descriptor of 3 or above: SQLite and others take 0 to 2 for the
// standard streams.
inline int AboveStandard(int fd)
{
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// Tells, for the message, which part refused an open and what it is:
// every part looked at without following it, each from the folder's
// descriptor.
inline void Explain(int rootFd, const std::vector<std::string>& parts, size_t upTo, BeneathFile* out)
{
    std::string relative;
    for (size_t i = 0; i < parts.size() && i <= upTo; ++i) {
        relative += (relative.empty() ? "" : "/") + parts[i];
        struct stat st {};
        if (::fstatat(rootFd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            out->part = relative;
            if (errno == ENOENT) out->refusal = BeneathRefusal::Missing;
            return;
        }
        const bool last = i + 1 == parts.size();
        if (S_ISLNK(st.st_mode)) {
            out->refusal = BeneathRefusal::Link;
        } else if (!last && !S_ISDIR(st.st_mode)) {
            out->refusal = BeneathRefusal::NotFolder;
        } else if (last && !S_ISREG(st.st_mode)) {
            out->refusal = BeneathRefusal::NotRegular;
        } else {
            continue;
        }
        out->part = relative;
        out->type = st.st_mode;
        return;
    }
    out->part = relative;
}

// Cleared once the kernel (or a filter in front of it) turned openat2 down.
inline std::atomic<bool> g_openat2{true};

// Each folder on the way opened in turn, none through a link.
inline int OpenComponents(int dirFd, const char* rel, int flags)
{
    const char* slash = std::strrchr(rel, '/');
    if (!slash) return ::openat(dirFd, rel, flags | O_NOFOLLOW | O_CLOEXEC);
    int at = dirFd;
    const char* part = rel;
    while (part < slash) {
        const char* next = std::strchr(part, '/');
        const std::string name(part, size_t(next - part));
        part = next + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (at != dirFd) ::close(at);
            errno = EXDEV;  // out of the folder, as openat2 says it
            return -1;
        }
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (at != dirFd) ::close(at);
        if (fd < 0) {
            errno = error;
            return -1;
        }
        at = fd;
    }
    const int fd = ::openat(at, part, flags | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (at != dirFd) ::close(at);
    errno = error;
    return fd;
}

}  // namespace detail

// Opens rel ("a/b/c") below the folder open at dirFd with flags, none of
// its parts through a link and none outside the folder: openat2's
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else each
// folder on the way opened in turn with O_NOFOLLOW. An absolute rel, or
// AT_FDCWD, is opened as openat opens it, with O_NOFOLLOW at its end.
// -1 with errno (ELOOP for a link, EXDEV for a way out) when it cannot be.
inline int OpenBelow(int dirFd, const char* rel, int flags, BeneathWalk walk = BeneathWalk::Auto)
{
    if (dirFd == AT_FDCWD || !rel || !*rel || rel[0] == '/') return ::openat(dirFd, rel, flags | O_NOFOLLOW | O_CLOEXEC);
    if (walk == BeneathWalk::Auto && detail::g_openat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = static_cast<__u64>(flags | O_NOFOLLOW | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        do {
            fd = ::syscall(SYS_openat2, dirFd, rel, &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return static_cast<int>(fd);
        detail::g_openat2.store(false, std::memory_order_relaxed);
    }
    int fd;
    do {
        fd = detail::OpenComponents(dirFd, rel, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens relative (a/b/c) below the folder open at rootFd: for reading and
// writing when writable and the file allows it, else for reading. Never
// through a link, never waiting, a regular file or nothing.
inline BeneathFile OpenBeneath(int rootFd, const std::string& relative, bool writable,
                               BeneathWalk walk = BeneathWalk::Auto)
{
    BeneathFile out;
    bool ok = false;
    const std::vector<std::string> parts = detail::RelativeParts(relative, &ok);
    if (!ok) {
        out.refusal = BeneathRefusal::BadName;
        out.part = relative;
        out.error = EINVAL;
        return out;
    }
    auto refuse = [&](size_t upTo, int error) {
        out.error = error;
        out.refusal = error == ENOENT ? BeneathRefusal::Missing : BeneathRefusal::Other;
        detail::Explain(rootFd, parts, upTo, &out);
        out.file.Reset();
        out.folder.Reset();
        return std::move(out);
    };

    // The folder the file lies in.
    if (parts.size() == 1) {
        out.folder.Reset(::fcntl(rootFd, F_DUPFD_CLOEXEC, 3));
    } else {
        std::string path;
        for (size_t i = 0; i + 1 < parts.size(); ++i) path += (i ? "/" : "") + parts[i];
        const int fd = OpenBelow(rootFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK, walk);
        out.folder.Reset(detail::AboveStandard(fd));
    }
    const size_t folderPart = parts.size() > 1 ? parts.size() - 2 : 0;
    struct stat st {};
    if (!out.folder.IsOpen() || ::fstat(out.folder.Get(), &st) != 0) return refuse(folderPart, errno);
    if (!S_ISDIR(st.st_mode)) return refuse(folderPart, ENOTDIR);

    // The file, from that folder: one part, no link, no waiting.
    out.name = parts.back();
    const int fileFlags = O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    if (writable) {
        fd = OpenBelow(out.folder.Get(), out.name.c_str(), O_RDWR | fileFlags, walk);
        out.writable = fd >= 0;
        // A file or medium that cannot be written is still read.
        if (fd < 0 && errno != EACCES && errno != EROFS && errno != EPERM) return refuse(parts.size() - 1, errno);
    }
    if (fd < 0) fd = OpenBelow(out.folder.Get(), out.name.c_str(), O_RDONLY | fileFlags, walk);
    if (fd < 0) return refuse(parts.size() - 1, errno);
    out.file.Reset(detail::AboveStandard(fd));
    if (!out.file.IsOpen() || ::fstat(out.file.Get(), &st) != 0) return refuse(parts.size() - 1, errno);
    if (!S_ISREG(st.st_mode)) {
        out.refusal = BeneathRefusal::NotRegular;
        out.type = st.st_mode;
        for (size_t i = 0; i < parts.size(); ++i) out.part += (i ? "/" : "") + parts[i];
        out.file.Reset();
        out.folder.Reset();
        return out;
    }
    // Reads and writes of a regular file never wait anyway; the flag goes
    // so that whoever reads it sees an ordinary descriptor.
    const int status = ::fcntl(out.file.Get(), F_GETFL);
    if (status >= 0) ::fcntl(out.file.Get(), F_SETFL, status & ~O_NONBLOCK);
    return out;
}

// The same below the folder at folderPath, opened here as it is (a link on
// the way to it followed: the folder is the one the program chose).
inline BeneathFile OpenBeneath(const std::string& folderPath, const std::string& relative, bool writable,
                               BeneathWalk walk = BeneathWalk::Auto)
{
    Fd root(::open(folderPath.empty() ? "/" : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!root.IsOpen()) {
        BeneathFile out;
        out.error = errno;
        out.refusal = errno == ENOENT ? BeneathRefusal::Missing : BeneathRefusal::Other;
        out.part = folderPath;
        return out;
    }
    return OpenBeneath(root.Get(), relative, writable, walk);
}

}  // namespace twfs
