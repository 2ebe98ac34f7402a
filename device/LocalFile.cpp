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

#include "platform/common/FileTimes.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <dirent.h>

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

long long RoundToFragment(long long size, long long fragment)
{
    if (size <= 0 || fragment <= 1 || size > LLONG_MAX - fragment) return size;
    return (size + fragment - 1) / fragment * fragment;
}

long long FreeOfStat(const struct statvfs& disk)
{
    const unsigned __int128 bytes = static_cast<unsigned __int128>(disk.f_bavail) * disk.f_frsize;
    return bytes > static_cast<unsigned __int128>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(bytes);
}

IPcDisks g_machineDisks;
std::atomic<IPcDisks*> g_disks{nullptr};

}  // namespace

long long FreeBytesAt(const QByteArray& path)
{
    struct statvfs disk {};
    const bool asked = ::statvfs(path.constData(), &disk) == 0;
    return PcDisks()->FreeBytes(path, asked ? &disk : nullptr);
}

long long RoomTakenAt(const QByteArray& path, long long size)
{
    struct statvfs disk {};
    const bool asked = ::statvfs(path.constData(), &disk) == 0;
    return RoundToFragment(size, PcDisks()->Fragment(path, asked ? &disk : nullptr));
}

IPcDisks::~IPcDisks() = default;

long long IPcDisks::FreeBytes(const QByteArray&, const struct statvfs* disk)
{
    return disk ? FreeOfStat(*disk) : -1;
}

long long IPcDisks::Fragment(const QByteArray&, const struct statvfs* disk)
{
    return disk ? static_cast<long long>(disk->f_frsize) : 1;
}

int IPcDisks::RefusesName(const char*)
{
    return 0;
}

IPcDisks* PcDisks()
{
    IPcDisks* disks = g_disks.load(std::memory_order_acquire);
    return disks ? disks : &g_machineDisks;
}

void SetPcDisks(IPcDisks* disks)
{
    g_disks.store(disks, std::memory_order_release);
}

// Some file systems know no exclusive rename; a hard link claims a file's
// name just as exclusively, and where neither serves (a folder) the name is
// checked just before.
bool RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to, bool* taken)
{
    *taken = false;
    const char* slash = std::strrchr(to, '/');
    if (const int error = PcDisks()->RefusesName(slash ? slash + 1 : to)) {
        errno = error;
        return false;
    }
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        *taken = true;
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (::linkat(fromDir, from, toDir, to, 0) == 0) {
        ::unlinkat(fromDir, from, 0);
        return true;
    }
    if (errno == EEXIST) {
        *taken = true;
        return false;
    }
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *taken = true;
        errno = EEXIST;
        return false;
    }
    // A name that cannot be looked up (too long, refused) is not in use:
    // errno says why.
    if (errno != ENOENT) return false;
    return ::renameat(fromDir, from, toDir, to) == 0;
}

bool RenameNoReplace(const char* from, const char* to, bool* taken)
{
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to, taken);
}

LocalPartFile::~LocalPartFile()
{
    Discard();
}

namespace {

// The folders part files are made in, noted for the next start.
CNotedList g_partFolders("part-folders");
// Those this process has noted: a start's removal leaves their notes.
QMutex g_notedLock;
QSet<QByteArray> g_noted;

void NotePartFolder(const QByteArray& folder)
{
    QMutexLocker lock(&g_notedLock);
    if (g_noted.contains(folder))
        return;
    g_partFolders.Note(folder, true);
    g_noted.insert(folder);
}

// A part file as Create names it: ".tarnwick-", hex digits, ".part" (and
// ".probe" while its name is tried).
bool IsPartFileName(const char* name)
{
    static const char kLead[] = ".tarnwick-";
    if (std::strncmp(name, kLead, sizeof kLead - 1) != 0)
        return false;
    const char* p = name + sizeof kLead - 1;
    const char* digits = p;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))
        ++p;
    return p > digits && (std::strcmp(p, ".part") == 0 || std::strcmp(p, ".part.probe") == 0);
}

// Removes the part files of folder that nobody holds; whether it holds none
// any more (or is gone).
bool RemovePartFilesIn(const QByteArray& folder, bool* ok)
{
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno == ENOENT || errno == ENOTDIR;
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool none = true;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsPartFileName(e->d_name))
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat held {}, named {};
        if (fd < 0) {
            none = none && errno == ENOENT;
            continue;
        }
        // Only a file of the user's own that nobody writes, and only while
        // the name is still that very file.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() && TakeUnheld(fd) &&
            ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            if (::unlinkat(dirFd, e->d_name, 0) != 0 && errno != ENOENT) {
                *ok = false;
                none = false;
            }
        } else {
            none = false;
        }
        ::close(fd);
    }
    ::closedir(dir);
    ::close(dirFd);
    return none;
}

}  // namespace

bool RemoveLeftoverPartFiles(const std::atomic<bool>* stop)
{
    bool ok = true;
    for (const QByteArray& folder : g_partFolders.Read()) {
        if (stop && stop->load())
            return false;
        if (!RemovePartFilesIn(folder, &ok))
            continue;
        // Forgotten unless this process writes in it: its next part file
        // would not note it again.
        QMutexLocker lock(&g_notedLock);
        if (!g_noted.contains(folder))
            g_partFolders.Note(folder, false);
    }
    return ok;
}

namespace {

// The folder of a path and the name in it.
void SplitPath(const QByteArray& path, QByteArray* folder, QByteArray* leaf)
{
    const int slash = path.lastIndexOf('/');
    *folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    *leaf = path.mid(slash + 1);
}

}  // namespace

bool LocalPartFile::Create(const QByteArray& targetPath, long long size)
{
    Discard();
    m_bFailed = false;
    m_bOutOfRoom = false;
    m_bFolderGone = false;
    QByteArray leaf;
    SplitPath(targetPath, &m_folder, &leaf);
    m_dirFd = ::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) return false;
    // Noted before the file is there: a kill at any moment leaves nothing
    // that the next start does not find.
    NotePartFolder(m_folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = ".tarnwick-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
        const int fd = ::openat(m_dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_leaf = name;
            m_hold.Take(fd);
            if (!HasRoomFor(size)) {
                Discard();
                m_bOutOfRoom = true;
                return false;
            }
            return true;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    Discard();
    errno = error;
    return false;
}

bool LocalPartFile::HasRoomFor(long long more) const
{
    // A file the disk cannot hold (a huge sparse file on the device) would
    // be written until the disk is full.
    if (more <= 0 || m_fd < 0) return true;
    struct statvfs disk {};
    const bool asked = ::fstatvfs(m_fd, &disk) == 0;
    const QByteArray path = m_folder + "/" + m_leaf;
    IPcDisks* disks = PcDisks();
    const long long free = disks->FreeBytes(path, asked ? &disk : nullptr);
    // The file takes whole fragments of the disk, not just its bytes.
    return free < 0 || free >= RoundToFragment(more, disks->Fragment(path, asked ? &disk : nullptr));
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

bool LocalPartFile::SetModified(const struct timespec& mtime)
{
    return m_fd >= 0 && !m_bFailed && twfs::KeepModifiedChecked(m_fd, mtime);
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
    return !m_bFailed && !m_leaf.isEmpty();
}

bool LocalPartFile::FolderInPlace()
{
    struct stat here {}, made {};
    if (::stat(m_folder.constData(), &here) == 0 && ::fstat(m_dirFd, &made) == 0 && here.st_dev == made.st_dev &&
        here.st_ino == made.st_ino)
        return true;
    m_bFolderGone = true;
    errno = ENOENT;
    return false;
}

bool LocalPartFile::Replace(const QByteArray& targetPath)
{
    QByteArray folder, leaf;
    SplitPath(targetPath, &folder, &leaf);
    if (!Close() || folder != m_folder || !FolderInPlace() ||
        ::renameat(m_dirFd, m_leaf.constData(), m_dirFd, leaf.constData()) != 0) {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    m_leaf.clear();
    Discard();
    return true;
}

bool LocalPartFile::PlaceNew(const QByteArray& targetPath, bool* taken, bool* nameRefused)
{
    QByteArray folder, leaf;
    SplitPath(targetPath, &folder, &leaf);
    bool inUse = false;
    bool placed = false;
    if (Close() && folder == m_folder && FolderInPlace())
        placed = RenameNoReplaceAt(m_dirFd, m_leaf.constData(), m_dirFd, leaf.constData(), &inUse);
    const int error = errno;
    if (taken) *taken = inUse;
    if (nameRefused) *nameRefused = false;
    if (placed) {
        m_leaf.clear();
        Discard();
    } else if (!inUse) {
        // A file system that does not take some characters may say so as
        // EPERM, which also says that the folder refuses a change: the
        // folder is tried with a name of plain letters. When that is taken,
        // it was the name.
        if (nameRefused && !m_bFolderGone && !m_leaf.isEmpty()) {
            if (error == ENAMETOOLONG || error == EINVAL || error == EILSEQ) {
                *nameRefused = true;
            } else if (error == EPERM) {
                const QByteArray plain = m_leaf + ".probe";
                bool plainTaken = false;
                if (RenameNoReplaceAt(m_dirFd, m_leaf.constData(), m_dirFd, plain.constData(), &plainTaken)) {
                    m_leaf = plain;
                    *nameRefused = true;
                }
            }
        }
        Discard();  // nothing another name would mend
    }
    errno = error;
    return placed;
}

void LocalPartFile::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_leaf.isEmpty() && m_dirFd >= 0) ::unlinkat(m_dirFd, m_leaf.constData(), 0);
    m_leaf.clear();
    m_hold.Release();
    if (m_dirFd >= 0) {
        ::close(m_dirFd);
        m_dirFd = -1;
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

bool LocalFileComparer::SetModified(const struct timespec& mtime)
{
    return m_fd >= 0 && twfs::KeepModifiedChecked(m_fd, mtime);
}

bool LocalFileComparer::MatchesToEnd()
{
    if (m_fd < 0 || m_bDiffers) return false;
    char extra;
    return ReadFully(m_fd, &extra, 1) == 0;
}

}  // namespace amd
