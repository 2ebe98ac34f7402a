#include "platform/backuptool/RestoreJournal.h"

#include "app/BackupTool.h"
#include "platform/backuptool/FileCopy.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace twbackup {

namespace {

const char kScratchPrefix[] = ".restoring-";
const char kMagic[] = "tarnwick-restore-journal 2";
const char* const kJournalSuffix = tw::kRestoreJournalSuffix;
const char kLockSuffix[] = ".lock";

// A journal is a few lines per file restored; anything far larger is not ours.
constexpr qint64 kMaxJournalBytes = qint64(256) << 20;

bool IsComponent(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

bool IsRelativeDir(const QByteArray& rel)
{
    if (rel.isEmpty()) return true;
    for (const QByteArray& part : rel.split('/'))
        if (!IsComponent(part)) return false;
    return true;
}

bool Exists(int dirFd, const QByteArray& name)
{
    struct stat st;
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

QString Shown(const QByteArray& dir, const QByteArray& name)
{
    return QString::fromUtf8(dir.isEmpty() ? name : dir + '/' + name);
}

QString Errno()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString DataLocation()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QDir::homePath() + "/.local/share" : data;
}

// A journal file as a message names it.
QString JournalPath(const QByteArray& name)
{
    return DataLocation() + '/' + QLatin1String(tw::kRestoreJournalFolder) + '/' + QFile::decodeName(name);
}

// What is wrong with the entry name of the folder open at dirFd, which
// should be a folder of the tool's own: a link (and where it points) or
// something else than a folder; with what the user can do about it.
QString NoJournalFolderText(int dirFd, const QByteArray& name, const QString& shown)
{
    struct stat st;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlinkat(dirFd, name.constData(), target, sizeof target - 1);
        const QString to = n > 0 ? " (to " + QFile::decodeName(QByteArray(target, int(n))) + ")" : QString();
        return "the restore journal folder " + shown + " is a link" + to
             + ". The backup tool keeps its restore journals only in a folder of its own, never through a link: "
               "put a folder in place of the link (with what the link's folder holds), then try again.";
    }
    return "the restore journal folder " + shown
         + " is not a folder. The backup tool keeps its restore journals there: move that file away, then try again.";
}

// The user's private journal folder, opened without following a link;
// -1 when it is missing (and create is false) or cannot be the user's own.
// The folder is the tool's: one that lost its private mode (a home copied
// with "cp -r" has it 0755) is made private again, not refused; one of
// another user, or a link in place of one of its folders, is refused,
// naming it and what to do. A link on the way to it (the home, or the
// user's data location) is the user's setup and is followed.
int OpenJournalFolder(bool create, QString* reason)
{
    const QString data = DataLocation();
    const QString folder = data + '/' + tw::kRestoreJournalFolder;
    if (create) QDir().mkpath(data);
    int fd = ::open(QFile::encodeName(data).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString shown = data;
    for (const QByteArray& part : QByteArray(tw::kRestoreJournalFolder).split('/')) {
        if (fd < 0) break;
        shown += '/' + QFile::decodeName(part);
        if (create && ::mkdirat(fd, part.constData(), 0700) != 0 && errno != EEXIST) {
            ::close(fd);
            fd = -1;
            break;
        }
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (next < 0 && (error == ELOOP || error == ENOTDIR)) {
            *reason = NoJournalFolderText(fd, part, shown);
            ::close(fd);
            return -1;
        }
        ::close(fd);
        fd = next;
        errno = error;
    }
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && !create) return -1;
        *reason = "cannot open the restore journal folder " + folder + ": " + QString::fromLocal8Bit(std::strerror(error));
        return -1;
    }
    struct stat st;
    QString wrong;
    if (::fstat(fd, &st) != 0) wrong = "cannot be looked at: " + Errno();
    else if (st.st_uid != ::geteuid()) wrong = QString("belongs to another user (%1)").arg(st.st_uid);
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) wrong = "is not private to the user and cannot be made so: " + Errno();
    if (!wrong.isEmpty()) {
        ::close(fd);
        *reason = "the restore journal folder " + folder + " " + wrong;
        return -1;
    }
    return fd;
}

// How reading a journal went.
enum class JournalRead {
    Read,       // the bytes are there
    Missing,    // no journal: nothing to recover
    Unreadable, // never readable as it is (a folder, a link, too large, another's, ...): *why says why
    Failed,     // a passing failure (no descriptor or memory to spare): *why says why
};

JournalRead ReadJournalFile(int folder, const QByteArray& name, QByteArray* data, QString* why)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return JournalRead::Missing;
        *why = error == ELOOP ? QStringLiteral("it is a link") : "it cannot be opened: " + Errno();
        return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR ? JournalRead::Failed
                                                                                        : JournalRead::Unreadable;
    }
    struct stat st;
    JournalRead read = JournalRead::Unreadable;
    if (::fstat(fd, &st) != 0) {
        *why = "it cannot be looked at: " + Errno();
    } else if (!S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder")
             : S_ISFIFO(st.st_mode) ? QStringLiteral("it is a FIFO")
                                    : QStringLiteral("it is not a regular file");
    } else if (st.st_uid != ::geteuid()) {
        *why = QString("it belongs to another user (%1)").arg(st.st_uid);
    } else if (st.st_size > kMaxJournalBytes) {
        *why = QString("it is too large: %1 bytes, a journal has at most %2").arg(st.st_size).arg(kMaxJournalBytes);
    } else {
        data->resize(int(st.st_size));
        qint64 got = 0;
        while (got < st.st_size) {
            const ssize_t n = ::read(fd, data->data() + got, size_t(st.st_size - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *why = n < 0 ? "it cannot be read: " + Errno() : QStringLiteral("it shrank while it was read");
                break;
            }
            got += n;
        }
        if (got == st.st_size) read = JournalRead::Read;
    }
    ::close(fd);
    return read;
}

// Renames name in folder to a free name of its own beside it; errno says
// why not.
bool SetAside(int folder, const QByteArray& name, QByteArray* aside)
{
    const QByteArray base = name + ".set-aside-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddThhmmss").toLatin1();
    *aside = base;
    int renamed = -1;
    for (int n = 1; n < 100; ++n) {
        renamed = ::renameat2(folder, name.constData(), folder, aside->constData(), RENAME_NOREPLACE);
        // A file system that cannot rename without replacing: the folder is
        // the user's own and only the user's processes name files in it, so
        // a name found free stays free until the rename.
        struct stat st;
        if (renamed != 0 && errno == EINVAL) {
            if (::fstatat(folder, aside->constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) errno = EEXIST;
            else if (errno == ENOENT) renamed = ::renameat(folder, name.constData(), folder, aside->constData());
        }
        if (renamed == 0 || errno != EEXIST) break;
        *aside = base + '-' + QByteArray::number(n);
    }
    if (renamed != 0) return false;
    ::fsync(folder);
    return true;
}

// The device images in the devices folder whose device id is id: real
// folders only (an image folder that is a link is no image of the device).
QList<QByteArray> ImagesOf(const QByteArray& id)
{
    QList<QByteArray> found;
    const QString devices = QString::fromStdString(twreg::ReadString(twreg::kSimulatorKey, twreg::kDevicesDirValue));
    if (devices.isEmpty()) return found;
    for (const QString& name : QDir(devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (name.startsWith('.')) continue;
        const QString path = QDir::cleanPath(devices + '/' + name);
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const twdev::DeviceImage image(path);
        if (image.IsValid() && QFile::encodeName(image.UniqueDeviceId()) == id) found << QFile::encodeName(path);
    }
    return found;
}

}  // namespace

QByteArray RestoreScratchName()
{
    return kScratchPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

bool IsRestoreScratchName(const QByteArray& name)
{
    if (!name.startsWith(kScratchPrefix) || name.size() == int(sizeof kScratchPrefix) - 1) return false;
    for (int i = int(sizeof kScratchPrefix) - 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

RestoreJournal::RestoreJournal(const QString& deviceId, const QString& imageRoot)
    : m_id(QFile::encodeName(deviceId)), m_imageRoot(QFile::encodeName(imageRoot))
{
}

RestoreJournal::~RestoreJournal()
{
    CloseDirs();
    if (m_root >= 0) ::close(m_root);
    if (m_lock >= 0) ::close(m_lock);
    if (m_folder >= 0) ::close(m_folder);
}

int RestoreJournal::OpenLock(QString* why)
{
    const QByteArray name = m_id + kLockSuffix;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::openat(m_folder, name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return fd;
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (fd < 0 && (error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR || error == ENOSPC)) {
            *why = QString::fromLocal8Bit(std::strerror(error));
            return -1;
        }
        // A lock that is a folder, a link, a FIFO or another's file never
        // becomes one we can hold: it is set aside (the folder is the user's
        // own), so that it cannot keep the device from every later restore.
        QByteArray aside;
        if (SetAside(m_folder, name, &aside)) {
            const QString text = "WARNING:" + JournalPath(name) + " was no lock file of ours; set aside as "
                                 + QFile::decodeName(aside);
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        } else if (errno != ENOENT) {  // gone meanwhile: made afresh next time round
            *why = JournalPath(name) + " is no lock file of ours and cannot be set aside: " + Errno();
            return -1;
        }
    }
    *why = JournalPath(name) + " keeps being replaced by something that is no lock file";
    return -1;
}

RestoreJournal::Result RestoreJournal::Open(bool wait)
{
    QString reason;
    if (!IsComponent(m_id)) return {false, QStringLiteral("not a device id")};
    m_folder = OpenJournalFolder(!m_imageRoot.isEmpty(), &reason);
    if (m_folder < 0) return {reason.isEmpty(), reason, !reason.isEmpty()};
    // Only to recover: without a journal there is nothing to do. (One that a
    // restore writes after this look is that running restore's own.)
    struct stat st;
    if (m_imageRoot.isEmpty() && ::fstatat(m_folder, (m_id + kJournalSuffix).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        && errno == ENOENT)
        return {};
    QString lockWhy;
    m_lock = OpenLock(&lockWhy);
    if (m_lock < 0) return {false, "cannot lock the restore journal of " + QString::fromUtf8(m_id) + ": " + lockWhy};
    int locked;
    while ((locked = ::flock(m_lock, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        m_busy = true;
        return {false, "another restore of " + QString::fromUtf8(m_id) + " is running"};
    }
    QByteArray data;
    QString why;
    const JournalRead read = ReadJournalFile(m_folder, m_id + kJournalSuffix, &data, &why);
    // One that no later try could read is set aside as a damaged one is:
    // the device is not held by it.
    if (read == JournalRead::Unreadable) return Refuse("cannot be read (" + why + ")", nullptr);
    if (read == JournalRead::Failed)
        return {false, "cannot read the restore journal of " + QString::fromUtf8(m_id) + ": "
                           + JournalPath(m_id + kJournalSuffix) + " (" + why + ")"};
    if (read == JournalRead::Read) {
        State earlier;
        if (!Parse(data, &earlier)) return Refuse(QStringLiteral("is damaged"), nullptr);
        if (earlier.device != m_id)
            return Refuse("does not fit the device (it was written for " + QString::fromUtf8(earlier.device) + ")", &earlier);
        m_written = true;
        const Result recovered = Recover(earlier);
        if (!recovered.ok) return recovered;
    }
    if (m_imageRoot.isEmpty()) return {};
    // The image of the device that the caller found by its id; never a link.
    m_root = ::open(m_imageRoot.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_root < 0) return {false, "cannot open " + QFile::decodeName(m_imageRoot)};
    m_state = State();
    m_state.device = m_id;
    m_state.imageRoot = m_imageRoot;
    return {};
}

RestoreJournal::Result RestoreJournal::BeginStage(const QList<QByteArray>& madeDirs,
                                                  const QList<QPair<QByteArray, QByteArray>>& staged)
{
    m_state.phase = Phase::Stage;
    m_state.made = madeDirs;
    m_state.staged = staged;
    return Write(m_state);
}

RestoreJournal::Result RestoreJournal::Place(const QList<Move>& moves)
{
    // Every staged copy is on disk before the journal says the copies go in
    // place: after a machine stop a copy in place is whole, never empty or
    // partial. The copies are synced once all are written, each copy's
    // writing started as it was made (a restore of a few databases after a
    // fresh backup syncs just them, not the backup).
    int failed = -1;
    const bool synced = SyncToDisk(m_state.staged.size(), m_root, [this](int i) {
        const auto& copy = m_state.staged[i];
        const int dir = Dir(copy.first);
        // Not carried by the backup: nothing staged.
        return dir < 0 ? -1 : ::openat(dir, copy.second.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }, &failed);
    if (!synced)
        return {false, "cannot write " + (failed < 0 ? QStringLiteral("the staged copies")
                                                     : Shown(m_state.staged[failed].first, m_state.staged[failed].second))
                           + " to disk: " + Errno()};
    m_state.phase = Phase::Place;
    m_state.moves = moves;
    Result r = Write(m_state);
    if (!r.ok) return r;
    for (const Move& m : moves) {
        const int fd = Dir(m.dir);
        if (fd >= 0) {
            RestoreChangeStep();
            // Never in place of a file: the undo takes what it finds at a
            // name for what this step put there. A file system that cannot
            // promise that (EINVAL) gets no restore.
            if (::renameat2(fd, m.from.constData(), fd, m.to.constData(), RENAME_NOREPLACE) == 0) continue;
        }
        const bool unsupported = fd >= 0 && errno == EINVAL;
        r = {false, m.label.isEmpty() ? Shown(m.dir, m.aside ? m.from : m.to) : m.label};
        if (unsupported) r.reason += QStringLiteral(" (the file system cannot rename without replacing)");
        const Result undone = Abandon();
        if (!undone.ok) r.reason += " (" + undone.reason + ")";
        return r;
    }
    return SyncDirs(m_state);
}

RestoreJournal::Result RestoreJournal::Finish()
{
    // Place synced what it renamed before it returned.
    m_state.phase = Phase::Done;
    Result r = Write(m_state);
    if (r.ok) r = RemoveAside(m_state);
    if (r.ok) r = SyncDirs(m_state);
    if (r.ok) r = Remove();
    return r;
}

RestoreJournal::Result RestoreJournal::Abandon()
{
    if (!m_written) return {};
    Result r;
    if (m_state.phase == Phase::Place) {
        r = UndoMoves(m_state);
        if (r.ok) r = SyncDirs(m_state);
        if (!r.ok) return r;
        m_state.phase = Phase::Stage;
        r = Write(m_state);
        if (!r.ok) return r;
    }
    r = CleanStage(m_state);
    if (r.ok) r = SyncDirs(m_state);
    if (r.ok) r = Remove();
    return r;
}

RestoreJournal::Result RestoreJournal::Recover(State state)
{
    // The image is the device's, found by its id: a journal that names
    // another folder is not followed there.
    const QList<QByteArray> images = ImagesOf(m_id);
    const QByteArray named = QFile::encodeName(QDir::cleanPath(QFile::decodeName(state.imageRoot)));
    if (!images.contains(named)) {
        const QString why = images.isEmpty()
                                ? "no device image has the id " + QString::fromUtf8(m_id)
                                : "it names the folder " + QFile::decodeName(state.imageRoot) + ", not the device's image "
                                      + QFile::decodeName(images.first());
        return Refuse("does not fit the device (" + why + ")", &state);
    }
    m_root = ::open(named.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_root < 0) return Refuse("does not fit the device (cannot open its image " + QFile::decodeName(named) + ")", &state);
    m_state = state;
    Result r = Check(m_state);
    if (!r.ok) {
        CloseDirs();
        ::close(m_root);
        m_root = -1;
        return Refuse("does not fit the device (" + r.reason + ")", &state);
    }
    if (state.phase == Phase::Done) {
        r = RemoveAside(m_state);
        if (r.ok) r = SyncDirs(m_state);
        if (r.ok) r = Remove();
    } else {
        r = Abandon();
    }
    CloseDirs();
    ::close(m_root);
    m_root = -1;
    return r;
}

RestoreJournal::Result RestoreJournal::Check(const State& state)
{
    // A folder on the way is a real folder or gone; a name is what a
    // restore of ours leaves there (a folder it made, a regular file) or
    // gone. Anything else, a link above all, is not followed or touched.
    auto folder = [this](const QByteArray& rel, int* fd) -> Result {
        *fd = Dir(rel);
        if (*fd < 0 && errno != ENOENT) return {false, Shown(QByteArray(), rel) + " is not a folder of the image"};
        return {};
    };
    auto entry = [&](const QByteArray& dir, const QByteArray& name, bool isDir) -> Result {
        int fd = -1;
        Result r = folder(dir, &fd);
        if (!r.ok || fd < 0) return r;
        struct stat st;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {};
            return {false, "cannot look at " + Shown(dir, name) + ": " + Errno()};
        }
        if (isDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
            return {false, Shown(dir, name) + (S_ISLNK(st.st_mode) ? " is a link" : isDir ? " is not a folder" : " is not a regular file")};
        return {};
    };
    for (const QByteArray& rel : state.made) {
        const int slash = rel.lastIndexOf('/');
        const Result r = entry(slash < 0 ? QByteArray() : rel.left(slash), rel.mid(slash + 1), true);
        if (!r.ok) return r;
    }
    for (const auto& staged : state.staged) {
        const Result r = entry(staged.first, staged.second, false);
        if (!r.ok) return r;
    }
    for (const Move& m : state.moves) {
        Result r = entry(m.dir, m.from, false);
        if (r.ok) r = entry(m.dir, m.to, false);
        if (!r.ok) return r;
    }
    return {};
}

RestoreJournal::Result RestoreJournal::Refuse(const QString& why, const State* state)
{
    const QByteArray name = m_id + kJournalSuffix;
    const QString path = JournalPath(name);
    QString text = "the restore journal of " + QString::fromUtf8(m_id) + ' ' + why + ": " + path;
    // Set aside, not removed: the phone's backups and restores go on, and
    // whoever wants to look at what the journal says still can.
    QByteArray aside;
    if (SetAside(m_folder, name, &aside)) {
        m_written = false;
        text += " (set aside as " + QFile::decodeName(aside) + ")";
    } else {
        text += " (it could not be set aside: " + Errno() + ")";
    }
    // What the restore it journalled was changing may be half done.
    QStringList files;
    if (state) {
        for (const Move& m : state->moves)
            if (!m.aside || !IsRestoreScratchName(m.from)) files << Shown(m.dir, m.aside ? m.from : m.to);
        files.removeDuplicates();
    }
    constexpr int kNamed = 8;
    QString what;
    if (files.isEmpty()) {
        what = "what a restore of the device that was cut short was changing";
    } else {
        what = QStringList(files.mid(0, kNamed)).join(", ");
        if (files.size() > kNamed) what += QString(" and %1 more").arg(files.size() - kNamed);
    }
    text += "; " + what + " may be incomplete on the device, and files it set aside (named "
          + QLatin1String(kScratchPrefix) + "...) may be left in its image";
    return {false, text};
}

RestoreJournal::Result RestoreJournal::UndoMoves(const State& state)
{
    for (int i = state.moves.size() - 1; i >= 0; --i) {
        const Move& m = state.moves[i];
        const int fd = Dir(m.dir);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            return {false, "cannot open " + Shown(QByteArray(), m.dir)};
        }
        // A file set aside comes back; a copy put in place goes back to its
        // staged name (so that an undo cut short and run again knows it was
        // moved), and then goes with the staged copies. Only what is on disk
        // tells whether the step was made. Either way: to -> from.
        const bool made = m.aside ? Exists(fd, m.to) : !Exists(fd, m.from) && Exists(fd, m.to);
        if (!made) continue;
        RestoreChangeStep();
        if (::renameat(fd, m.to.constData(), fd, m.from.constData()) != 0)
            return {false, "cannot put back " + Shown(m.dir, m.aside ? m.from : m.to) + ": " + Errno()};
    }
    return {};
}

RestoreJournal::Result RestoreJournal::CleanStage(const State& state)
{
    for (const auto& s : state.staged) {
        const int fd = Dir(s.first);
        if (fd < 0 || !Exists(fd, s.second)) continue;
        RestoreChangeStep();
        if (::unlinkat(fd, s.second.constData(), 0) != 0 && errno != ENOENT)
            return {false, "cannot remove " + Shown(s.first, s.second) + ": " + Errno()};
    }
    CloseDirs();
    for (int i = state.made.size() - 1; i >= 0; --i) {
        const QByteArray& rel = state.made[i];
        const int slash = rel.lastIndexOf('/');
        const int parent = Dir(slash < 0 ? QByteArray() : rel.left(slash));
        const QByteArray name = rel.mid(slash + 1);
        if (parent < 0 || !Exists(parent, name)) continue;
        RestoreChangeStep();
        // A folder that holds something else now stays.
        ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
        CloseDirs();
    }
    return {};
}

RestoreJournal::Result RestoreJournal::RemoveAside(const State& state)
{
    for (const Move& m : state.moves) {
        if (!m.aside) continue;
        const int fd = Dir(m.dir);
        if (fd < 0 || !Exists(fd, m.to)) continue;
        RestoreChangeStep();
        if (::unlinkat(fd, m.to.constData(), 0) != 0 && errno != ENOENT)
            return {false, "cannot remove " + Shown(m.dir, m.to) + ": " + Errno()};
    }
    return {};
}

RestoreJournal::Result RestoreJournal::SyncDirs(const State& state)
{
    // Every folder the journal names, and the one above each folder it
    // made: what was renamed, removed or made there is on disk before the
    // journal moves on or goes (a set-aside file whose removal a power cut
    // undid, with no journal left, would keep what the user erased).
    QList<QByteArray> dirs;
    QSet<QByteArray> seen;
    auto add = [&](const QByteArray& dir) {
        if (!seen.contains(dir)) {
            seen.insert(dir);
            dirs << dir;
        }
    };
    for (const Move& m : state.moves) add(m.dir);
    for (const auto& staged : state.staged) add(staged.first);
    for (const QByteArray& rel : state.made) add(rel.contains('/') ? rel.left(rel.lastIndexOf('/')) : QByteArray());
    int failed = -1;
    // A folder gone (one it made, removed) needs nothing.
    if (SyncToDisk(dirs.size(), m_root, [&](int i) {
            const int fd = Dir(dirs[i]);
            return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        }, &failed))
        return {};
    return {false, "cannot sync " + (failed < 0 ? QStringLiteral("the device's file system") : Shown(QByteArray(), dirs[failed]))
                       + ": " + Errno()};
}

int RestoreJournal::Dir(const QByteArray& rel)
{
    if (rel.isEmpty()) return m_root;
    const auto known = m_dirs.constFind(rel);
    if (known != m_dirs.constEnd()) return *known;
    if (m_dirs.size() >= 256) CloseDirs();
    const int slash = rel.lastIndexOf('/');
    const int parent = Dir(slash < 0 ? QByteArray() : rel.left(slash));
    if (parent < 0) return -1;
    const int fd = ::openat(parent, rel.mid(slash + 1).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) m_dirs.insert(rel, fd);
    return fd;
}

void RestoreJournal::CloseDirs()
{
    for (int fd : qAsConst(m_dirs)) ::close(fd);
    m_dirs.clear();
}

RestoreJournal::Result RestoreJournal::Write(const State& state)
{
    const QByteArray data = Serialize(state);
    const QByteArray name = m_id + kJournalSuffix, fresh = name + ".new";
    ::unlinkat(m_folder, fresh.constData(), 0);
    const int fd = ::openat(m_folder, fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (qint64 done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += n;
    }
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::renameat(m_folder, fresh.constData(), m_folder, name.constData()) == 0 && ::fsync(m_folder) == 0;
    if (!ok) {
        const QString why = Errno();
        ::unlinkat(m_folder, fresh.constData(), 0);
        return {false, "cannot write the restore journal: " + why};
    }
    m_written = true;
    return {};
}

RestoreJournal::Result RestoreJournal::Remove()
{
    if (::unlinkat(m_folder, (m_id + kJournalSuffix).constData(), 0) != 0 && errno != ENOENT)
        return {false, "cannot remove the restore journal: " + Errno()};
    ::fsync(m_folder);
    m_written = false;
    return {};
}

QByteArray RestoreJournal::Serialize(const State& state)
{
    QByteArray out = kMagic;
    out += '\n';
    out += "phase ";
    out += state.phase == Phase::Stage ? "stage" : state.phase == Phase::Place ? "place" : "done";
    out += "\ndevice " + state.device.toHex() + '\n';
    out += "image " + state.imageRoot.toHex() + '\n';
    for (const QByteArray& d : state.made) out += "made " + d.toHex() + '\n';
    for (const auto& s : state.staged) out += "staged " + s.first.toHex() + ' ' + s.second.toHex() + '\n';
    for (const Move& m : state.moves)
        out += QByteArray(m.aside ? "aside " : "place ") + m.dir.toHex() + ' ' + m.from.toHex() + ' ' + m.to.toHex() + '\n';
    out += "end\n";
    return out;
}

bool RestoreJournal::Parse(const QByteArray& data, State* state)
{
    QList<QByteArray> lines = data.split('\n');
    if (lines.size() < 4 || lines.first() != kMagic || !lines.last().isEmpty() || lines[lines.size() - 2] != "end")
        return false;
    bool phase = false, image = false, device = false;
    auto hex = [](const QByteArray& field, bool* ok) {
        for (char c : field)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) *ok = false;
        if (field.size() % 2) *ok = false;
        return QByteArray::fromHex(field);
    };
    for (int i = 1; i < lines.size() - 2; ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        bool ok = true;
        if (f[0] == "phase" && f.size() == 2) {
            phase = true;
            if (f[1] == "stage") state->phase = Phase::Stage;
            else if (f[1] == "place") state->phase = Phase::Place;
            else if (f[1] == "done") state->phase = Phase::Done;
            else return false;
        } else if (f[0] == "device" && f.size() == 2) {
            state->device = hex(f[1], &ok);
            device = ok && IsComponent(state->device);
        } else if (f[0] == "image" && f.size() == 2) {
            state->imageRoot = hex(f[1], &ok);
            image = ok && state->imageRoot.startsWith('/') && !state->imageRoot.contains('\0');
        } else if (f[0] == "made" && f.size() == 2) {
            const QByteArray d = hex(f[1], &ok);
            if (!ok || d.isEmpty() || !IsRelativeDir(d)) return false;
            state->made << d;
        } else if (f[0] == "staged" && f.size() == 3) {
            const QByteArray d = hex(f[1], &ok), n = hex(f[2], &ok);
            if (!ok || !IsRelativeDir(d) || !IsRestoreScratchName(n)) return false;
            state->staged << qMakePair(d, n);
        } else if ((f[0] == "aside" || f[0] == "place") && f.size() == 4) {
            Move m{hex(f[1], &ok), hex(f[2], &ok), hex(f[3], &ok), f[0] == "aside", QString()};
            // Only scratch names are ever removed or taken for a copy of ours.
            if (!ok || !IsRelativeDir(m.dir) || !IsComponent(m.from) || !IsComponent(m.to)
                || !IsRestoreScratchName(m.aside ? m.to : m.from))
                return false;
            state->moves << m;
        } else {
            return false;
        }
        if (!ok) return false;
    }
    return phase && image && device;
}

QStringList RestoreJournal::RecoverAll(QString* folderProblem)
{
    const int folder = OpenJournalFolder(false, folderProblem);
    if (folder < 0) return QStringList();
    QList<QByteArray> ids;
    const int copy = ::dup(folder);
    DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!d && copy >= 0) ::close(copy);
    while (d) {
        const dirent* e = ::readdir(d);
        if (!e) break;
        const QByteArray name(e->d_name);
        if (name.endsWith(kJournalSuffix) && name.size() > int(qstrlen(kJournalSuffix)))
            ids << name.left(name.size() - int(qstrlen(kJournalSuffix)));
    }
    if (d) ::closedir(d);
    ::close(folder);
    QStringList failures;
    for (const QByteArray& id : qAsConst(ids)) {
        const Result r = RecoverDevice(QFile::decodeName(id), false);
        if (r.folder) *folderProblem = r.reason;
        else if (!r.ok) failures << QFile::decodeName(id) + ": " + r.reason;
    }
    return failures;
}

RestoreJournal::Result RestoreJournal::RecoverDevice(const QString& deviceId, bool wait)
{
    RestoreJournal journal(deviceId, QString());
    const Result r = journal.Open(wait);
    // A restore of that device that is running now keeps its own journal.
    if (journal.m_busy) return {};
    return r;
}

}  // namespace twbackup
