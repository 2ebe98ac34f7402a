#include "workers/UserDataWalkThread.h"

#include "device/AfcService.h"
#include "device/AppService.h"
#include "device/CFConvert.h"
#include "platform/api/MobileDeviceApi.h"

#include <utility>

namespace amd {

CUserDataWalkThread::CUserDataWalkThread()
    : QThread(nullptr)
{
    qRegisterMetaType<amd::UserDataListing>("amd::UserDataListing");
}

quint64 CUserDataWalkThread::SetWalk(ListingJob job)
{
    m_job = std::move(job);
    m_bStop.store(false);
    m_unread.Begin(m_job.service.get());
    {
        QMutexLocker guard(&m_resultLock);
        m_fileResult = PhoneFileResult();
    }
    return ++m_nWalk;
}

PhoneFileResult CUserDataWalkThread::TakeFileResult()
{
    QMutexLocker guard(&m_resultLock);
    PhoneFileResult result = std::move(m_fileResult);
    m_fileResult = PhoneFileResult();
    return result;
}

void CUserDataWalkThread::run()
{
    m_notePrefix.clear();
    if (m_job.file.kind != PhoneFileJob::Kind::kNone) {
        if (m_job.service)
            DoFile(m_job.service.get());
        else if (m_job.bundleId && m_job.deviceIndex >= 0)
            InContainer(m_job.bundleId, false, {m_job.file.devicePath}, [this](AfcService* s) { DoFile(s); });
        else
            NoteUnread(m_job.file.devicePath);
    } else if (m_job.service) {
        ListFolders(m_job.service.get(), nullptr, QString());
    } else if (m_job.bundleId) {
        ListContainer(m_job.bundleId, QString(), false);
    } else if (m_job.deviceIndex < 0
               || !walk::ForEachUserApp(m_job.deviceIndex, [this](const AppRecord& app) {
                      if (!GoOn() || !app.m_pBundleId)
                          return;
                      QString name = QString::fromStdString(CFToStdString(app.m_pDisplayName));
                      if (name.isEmpty())
                          name = QString::fromStdString(CFToStdString(app.m_pBundleId));
                      ListContainer(app.m_pBundleId, name, true);
                  })) {
        // Not one container could be listed: the list itself is unread.
        m_unread.NoteNamed(walk::Unread::AppListName());
    }
    // The window reads what was not read after the service may have gone.
    m_unread.Watch(nullptr);
    m_job.service = walk::ServiceRef();
    emit signalWalkEnded(m_nWalk);
}

void CUserDataWalkThread::ListContainer(CFStringRef bundleId, const QString& appName, bool allApps)
{
    m_notePrefix = appName.isEmpty() ? QByteArray() : (appName + QStringLiteral(": ")).toUtf8();
    InContainer(bundleId, allApps, m_job.folders,
                [&](AfcService* service) { ListFolders(service, bundleId, appName); });
}

void CUserDataWalkThread::InContainer(CFStringRef bundleId, bool allApps, const QList<QByteArray>& named,
                                      const std::function<void(AfcService*)>& work)
{
    AppDirService service;
    const int rc = service.Open(m_job.deviceIndex, bundleId);
    if (rc != 0) {
        // Phones open the containers of few apps and answer for the others
        // that they do not know them: of all apps, those have nothing to list.
        if (!(allApps && rc == kAMDApplicationNotFoundError)) {
            for (const QByteArray& path : named)
                NoteUnread(path);
        }
        return;
    }
    m_unread.Watch(&service);
    work(&service);
    m_unread.Watch(nullptr);  // before the service goes
}

void CUserDataWalkThread::DoFile(AfcService* service)
{
    const PhoneFileJob& file = m_job.file;
    if (!GoOn()) {
        NoteCut(file.devicePath);
        return;
    }
    PhoneFileResult result;
    result.ran = true;
    // A file the phone answered it does not have, or too large to copy, is
    // no failure of the phone: the caller shows nothing for it.
    bool failed = false;
    switch (file.kind) {
    case PhoneFileJob::Kind::kFetch:
        result.copy = CopyFromPhone(service, QString::fromUtf8(file.devicePath), file.localPath, file.maxBytes, &m_bStop);
        result.ok = result.copy == PhoneCopy::kCopied;
        failed = result.copy == PhoneCopy::kFailed;
        break;
    case PhoneFileJob::Kind::kExport:
        result.exported = ExportDeviceFile(service, file.devicePath, file.localPath, nullptr, nullptr, &m_bStop);
        result.ok = result.exported.rc == 0;
        // What the PC could not take is the caller's to name.
        failed = !result.ok && !result.exported.PcAtFault();
        break;
    case PhoneFileJob::Kind::kPut:
        result.ok = service->CopyToDevice(file.localPath, QString::fromUtf8(file.devicePath)) == 0;
        failed = !result.ok;
        break;
    case PhoneFileJob::Kind::kMediaLibrary: {
        // Each record whose file the phone gave no answer for is named by
        // that file; the library itself is read on the PC.
        const int status = media::ReadLibrary(
            service, file.localPath, false,
            [&result](PRTranMusicNode* record) { result.records.emplace_back(record); }, nullptr, &m_bStop,
            [this](const PRTranMusicNode&, const QByteArray& path) { NoteUnread(path); });
        result.ok = status == media::kReadOk;
        failed = status == media::kReadStopped && !m_unread.StoppedAnswering();
        break;
    }
    case PhoneFileJob::Kind::kNone:
        break;
    }
    if (failed) {
        if (walk::WalkCut(service, m_bStop))
            NoteCut(file.devicePath);
        else
            NoteUnread(file.devicePath);
    }
    QMutexLocker guard(&m_resultLock);
    m_fileResult = std::move(result);
}

void CUserDataWalkThread::ListFolders(AfcService* service, CFStringRef bundleId, const QString& appName)
{
    for (const QByteArray& folder : m_job.folders) {
        if (!GoOn())
            return;
        WalkFolder(service, folder, 0, bundleId, appName);
    }
}

void CUserDataWalkThread::NoteUnread(const QByteArray& path)
{
    m_unread.Note(m_notePrefix + path);
}

void CUserDataWalkThread::NoteCut(const QByteArray& path)
{
    m_unread.NoteCut(m_notePrefix + path);
}

void CUserDataWalkThread::WalkFolder(AfcService* service, const QByteArray& folder, int depth, CFStringRef bundleId,
                                     const QString& appName)
{
    UserDataListing listing;
    listing.walk = m_nWalk;
    listing.folder = folder;
    listing.depth = depth;
    listing.bundleId = bundleId;
    listing.appName = appName;
    // A call given up ends the listing too: what it had not asked for yet
    // would cost another bound.
    const AnswerWatch asked(service);
    const bool listed = walk::ListWithInfo(service, folder, &listing.entries, [this] { return GoOn(); });
    if (!listed || !GoOn()) {
        // Cut short while this folder was read: it is not read.
        if (walk::WalkCut(service, m_bStop)) {
            NoteCut(folder);
            return;
        }
        // Below the folders asked for, the walk lists only what the device
        // named a folder; one asked for that the device does not have is
        // empty, not unread.
        if (!listed && depth == 0 && asked.GivenUp() == 0 && walk::Absent(service, folder)) {
            listing.entries.clear();
            emit signalFolderListed(listing);
            return;
        }
        NoteUnread(folder);
        return;
    }
    // Read only, from here on: the window holds copies of the entries it was
    // sent, and a loop that could change them would take the buffer over
    // (move the entries out) once those copies are gone, unordered with the
    // window's last reads.
    for (const walk::ListedEntry& entry : std::as_const(listing.entries)) {
        if (entry.decodable && !entry.known)
            NoteUnread(entry.path);
    }
    emit signalFolderListed(listing);
    if (depth >= m_job.levels)
        return;
    for (const walk::ListedEntry& entry : std::as_const(listing.entries)) {
        // Deeper folders are the window's to show as unhandled.
        if (!entry.decodable || !entry.known || !entry.info.IsDir() || depth + 1 > walk::kMaxDepth)
            continue;
        if (!GoOn()) {
            // Once the phone stopped answering the text says so; a walk cut
            // short names each folder it never reached.
            if (!m_bStop.load())
                return;
            NoteCut(entry.path);
            continue;
        }
        WalkFolder(service, entry.path, depth + 1, bundleId, appName);
    }
}

} // namespace amd
