#include "backup/BackupThread.h"

#include "app/BackupTool.h"
#include "app/PrivateFolder.h"
#include "backup/BackupReader.h"
#include "backup/BackupRemover.h"
#include "platform/common/RemoveTree.h"
#include "platform/common/ResolvedFolder.h"
#include "platform/registry/Registry.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace tw {
HeldBackup HoldStampEntries(const QString& stampFolder, const QString& id, Whose whose = Whose::Ours);
}  // namespace tw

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

// A folder of this user that no one else may enter: the only kind that
// backups are made in, read from or removed from. Another user's folder
// (made first on a shared volume) or a link is never used.
bool IsOwnDir(const QString& path, struct stat* st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0 && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid();
}

bool IsOwnPrivateDir(const QString& path)
{
    struct stat st;
    return IsOwnDir(path, &st) && (st.st_mode & 077) == 0;
}

// The time-stamped folders this process made, each held (a shared lock on
// the folder, gone with the process, also a killed one) until the process
// itself removes its backup: a start of the program that did not see this
// one (another environment, an older build) finds the lock and leaves the
// folder whole. Keyed by the folder itself, not its name.
QMutex g_madeLock;
std::map<std::pair<dev_t, ino_t>, int> g_made;

void HoldMadeStamp(const QString& stamp)
{
    const int fd = ::open(QFile::encodeName(stamp).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return;
    if (::fstat(fd, &st) != 0 || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    QMutexLocker lock(&g_madeLock);
    int& held = g_made[{st.st_dev, st.st_ino}];
    if (held > 0) ::close(held);
    held = fd;
}

// Whether this process made the folder st describes (and holds it); with
// release, it lets go of it: its removal begins.
bool IsMadeStamp(const struct stat& st, bool release)
{
    QMutexLocker lock(&g_madeLock);
    const auto it = g_made.find({st.st_dev, st.st_ino});
    if (it == g_made.end()) return false;
    if (release) {
        ::close(it->second);
        g_made.erase(it);
    }
    return true;
}

// The candidate roots, the one with the most free bytes first (on equal
// space the earlier stays first); a root without free space is left out,
// and with none left the home folder is the one.
QStringList RootsByFreeSpace()
{
    const QStringList roots = CandidateRoots();
    const QString override = QString::fromStdString(twreg::ReadString(tw::kBackupDriveKey, tw::kBackupDriveRootValue));
    if (!override.isEmpty()) return roots;
    QVector<QPair<qint64, QString>> withSpace;
    // One volume is one candidate, the first root on it (the home before
    // "/"): its free bytes, read twice moments apart while other programs
    // write, would otherwise choose between two folders of one disk, and
    // the choice would flip from one backup to the next.
    for (const QString& root : tw::OneRootPerVolume(roots)) {
        const QStorageInfo info(root);
        const qint64 free = info.isValid() ? info.bytesAvailable() : 0;
        if (free > 0) withSpace.append({free, root});
    }
    std::stable_sort(withSpace.begin(), withSpace.end(),
                     [](const QPair<qint64, QString>& a, const QPair<qint64, QString>& b) { return a.first > b.first; });
    QStringList ordered;
    for (const auto& r : qAsConst(withSpace)) ordered << r.second;
    return ordered.isEmpty() ? QStringList{WithSlash(QDir::homePath())} : ordered;
}

// What a backup of one device may leave in its time-stamped folder: the
// backup, the tool's unfinished and replaced copies, an earlier clean-up's
// work copy and, last, the marks of a backup made only to be read: a
// removal cut short keeps them, and the next start finishes it.
QStringList DeviceEntries(const QString& id)
{
    return {id, '.' + id + ".partial", '.' + id + ".old", '.' + id + ".cleanup", '.' + id + ".privacy",
            '.' + id + ".reading"};
}

// Removes those entries from one time-stamped folder, and the folder when
// nothing else is left in it. Only inside our own private folders, and
// never through a link: every entry is removed relative to the folder's
// own descriptor.
bool RemoveDeviceEntries(const QString& stampFolder, const QString& id)
{
    return tw::RemoveHeldBackup(tw::HoldStampEntries(stampFolder, id));
}

// Every time-stamped folder of ours under our own "Pellory_Backup" folders.
QStringList OwnStampFolders()
{
    QStringList stamps;
    for (const QString& root : CandidateRoots()) {
        const QString backups = root + QLatin1String(tw::kBackupFolderName);
        if (!IsOwnPrivateDir(backups)) continue;
        for (const QString& stamp : QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            if (IsOwnPrivateDir(backups + '/' + stamp)) stamps << backups + '/' + stamp;
    }
    return stamps;
}

bool MarkBackup(const QString& backupFolder, const char* use)
{
    const QFileInfo info(backupFolder);
    const QString id = info.fileName();
    if (!tw::IsPlainDeviceId(id) || !IsOwnPrivateDir(info.path())) return false;
    const int fd = ::open(QFile::encodeName(info.path() + "/." + id + '.' + QLatin1String(use)).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;
    ::close(fd);
    return true;
}

// The tool's process. A backup tool ends with the program that started it,
// also when the program is killed: a backup that no one will read or
// remove must not run on to completion. A restore is let finish, since
// ending it part-way would leave the device half restored.
//
// The process is started without a copy of this one (vfork: the child
// borrows this process's memory until it runs the tool, and makes system
// calls only). A copy of a process of hundreds of megabytes takes tens of
// milliseconds on a busy machine, during which the C library holds every
// lock of the heap, the window's own among them; afterwards each page the
// window writes for the first time is copied again.
class ToolRun {
public:
    ToolRun() = default;
    ~ToolRun()
    {
        if (m_pid > 0 && !m_bEnded) Kill();
        for (const int fd : {m_out, m_err})
            if (fd >= 0) ::close(fd);
    }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    // False, with *error saying why, when the tool could not be started.
    bool Start(const QString& program, const QStringList& args, bool endsWithProgram, QString* error)
    {
        // Everything the child needs is made before it exists.
        std::vector<QByteArray> store{QFile::encodeName(program)};
        for (const QString& arg : args) store.push_back(arg.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        auto closeAll = [&] {
            for (const int fd : {in, out[0], out[1], err[0], err[1], status[0], status[1]})
                if (fd >= 0) ::close(fd);
        };
        if (in < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
            *error = QStringLiteral("The backup tool could not be started: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
            closeAll();
            return false;
        }
        const pid_t parent = ::getpid();
        char* const* env = environ;
        // No handler of this process runs in the child: every signal is
        // held until the child has set the handlers back to the defaults.
        sigset_t all, old;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        const pid_t pid = ::vfork();
        if (pid == 0) {
            for (int sig = 1; sig < NSIG; ++sig) {
                struct sigaction action;
                if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
                    action.sa_handler != SIG_IGN) {
                    action.sa_handler = SIG_DFL;
                    action.sa_flags = 0;
                    ::sigemptyset(&action.sa_mask);
                    ::sigaction(sig, &action, nullptr);
                }
            }
            if (endsWithProgram) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                // The program died before the signal was asked for.
                if (::getppid() != parent) ::_exit(127);
            }
            if (::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(127);
            ::sigprocmask(SIG_SETMASK, &old, nullptr);
            ::execve(argv[0], argv.data(), env);
            const int why = errno;
            (void)!::write(status[1], &why, sizeof why);
            ::_exit(127);
        }
        const int forkError = errno;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        for (int* fd : {&out[1], &err[1], &status[1]}) {
            ::close(*fd);
            *fd = -1;
        }
        if (pid < 0) {
            *error = QStringLiteral("The backup tool could not be started: %1").arg(QString::fromLocal8Bit(::strerror(forkError)));
            closeAll();
            return false;
        }
        m_pid = pid;
        // The status pipe closes with the tool's start; an error number
        // comes through it when the tool could not be run.
        int why = 0;
        ssize_t got;
        do got = ::read(status[0], &why, sizeof why);
        while (got < 0 && errno == EINTR);
        ::close(status[0]);
        ::close(in);
        m_out = out[0];
        m_err = err[0];
        if (got == ssize_t(sizeof why)) {
            Reap(0);
            *error = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(::strerror(why)));
            return false;
        }
        return true;
    }

    // Reads what the tool writes for up to ms; true once it has ended.
    bool Wait(int ms)
    {
        if (m_bEnded) return true;
        pollfd fds[2];
        nfds_t n = 0;
        for (const int fd : {m_out, m_err})
            if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
        if (n > 0) {
            if (::poll(fds, n, ms) > 0) Drain();
        } else {
            ::usleep(useconds_t(ms) * 1000);
        }
        if (!Reap(WNOHANG)) return false;
        Drain();
        return true;
    }

    void Kill()
    {
        if (m_pid <= 0 || m_bEnded) return;
        ::kill(m_pid, SIGKILL);
        Reap(0);
        Drain();
    }

    QByteArray Errors() const { return m_errors; }
    int ExitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 0; }
    bool Crashed() const { return m_bEnded && !WIFEXITED(m_status); }

private:
    bool Reap(int flags)
    {
        pid_t got;
        do got = ::waitpid(m_pid, &m_status, flags);
        while (got < 0 && errno == EINTR);
        if (got == m_pid) m_bEnded = true;
        // Reaped by someone else: ended, with no word of how.
        if (got < 0 && errno == ECHILD) {
            m_bEnded = true;
            m_status = 127 << 8;
        }
        return m_bEnded;
    }
    // What is there to read, without waiting; a pipe at its end is closed.
    // The output is read and dropped; only the error text is kept.
    void Drain()
    {
        char buffer[4096];
        for (int* fd : {&m_out, &m_err}) {
            while (*fd >= 0) {
                pollfd ready{*fd, POLLIN, 0};
                if (::poll(&ready, 1, 0) <= 0) break;
                const ssize_t n = ::read(*fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(*fd);
                    *fd = -1;
                    break;
                }
                if (fd == &m_err) m_errors.append(buffer, int(n));
            }
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_status = 0;
    bool m_bEnded = false;
    QByteArray m_errors;
};

const char kPrivacyScanMark[] = "privacy";
const char kReadingMark[] = "reading";

// How many threads remove one backup: its files lie in hundreds of
// sub-folders, which the file system empties side by side several times
// faster than one after the other.
constexpr unsigned kRemovalThreads = 4;

// The databases that hold the user's contacts, messages, calls and notes go
// before anything else of a backup folder (the entry named entry of the
// folder open at stampFd), wherever its layout keeps them (flat, in
// two-character sub-folders, below "Snapshot"): a removal cut short, or
// one still running when the machine stops, leaves the least of them.
// Never through a link; what is not there is passed over, and whatever is
// left goes with the rest of the folder.
void RemovePrivateDatabasesFirst(int stampFd, const QString& entry, const std::atomic<bool>* stop)
{
    const int top = ::openat(stampFd, QFile::encodeName(entry).constData(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return;
    const int snapshot = ::openat(top, "Snapshot", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (const int base : {top, snapshot}) {
        if (base < 0) continue;
        for (const char* name : CBackupReader::kPrivateDatabases) {
            const std::string file(name);
            const int sub = ::openat(base, file.substr(0, 2).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            for (const int folder : {base, sub}) {
                if (folder < 0) continue;
                for (const char* suffix : {"", ".mddata", ".mdinfo"})
                    (void)twfs::RemoveAt(folder, (file + suffix).c_str(), 1, stop);
            }
            if (sub >= 0) ::close(sub);
        }
    }
    if (snapshot >= 0) ::close(snapshot);
    ::close(top);
}

}  // namespace

namespace tw {

QString BackupDriveRoot()
{
    return RootsByFreeSpace().first();
}

QStringList OneRootPerVolume(const QStringList& roots)
{
    QStringList one;
    QSet<dev_t> volumes;
    for (const QString& root : roots) {
        struct stat st;
        if (::stat(QFile::encodeName(root).constData(), &st) != 0 || volumes.contains(st.st_dev)) continue;
        volumes.insert(st.st_dev);
        one << root;
    }
    return one;
}

void MarkPrivacyScanBackup(const QString& backupFolder)
{
    MarkBackup(backupFolder, kPrivacyScanMark);
}

void MarkOneClickCopyBackup(const QString& backupFolder)
{
    MarkBackup(backupFolder, kReadingMark);
}

std::vector<HeldBackup> HoldPrivacyScanBackups(const QString& deviceId, bool* allHeld)
{
    std::vector<HeldBackup> held;
    bool all = IsPlainDeviceId(deviceId);
    const QString mark = '.' + deviceId + '.' + QLatin1String(kPrivacyScanMark);
    for (const QString& stamp : all ? OwnStampFolders() : QStringList()) {
        if (!QFileInfo::exists(stamp + '/' + mark)) continue;
        HeldBackup backup = HoldStampEntries(stamp, deviceId);
        all = all && backup.IsHeld();
        if (backup.IsHeld()) held.push_back(std::move(backup));
    }
    if (allHeld) *allHeld = all;
    return held;
}

bool RemovePrivacyScanBackups(const QString& deviceId)
{
    bool ok = true;
    for (const HeldBackup& backup : HoldPrivacyScanBackups(deviceId, &ok)) ok = RemoveHeldBackup(backup) && ok;
    return ok;
}

bool RemoveBackup(const QString& backupFolder)
{
    if (backupFolder.isEmpty()) return true;
    return RemoveHeldBackup(HoldBackup(backupFolder));
}

bool RemoveLeftoverReadingBackups()
{
    bool ok = true;
    for (const HeldBackup& backup : HoldLeftoverReadingBackups()) ok = RemoveHeldBackup(backup) && ok;
    return ok;
}

HeldBackup::~HeldBackup()
{
    if (m_fd >= 0) ::close(m_fd);
}

HeldBackup::HeldBackup(HeldBackup&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_strStamp(std::move(other.m_strStamp)), m_strId(std::move(other.m_strId))
{
}

HeldBackup& HeldBackup::operator=(HeldBackup&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_strStamp = std::move(other.m_strStamp);
        m_strId = std::move(other.m_strId);
    }
    return *this;
}

HeldBackup HoldStampEntries(const QString& stampFolder, const QString& id, Whose whose)
{
    HeldBackup held;
    if (!IsPlainDeviceId(id) || !IsOwnPrivateDir(QFileInfo(stampFolder).path()) || !IsOwnPrivateDir(stampFolder))
        return held;
    const int fd = ::open(QFile::encodeName(stampFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return held;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return held;
    }
    // A backup this process made goes only when the process removes it
    // itself, never as something a run left behind. One that another
    // running instance made is held by it: it stays whole.
    const bool made = IsMadeStamp(st, whose == Whose::Ours);
    if ((made && whose == Whose::Leftover) || (!made && ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
        ::close(fd);
        return held;
    }
    held.m_fd = fd;
    held.m_strStamp = stampFolder;
    held.m_strId = id;
    return held;
}

HeldBackup HoldBackup(const QString& backupFolder)
{
    const QFileInfo info(QDir::cleanPath(backupFolder));
    return HoldStampEntries(info.path(), info.fileName());
}

std::vector<HeldBackup> HoldLeftoverReadingBackups()
{
    std::vector<HeldBackup> held;
    for (const QString& stamp : OwnStampFolders()) {
        for (const QString& name : QDir(stamp).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            // ".<device id>.<mark>"
            const QStringList parts = name.split('.');
            if (parts.size() != 3 || !parts[0].isEmpty()) continue;
            if (parts[2] != QLatin1String(kPrivacyScanMark) && parts[2] != QLatin1String(kReadingMark)) continue;
            HeldBackup backup = HoldStampEntries(stamp, parts[1], Whose::Leftover);
            if (backup.IsHeld()) held.push_back(std::move(backup));
        }
    }
    return held;
}

void RemoveHeldPrivateDatabases(const HeldBackup& backup)
{
    if (!backup.IsHeld()) return;
    for (const QString& name : DeviceEntries(backup.m_strId)) RemovePrivateDatabasesFirst(backup.m_fd, name, nullptr);
}

bool RemoveHeldBackup(const HeldBackup& backup, const std::atomic<bool>* stop)
{
    if (!backup.IsHeld()) return false;
    const int fd = backup.m_fd;
    // A restore reading the backup holds it (the tool's shared lock on the
    // folder), also one that outlived the program that started it: its
    // source stays until it ends.
    const int locked = ::openat(fd, QFile::encodeName(backup.m_strId).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (locked >= 0 && ::flock(locked, LOCK_EX | LOCK_NB) != 0) {
        ::close(locked);
        return false;
    }
    bool ok = true;
    const QStringList entries = DeviceEntries(backup.m_strId);
    for (const QString& name : entries) RemovePrivateDatabasesFirst(fd, name, stop);
    for (const QString& name : entries)
        ok = ok && twfs::RemoveAtInParallel(fd, QFile::encodeName(name).constData(), kRemovalThreads, stop);
    if (locked >= 0) ::close(locked);
    // The folder goes by its name: only while that name is still this very
    // folder, and only when empty (another device's backup may share it).
    struct stat held, named;
    const QByteArray native = QFile::encodeName(backup.m_strStamp);
    if (ok && ::fstat(fd, &held) == 0 && ::lstat(native.constData(), &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino)
        ::rmdir(native.constData());
    return ok;
}

CRestoreRecovery::CRestoreRecovery(QObject* parent) : QObject(parent) {}

CRestoreRecovery::~CRestoreRecovery()
{
    if (m_process && m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(30000)) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

bool CRestoreRecovery::Start()
{
    const QString journals = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + '/'
                           + QLatin1String(kRestoreJournalFolder);
    // Whatever lies under a journal's name: one that is not a file is named
    // and set aside by the recovery too.
    const QDir::Filters any = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    if (m_process || QDir(journals).entryList({'*' + QLatin1String(kRestoreJournalSuffix)}, any).isEmpty())
        return false;
    // Beside the window: a backup or restore of the device the tool starts
    // later waits for the recovery of that device first.
    CBackupThread tool;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // failed: the text when the tool has none of its own to give.
    auto done = [this](bool ok, const QString& failed) {
        if (m_finished) return;
        m_finished = true;
        QString text = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
        if (text.startsWith(QLatin1String("ERROR:"))) text = text.mid(6);
        if (!ok) m_errorText = text.isEmpty() ? failed : text;
        emit finished();
    };
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [done](int code, QProcess::ExitStatus status) {
                done(status == QProcess::NormalExit && code == 0,
                     QStringLiteral("The backup tool stopped before it had finished an interrupted restore."));
            });
    connect(m_process, &QProcess::errorOccurred, this, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done(false, QStringLiteral("The backup tool could not be started to finish an interrupted restore."));
    });
    m_process->start(tool.GetBackupToolPath(), {QStringLiteral("--recover"), QStringLiteral("-q")});
    return true;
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
    ToolRun run;
    if (!run.Start(toolPath, args, !args.contains(QStringLiteral("--restore")), errorText))
        return BackupToolResult::NotStarted;
    QElapsedTimer clock;
    clock.start();
    BackupToolResult ended = BackupToolResult::Success;
    while (!run.Wait(100)) {
        const bool stopNow = stop && stop->load();
        if (stopNow || clock.elapsed() >= timeoutMs) {
            run.Kill();
            ended = stopNow ? BackupToolResult::Crashed : BackupToolResult::TimedOut;
            break;
        }
    }
    *errorText = QString::fromUtf8(run.Errors());
    *exitCode = run.ExitCode();
    if (ended != BackupToolResult::Success) return ended;
    if (run.Crashed()) return BackupToolResult::Crashed;
    return *exitCode == 0 ? BackupToolResult::Success : BackupToolResult::Failed;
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
    if (m_strDeviceId.isEmpty() || m_strBackupRoot.isEmpty()) return QString();
    return m_strBackupRoot + m_strDeviceId;
}

QString CBackupThread::GetToolPath() const
{
    return m_strToolPath;
}

void CBackupThread::CreateBackupRoot()
{
    // Backups are private to the user: both levels are our own 0700
    // folders. A "Pellory_Backup" that is someone else's, or a link, is
    // passed over for the next root; an existing one of ours is reused with
    // the backups it holds.
    m_strBackupRoot.clear();
    m_strRootProblem.clear();
    const QDateTime now = QDateTime::currentDateTime();
    QStringList refused;
    for (const QString& candidate : RootsByFreeSpace()) {
        QDir().mkpath(candidate);
        // Taken as it really is: a home or drive reached through a link is
        // the user's setup, and what lies below the backup folder is read
        // without following a link.
        const QString resolved = twfs::ResolvedFolder(candidate);
        const QString root = resolved.isEmpty() ? candidate : WithSlash(resolved);
        const QString backups = root + QLatin1String(tw::kBackupFolderName);
        if (!amd::MakePrivateFolder(backups)) {
            refused << backups;
            continue;
        }
        // Each backup has a folder of its own: one made earlier in the same
        // second (a rescan, another window) must be neither written into nor
        // removed with this one, so its name goes to the next free second.
        QString stamp;
        for (int later = 0; later < 60 && stamp.isEmpty(); ++later) {
            const QString name = now.addSecs(later).toString(QStringLiteral("hhmmssddyyMM"));
            if (::mkdir(QFile::encodeName(backups + '/' + name).constData(), 0700) == 0)
                stamp = name;
            else if (errno != EEXIST)
                break;
        }
        if (stamp.isEmpty() || !amd::MakePrivateFolder(backups + '/' + stamp)) {
            refused << backups;
            continue;
        }
        m_strBackupRoot = backups + '/' + stamp + '/';
        HoldMadeStamp(backups + '/' + stamp);
        return;
    }
    m_strRootProblem = QStringLiteral("No folder of your own for the backup: %1 is not a private folder of yours")
                           .arg(refused.join(QStringLiteral(", ")));
    qDebug() << m_strRootProblem;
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

namespace {

// The lines of the tool's error text that begin with prefix, without the
// tool's "ERROR:" or "WARNING:" mark.
QStringList ToolLines(const QString& text, const QString& prefix)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(prefix))
            continue;
        const int mark = line.indexOf(QLatin1Char(':'));
        lines << line.mid(mark + 1).trimmed();
    }
    return lines;
}

} // namespace

QStringList CBackupThread::GetUnsentFiles() const
{
    return ToolLines(GetErrorText(), QLatin1String(tw::kUnsentFileWarning));
}

QString CBackupThread::UnsentFileLabel(const QString& line)
{
    // "The device could not send <domain-relative path> (<its words>)"
    const QString lead = QString::fromLatin1(tw::kUnsentFileWarning).section(QLatin1Char(':'), 1);
    const int words = line.lastIndexOf(QStringLiteral(" ("));
    if (!line.startsWith(lead) || words < lead.size())
        return QString();
    return line.mid(lead.size(), words - lead.size());
}

QString CBackupThread::GetFailureReason() const
{
    return ToolLines(GetErrorText(), QStringLiteral("ERROR:")).join(QLatin1Char('\n'));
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
        errorText = m_strBackupRoot.isEmpty() ? m_strRootProblem : QStringLiteral("No usable device id for the backup");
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
        // Ended because the program ends, the backup goes on the program's
        // remover, which ends it in time (the private databases first)
        // rather than keep the program's end waiting on a phone's files.
        if (!m_strDeviceId.isEmpty() && !m_strBackupRoot.isEmpty()) {
            if (m_bStop.load())
                tw::ProgramRemover().Remove(QDir::cleanPath(m_strBackupRoot) + '/' + m_strDeviceId);
            else
                RemoveDeviceEntries(QDir::cleanPath(m_strBackupRoot), m_strDeviceId);
        }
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
        // Only our own folders; the walk removes links as links.
        struct stat st;
        if (!IsOwnDir(folder, &st)) continue;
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
