#include "app/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstdlib>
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
QString g_fallback; // this process's own folder, once made

bool IsOwnFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid();
}
} // namespace

QString PrivateTempRoot()
{
    QMutexLocker guard(&g_rootLock);
    QString& fallback = g_fallback;
    const QString base = QDir::tempPath();
    const QString shared = base + QStringLiteral("/Tarnwick");
    if (MakePrivateFolder(shared))
        return shared;
    if (!fallback.isEmpty() && fallback.startsWith(base + QLatin1Char('/')) && MakePrivateFolder(fallback))
        return fallback;
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/Tarnwick-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return QString();
    fallback = QFile::decodeName(pattern);
    return fallback;
}

void RemovePrivateTempRoot()
{
    QMutexLocker guard(&g_rootLock);
    // Links inside are removed, never followed.
    const QString shared = QDir::tempPath() + QStringLiteral("/Tarnwick");
    if (IsOwnFolder(shared))
        QDir(shared).removeRecursively();
    if (!g_fallback.isEmpty() && IsOwnFolder(g_fallback))
        QDir(g_fallback).removeRecursively();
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
