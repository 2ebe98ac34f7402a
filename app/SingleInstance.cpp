#include "app/SingleInstance.h"

#include "app/PrivateFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

// A folder that only this user can change: a real folder (not a link) of
// the user's own, writable by nobody else.
bool IsClosedToOthers(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && QDir::isAbsolutePath(path) && ::lstat(QFile::encodeName(path).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString GuardFolderIn(const QString& base)
{
    if (!IsClosedToOthers(base)) return QString();
    const QString folder = base + QStringLiteral("/Tarnwick");
    return amd::MakePrivateFolder(folder) ? folder : QString();
}

// The word the lock's holder adds to its line once it is ending.
const char kEndingWord[] = "ending";
// How often a start waiting for an ending instance looks again.
constexpr int kLookEveryMs = 20;

bool HolderIsEnding(int fd)
{
    char line[64] = {};
    const ssize_t n = ::pread(fd, line, sizeof line - 1, 0);
    return n > 0 && QByteArray(line, int(n)).trimmed().endsWith(kEndingWord);
}

}  // namespace

QString InstanceLockPath()
{
    QString folder = GuardFolderIn(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (folder.isEmpty()) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (!cache.isEmpty() && !QFileInfo::exists(cache)) ::mkdir(QFile::encodeName(cache).constData(), 0700);
        folder = GuardFolderIn(cache);
    }
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.lock");
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_fd >= 0) ::close(m_fd);
}

void SingleInstanceGuard::MarkEnding()
{
    if (m_fd < 0)
        return;
    // Longer than the line it replaces, written over it in one call: a
    // reader sees the one or the other.
    const QByteArray line = QByteArray::number(static_cast<qint64>(::getpid())) + ' ' + kEndingWord + '\n';
    ssize_t ignored = ::pwrite(m_fd, line.constData(), static_cast<size_t>(line.size()), 0);
    (void)ignored;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::Acquire(int endingWaitMs)
{
    const QString path = InstanceLockPath();
    if (path.isEmpty()) return Outcome::Unguarded;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Outcome::Unguarded;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Outcome::Unguarded;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0)
            break;
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            return Outcome::Unguarded;
        }
        // Held by an instance that runs, or by one that is ending: that one
        // is gone in a moment.
        if (!HolderIsEnding(fd)) {
            ::close(fd);
            return Outcome::AlreadyRunning;
        }
        if (waited.elapsed() >= endingWaitMs) {
            ::close(fd);
            return Outcome::StillEnding;
        }
        ::usleep(kLookEveryMs * 1000);
    }
    // Who holds it, for a person (or a test) looking; the lock is what counts.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        ssize_t ignored = ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
        (void)ignored;
    }
    m_fd = fd;
    return Outcome::Acquired;
}

}  // namespace tw
