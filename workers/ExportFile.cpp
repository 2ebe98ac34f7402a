#include "workers/ExportFile.h"

#include "app/SafePath.h"
#include "device/LocalFile.h"
#include "workers/DeviceWalk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace amd {

namespace {

constexpr int kFailed = 1;
// Bytes a file may reach before its size is asked for the room check.
constexpr qint64 kSizeAskedAbove = qint64(4) << 20;

enum class NameState { Free, InUse, SameSize, Error };

NameState StateOf(const QString& path, const std::function<qint64()>& size, qint64* knownSize)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? NameState::Free : NameState::Error;
    if (!S_ISREG(st.st_mode))
        return NameState::InUse;
    if (*knownSize == -2)
        *knownSize = size ? size() : -1;
    return *knownSize >= 0 && st.st_size == *knownSize ? NameState::SameSize : NameState::InUse;
}

} // namespace

ExportOutcome PlaceExportFile(const QString& desiredPath, const std::function<qint64()>& size,
                              QSet<QString>* names, const ExportSource& source)
{
    ExportOutcome out;
    QSet<QString> ownNames;
    if (!names)
        names = &ownNames;
    const QString desired = QDir::cleanPath(desiredPath);

    // The names in use up to the first free one; those of the same size
    // may already hold these bytes.
    qint64 knownSize = -2;
    QStringList sameSize;
    quint64 n = 0;
    QString free;
    for (;; ++n) {
        const QString candidate = NumberedPath(desired, n);
        if (names->contains(candidate))
            continue;
        const NameState state = StateOf(candidate, size, &knownSize);
        if (state == NameState::Error)
            return out;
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

    // The size, when not known yet, is asked only of a file that turns out
    // larger than a few blocks: most files are smaller, and asking costs a
    // request to the device for each.
    LocalPartFile part;
    if (!part.Create(QFile::encodeName(free), knownSize))
        return out;
    qint64 written = 0;
    const int rc = source([&](const unsigned char* data, size_t length) {
        if (knownSize == -2 && written + qint64(length) > kSizeAskedAbove) {
            knownSize = size ? size() : -1;
            if (!part.HasRoomFor(knownSize - written))
                return false;
        }
        written += qint64(length);
        return part.Write(data, length);
    });
    if (rc != 0) {
        out.rc = rc == AfcService::kStreamEndedBySink ? kFailed : rc;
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
        if (!taken)
            return out;
        do {
            free = NumberedPath(desired, ++n);
        } while (names->contains(free) || QFileInfo(free).exists() || QFileInfo(free).isSymLink());
    }
    return out;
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
    return PlaceExportFile(desiredPath, size, names, [&](const AfcService::ByteSink& sink) {
        return service->StreamFile(devicePath.constData(), sink, stop);
    });
}

ExportOutcome ExportBytes(const QByteArray& bytes, const QString& desiredPath, QSet<QString>* names)
{
    return PlaceExportFile(
        desiredPath, [&] { return qint64(bytes.size()); }, names,
        [&](const AfcService::ByteSink& sink) {
            if (bytes.isEmpty() || sink(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size())))
                return 0;
            return int(AfcService::kStreamEndedBySink);
        });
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
            m_strWork.clear();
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
    QDir(m_strWork).removeRecursively();
    m_strWork.clear();
}

} // namespace amd
