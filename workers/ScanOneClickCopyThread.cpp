#include "workers/ScanOneClickCopyThread.h"

#include "app/SafePath.h"
#include "device/AfcService.h"
#include "workers/DeviceWalk.h"
#include "workers/MediaLibraryReader.h"
#include "workers/ScanRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace amd {

namespace {

const char* const kCameraRoll = "Camera Roll";
const char* const kPhotoLibrary = "Photo Libary";
const char* const kPhotoStream = "Photo Stream";
const char* const kMusic = "Music";
const char* const kVideo = "Video";

} // namespace

CScanOneClickCopyThread::CScanOneClickCopyThread(QObject*)
    : QThread(nullptr)
{
    RegisterScanRecordTypes();
}

void CScanOneClickCopyThread::SetAfcService(AfcService* service)
{
    m_spAfcService.reset();
    m_pAfcService = service;
    m_bStop.store(false);
}

void CScanOneClickCopyThread::SetAfcService(std::shared_ptr<AfcService> service)
{
    SetAfcService(service.get());
    m_spAfcService = std::move(service);
}

QString CScanOneClickCopyThread::WorkFolder()
{
    return QDir::tempPath() + QStringLiteral("/Tarnwick/Other");
}

QString CScanOneClickCopyThread::KindFolder(const QString& kind) const
{
    QString root = m_strDestination;
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (root.isEmpty())
        return QString();
    return CheckedJoin(root, kind);
}

QString CScanOneClickCopyThread::TargetPath(const QString& kindFolder, const QString& deviceName)
{
    if (kindFolder.isEmpty())
        return QString();
    const QString joined = CheckedJoin(kindFolder, SafePathComponent(deviceName));
    // The name must stay one entry of the kind folder, not the folder itself.
    if (joined.isEmpty() || QFileInfo(joined).absolutePath() != QFileInfo(kindFolder).absoluteFilePath())
        return QString();
    return UniqueFilePath(joined, &m_taken);
}

void CScanOneClickCopyThread::run()
{
    m_taken.clear();
    m_nCopied.store(0);
    m_nFailures.store(0);
    CopyPhotos();
    CopyMediaLibrary();
}

// ---- photos

void CScanOneClickCopyThread::CopyPhotos()
{
    if (m_bCameraRoll) {
        CopyPhotoRoot(QByteArray("/DCIM"), QStringLiteral("APPLE"), QLatin1String(kCameraRoll), 1);
        emit signalCameraRollFinish();
    }
    if (m_bPhotoLibrary) {
        CopyPhotoRoot(QByteArray("/PhotoData/Sync"), QStringLiteral("SYNCD"), QLatin1String(kPhotoLibrary), 1);
        emit signalPhotoLibraryFinish();
    }
    if (m_bPhotoStream) {
        CopyPhotoRoot(QByteArray("/PhotoStreamsData"), QStringLiteral("APPLE"), QLatin1String(kPhotoStream), 2);
        emit signalPhotoStreamFinish();
    }
}

void CScanOneClickCopyThread::CopyPhotoRoot(const QByteArray& root, const QString& marker, const QString& kind,
                                             int depth)
{
    QStringList names;
    if (!walk::List(m_pAfcService, root, &names))
        return;
    for (const QString& name : names) {
        if (m_bStop.load())
            return;
        const QByteArray entry = walk::Child(root, name);
        if (depth <= 1) {
            if (name.contains(marker, Qt::CaseSensitive))
                CopyPhotoFolder(entry, kind);
            continue;
        }
        // One level further down. An entry that is no folder (a stray file
        // beside the streams) is passed over; the streams after it still count.
        QStringList subNames;
        if (!walk::List(m_pAfcService, entry, &subNames))
            continue;
        for (const QString& sub : subNames) {
            if (m_bStop.load())
                return;
            if (sub.contains(marker, Qt::CaseSensitive))
                CopyPhotoFolder(walk::Child(entry, sub), kind);
        }
    }
}

void CScanOneClickCopyThread::CopyPhotoFolder(const QByteArray& folder, const QString& kind)
{
    walk::ForEachPhoto(m_pAfcService, folder, m_bStop,
                       [this, &kind](const QByteArray& path, const QString& name, const walk::EntryInfo& info) {
                           CopyOne(path, name, kind, walk::SizeU64(info.sizeText));
                       });
}

void CScanOneClickCopyThread::CopyOne(const QByteArray& devicePath, const QString& name, const QString& kind,
                                      quint64 expectedSize)
{
    const QString folder = KindFolder(kind);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        m_nFailures.fetch_add(1);
        return;
    }
    const QString target = TargetPath(folder, name);
    if (target.isEmpty()) {
        m_nFailures.fetch_add(1);
        return;
    }
    const int rc = m_pAfcService ? m_pAfcService->CopyToLocal(QString::fromUtf8(devicePath), target) : 1;
    if (rc == 0) {
        m_nCopied.fetch_add(1);
        return;
    }
    // The device layer reports an empty file as "nothing copied"; an empty
    // device file that arrived as an empty PC file is a good copy.
    const QFileInfo local(target);
    if (expectedSize == 0 && local.isFile() && local.size() == 0) {
        m_nCopied.fetch_add(1);
        return;
    }
    // A copy that broke off is no copy; the name was new, so nothing of the
    // user's is lost by removing it.
    if (local.exists() || local.isSymLink())
        QFile::remove(target);
    m_nFailures.fetch_add(1);
}

// ---- music and videos

void CScanOneClickCopyThread::CopyMediaLibrary()
{
    const QString work = WorkFolder();
    QDir().mkpath(work);
    if (m_pAfcService)
        media::CopyLibrary(m_pAfcService, work);
    CopyMediaFiles(media::DatabaseCopyPath(work));
    if (m_bMusic)
        emit signalMusicFinish();
    if (m_bVideos)
        emit signalVideoFinish();
}

void CScanOneClickCopyThread::CopyMediaFiles(const QString& databasePath)
{
    const int status = media::ReadLibrary(
        m_pAfcService, databasePath, false,
        [this](PRTranMusicNode* record) {
            const QString path = record->GetPath();
            const QString kind = record->GetKind();
            const bool music = kind == QLatin1String("Music") && m_bMusic;
            const bool video = kind == QLatin1String("Video") && m_bVideos;
            if (!path.isEmpty() && (music || video)) {
                const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
                const QByteArray devicePath = QByteArray("/") + path.toUtf8();
                walk::EntryInfo info;
                const quint64 size = walk::Info(m_pAfcService, devicePath, &info) ? walk::SizeU64(info.sizeText) : 1;
                CopyOne(devicePath, name, QLatin1String(music ? kMusic : kVideo), size);
            }
            delete record;
        });
    // Music or videos were asked for and the library could not be read: the
    // kinds end without their files.
    if (status != media::kReadOk && status != media::kReadNoDatabase && (m_bMusic || m_bVideos))
        m_nFailures.fetch_add(1);
}

void CScanOneClickCopyThread::LookupItemPids(sqlite3* db, const QString& itemPid, PRTranMusicNode* record)
{
    media::LookupItemPids(db, itemPid, record);
}

QString CScanOneClickCopyThread::LookupArtist(sqlite3* db, const QString& artistPid)
{
    return media::LookupArtist(db, artistPid);
}

QString CScanOneClickCopyThread::LookupAlbum(sqlite3* db, const QString& albumPid)
{
    return media::LookupAlbum(db, albumPid);
}

QString CScanOneClickCopyThread::LookupBaseLocation(sqlite3* db, const QString& itemPid)
{
    return media::LookupBaseLocation(db, itemPid);
}

} // namespace amd
