#include "backup/BackupThread.h"

#include "app/BackupTool.h"
#include "platform/registry/Registry.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStorageInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

const char kLockedText[] = "ERROR:Could not connect to device because it's locked";
const char kBackupError35Text[] = "ERROR:Backup error: -35";

QMutex g_errorTextLock;

QString WithSlash(const QString& path)
{
    return path.endsWith('/') ? path : path + '/';
}

// File systems that are not a fixed local drive: network shares and memory.
bool IsFixedLocalType(const QByteArray& type)
{
    static const char* const kNotFixed[] = {"nfs", "nfs4", "cifs", "smbfs", "smb3", "sshfs", "fuse.sshfs", "9p",
                                            "afs", "ceph", "glusterfs", "davfs", "fuse.davfs2", "tmpfs", "ramfs",
                                            "devtmpfs", "squashfs", "iso9660", "udf", "proc", "sysfs"};
    for (const char* t : kNotFixed)
        if (type == t) return false;
    return true;
}

QStringList CandidateRoots()
{
    const QString override = QString::fromStdString(twreg::ReadString(tw::kBackupDriveKey, tw::kBackupDriveRootValue));
    if (!override.isEmpty()) return {WithSlash(override)};
    QStringList roots;
    const QString home = QDir::homePath();
    if (QFileInfo(home).isDir() && QFileInfo(home).isWritable()) roots << WithSlash(home);
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady() || v.isReadOnly() || !IsFixedLocalType(v.fileSystemType())) continue;
        const QString root = WithSlash(v.rootPath());
        if (!QFileInfo(root).isWritable() || roots.contains(root)) continue;
        roots << root;
    }
    return roots;
}

bool IsLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRealDir(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one folder private to the user (0700), or makes it so when it is
// already there as a real folder of ours.
bool MakePrivateDir(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    return (st.st_mode & 0777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

// What a backup of one device may leave in its time-stamped folder: the
// backup, the tool's unfinished and replaced copies, the privacy scan mark
// and the clean-up's work copy.
QStringList DeviceEntries(const QString& id)
{
    return {id, '.' + id + ".partial", '.' + id + ".old", '.' + id + ".privacy", '.' + id + ".cleanup"};
}

// Removes those entries from one time-stamped folder, and the folder when
// nothing else is left in it. Links are removed, never followed.
bool RemoveDeviceEntries(const QString& stampFolder, const QString& id)
{
    bool ok = true;
    for (const QString& name : DeviceEntries(id)) {
        const QString path = stampFolder + '/' + name;
        if (IsRealDir(path)) ok = QDir(path).removeRecursively() && ok;
        else if (QFileInfo::exists(path) || IsLink(path)) ok = QFile::remove(path) && ok;
    }
    QDir().rmdir(stampFolder);
    return ok;
}

}  // namespace

namespace tw {

QString BackupDriveRoot()
{
    const QStringList roots = CandidateRoots();
    const QString override = QString::fromStdString(twreg::ReadString(kBackupDriveKey, kBackupDriveRootValue));
    if (!override.isEmpty()) return roots.first();
    QString best;
    qint64 bestFree = 0;
    for (const QString& root : roots) {
        const QStorageInfo info(root);
        if (!info.isValid()) continue;
        const qint64 free = info.bytesAvailable();
        if (free > bestFree) {
            bestFree = free;
            best = root;
        }
    }
    return best.isEmpty() ? WithSlash(QDir::homePath()) : best;
}

void MarkPrivacyScanBackup(const QString& backupFolder)
{
    const QFileInfo info(backupFolder);
    const QString id = info.fileName();
    if (!IsPlainDeviceId(id)) return;
    const int fd = ::open(QFile::encodeName(info.path() + "/." + id + ".privacy").constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

QString CleanUpWorkFolder(const QString& backupFolder)
{
    const QFileInfo info(backupFolder);
    return info.path() + "/." + info.fileName() + ".cleanup";
}

bool RemovePrivacyScanBackups(const QString& deviceId)
{
    if (!IsPlainDeviceId(deviceId)) return false;
    bool ok = true;
    for (const QString& root : CandidateRoots()) {
        const QString backups = root + QLatin1String(kBackupFolderName);
        if (!IsRealDir(backups)) continue;
        for (const QString& stamp : QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const QString folder = backups + '/' + stamp;
            if (!IsRealDir(folder) || !QFileInfo::exists(folder + "/." + deviceId + ".privacy")) continue;
            ok = RemoveDeviceEntries(folder, deviceId) && ok;
        }
    }
    return ok;
}

bool RemoveBackup(const QString& backupFolder)
{
    const QFileInfo info(backupFolder);
    return IsPlainDeviceId(info.fileName()) && RemoveDeviceEntries(info.path(), info.fileName());
}

bool IsPlainDeviceId(const QString& id)
{
    if (id.isEmpty() || id.size() > 128) return false;
    for (QChar c : id) {
        const ushort u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '-';
        if (!ok) return false;
    }
    return true;
}

BackupToolResult RunBackupTool(const QString& toolPath, const QStringList& args, int timeoutMs,
                               const std::atomic<bool>* stop, int* exitCode, QString* errorText)
{
    *exitCode = 0;
    errorText->clear();
    // One process object per run, living on this thread only.
    QProcess process;
    process.setProgram(toolPath);
    process.setArguments(args);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        *errorText = process.errorString();
        return BackupToolResult::NotStarted;
    }
    QElapsedTimer clock;
    clock.start();
    BackupToolResult ended = BackupToolResult::Success;
    QByteArray errors;
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForFinished(100)) break;
        // The output is captured, not forwarded; only the error text is kept.
        process.readAllStandardOutput();
        errors += process.readAllStandardError();
        if (process.state() == QProcess::NotRunning) break;
        const bool stopNow = stop && stop->load();
        if (stopNow || clock.elapsed() >= timeoutMs) {
            process.kill();
            process.waitForFinished(-1);
            ended = stopNow ? BackupToolResult::Crashed : BackupToolResult::TimedOut;
            break;
        }
    }
    errors += process.readAllStandardError();
    *errorText = QString::fromUtf8(errors);
    *exitCode = process.exitCode();
    if (ended != BackupToolResult::Success) return ended;
    if (process.exitStatus() == QProcess::CrashExit) return BackupToolResult::Crashed;
    return process.exitCode() == 0 ? BackupToolResult::Success : BackupToolResult::Failed;
}

}  // namespace tw

// ---- CBackupThread

CBackupThread::CBackupThread(QObject* parent) : QThread(parent) {}

CBackupThread::~CBackupThread()
{
    m_bStop.store(true);
    wait();
}

void CBackupThread::SetLongOptions(bool longOptions)
{
    m_bLongOptions = longOptions;
}

QString CBackupThread::GetBackupToolPath()
{
    QString dir;
    twreg::HKEY key = nullptr;
    if (twreg::OpenKey(twreg::LocalMachine(), "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support", twreg::KEY_READ_, &key)
        == twreg::ERROR_SUCCESS_) {
        char buffer[1024] = {0};
        uint32_t size = sizeof(buffer);
        if (twreg::QueryValueA(key, "InstallDir", buffer, &size) == twreg::ERROR_SUCCESS_) dir = QString::fromUtf8(buffer);
        twreg::CloseKey(key);
    }
    m_strToolPath = dir + QLatin1String(tw::kBackupToolName);
    if (!QFileInfo(m_strToolPath).isFile()) m_strToolPath = QString::fromUtf8(tw::kBackupToolFallbackPath);
    return m_strToolPath;
}

QString CBackupThread::PrepareBackup(const QString& /*platformBackupRoot*/, const QString& deviceId)
{
    // The id becomes a folder name here and in the tool: only a plain id.
    m_strDeviceId = tw::IsPlainDeviceId(deviceId) ? deviceId : QString();
    CreateBackupRoot();
    if (m_strDeviceId.isEmpty()) return QString();
    return m_strBackupRoot + m_strDeviceId;
}

QString CBackupThread::GetToolPath() const
{
    return m_strToolPath;
}

void CBackupThread::CreateBackupRoot()
{
    m_strBackupRoot = tw::BackupDriveRoot() + QLatin1String(tw::kBackupFolderName) + '/';
    // An existing folder is reused with the backups it holds; failures show
    // up when the tool meets the missing folder. Backups are private to the
    // user: both levels are 0700.
    QDir().mkpath(m_strBackupRoot);
    MakePrivateDir(m_strBackupRoot);
    m_strBackupRoot += QDateTime::currentDateTime().toString(QStringLiteral("hhmmssddyyMM")) + '/';
    MakePrivateDir(m_strBackupRoot);
}

QStringList CBackupThread::ToolArguments() const
{
    if (m_bLongOptions)
        return {QStringLiteral("--backup"), QStringLiteral("--root"), m_strBackupRoot, QStringLiteral("--target"), m_strDeviceId};
    return {QStringLiteral("-b"), QStringLiteral("-q"), m_strBackupRoot, QStringLiteral("--target"), m_strDeviceId};
}

QString CBackupThread::GetErrorText() const
{
    QMutexLocker lock(&g_errorTextLock);
    return m_strErrorText;
}

bool CBackupThread::IsDeviceLocked() const
{
    return GetErrorText().contains(QLatin1String(kLockedText));
}

bool CBackupThread::IsBackupError35() const
{
    return GetErrorText().contains(QLatin1String(kBackupError35Text));
}

bool CBackupThread::IsBackupEncrypted() const
{
    return GetErrorText().contains(QLatin1String(tw::kEncryptedBackupError));
}

void CBackupThread::run()
{
    GetBackupToolPath();
    int exitCode = 0;
    QString errorText;
    tw::BackupToolResult result;
    if (m_strDeviceId.isEmpty() || m_strBackupRoot.isEmpty()) {
        result = tw::BackupToolResult::NotRun;
        errorText = QStringLiteral("No usable device id for the backup");
    } else {
        result = tw::RunBackupTool(m_strToolPath, ToolArguments(), tw::kBackupToolTimeoutMs, &m_bStop, &exitCode, &errorText);
    }
    {
        QMutexLocker lock(&g_errorTextLock);
        m_strErrorText = errorText;
    }
    m_exitCode.store(exitCode);
    if (result != tw::BackupToolResult::Success) {
        qDebug() << "backup tool failed:" << static_cast<int>(result) << exitCode << errorText.trimmed();
        // A tool that failed, crashed or was ended leaves its unfinished
        // copy of the private databases behind: nothing of this backup stays.
        if (!m_strDeviceId.isEmpty() && !m_strBackupRoot.isEmpty())
            RemoveDeviceEntries(QDir::cleanPath(m_strBackupRoot), m_strDeviceId);
    }
    m_result.store(result);
    emit signalFinish();
}

// ---- CClearBackupThread

CClearBackupThread::CClearBackupThread(QObject* parent) : QThread(parent) {}

CClearBackupThread::~CClearBackupThread()
{
    Stop();
    wait();
}

void CClearBackupThread::run()
{
    m_bStop.store(false);
    ClearBackups();
}

void CClearBackupThread::ClearBackups()
{
    for (const QString& root : CandidateRoots()) {
        const QString folder = root + QLatin1String(tw::kBackupFolderName);
        if (!QFileInfo(folder).isDir() || IsLink(folder)) continue;
        if (m_bStop.load()) return;
        RemoveFolder(folder);
    }
}

void CClearBackupThread::RemoveFolder(const QString& folder)
{
    if (m_bStop.load()) return;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::NoFilter, QDir::NoSort);
    for (const QString& name : names) {
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        const QString path = folder + '/' + name;
        // A link is removed as a link; its target is never walked.
        if (!IsLink(path) && QFileInfo(path).isDir()) RemoveFolder(path);
        else QFile::remove(path);
        if (m_bStop.load()) break;
    }
    // Only the folder itself: the drive root or home above it stays even when empty.
    QDir().rmdir(folder);
}
