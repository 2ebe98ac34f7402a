#include "workers/ExportFile.h"

#include "app/AppHelper.h"
#include "app/SafePath.h"
#include "device/LocalFile.h"
#include "workers/DeviceWalk.h"
#include "platform/common/RemoveTree.h"
#include "platform/common/FileTimes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace amd {

namespace {

constexpr int kFailed = 1;

// The file system refuses the name itself, not the folder: too long for
// it, or a character it does not take (a memory stick's file system).
bool IsNameError(int error)
{
    return error == ENAMETOOLONG || error == EINVAL || error == EILSEQ;
}

// The forms a numbered name can take ("IMG_2.JPG": "IMG" and ".JPG", or,
// for a name whose extension gave way, "IMG.x_2": "IMG.x" and none), each
// as "prefix/ext" (no name holds "/") with its number.
template <typename Take>
void NumberedForms(const QString& name, const Take& take)
{
    auto parse = [&](const QString& stem, const QString& ext) {
        int i = stem.size();
        while (i > 0 && stem.at(i - 1) >= QLatin1Char('0') && stem.at(i - 1) <= QLatin1Char('9'))
            --i;
        const int digits = stem.size() - i;
        if (digits == 0 || digits > 20 || i == 0 || stem.at(i - 1) != QLatin1Char('_') || stem.at(i) == QLatin1Char('0'))
            return;
        bool ok = false;
        const quint64 n = stem.midRef(i).toULongLong(&ok);
        if (ok && n > 0)
            take(stem.left(i - 1) + QLatin1Char('/') + ext, n);
    };
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        parse(name.left(dot), name.mid(dot));
    parse(name, QString());
}

// The forms the numbered names of path take (see NumberedForms): one, unless
// the name is long enough to be cut for some numbers.
QStringList SeriesForms(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // "_" and up to 20 digits fit beside it: never cut.
    if (name.toUtf8().size() + 21 <= 255)
        return {base + QLatin1Char('/') + ext};
    QStringList forms;
    quint64 n = 1;
    for (int digits = 1; digits <= 20; ++digits, n = digits < 20 ? n * 10 : n) {
        const QString numbered = QFileInfo(NumberedPath(path, n)).fileName();
        const QString number = QLatin1Char('_') + QString::number(n);
        QString form;
        if (!ext.isEmpty() && numbered.endsWith(number + ext))
            form = numbered.left(numbered.size() - number.size() - ext.size()) + QLatin1Char('/') + ext;
        else if (numbered.endsWith(number))
            form = numbered.left(numbered.size() - number.size()) + QLatin1Char('/');
        if (!form.isEmpty() && !forms.contains(form))
            forms << form;
    }
    return forms;
}

// The hidden export folders that exist now.
CNotedList g_staged("staged-exports");

void NoteStaged(const QByteArray& path, bool add)
{
    g_staged.Note(path, add);
}

// A hidden export folder as ExportFolderBuild makes it: ".tarnwick-" and six
// more characters, a real folder of this user's.
bool IsOwnStagedFolder(const QByteArray& path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    if (!name.startsWith(".tarnwick-") || name.size() != int(sizeof(".tarnwick-XXXXXX")) - 1)
        return false;
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

void ExportNames::clear()
{
    m_handed.clear();
    m_next.clear();
    m_folders.clear();
    m_series.clear();
}

ExportNames::Folder& ExportNames::FolderOf(const QString& folder)
{
    auto it = m_folders.find(folder);
    if (it != m_folders.end())
        return *it;
    Folder listed;
    // Read once: a folder of tens of thousands of earlier exports costs one
    // listing per run, not one per file.
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            const QString name = QFile::decodeName(e->d_name);
            listed.names.insert(name);
            NumberedForms(name, [&](const QString& form, quint64 n) { listed.numbered[form].append({n, name}); });
        }
        ::closedir(dir);
    }
    return *m_folders.insert(folder, listed);
}

ExportNames::Series& ExportNames::SeriesOf(const QString& path)
{
    Series& series = m_series[path];
    if (series.listed)
        return series;
    series.listed = true;
    const QFileInfo info(path);
    const Folder& folder = FolderOf(info.path());
    if (folder.names.isEmpty())
        return series;
    if (folder.names.contains(info.fileName()))
        series.members.append({0, path});
    for (const QString& form : SeriesForms(path)) {
        for (const auto& entry : folder.numbered.value(form)) {
            const QString numbered = NumberedPath(path, entry.first);
            if (QFileInfo(numbered).fileName() == entry.second && !series.members.contains({entry.first, numbered}))
                series.members.append({entry.first, numbered});
        }
    }
    std::sort(series.members.begin(), series.members.end());
    return series;
}

QVector<QPair<quint64, QString>> ExportNames::Existing(const QString& path)
{
    return SeriesOf(path).members;
}

QStringList ExportNames::SameSize(const QString& path, qint64 size, bool likelyOnly)
{
    Series& series = SeriesOf(path);
    if (!series.sized) {
        series.sized = true;
        for (int i = 0; i < series.members.size(); ++i) {
            struct stat st {};
            if (::lstat(QFile::encodeName(series.members[i].second).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
                series.bySize[qint64(st.st_size)].append(i);
                series.byNumber.insert(series.members[i].first, i);
            }
        }
    }
    // A run over the same files in the same order meets each at its own
    // number: one look per file, not one per file of the name.
    const int likely = series.byNumber.value(series.placed, -1);
    const bool likelyFits = likely >= 0 && series.bySize.value(size).contains(likely) &&
                            !contains(series.members[likely].second);
    if (likelyOnly)
        return likelyFits ? QStringList{series.members[likely].second} : QStringList();
    QStringList candidates;
    for (const int i : series.bySize.value(size)) {
        if (i != likely && !contains(series.members[i].second))
            candidates.append(series.members[i].second);
    }
    return candidates;
}

bool ExportNames::WasThere(const QString& path)
{
    const QFileInfo info(path);
    return FolderOf(info.path()).names.contains(info.fileName());
}

unsigned NewFolderMode()
{
    // Read, not set and restored: setting it would change the mode of what
    // other threads make meanwhile.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return 0777u & ~mask;
        }
    }
    return 0755u;
}

bool RemoveLeftoverExportFolders(const std::atomic<bool>* stop)
{
    // Read once: an export starting meanwhile notes its own folder (a fresh
    // name) without waiting for this, and holds it.
    const QList<QByteArray> noted = g_staged.Read();
    bool ok = true;
    for (const QByteArray& path : noted) {
        // One that an export (of this program or another instance) is
        // building stays, noted.
        if (!IsOwnStagedFolder(path))
            continue;
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool unheld = fd >= 0 && TakeUnheld(fd);
        if (fd >= 0)
            ::close(fd);
        if (!unheld)
            continue;
        // Links inside (and a link put in its place) are removed, never
        // followed.
        if (!twfs::RemoveAt(AT_FDCWD, path.constData(), 0, stop)) {
            ok = false;
            if (stop && stop->load())
                break;
            continue;
        }
        NoteStaged(path, false);
    }
    // Gone already, or no longer a folder of ours to remove: not noted any
    // more.
    for (const QByteArray& path : noted)
        if (!IsOwnStagedFolder(path) && !(stop && stop->load()))
            NoteStaged(path, false);
    return ok;
}

ExportOutcome PlaceExportFile(const QString& desiredPath, qint64 size, ExportNames* names,
                              const ExportSource& source, const struct timespec* mtime)
{
    ExportOutcome out;
    out.size = size;
    ExportNames ownNames;
    if (!names)
        names = &ownNames;
    const QString desired = QDir::cleanPath(desiredPath);

    // A file of these bytes in place already, under the name or any of its
    // numbered names (a gap in the numbers included), is kept. The likely
    // one is compared first, the others only when it is no match.
    if (size >= 0) {
        for (const bool likelyOnly : {true, false}) {
            for (const QString& candidate : names->SameSize(desired, size, likelyOnly)) {
                LocalFileComparer compare;
                if (!compare.Open(QFile::encodeName(candidate)))
                    continue;
                const int rc =
                    source([&](const unsigned char* data, size_t length) { return compare.Feed(data, length); });
                if (rc == 0 && compare.MatchesToEnd()) {
                    // An earlier copy may carry the day it was made: it
                    // takes the phone's time, as a new copy would.
                    if (mtime && !compare.SetModified(*mtime))
                        out.bTimeNotKept = true;
                    names->insert(candidate);
                    names->Count(desired);
                    out.rc = 0;
                    out.path = candidate;
                    out.bKept = true;
                    return out;
                }
                if (rc != 0 && rc != AfcService::kStreamEndedBySink) {
                    out.rc = rc;
                    return out;
                }
            }
        }
    }

    // The first name neither handed out in this run nor in the folder when
    // the run first looked, nor taken since; the run goes on from there for
    // the next file of this name.
    quint64 n = names->Next(desired);
    QString free;
    for (;; ++n) {
        const QString candidate = NumberedPath(desired, n);
        if (names->contains(candidate) || names->WasThere(candidate))
            continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(candidate).constData(), &st) == 0)
            continue;
        const int error = errno;
        if (error == ENOENT) {
            free = candidate;
            break;
        }
        // The system would not look the name up: the name at fault, or
        // its folder, is named with why.
        if (IsNameError(error)) {
            out.nNameError = error;
            out.path = candidate;
        } else {
            out.strPcFolder = QFileInfo(candidate).path();
            out.nPcError = error;
        }
        return out;
    }

    LocalPartFile part;
    auto noRoom = [&] {
        out.rc = kFailed;
        out.bDiskFull = true;
        return out;
    };
    // The folder is the PC's side: when it cannot be written (taken away
    // meanwhile, made read-only) the file is not at fault, and the caller
    // names the folder and why.
    auto pcFailed = [&](int error) {
        out.rc = kFailed;
        out.strPcFolder = QFileInfo(free).path();
        out.nPcError = error ? error : EIO;
        return out;
    };
    if (!part.Create(QFile::encodeName(free), size)) {
        const int error = errno;
        return part.OutOfRoom() ? noRoom() : pcFailed(error);
    }
    qint64 written = 0;
    bool roomShort = false;
    const int rc = source([&](const unsigned char* data, size_t length) {
        // A file of unknown size is checked against the room at its first
        // block: a disk that cannot take even that has no room for it.
        if (written == 0 && size < 0 && !part.HasRoomFor(qint64(length))) {
            roomShort = true;
            return false;
        }
        written += qint64(length);
        return part.Write(data, length);
    });
    if (rc != 0) {
        out.rc = rc == AfcService::kStreamEndedBySink ? kFailed : rc;
        if (rc == AfcService::kStreamEndedBySink && (roomShort || part.OutOfRoom()))
            return noRoom();
        return out;
    }
    if (mtime && !part.SetModified(*mtime))
        out.bTimeNotKept = true;
    // The name was free a moment ago; should something take it meanwhile,
    // the next free name is taken instead, never the other file's place.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool taken = false;
        bool nameRefused = false;
        if (part.PlaceNew(QFile::encodeName(free), &taken, &nameRefused)) {
            names->insert(free);
            names->SetNext(desired, n + 1);
            names->Count(desired);
            out.rc = 0;
            out.path = free;
            return out;
        }
        if (!taken) {
            const int error = errno;
            if (part.OutOfRoom())
                return noRoom();
            if (part.FolderGone())
                return pcFailed(ENOENT);
            if (nameRefused) {
                out.rc = kFailed;
                out.nNameError = error;
                out.path = free;
                return out;
            }
            return pcFailed(error);
        }
        do {
            free = NumberedPath(desired, ++n);
        } while (names->contains(free) || QFileInfo(free).exists() || QFileInfo(free).isSymLink());
    }
    out.rc = kFailed;
    return out;
}

namespace {

QString PcFolderReason(const QString& folder, int error)
{
    QString reason;
    switch (error) {
    case ENOSPC:
    case EDQUOT: {
        // A disk that still has bytes free but refuses a new file has used
        // up its file entries (inodes), or the user's share of them.
        struct statvfs disk {};
        const QByteArray native = QFile::encodeName(folder);
        const long long free = FreeBytesAt(native);
        if (free > 0 && ::statvfs(native.constData(), &disk) == 0 && disk.f_favail == 0)
            reason = QObject::tr("its disk can take no more files, though %1 are free")
                         .arg(CAppHelper::Instance()->SizeText(quint64(free)));
        else if (free == 0)
            reason = QObject::tr("its disk is full");
        else
            reason = QString::fromLocal8Bit(std::strerror(error));
        break;
    }
    case ENOENT:
        reason = QObject::tr("it no longer exists");
        break;
    case ENOTDIR:
        reason = QObject::tr("it is not a folder");
        break;
    case EACCES:
    case EPERM:
        reason = QObject::tr("permission denied");
        break;
    case EROFS:
        reason = QObject::tr("its disk is read-only");
        break;
    case ENAMETOOLONG:
        reason = QObject::tr("its path is too long for the PC's file system");
        break;
    case kLinkNotFollowed:
        reason = LinkNotFollowedText();
        break;
    default:
        reason = QString::fromLocal8Bit(std::strerror(error));
        break;
    }
    return reason;
}

// A name too long (or too long to look up) is told apart from a path too
// long: the file system's limit for one name, where it can be asked.
bool NameTooLong(const QString& path)
{
    const QFileInfo info(path);
    long limit = ::pathconf(QFile::encodeName(info.path()).constData(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = 255;
    return QFile::encodeName(info.fileName()).size() > limit;
}

} // namespace

QString PcFolderProblemText(const QString& folder, int error)
{
    return QObject::tr("The folder %1 could not be written: %2.")
        .arg(QDir::toNativeSeparators(folder), PcFolderReason(folder, error));
}

QString PcNameProblemText(const QString& path, int error)
{
    const QString name = QFileInfo(path).fileName();
    if (error == ENAMETOOLONG && !NameTooLong(path))
        return QObject::tr("The path %1 is too long for the PC's file system.")
            .arg(QDir::toNativeSeparators(path));
    if (error == ENAMETOOLONG)
        return QObject::tr("The name %1 is too long for the PC's file system.").arg(name);
    return QObject::tr("The PC's file system does not take the name %1: %2.")
        .arg(name, QString::fromLocal8Bit(std::strerror(error)));
}

QString PcFailureReason(const ExportOutcome& outcome)
{
    if (outcome.bDiskFull)
        return QObject::tr("not enough room");
    if (outcome.nNameError == ENAMETOOLONG)
        return NameTooLong(outcome.path) ? QObject::tr("its name is too long for the PC's file system")
                                         : QObject::tr("its path is too long for the PC's file system");
    if (outcome.nNameError)
        return QObject::tr("the PC's file system does not take its name: %1")
            .arg(QString::fromLocal8Bit(std::strerror(outcome.nNameError)));
    if (!outcome.strPcFolder.isEmpty())
        return QObject::tr("its folder could not be written: %1")
            .arg(PcFolderReason(outcome.strPcFolder, outcome.nPcError));
    return QString();
}

QString TimesNotKeptText(int count)
{
    return QObject::tr("%n file(s) or folder(s) carry the time they were copied, not the phone's: the phone gave "
                       "a time no file can have, or the PC's file system cannot hold it.",
                       nullptr, count);
}

QString NoRoomText(const QString& folder, qint64 needed)
{
    auto SizeTextOf = [](qint64 bytes) { return CAppHelper::Instance()->SizeText(quint64(qMax<qint64>(bytes, 0))); };
    const qint64 free = qMax<qint64>(0, FreeBytesAt(QFile::encodeName(folder)));
    const QString where = QDir::toNativeSeparators(folder);
    if (needed < 0)
        return QObject::tr("Not enough room in %1: %2 free, too little for what was left.")
            .arg(where, SizeTextOf(free));
    return QObject::tr("Not enough room in %1: %2 needed, %3 free.").arg(where, SizeTextOf(needed), SizeTextOf(free));
}

ExportOutcome ExportDeviceFile(AfcService* service, const QByteArray& devicePath, const QString& desiredPath,
                               ExportNames* names, const walk::EntryInfo* knownInfo,
                               const std::atomic<bool>* stop)
{
    if (!service)
        return ExportOutcome();
    // What the device says of the file: its size, checked against the room
    // before anything is written, and its time, which the copy keeps. A
    // file it gives nothing for is still asked for: the reason the copy
    // then fails with is the phone's.
    walk::EntryInfo info;
    const bool known = knownInfo ? (info = *knownInfo, true) : walk::Info(service, devicePath, &info);
    const qint64 size = known && (info.IsRegular() || info.ifmt.isEmpty()) && !info.sizeText.isEmpty()
                            ? walk::SizeS64(info.sizeText)
                            : -1;
    struct timespec mtime {};
    const bool timed = known && info.Modified(&mtime);
    ExportOutcome out = PlaceExportFile(
        desiredPath, size, names,
        [&](const AfcService::ByteSink& sink) { return service->StreamFile(devicePath.constData(), sink, stop); },
        timed ? &mtime : nullptr);
    // A time the phone gave that is no time a file can have: the copy
    // keeps the day it was made, and says so.
    if (out.rc == 0 && known && !timed && !info.mtimeText.isEmpty())
        out.bTimeNotKept = true;
    return out;
}

ExportOutcome ExportBytes(const QByteArray& bytes, const QString& desiredPath, ExportNames* names)
{
    return PlaceExportFile(desiredPath, qint64(bytes.size()), names, [&](const AfcService::ByteSink& sink) {
        if (bytes.isEmpty() || sink(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size())))
            return 0;
        return int(AfcService::kStreamEndedBySink);
    });
}

namespace {

struct FilePair {
    QByteArray device;
    QString local;
};

// FolderHoldsDeviceFolder's first pass: names, kinds and sizes, level by
// level; the files to compare go to *files.
bool SameShape(AfcService* service, const QByteArray& folder, const QString& local, int depth,
               QVector<FilePair>* files, const std::atomic<bool>* stop)
{
    if (depth > walk::kMaxDepth || (stop && stop->load()))
        return false;
    QVector<walk::ListedEntry> entries;
    if (!walk::ListWithInfo(service, folder, &entries, stop))
        return false;
    QSet<QString> expected;
    for (const walk::ListedEntry& e : qAsConst(entries)) {
        // What the export could not copy, or would number, is no match.
        if (!e.decodable || !e.known)
            return false;
        const QString name = SafePathComponent(e.name);
        if (expected.contains(name))
            return false;
        expected.insert(name);
        const QString path = local + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return false;
        if (e.info.IsDir()) {
            if (!S_ISDIR(st.st_mode) || !SameShape(service, e.path, path, depth + 1, files, stop))
                return false;
            continue;
        }
        if (!e.info.IsRegular() || !S_ISREG(st.st_mode) || st.st_size != walk::SizeS64(e.info.sizeText))
            return false;
        files->append({e.path, path});
    }
    const QStringList there =
        QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return there.size() == expected.size();
}

} // namespace

bool FolderHoldsDeviceFolder(AfcService* service, const QByteArray& deviceFolder, const QString& localFolder,
                             const std::atomic<bool>* stop)
{
    struct stat st {};
    if (!service || ::lstat(QFile::encodeName(localFolder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    QVector<FilePair> files;
    if (!SameShape(service, deviceFolder, QDir::cleanPath(localFolder), 0, &files, stop))
        return false;
    for (const FilePair& file : qAsConst(files)) {
        LocalFileComparer compare;
        if (!compare.Open(QFile::encodeName(file.local)))
            return false;
        const int rc = service->StreamFile(
            file.device.constData(), [&](const unsigned char* data, size_t length) { return compare.Feed(data, length); },
            stop);
        if (rc != 0 || !compare.MatchesToEnd())
            return false;
    }
    return true;
}

QStringList ExistingFolderSeries(const QString& desiredPath)
{
    ExportNames names;
    QStringList folders;
    for (const auto& member : names.Existing(QDir::cleanPath(desiredPath))) {
        struct stat st {};
        if (::lstat(QFile::encodeName(member.second).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            folders << member.second;
    }
    return folders;
}

QString NewExportFolder(const QString& desiredPath)
{
    const QString desired = QDir::cleanPath(desiredPath);
    if (desired.isEmpty() || !QDir().mkpath(QFileInfo(desired).path()))
        return QString();
    for (quint64 n = 0;; ++n) {
        const QString candidate = NumberedPath(desired, n);
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            return QString();
    }
}

bool RunFolders::Take(const QString& folder)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    m_known.insert(folder, {quint64(st.st_dev), quint64(st.st_ino)});
    return true;
}

bool RunFolders::SetRoot(const QString& root)
{
    Clear();
    const QString cleaned = QDir::cleanPath(root);
    // The chosen folder may be reached through a link of the user's: it is
    // taken as what the path leads to.
    struct stat st {};
    if (cleaned.isEmpty() || ::stat(QFile::encodeName(cleaned).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    m_strRoot = cleaned;
    m_known.insert(cleaned, {quint64(st.st_dev), quint64(st.st_ino)});
    return true;
}

void RunFolders::Clear()
{
    m_strRoot.clear();
    m_known.clear();
}

bool RunFolders::Gone(const QString& folder) const
{
    const QString cleaned = QDir::cleanPath(folder);
    const auto it = m_known.constFind(cleaned);
    if (it == m_known.constEnd())
        return false;
    struct stat st {};
    const QByteArray native = QFile::encodeName(cleaned);
    const int rc = cleaned == m_strRoot ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    return rc != 0 || !S_ISDIR(st.st_mode) || quint64(st.st_dev) != it->dev || quint64(st.st_ino) != it->ino;
}

QString RunFolders::Make(const QString& relative, int* error, QString* failedAt, bool* gone)
{
    *gone = false;
    *error = 0;
    failedAt->clear();
    if (m_strRoot.isEmpty()) {
        *error = ENOENT;
        return QString();
    }
    // Each level the run had, from the root down, must be the one it had.
    QStringList levels{m_strRoot};
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            levels << QDir::cleanPath(levels.last() + QLatin1Char('/') + part);
    for (const QString& level : qAsConst(levels)) {
        if (Gone(level)) {
            *gone = true;
            *error = ENOENT;
            *failedAt = level;
            return QString();
        }
    }
    const QString folder = MakeFolders(m_strRoot, relative, error, failedAt, false);
    if (folder.isEmpty())
        return QString();
    for (const QString& level : qAsConst(levels))
        if (!m_known.contains(level))
            Take(level);
    return folder;
}

bool ExportFolderBuild::Create(const QString& desiredPath)
{
    Discard();
    const QString desired = QDir::cleanPath(desiredPath);
    const QString parent = QFileInfo(desired).path();
    if (desired.isEmpty() || QFileInfo(desired).fileName().isEmpty() || !QDir().mkpath(parent))
        return false;
    // Made and removed through the folder it is in, not by its path: a
    // folder moved away meanwhile keeps nothing of ours.
    m_parent = QFile::encodeName(parent);
    m_parentFd = ::open(m_parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_parentFd < 0)
        return false;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray leaf(".tarnwick-");
        for (int i = 0; i < 6; ++i)
            leaf += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        if (::mkdirat(m_parentFd, leaf.constData(), 0700) == 0) {
            m_leaf = leaf;
            m_strDesired = desired;
            const QByteArray work = m_parent + (m_parent.endsWith('/') ? "" : "/") + leaf;
            m_strWork = QFile::decodeName(work);
            // Held while it is built: a start's removal of what a killed
            // export left never takes it.
            m_holdFd = ::openat(m_parentFd, leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            m_hold.Take(m_holdFd);
            NoteStaged(work, true);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    ::close(m_parentFd);
    m_parentFd = -1;
    errno = error;
    return false;
}

void ExportFolderBuild::LetGo()
{
    m_hold.Release();
    if (m_holdFd >= 0) {
        ::close(m_holdFd);
        m_holdFd = -1;
    }
}

bool ExportFolderBuild::IsEmpty() const
{
    return m_strWork.isEmpty() || QDir(m_strWork).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool ExportFolderBuild::ParentInPlace() const
{
    struct stat here {}, made {};
    return ::stat(m_parent.constData(), &here) == 0 && ::fstat(m_parentFd, &made) == 0 &&
           here.st_dev == made.st_dev && here.st_ino == made.st_ino;
}

QString ExportFolderBuild::Place()
{
    if (m_strWork.isEmpty())
        return QString();
    if (!ParentInPlace()) {
        Discard();
        errno = ENOENT;
        return QString();
    }
    int error = 0;
    for (quint64 n = 0; n < 100000; ++n) {
        const QString candidate = NumberedPath(m_strDesired, n);
        const QByteArray name = QFile::encodeName(QFileInfo(candidate).fileName());
        bool taken = false;
        if (RenameNoReplaceAt(m_parentFd, m_leaf.constData(), m_parentFd, name.constData(), &taken)) {
            NoteStaged(QFile::encodeName(m_strWork), false);
            m_strWork.clear();
            m_leaf.clear();
            LetGo();
            // Built private; placed, it is a folder of the user's like any other.
            ::fchmodat(m_parentFd, name.constData(), NewFolderMode(), 0);
            m_bTimeKept = !m_bTimed || twfs::KeepModifiedAtChecked(m_parentFd, name.constData(), m_mtime);
            ::close(m_parentFd);
            m_parentFd = -1;
            return candidate;
        }
        error = errno;
        if (!taken)
            break;
    }
    Discard();
    errno = error;
    return QString();
}

void ExportFolderBuild::Discard()
{
    if (!m_strWork.isEmpty()) {
        // Only what the export made lies in it; links in it are removed,
        // never followed.
        const QByteArray native = QFile::encodeName(m_strWork);
        if (m_parentFd >= 0 && twfs::RemoveAt(m_parentFd, m_leaf.constData()))
            NoteStaged(native, false);
        m_strWork.clear();
        m_leaf.clear();
    }
    LetGo();
    if (m_parentFd >= 0) {
        ::close(m_parentFd);
        m_parentFd = -1;
    }
}

} // namespace amd
