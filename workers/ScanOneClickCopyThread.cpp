#include "workers/ScanOneClickCopyThread.h"

#include "app/PrivateFolder.h"
#include "app/SafePath.h"
#include "device/AfcService.h"
#include "device/DeviceManager.h"
#include "device/LocalFile.h"
#include "workers/DeviceWalk.h"
#include "workers/ExportFile.h"
#include "workers/MediaLibraryReader.h"
#include "workers/ScanRecords.h"
#include "platform/api/PhoneState.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace amd {

namespace {

const char* const kKindFolders[] = {"Camera Roll", "Photo Libary", "Photo Stream", "Music", "Video"};

} // namespace

struct CScanOneClickCopyThread::FoundFile {
    QByteArray devicePath;
    QString name;
    Kind kind;
    bool known;  // info holds the device's information
    walk::EntryInfo info;
};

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

int CScanOneClickCopyThread::FailureCount() const
{
    int total = 0;
    for (const auto& count : m_nKindFailures)
        total += count.load();
    return total;
}

QString CScanOneClickCopyThread::WorkFolder()
{
    return PrivateTempFolder(QStringLiteral("Other"));
}

QString CScanOneClickCopyThread::KindFolder(const QString& kind) const
{
    QString root = m_strDestination;
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (root.isEmpty())
        return QString();
    return CheckedJoin(root, kind);
}

QString CScanOneClickCopyThread::TargetPath(const QString& kindFolder, const QString& deviceName) const
{
    if (kindFolder.isEmpty())
        return QString();
    const QString joined = CheckedJoin(kindFolder, SafePathComponent(deviceName));
    // The name must stay one entry of the kind folder, not the folder itself.
    if (joined.isEmpty() || QFileInfo(joined).absolutePath() != QFileInfo(kindFolder).absoluteFilePath())
        return QString();
    return joined;
}

QString CScanOneClickCopyThread::KindProblem(Kind kind) const
{
    QMutexLocker lock(&m_problemLock);
    return m_strKindProblem[kind];
}

void CScanOneClickCopyThread::SetKindProblem(Kind kind, const QString& problem)
{
    QMutexLocker lock(&m_problemLock);
    m_strKindProblem[kind] = problem;
}

QString CScanOneClickCopyThread::FolderGoneProblem() const
{
    QMutexLocker lock(&m_problemLock);
    return m_strFolderGone;
}

QStringList CScanOneClickCopyThread::UnreadPaths(Kind kind) const
{
    QMutexLocker lock(&m_problemLock);
    return m_unread[kind];
}

bool CScanOneClickCopyThread::PhoneGone() const
{
    return m_pAfcService && m_pAfcService->IsDeviceLost();
}

bool CScanOneClickCopyThread::CutOnPhone() const
{
    return PhoneGone() || (m_bStop.load() && !m_bStoppedAtStart);
}

void CScanOneClickCopyThread::NoteUnread(Kind kind, const QByteArray& devicePath, bool folder)
{
    // Once stopped, or with the device gone, nothing more can be read: the
    // kind is cut short, which says so already, and where the phone's leave
    // cut it is named (a stop for the PC's sake names nothing of the
    // phone). A folder the device stopped answering about is named: the
    // run ended there.
    if (!m_answers.StoppedAnswering() && (m_bStop.load() || PhoneGone())) {
        m_bKindCutShort[kind].store(true);
        if (!CutOnPhone())
            return;
    } else if (folder) {
        m_nKindUnreadFolders[kind].fetch_add(1);
    } else {
        CountFailure(kind);
    }
    QMutexLocker lock(&m_problemLock);
    if (m_unread[kind].size() < kUnreadKept)
        m_unread[kind] << QString::fromUtf8(devicePath); // bytes that are not UTF-8 show as replacement marks
}

void CScanOneClickCopyThread::run()
{
    m_names.clear();
    m_nCopied.store(0);
    for (int k = 0; k < kKindCount; ++k) {
        m_nKindFailures[k].store(0);
        m_nKindCopied[k].store(0);
        m_nKindUnreadFolders[k].store(0);
        m_nKindNoRoom[k].store(0);
        m_nKindNoRoomBytes[k].store(0);
        m_nKindTimesNotKept[k].store(0);
        m_bKindCutShort[k].store(false);
        SetKindProblem(Kind(k), QString());
        QMutexLocker lock(&m_problemLock);
        m_unread[k].clear();
    }
    m_answers.Begin(m_pAfcService);
    m_bStoppedAtStart = m_bStop.load();
    m_bLeaveAwaited = false;
    m_nMoviesLeftOut.store(0);
    m_nLiveMotionsLeftOut.store(0);
    m_bFolderGone.store(false);
    {
        QMutexLocker lock(&m_problemLock);
        m_strFolderGone.clear();
    }
    // The destination as the window's run had it; a run of its own makes it
    // at its first file, once.
    QString destination = m_strDestination;
    destination.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (m_runFolders.Root() != QDir::cleanPath(destination))
        m_runFolders.Clear();
    m_bOwnRoot = m_runFolders.Root().isEmpty();

    std::vector<FoundFile> found;
    m_pFound = &found;
    FindPhotos();
    FindMediaLibraryFiles();
    m_pFound = nullptr;

    // Each chosen kind in turn: its files, then its finish signal.
    const struct {
        Kind kind;
        bool chosen;
        void (CScanOneClickCopyThread::*finish)();
    } kinds[] = {
        {kCameraRollKind, m_bCameraRoll, &CScanOneClickCopyThread::signalCameraRollFinish},
        {kPhotoLibraryKind, m_bPhotoLibrary, &CScanOneClickCopyThread::signalPhotoLibraryFinish},
        {kPhotoStreamKind, m_bPhotoStream, &CScanOneClickCopyThread::signalPhotoStreamFinish},
        {kMusicKind, m_bMusic, &CScanOneClickCopyThread::signalMusicFinish},
        {kVideoKind, m_bVideos, &CScanOneClickCopyThread::signalVideoFinish},
    };
    for (const auto& k : kinds) {
        if (!k.chosen)
            continue;
        for (const FoundFile& file : found)
            if (file.kind == k.kind)
                CopyOne(file);
        NoteStop(k.kind);
        if (m_bKindCutShort[k.kind].load()) {
            AwaitLeaveHeard();
        }
        emit(this->*k.finish)();
    }
    m_runFolders.Clear();
    m_spPhone.reset();
}

void CScanOneClickCopyThread::AwaitLeaveHeard()
{
    // An unplug ends the file service a moment before the device list hears
    // of it; on a busy machine the window would otherwise end the kind
    // first and tell a phone that went as one that can no longer be read.
    if (m_bLeaveAwaited || !PhoneGone() || !m_spPhone)
        return;
    m_bLeaveAwaited = true;
    QElapsedTimer waited;
    waited.start();
    // The window's stop comes once it has heard of the leave, or with a close.
    while (!m_bStop.load() && !DeviceManager::Instance()->HasLeft(m_spPhone) &&
           waited.elapsed() < twphone::AnswerBoundMs())
        msleep(10);
}

void CScanOneClickCopyThread::Found(const QByteArray& devicePath, const QString& name, Kind kind,
                                    const walk::EntryInfo* info)
{
    if (m_bStop.load()) {
        m_bKindCutShort[kind].store(true);
        return;
    }
    if (m_pFound)
        m_pFound->push_back({devicePath, name, kind, info != nullptr, info ? *info : walk::EntryInfo()});
}

bool CScanOneClickCopyThread::StoppedAnswering()
{
    if (!m_answers.StoppedAnswering())
        return false;
    m_bStop.store(true);
    return true;
}

void CScanOneClickCopyThread::NoteStop(Kind kind)
{
    if (StoppedAnswering()) {
        m_bKindCutShort[kind].store(true);
        if (KindProblem(kind).isEmpty())
            SetKindProblem(kind, tr("The device stopped answering."));
        return;
    }
    // The window's stop comes with the detach; the device layer may have
    // seen the device go a moment earlier, when folders stopped listing.
    if (m_bStop.load() || (m_pAfcService && m_pAfcService->IsDeviceLost()))
        m_bKindCutShort[kind].store(true);
}

// ---- photos

void CScanOneClickCopyThread::FindPhotos()
{
    if (m_bCameraRoll)
        FindPhotoRoot(QByteArray("/DCIM"), QStringLiteral("APPLE"), kCameraRollKind, 1);
    if (m_bPhotoLibrary)
        FindPhotoRoot(QByteArray("/PhotoData/Sync"), QStringLiteral("SYNCD"), kPhotoLibraryKind, 1);
    if (m_bPhotoStream)
        FindPhotoRoot(QByteArray("/PhotoStreamsData"), QStringLiteral("APPLE"), kPhotoStreamKind, 2);
}

void CScanOneClickCopyThread::FindPhotoRoot(const QByteArray& root, const QString& marker, Kind kind, int depth)
{
    // A stop (a detach) ends the walk; whatever it had not reached is not
    // copied, so the kind is not complete.
    struct StopCheck {
        CScanOneClickCopyThread* self;
        Kind kind;
        ~StopCheck() { self->NoteStop(kind); }
    } check{this, kind};
    // A root the device does not have holds no photos; one that is there
    // but cannot be listed (a link, a refused folder) is a kind not read.
    QStringList names;
    if (m_bStop.load()) {
        NoteUnread(kind, root, true);
        return;
    }
    QList<QByteArray> undecodable;
    if (!walk::ListOrAbsent(m_pAfcService, root, &names, &undecodable)) {
        if (StoppedAnswering() || !m_bStop.load() || CutOnPhone())
            NoteUnread(kind, root, true);
        return;
    }
    // A folder whose name cannot be handed back to the device may hold
    // photos of the kind (below a root of streams, any folder may): it is
    // not read.
    for (const QByteArray& raw : undecodable)
        if (depth > 1 || QString::fromUtf8(raw).contains(marker, Qt::CaseSensitive))
            NoteUnread(kind, root + (root.endsWith('/') ? "" : "/") + raw, true);
    for (const QString& name : names) {
        if (m_bStop.load()) {
            // The rest of the root was never reached.
            NoteUnread(kind, root, true);
            return;
        }
        const QByteArray entry = walk::Child(root, name);
        if (depth <= 1) {
            if (name.contains(marker, Qt::CaseSensitive))
                FindPhotoFolder(entry, kind);
            continue;
        }
        // One level further down. An entry that is no folder (a stray file
        // beside the streams) is passed over; the streams after it still count.
        QStringList subNames;
        QList<QByteArray> subUndecodable;
        const AnswerWatch listing(m_pAfcService);
        if (!walk::List(m_pAfcService, entry, &subNames, &subUndecodable)) {
            if (StoppedAnswering() || listing.GivenUp() > 0 || CutOnPhone()
                || (!m_bStop.load() && !walk::FileAt(m_pAfcService, entry)))
                NoteUnread(kind, entry, true);
            continue;
        }
        for (const QByteArray& raw : subUndecodable)
            if (QString::fromUtf8(raw).contains(marker, Qt::CaseSensitive))
                NoteUnread(kind, entry + "/" + raw, true);
        for (const QString& sub : subNames) {
            if (m_bStop.load()) {
                NoteUnread(kind, entry, true);
                return;
            }
            if (sub.contains(marker, Qt::CaseSensitive))
                FindPhotoFolder(walk::Child(entry, sub), kind);
        }
    }
}

void CScanOneClickCopyThread::FindPhotoFolder(const QByteArray& folder, Kind kind)
{
    const AnswerWatch listing(m_pAfcService);
    int movies = 0;
    int liveMotions = 0;
    const bool listed = walk::ForEachPhoto(
        m_pAfcService, folder, m_bStop,
        [this, kind](const QByteArray& path, const QString& name, const walk::EntryInfo& info, bool unreadable) {
            if (unreadable)
                NoteUnread(kind, path, false);
            else
                Found(path, name, kind, &info);
        },
        [this] { return !m_answers.StoppedAnswering(); }, kind == kCameraRollKind ? &movies : nullptr,
        kind == kCameraRollKind ? &liveMotions : nullptr);
    m_nMoviesLeftOut.fetch_add(movies);
    m_nLiveMotionsLeftOut.fetch_add(liveMotions);
    if (listed)
        return;
    // A stray file of a folder's name is passed over; a folder whose
    // listing was given up is not asked again; one the walk was cut short
    // in is named.
    if (StoppedAnswering() || listing.GivenUp() > 0 || PhoneGone() || m_bStop.load()
        || !walk::FileAt(m_pAfcService, folder))
        NoteUnread(kind, folder, true);
}

void CScanOneClickCopyThread::NoteFolderGone(Kind kind, const QString& folder)
{
    CountFailure(kind);
    m_bKindCutShort[kind].store(true);
    if (m_bFolderGone.exchange(true))
        return;
    QMutexLocker lock(&m_problemLock);
    m_strFolderGone = PcFolderProblemText(folder, ENOENT);
}

void CScanOneClickCopyThread::CopyOne(const FoundFile& file)
{
    const Kind kind = file.kind;
    const QByteArray& devicePath = file.devicePath;
    const walk::EntryInfo* info = file.known ? &file.info : nullptr;
    // After a stop, with the device gone, or with the run's folder moved
    // away, nothing more is copied: the kind is cut short, and each file it
    // did not copy counts.
    if (m_bStop.load() || m_bFolderGone.load() || (m_pAfcService && m_pAfcService->IsDeviceLost())) {
        m_bKindCutShort[kind].store(true);
        CountFailure(kind);
        return;
    }
    const QString folder = KindFolder(QLatin1String(kKindFolders[kind]));
    const QString target = TargetPath(folder, file.name);
    int folderError = 0;
    QString failedLevel;
    bool gone = false;
    if (m_bOwnRoot && !target.isEmpty()) {
        m_bOwnRoot = false;
        QDir().mkpath(QFileInfo(folder).path());
        m_runFolders.SetRoot(QFileInfo(folder).path());
    }
    const QString made =
        target.isEmpty() ? QString()
                         : m_runFolders.Make(QLatin1String(kKindFolders[kind]), &folderError, &failedLevel, &gone);
    if (gone) {
        NoteFolderGone(kind, failedLevel);
        return;
    }
    if (made.isEmpty()) {
        CountFailure(kind);
        // A folder that cannot be made is named with why: the destination,
        // or the kind's folder in it.
        const QFileInfo destination(m_strDestination);
        if (KindProblem(kind).isEmpty() && !destination.isDir())
            SetKindProblem(kind, PcFolderProblemText(QDir::cleanPath(m_strDestination),
                                                     destination.exists() ? ENOTDIR : ENOENT));
        else if (KindProblem(kind).isEmpty() && !target.isEmpty())
            SetKindProblem(kind, PcFolderProblemText(failedLevel.isEmpty() ? folder : failedLevel, folderError));
        return;
    }
    const AnswerWatch copying(m_pAfcService);
    const ExportOutcome outcome = ExportDeviceFile(m_pAfcService, devicePath, target, &m_names, info, &m_bStop);
    if (outcome.rc == 0) {
        m_nCopied.fetch_add(1);
        m_nKindCopied[kind].fetch_add(1);
        if (outcome.bTimeNotKept)
            m_nKindTimesNotKept[kind].fetch_add(1);
    } else if (!outcome.strPcFolder.isEmpty() && (m_runFolders.Gone(made) || m_runFolders.Gone(m_runFolders.Root()))) {
        // Moved away or removed while the file was on its way: the file is
        // not copied, and neither is anything after it.
        NoteFolderGone(kind, m_runFolders.Gone(m_runFolders.Root()) ? m_runFolders.Root() : made);
    } else if (copying.GivenUp() > 0 && !outcome.bDiskFull) {
        // The phone gave no answer for this file: it alone is not copied,
        // named as not read; the files after it are still asked for.
        NoteUnread(kind, devicePath, false);
    } else {
        CountFailure(kind);
        // The PC folder at fault, or a name its file system refuses, is
        // named with why, once for the kind.
        if (!outcome.strPcFolder.isEmpty() && KindProblem(kind).isEmpty())
            SetKindProblem(kind, PcFolderProblemText(outcome.strPcFolder, outcome.nPcError));
        else if (outcome.nNameError && KindProblem(kind).isEmpty())
            SetKindProblem(kind, PcNameProblemText(outcome.path, outcome.nNameError));
        if (outcome.bDiskFull) {
            // Nothing of it was left; the next file may fit. What was left
            // for room is counted, with what it needs.
            m_nKindNoRoom[kind].fetch_add(1);
            if (outcome.size > 0)
                m_nKindNoRoomBytes[kind].fetch_add(RoomTakenAt(QFile::encodeName(folder), outcome.size));
        }
    }
    StoppedAnswering();  // a phone that stopped answering ends the run at its next file
}

// ---- music and videos

void CScanOneClickCopyThread::FindMediaLibraryFiles()
{
    const QString work = WorkFolder();
    QString problem;
    if (m_bStop.load()) {
        // Stopped before: nothing more is asked of the device. The kinds
        // are cut short (below), the library named when the phone went.
        for (const Kind kind : {kMusicKind, kVideoKind})
            if (kind == kMusicKind ? m_bMusic : m_bVideos)
                NoteUnread(kind, QByteArray(media::kDeviceDatabase), false);
    } else if (work.isEmpty()) {
        problem = tr("No private folder for a copy of the media library could be made.");
    } else {
        // Only this run's copy of the library is read (the copy starts
        // afresh): an earlier run's copy would list what the device held
        // then.
        QString failed;
        switch (media::CopyLibrary(m_pAfcService, work, &m_bStop, &failed)) {
        case media::kCopyOk:
            problem = FindMediaFiles(media::DatabaseCopyPath(work));
            break;
        case media::kCopyNoLibrary:
            break; // the phone answered that it has none: nothing to copy
        case media::kCopyTooLarge:
            problem = tr("The media library %1 is larger than %2 GB, the most that is copied.")
                          .arg(failed)
                          .arg(media::kMaxDatabaseBytes >> 30);
            break;
        default:
            problem = tr("%1 could not be copied from the device.").arg(failed);
            break;
        }
    }
    if (!problem.isEmpty() && StoppedAnswering())
        problem = tr("The device stopped answering.");
    if (!problem.isEmpty()) {
        // The kinds that were asked for end without their files.
        for (const Kind kind : {kMusicKind, kVideoKind}) {
            if (kind == kMusicKind ? m_bMusic : m_bVideos) {
                SetKindProblem(kind, problem);
                CountFailure(kind);
            }
        }
    }
}

QString CScanOneClickCopyThread::FindMediaFiles(const QString& databasePath)
{
    QString error;
    const int status = media::ReadLibrary(
        m_pAfcService, databasePath, false,
        [this](PRTranMusicNode* record) {
            const QString path = record->GetPath();
            const QString kind = record->GetKind();
            const bool music = kind == QLatin1String("Music") && m_bMusic;
            const bool video = kind == QLatin1String("Video") && m_bVideos;
            if (!path.isEmpty() && (music || video)) {
                const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
                Found(QByteArray("/") + path.toUtf8(), name, music ? kMusicKind : kVideoKind, nullptr);
            }
            delete record;
        },
        &error, &m_bStop,
        [this](const PRTranMusicNode& record, const QByteArray& devicePath) {
            // A file the phone gave no answer for is not copied: named.
            const QString kind = record.GetKind();
            if (kind == QLatin1String("Music") && m_bMusic)
                NoteUnread(kMusicKind, devicePath, false);
            else if (kind == QLatin1String("Video") && m_bVideos)
                NoteUnread(kVideoKind, devicePath, false);
        });
    // A stop is told by the kinds' own marks; an unplug names the library
    // it cut short.
    if (status == media::kReadStopped)
        for (const Kind kind : {kMusicKind, kVideoKind})
            if (kind == kMusicKind ? m_bMusic : m_bVideos)
                NoteUnread(kind, QByteArray(media::kDeviceDatabase), false);
    if (status == media::kReadOk || status == media::kReadStopped)
        return QString();
    std::printf("* media library: %s\n", error.toLocal8Bit().constData());
    const QString library = QString::fromLatin1(media::kDeviceDatabase);
    if (status == media::kReadNoDatabase)
        return tr("The copy of the media library %1 is missing.").arg(library);
    if (status == media::kReadRowsFailed)
        return tr("The media library %1 is damaged; only part of it could be read.").arg(library);
    return tr("The media library cannot be read: %1 is damaged or not a media library.").arg(library);
}

void CScanOneClickCopyThread::LookupItemPids(const twdb::Connection& db, const QString& itemPid, PRTranMusicNode* record)
{
    media::LookupItemPids(db, itemPid, record);
}

QString CScanOneClickCopyThread::LookupArtist(const twdb::Connection& db, const QString& artistPid)
{
    return media::LookupArtist(db, artistPid);
}

QString CScanOneClickCopyThread::LookupAlbum(const twdb::Connection& db, const QString& albumPid)
{
    return media::LookupAlbum(db, albumPid);
}

QString CScanOneClickCopyThread::LookupBaseLocation(const twdb::Connection& db, const QString& itemPid)
{
    return media::LookupBaseLocation(db, itemPid);
}

} // namespace amd
