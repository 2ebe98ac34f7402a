#include "platform/backuptool/FileCopy.h"
#include "platform/common/BeneathOpen.h"
#include "platform/common/FileTimes.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace twbackup {

namespace {

constexpr size_t kBuffer = 1 << 18;

// The buffer of one copy that goes through user space (across file
// systems, or hashed on its way): copies run on several threads at once,
// so none shares it. Taken when the copy first needs it, no larger than
// the file.
class CopyBuffer {
public:
    explicit CopyBuffer(off_t size) : m_size(size_t(std::min<off_t>(std::max<off_t>(size, 1), off_t(kBuffer)))) {}
    char* get()
    {
        if (!m_data) m_data.reset(new char[m_size]);
        return m_data.get();
    }
    size_t size() const { return m_size; }

private:
    const size_t m_size;
    std::unique_ptr<char[]> m_data;
};

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Writes n bytes at `at`; errno says why not.
bool WriteAll(int fd, const char* p, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

// Copies [at, at + length) through the copy's buffer, hashing what passes.
IoResult CopyThrough(int in, int out, off_t at, off_t length, CopyBuffer* through, QCryptographicHash* hash)
{
    char* buffer = length > 0 ? through->get() : nullptr;
    while (length > 0) {
        const size_t want = size_t(std::min<off_t>(length, off_t(through->size())));
        const ssize_t r = ::pread(in, buffer, want, at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return IoResult::Errno(errno, true);
        if (r == 0) return {0, true, QStringLiteral("it shrank while it was copied")};
        if (hash) hash->addData(buffer, int(r));
        if (!WriteAll(out, buffer, size_t(r), at)) return IoResult::Errno(errno);
        at += r;
        length -= r;
    }
    return {};
}

// Copies [at, at + length) inside the kernel; *fallback set when the kernel
// cannot do it for these files (and nothing was copied yet).
IoResult CopyInKernel(int in, int out, off_t at, off_t length, bool* fallback)
{
    off_t from = at, to = at;
    *fallback = false;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(length), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
            *fallback = from == at;  // only when nothing was copied yet
            return IoResult::Errno(errno);
        }
        if (n < 0) return IoResult::Errno(errno);
        if (n == 0) return {0, true, QStringLiteral("it shrank while it was copied")};
        length -= n;
    }
    return {};
}

void HashZeros(QCryptographicHash* hash, off_t length)
{
    static const char zeros[1 << 16] = {};
    while (length > 0) {
        const int n = int(std::min<off_t>(length, off_t(sizeof zeros)));
        hash->addData(zeros, n);
        length -= n;
    }
}

IoResult CopyContent(int in, int out, const struct stat& st, const CopyOptions& o)
{
    const off_t size = st.st_size;
    std::unique_ptr<QCryptographicHash> hash;
    if (o.sha1) hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha1);
    bool inKernel = !hash;
    CopyBuffer buffer(size);
    if (off_t(st.st_blocks) * 512 >= size) {
        // Blocks for every byte: no holes to look for.
        bool fallback = false;
        if (inKernel) {
            const IoResult copied = CopyInKernel(in, out, 0, size, &fallback);
            if (copied.ok() || !fallback) return copied;
        }
        const IoResult copied = CopyThrough(in, out, 0, size, &buffer, hash.get());
        if (copied.ok() && hash) *o.sha1 = hash->result();
        return copied;
    }
    // Data ranges only: the holes between them stay holes in the copy.
    off_t at = 0;
    while (at < size) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) data = at;  // no hole support: all data
            else data = size;               // only a hole remains
        }
        data = std::min(data, size);
        if (hash && data > at) HashZeros(hash.get(), data - at);
        if (data >= size) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        bool done = false;
        if (inKernel) {
            bool fallback = false;
            const IoResult copied = CopyInKernel(in, out, data, hole - data, &fallback);
            if (!copied.ok() && !fallback) return copied;
            done = copied.ok();
            inKernel = done;
        }
        if (!done) {
            const IoResult copied = CopyThrough(in, out, data, hole - data, &buffer, hash.get());
            if (!copied.ok()) return copied;
        }
        at = hole;
    }
    if (::ftruncate(out, size) != 0) return IoResult::Errno(errno);
    if (hash) *o.sha1 = hash->result();
    return {};
}

}  // namespace

QString IoResult::Reason() const
{
    if (!what.isEmpty()) return what;
    if (error == kNotRegular) return QStringLiteral("it is not a regular file");
    if (error == ELOOP) return QStringLiteral("it is a link or lies behind one");
    return QString::fromLocal8Bit(std::strerror(error));
}

int OpenBelow(int dirFd, const char* rel, int flags)
{
    return twfs::OpenBelow(dirFd, rel, flags);
}

bool StatBelow(int dirFd, const char* rel, struct stat* st)
{
    if (dirFd == AT_FDCWD || !std::strchr(rel, '/')) return ::fstatat(dirFd, rel, st, AT_SYMLINK_NOFOLLOW) == 0;
    // A link at its end is opened as the link itself, and told as one.
    const int fd = OpenBelow(dirFd, rel, O_PATH);
    if (fd < 0) return false;
    const bool ok = ::fstat(fd, st) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

int OpenRegularBelow(int dirFd, const char* rel, struct stat* st, IoResult* result)
{
    const int fd = OpenBelow(dirFd, rel, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        *result = IoResult::Errno(errno, true);
        return -1;
    }
    const bool looked = ::fstat(fd, st) == 0;
    if (!looked || !S_ISREG(st->st_mode)) {
        *result = IoResult::Errno(looked ? IoResult::kNotRegular : errno, true);
        ::close(fd);
        return -1;
    }
    *result = {};
    return fd;
}

IoResult ReadBelow(int dirFd, const char* rel, qint64 maxBytes, QByteArray* data)
{
    data->clear();
    struct stat st;
    IoResult result;
    const int fd = OpenRegularBelow(dirFd, rel, &st, &result);
    if (fd < 0) return result;
    // What fstat found, not the bound: a list of a few values costs a few
    // kilobytes (one that grew meanwhile is read only up to the bound).
    const qint64 want = std::min<qint64>(st.st_size, maxBytes) + 1;
    data->resize(int(std::min<qint64>(want, INT_MAX)));
    qint64 got = 0;
    while (got < data->size()) {
        const ssize_t n = ::read(fd, data->data() + got, size_t(data->size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = IoResult::Errno(errno, true);
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    data->resize(int(got));
    return result;
}

FileStamp StampOf(const QString& path)
{
    FileStamp s;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        s.size = st.st_size;
        s.mtime = st.st_mtim;
    }
    return s;
}

bool SameStamp(const FileStamp& a, const FileStamp& b)
{
    return a.size >= 0 && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

IoResult CopyFileAt(int fromDir, const char* from, int toDir, const char* target, const CopyOptions& o, FileStamp* stamp)
{
    struct stat st;
    IoResult result;
    Fd in(OpenRegularBelow(fromDir, from, &st, &result));
    if (in.get() < 0) return result;
    if (stamp) {
        stamp->size = st.st_size;
        stamp->mtime = st.st_mtim;
    }
    if (o.head) {
        char head[16] = {};
        const ssize_t n = ::pread(in.get(), head, sizeof head, 0);
        *o.head = QByteArray(head, n > 0 ? int(n) : 0);
    }
    Fd out(::openat(toDir, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) return IoResult::Errno(errno);
    result = CopyContent(in.get(), out.get(), st, o);
    if (result.ok() && o.mode >= 0 && ::fchmod(out.get(), mode_t(o.mode) & 07777) != 0) result = IoResult::Errno(errno);
    // Its writing starts now; the restore waits for it once every copy is
    // made.
    if (result.ok() && o.startWriting) ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (result.ok() && o.keepTime && !twfs::KeepModified(out.get(), st.st_mtim)) result = IoResult::Errno(errno);
    // A full disk may show itself only now.
    if (::close(out.release()) != 0 && result.ok()) result = IoResult::Errno(errno);
    if (!result.ok()) ::unlinkat(toDir, target, 0);
    return result;
}

bool SyncToDisk(int count, int fsFd, const std::function<int(int)>& open, int* failed)
{
    if (count > kSyncEachUpTo) {
        *failed = -1;
        return ::syncfs(fsFd) == 0;
    }
    for (int i = 0; i < count; ++i) {
        const int fd = open(i);
        const int error = fd < 0 ? errno : ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
        if (fd >= 0) ::close(fd);
        if (fd < 0 && error == ENOENT) continue;
        if (error) {
            *failed = i;
            errno = error;
            return false;
        }
    }
    return true;
}

bool SetModified(const QString& path, const struct timespec& mtime)
{
    return twfs::KeepModifiedAt(AT_FDCWD, QFile::encodeName(path).constData(), mtime);
}

}  // namespace twbackup
