#include "app/SingleInstance.h"

#include "app/PrivateFolder.h"

#include <QDir>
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

SingleInstanceGuard::Outcome SingleInstanceGuard::Acquire()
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
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Outcome::AlreadyRunning : Outcome::Unguarded;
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
