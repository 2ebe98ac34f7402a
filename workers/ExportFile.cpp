#include "workers/ExportFile.h"

#include "app/SafePath.h"
#include "device/LocalFile.h"
#include "workers/DeviceWalk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace amd {

namespace {

constexpr int kFailed = 1;
// Bytes a file may reach before its size is asked for the room check.
constexpr qint64 kSizeAskedAbove = qint64(4) << 20;

enum class NameState { Free, InUse, SameSize, Error };

NameState StateOf(const QString& path, const std::function<qint64()>& size, qint64* knownSize, int* error)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        *error = errno;
        return errno == ENOENT ? NameState::Free : NameState::Error;
    }
    if (!S_ISREG(st.st_mode))
        return NameState::InUse;
    if (*knownSize == -2)
        *knownSize = size ? size() : -1;
    return *knownSize >= 0 && st.st_size == *knownSize ? NameState::SameSize : NameState::InUse;
}

// The file system refuses the name itself, not the folder: too long for
// it, or a character it does not take (a memory stick's file system).
bool IsNameError(int error)
{
    return error == ENAMETOOLONG || error == EINVAL || error == EILSEQ;
}

// The list of hidden export folders that exist now, one per line, each path
// in hex (a chosen folder may hold any byte, a line break too).
QMutex g_stagedLock;

QString StagedListPath()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    if (!QDir().mkpath(data))
        return QString();
    const QString folder = data + QStringLiteral("/Tarnwick");
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return QString();
    return folder + QStringLiteral("/staged-exports");
}

QList<QByteArray> ReadStaged(const QString& list)
{
    QList<QByteArray> paths;
    QFile file(list);
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray path = QByteArray::fromHex(line.trimmed());
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

bool WriteStaged(const QString& list, const QList<QByteArray>& paths)
{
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

void NoteStaged(const QByteArray& path, bool add)
{
    QMutexLocker lock(&g_stagedLock);
    const QString list = StagedListPath();
    if (list.isEmpty())
        return;
    QList<QByteArray> paths = ReadStaged(list);
    paths.removeAll(path);
    if (add)
        paths << path;
    WriteStaged(list, paths);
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

bool RemoveLeftoverExportFolders()
{
    QMutexLocker lock(&g_stagedLock);
    const QString list = StagedListPath();
    if (list.isEmpty())
        return true;
    bool ok = true;
    QList<QByteArray> left;
    for (const QByteArray& path : ReadStaged(list)) {
        // Gone already, or no longer a folder of ours to remove.
        if (!IsOwnStagedFolder(path))
            continue;
        // Links inside are removed, never followed.
        if (!QDir(QFile::decodeName(path)).removeRecursively()) {
            left << path;
            ok = false;
        }
    }
    return WriteStaged(list, left) && ok;
}

ExportOutcome PlaceExportFile(const QString& desiredPath, const std::function<qint64()>& size,
                              QSet<QString>* names, const ExportSource& source, qint64 knownSize)
{
    ExportOutcome out;
    QSet<QString> ownNames;
    if (!names)
        names = &ownNames;
    const QString desired = QDir::cleanPath(desiredPath);

    // The names in use up to the first free one; those of the same size
    // may already hold these bytes.
    QStringList sameSize;
    quint64 n = 0;
    QString free;
    QString refused;  // the name the search ended at, when the system would not look it up
    int refusedError = 0;
    for (;; ++n) {
        const QString candidate = NumberedPath(desired, n);
        if (names->contains(candidate))
            continue;
        const NameState state = StateOf(candidate, size, &knownSize, &refusedError);
        if (state == NameState::Error) {
            refused = candidate;
            break;
        }
        if (state == NameState::SameSize)
            sameSize << candidate;
        if (state == NameState::Free) {
            free = candidate;
            break;
        }
    }

    for (const QString& candidate : qAsConst(sameSize)) {
        LocalFileComparer compare;
        if (!compare.Open(QFile::encodeName(candidate)))
            continue;
        const int rc = source([&](const unsigned char* data, size_t length) { return compare.Feed(data, length); });
        if (rc == 0 && compare.MatchesToEnd()) {
            names->insert(candidate);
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
    // No name is left to try: the system refused to look the next one up.
    // The name at fault, or its folder, is named with why.
    if (!refused.isEmpty()) {
        if (IsNameError(refusedError)) {
            out.nNameError = refusedError;
            out.path = refused;
        } else {
            out.strPcFolder = QFileInfo(refused).path();
            out.nPcError = refusedError ? refusedError : EIO;
        }
        return out;
    }

    // The size, when not known yet, is asked only of a file that turns out
    // larger than a few blocks: most files are smaller, and asking costs a
    // request to the device for each.
    LocalPartFile part;
    auto noRoom = [&] {
        out.bDiskFull = true;
        // Asked of the device only now, when it is worth a request.
        if (knownSize == -2)
            knownSize = size ? size() : -1;
        out.size = knownSize >= 0 ? knownSize : -1;
        return out;
    };
    // The folder is the PC's side: when it cannot be written (taken away
    // meanwhile, made read-only) the file is not at fault, and the caller
    // names the folder and why.
    auto pcFailed = [&](int error) {
        out.strPcFolder = QFileInfo(free).path();
        out.nPcError = error ? error : EIO;
        return out;
    };
    if (!part.Create(QFile::encodeName(free), knownSize)) {
        const int error = errno;
        return part.OutOfRoom() ? noRoom() : pcFailed(error);
    }
    qint64 written = 0;
    bool roomShort = false;
    const int rc = source([&](const unsigned char* data, size_t length) {
        // A file of unknown size is checked against the room once, at its
        // first block: a disk that cannot take even that is full.
        if (written == 0 && knownSize == -2 && !part.HasRoomFor(qint64(length))) {
            roomShort = true;
            return false;
        }
        if (knownSize == -2 && written + qint64(length) > kSizeAskedAbove) {
            knownSize = size ? size() : -1;
            if (!part.HasRoomFor(knownSize - written)) {
                roomShort = true;
                return false;
            }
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
    // The name was free a moment ago; should something take it meanwhile,
    // the next free name is taken instead, never the other file's place.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool taken = false;
        if (part.PlaceNew(QFile::encodeName(free), &taken)) {
            names->insert(free);
            out.rc = 0;
            out.path = free;
            return out;
        }
        if (!taken) {
            const int error = errno;
            if (part.OutOfRoom())
                return noRoom();
            if (IsNameError(error)) {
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
    return out;
}

namespace {

QString PcFolderReason(int error)
{
    QString reason;
    switch (error) {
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
    default:
        reason = QString::fromLocal8Bit(std::strerror(error));
        break;
    }
    return reason;
}

} // namespace

QString PcFolderProblemText(const QString& folder, int error)
{
    return QObject::tr("The folder %1 could not be written: %2.")
        .arg(QDir::toNativeSeparators(folder), PcFolderReason(error));
}

QString PcNameProblemText(const QString& path, int error)
{
    const QString name = QFileInfo(path).fileName();
    if (error == ENAMETOOLONG)
        return QObject::tr("The name %1 is too long for the PC's file system.").arg(name);
    return QObject::tr("The PC's file system does not take the name %1: %2.")
        .arg(name, QString::fromLocal8Bit(std::strerror(error)));
}

QString PcFailureReason(const ExportOutcome& outcome)
{
    if (outcome.bDiskFull)
        return QObject::tr("the disk is full");
    if (outcome.nNameError == ENAMETOOLONG)
        return QObject::tr("its name is too long for the PC's file system");
    if (outcome.nNameError)
        return QObject::tr("the PC's file system does not take its name: %1")
            .arg(QString::fromLocal8Bit(std::strerror(outcome.nNameError)));
    if (!outcome.strPcFolder.isEmpty())
        return QObject::tr("its folder could not be written: %1").arg(PcFolderReason(outcome.nPcError));
    return QString();
}

ExportOutcome ExportDeviceFile(AfcService* service, const QByteArray& devicePath, const QString& desiredPath,
                               QSet<QString>* names, const walk::EntryInfo* knownInfo,
                               const std::atomic<bool>* stop)
{
    if (!service)
        return ExportOutcome();
    auto size = [&]() -> qint64 {
        walk::EntryInfo info;
        if (knownInfo)
            info = *knownInfo;
        else if (!walk::Info(service, devicePath, &info))
            return -1;
        return info.IsRegular() || info.ifmt.isEmpty() ? walk::SizeS64(info.sizeText) : -1;
    };
    // A size the caller knows already is checked against the room at once.
    return PlaceExportFile(
        desiredPath, size, names,
        [&](const AfcService::ByteSink& sink) { return service->StreamFile(devicePath.constData(), sink, stop); },
        knownInfo ? size() : qint64(-2));
}

ExportOutcome ExportBytes(const QByteArray& bytes, const QString& desiredPath, QSet<QString>* names)
{
    return PlaceExportFile(
        desiredPath, [&] { return qint64(bytes.size()); }, names,
        [&](const AfcService::ByteSink& sink) {
            if (bytes.isEmpty() || sink(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size())))
                return 0;
            return int(AfcService::kStreamEndedBySink);
        },
        qint64(bytes.size()));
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

bool ExportFolderBuild::Create(const QString& desiredPath)
{
    Discard();
    const QString desired = QDir::cleanPath(desiredPath);
    const QString parent = QFileInfo(desired).path();
    if (desired.isEmpty() || QFileInfo(desired).fileName().isEmpty() || !QDir().mkpath(parent))
        return false;
    QByteArray pattern = QFile::encodeName(parent);
    if (!pattern.endsWith('/'))
        pattern += '/';
    pattern += ".tarnwick-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    m_strDesired = desired;
    m_strWork = QFile::decodeName(pattern);
    NoteStaged(pattern, true);
    return true;
}

bool ExportFolderBuild::IsEmpty() const
{
    return m_strWork.isEmpty() || QDir(m_strWork).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

QString ExportFolderBuild::Place()
{
    if (m_strWork.isEmpty())
        return QString();
    const QByteArray from = QFile::encodeName(m_strWork);
    for (quint64 n = 0; n < 100000; ++n) {
        const QString candidate = NumberedPath(m_strDesired, n);
        bool taken = false;
        if (RenameNoReplace(from.constData(), QFile::encodeName(candidate).constData(), &taken)) {
            NoteStaged(from, false);
            m_strWork.clear();
            // Built private; placed, it is a folder of the user's like any other.
            ::chmod(QFile::encodeName(candidate).constData(), NewFolderMode());
            return candidate;
        }
        if (!taken)
            break;
    }
    Discard();
    return QString();
}

void ExportFolderBuild::Discard()
{
    if (m_strWork.isEmpty())
        return;
    // Only what the export made lies in it; links in it are removed, never
    // followed.
    const QByteArray native = QFile::encodeName(m_strWork);
    if (QDir(m_strWork).removeRecursively())
        NoteStaged(native, false);
    m_strWork.clear();
}

} // namespace amd
