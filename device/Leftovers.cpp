/*
 * Keeps hex-encoded path lists in a private per-user data folder, and records which files this
 * process is writing. CNotedList rewrites its whole list file on each change while holding its
 * mutex, and deletes the file once the list is empty. CWriteHold and TakeUnheld share g_held, a
 * set of device/inode pairs guarded by g_heldLock. A holder adds its file's pair and takes a
 * non-blocking flock. TakeUnheld refuses any pair already in the set before it tries a flock of
 * its own.
 */
#include "device/Leftovers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

namespace amd {

namespace {

QMutex g_heldLock;
std::set<std::pair<dev_t, ino_t>> g_held;

}  // namespace

QString CNotedList::ListPath() const
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data))
        return QString();
    const QString folder = data + QStringLiteral("/Tarnwick");
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st {};
    // lstat rather than stat, so a symlink in the folder's place is not a directory and fails like
    // a folder of another owner. The empty path that results makes every Note and Read do nothing.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return QString();
    return folder + QLatin1Char('/') + QLatin1String(m_name);
}

namespace {

QList<QByteArray> ReadList(const QString& list)
{
    QList<QByteArray> paths;
    QFile file(list);
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // A piece that decodes to nothing is skipped, such as the empty piece after the final
        // newline.
        const QByteArray path = QByteArray::fromHex(line.trimmed());
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

bool WriteList(const QString& list, const QList<QByteArray>& paths)
{
    // An empty list is stored as no file at all. The result is true when none is left.
    if (paths.isEmpty())
        return !QFileInfo::exists(list) || QFile::remove(list);
    QByteArray text;
    for (const QByteArray& path : paths)
        text += path.toHex() + '\n';
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text) == text.size() && file.flush();
}

}  // namespace

void CNotedList::Note(const QByteArray& path, bool add)
{
    QMutexLocker lock(&m_lock);
    const QString list = ListPath();
    if (list.isEmpty())
        return;
    QList<QByteArray> paths = ReadList(list);
    const int before = paths.size();
    // removeAll before the append keeps each path at most once. For example, [a,b] with
    // Note(a,true) becomes [b,a] and is written, while Note(c,false) leaves the count at 2 and
    // writes nothing.
    paths.removeAll(path);
    if (add)
        paths << path;
    if (add || paths.size() != before)
        WriteList(list, paths);
}

QList<QByteArray> CNotedList::Read()
{
    QMutexLocker lock(&m_lock);
    const QString list = ListPath();
    return list.isEmpty() ? QList<QByteArray>() : ReadList(list);
}

void CWriteHold::Take(int fd)
{
    Release();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return;
    // Where the file system takes no locks, the note here still keeps this
    // process's own removal away.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    QMutexLocker lock(&g_heldLock);
    // insert reports false when another holder in this process already noted the same file. This
    // holder then counts as not held, so its Release leaves that other note in place.
    m_bHeld = g_held.insert({st.st_dev, st.st_ino}).second;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
}

void CWriteHold::Release()
{
    if (!m_bHeld)
        return;
    QMutexLocker lock(&g_heldLock);
    g_held.erase({m_dev, m_ino});
    m_bHeld = false;
}

bool TakeUnheld(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    {
        QMutexLocker lock(&g_heldLock);
        if (g_held.count({st.st_dev, st.st_ino}))
            return false;
    }
    // A file system without locks cannot tell: what may be written is left.
    int rc;
    // The flock is retried only on EINTR. A lock held elsewhere ends the loop with false.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace amd
