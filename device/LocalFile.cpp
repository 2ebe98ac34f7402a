#include "device/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <QRandomGenerator>

namespace amd {

namespace {

// Reads up to size bytes, fewer only at the end of the file; -1 on error.
ssize_t ReadFully(int fd, char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

std::atomic<FreeBytesQuery> g_freeQuery{nullptr};

long long FreeOfStat(const struct statvfs& disk)
{
    const unsigned __int128 bytes = static_cast<unsigned __int128>(disk.f_bavail) * disk.f_frsize;
    return bytes > static_cast<unsigned __int128>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(bytes);
}

}  // namespace

long long FreeBytesAt(const QByteArray& path)
{
    if (FreeBytesQuery query = g_freeQuery.load()) return query(path);
    struct statvfs disk {};
    if (::statvfs(path.constData(), &disk) != 0) return -1;
    return FreeOfStat(disk);
}

void SetFreeBytesQuery(FreeBytesQuery query)
{
    g_freeQuery.store(query);
}

// Some file systems know no exclusive rename; a hard link claims a file's
// name just as exclusively, and where neither serves (a folder) the name is
// checked just before.
bool RenameNoReplace(const char* from, const char* to, bool* taken)
{
    *taken = false;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        *taken = true;
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    if (errno == EEXIST) {
        *taken = true;
        return false;
    }
    struct stat st;
    if (::lstat(to, &st) == 0 || errno != ENOENT) {
        *taken = true;
        return false;
    }
    return ::rename(from, to) == 0;
}

LocalPartFile::~LocalPartFile()
{
    Discard();
}

bool LocalPartFile::Create(const QByteArray& targetPath, long long size)
{
    Discard();
    m_bFailed = false;
    m_bOutOfRoom = false;
    const int slash = targetPath.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : targetPath.left(slash);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = folder + (folder.endsWith('/') ? "" : "/") + ".tarnwick-" +
                                QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_path = path;
            if (!HasRoomFor(size)) {
                Discard();
                m_bOutOfRoom = true;
                return false;
            }
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool LocalPartFile::HasRoomFor(long long more) const
{
    // A file the disk cannot hold (a huge sparse file on the device) would
    // be written until the disk is full.
    if (more <= 0 || m_fd < 0) return true;
    long long free = -1;
    if (FreeBytesQuery query = g_freeQuery.load()) {
        free = query(m_path);
    } else {
        struct statvfs disk {};
        if (::fstatvfs(m_fd, &disk) == 0) free = FreeOfStat(disk);
    }
    return free < 0 || free >= more;
}

bool LocalPartFile::Write(const void* data, size_t size)
{
    if (m_fd < 0 || m_bFailed) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_bFailed = true;
            if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) m_bOutOfRoom = true;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool LocalPartFile::Close()
{
    if (m_fd >= 0) {
        if (::close(m_fd) != 0) {
            m_bFailed = true;
            if (errno == ENOSPC || errno == EDQUOT) m_bOutOfRoom = true;
        }
        m_fd = -1;
    }
    return !m_bFailed && !m_path.isEmpty();
}

bool LocalPartFile::Replace(const QByteArray& targetPath)
{
    if (!Close() || ::rename(m_path.constData(), targetPath.constData()) != 0) {
        Discard();
        return false;
    }
    m_path.clear();
    return true;
}

bool LocalPartFile::PlaceNew(const QByteArray& targetPath, bool* taken)
{
    bool inUse = false;
    bool placed = false;
    if (Close()) placed = RenameNoReplace(m_path.constData(), targetPath.constData(), &inUse);
    if (taken) *taken = inUse;
    if (placed)
        m_path.clear();
    else if (!inUse)
        Discard();  // nothing another name would mend
    return placed;
}

void LocalPartFile::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_path.isEmpty()) {
        ::unlink(m_path.constData());
        m_path.clear();
    }
}

LocalFileComparer::~LocalFileComparer()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool LocalFileComparer::Open(const QByteArray& path)
{
    if (m_fd >= 0) ::close(m_fd);
    m_bDiffers = false;
    m_fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
    }
    return m_fd >= 0;
}

bool LocalFileComparer::Feed(const void* data, size_t size)
{
    if (m_fd < 0) m_bDiffers = true;
    if (m_bDiffers) return false;
    if (size_t(m_buffer.size()) < size) m_buffer.resize(static_cast<int>(size));
    const ssize_t n = ReadFully(m_fd, m_buffer.data(), size);
    if (n != static_cast<ssize_t>(size) || std::memcmp(m_buffer.constData(), data, size) != 0) m_bDiffers = true;
    return !m_bDiffers;
}

bool LocalFileComparer::MatchesToEnd()
{
    if (m_fd < 0 || m_bDiffers) return false;
    char extra;
    return ReadFully(m_fd, &extra, 1) == 0;
}

}  // namespace amd
