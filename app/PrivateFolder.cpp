#include "app/PrivateFolder.h"

#include "platform/common/RemoveTree.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace amd {

bool MakePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return false;
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

namespace {
QMutex g_rootLock;
QString g_fallback; // this process's own parent folder, once made
QString g_run;      // this run's folder, once made
QString g_runLock;  // its lock beside it
int g_runLockFd = -1;

bool IsOwnFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid();
}

constexpr char kRunPrefix[] = "run-";
constexpr char kLockSuffix[] = ".lock";

// Removes the folders of runs below parent that have ended without removing
// theirs (a killed program): their lock is held by nobody. A running
// program, this one's other instances included, holds its own.
void RemoveEndedRuns(const QString& parent)
{
    const QByteArray native = QFile::encodeName(parent);
    const int dirFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return;
    std::vector<std::string> locks;
    if (DIR* dir = ::fdopendir(::dup(dirFd))) {
        while (const dirent* e = ::readdir(dir)) {
            const size_t length = std::strlen(e->d_name);
            if (std::strncmp(e->d_name, kRunPrefix, sizeof kRunPrefix - 1) == 0 && length > sizeof kLockSuffix &&
                std::strcmp(e->d_name + length - (sizeof kLockSuffix - 1), kLockSuffix) == 0)
                locks.emplace_back(e->d_name);
        }
        ::closedir(dir);
    }
    for (const std::string& lock : locks) {
        const int fd = ::openat(dirFd, lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::string run = lock.substr(0, lock.size() - (sizeof kLockSuffix - 1));
            twfs::RemoveAt(dirFd, run.c_str());
            ::unlinkat(dirFd, lock.c_str(), 0);
        }
        ::close(fd);
    }
    ::close(dirFd);
}

// This run's own folder below parent ("run-" and a random name), with its
// lock beside it, held while the process lives; empty when none can be made.
QString MakeRunFolder(const QString& parent)
{
    RemoveEndedRuns(parent);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QLatin1String(kRunPrefix);
        for (int i = 0; i < 10; ++i)
            name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
        const QString folder = parent + QLatin1Char('/') + name;
        const QString lock = folder + QLatin1String(kLockSuffix);
        const QByteArray lockPath = QFile::encodeName(lock);
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return QString();
        }
        // Held from its first moment: a run that sweeps meanwhile sees it in use.
        struct stat held {}, there {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 ||
            ::lstat(lockPath.constData(), &there) != 0 || held.st_ino != there.st_ino ||
            ::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
            ::close(fd);
            continue;
        }
        if (g_runLockFd >= 0)
            ::close(g_runLockFd);
        g_runLockFd = fd;
        g_runLock = lock;
        return folder;
    }
    return QString();
}

// The folder the runs' folders are made in: <temp>/Tarnwick when that is
// (or can be made) ours, else this process's own <temp>/Tarnwick-XXXXXX.
QString RunsParent()
{
    const QString base = QDir::tempPath();
    const QString shared = base + QStringLiteral("/Tarnwick");
    if (MakePrivateFolder(shared))
        return shared;
    if (!g_fallback.isEmpty() && g_fallback.startsWith(base + QLatin1Char('/')) && MakePrivateFolder(g_fallback))
        return g_fallback;
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/Tarnwick-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return QString();
    g_fallback = QFile::decodeName(pattern);
    return g_fallback;
}
} // namespace

QString PrivateTempRoot()
{
    QMutexLocker guard(&g_rootLock);
    const QString parent = RunsParent();
    if (parent.isEmpty())
        return QString();
    if (!g_run.isEmpty() && g_run.startsWith(parent + QLatin1Char('/')) && MakePrivateFolder(g_run))
        return g_run;
    g_run = MakeRunFolder(parent);
    return g_run;
}

void RemovePrivateTempRoot()
{
    QMutexLocker guard(&g_rootLock);
    // Only this run's folder: another instance's, beside it, stays. Links
    // inside are removed, never followed.
    if (!g_run.isEmpty() && IsOwnFolder(g_run))
        twfs::RemoveTree(QFile::encodeName(g_run).toStdString());
    if (!g_runLock.isEmpty())
        ::unlink(QFile::encodeName(g_runLock).constData());
    if (g_runLockFd >= 0)
        ::close(g_runLockFd);
    g_runLockFd = -1;
    // The parent goes with the last run that used it.
    for (const QString& parent : {QDir::tempPath() + QStringLiteral("/Tarnwick"), g_fallback}) {
        if (!parent.isEmpty() && IsOwnFolder(parent))
            ::rmdir(QFile::encodeName(parent).constData());
    }
    g_run.clear();
    g_runLock.clear();
    g_fallback.clear();
}

QString PrivateTempFolder(const QString& relative)
{
    QString folder = PrivateTempRoot();
    if (folder.isEmpty())
        return QString();
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
        folder += QLatin1Char('/') + part;
        if (!MakePrivateFolder(folder))
            return QString();
    }
    return folder;
}

} // namespace amd
