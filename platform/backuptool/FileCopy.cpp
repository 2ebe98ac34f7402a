#include "platform/backuptool/FileCopy.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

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

bool WriteAll(int fd, const char* p, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

// Copies [at, at + length) through the copy's buffer, hashing what passes.
bool CopyThrough(int in, int out, off_t at, off_t length, CopyBuffer* through, QCryptographicHash* hash)
{
    char* buffer = length > 0 ? through->get() : nullptr;
    while (length > 0) {
        const size_t want = size_t(std::min<off_t>(length, off_t(through->size())));
        const ssize_t r = ::pread(in, buffer, want, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;  // the file shrank under us
        if (hash) hash->addData(buffer, int(r));
        if (!WriteAll(out, buffer, size_t(r), at)) return false;
        at += r;
        length -= r;
    }
    return true;
}

// Copies [at, at + length) inside the kernel; false with *fallback set when
// the kernel cannot do it for these files.
bool CopyInKernel(int in, int out, off_t at, off_t length, bool* fallback)
{
    off_t from = at, to = at;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(length), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
            *fallback = from == at;  // only when nothing was copied yet
            return false;
        }
        if (n <= 0) return false;
        length -= n;
    }
    return true;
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

bool CopyContent(int in, int out, const struct stat& st, const CopyOptions& o)
{
    const off_t size = st.st_size;
    std::unique_ptr<QCryptographicHash> hash;
    if (o.sha1) hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha1);
    bool inKernel = !hash;
    CopyBuffer buffer(size);
    if (off_t(st.st_blocks) * 512 >= size) {
        // Blocks for every byte: no holes to look for.
        bool fallback = false;
        if (inKernel && CopyInKernel(in, out, 0, size, &fallback)) return true;
        if (inKernel && !fallback) return false;
        if (!CopyThrough(in, out, 0, size, &buffer, hash.get())) return false;
        if (hash) *o.sha1 = hash->result();
        return true;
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
            done = CopyInKernel(in, out, data, hole - data, &fallback);
            if (!done && !fallback) return false;
            inKernel = done;
        }
        if (!done && !CopyThrough(in, out, data, hole - data, &buffer, hash.get())) return false;
        at = hole;
    }
    if (::ftruncate(out, size) != 0) return false;
    if (hash) *o.sha1 = hash->result();
    return true;
}

}  // namespace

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

bool CopyFile(const QString& from, const QString& to, const CopyOptions& o, FileStamp* stamp)
{
    return CopyFileAt(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(), o, stamp);
}

bool CopyFileAt(int fromDir, const char* from, int toDir, const char* target, const CopyOptions& o, FileStamp* stamp)
{
    Fd in(::openat(fromDir, from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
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
    if (out.get() < 0) return false;
    bool ok = CopyContent(in.get(), out.get(), st, o);
    if (ok && o.mode >= 0) ok = ::fchmod(out.get(), mode_t(o.mode) & 07777) == 0;
    // Its writing starts now; the restore waits for it once every copy is
    // made.
    if (ok && o.startWriting) ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (ok && o.keepTime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        ok = ::futimens(out.get(), times) == 0;
    }
    if (::close(out.release()) != 0) ok = false;
    if (!ok) ::unlinkat(toDir, target, 0);
    return ok;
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
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace twbackup
