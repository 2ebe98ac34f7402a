#include "workers/FileOperThreads.h"

#include "device/AfcService.h"
#include "workers/DeviceWalk.h"
#include "workers/ExportFile.h"
#include "app/SafePath.h"
#include "device/AppService.h"
#include "device/CFConvert.h"
#include "device/LocalFile.h"
#include "platform/common/FileTimes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <climits>

namespace amd {

namespace {

// The PC folder of a walk's top folder: root followed by the device folder,
// each of its components made safe, never outside root (a folder of that
// name there makes it "_1", ... when the export is placed). Empty when
// there is none.
QString LocalFolderFor(const QString& root, const QByteArray& deviceFolder, QString* failedAt, int* error)
{
    QString relative;
    const QStringList parts = QString::fromUtf8(deviceFolder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        relative += QLatin1Char('/') + SafePathComponent(part);
    const QString folder = relative.isEmpty() ? (root.isEmpty() ? QString() : QDir::cleanPath(root))
                                              : CheckedJoin(root, relative);
    // The levels above it are made here, never through a link; the folder
    // itself is placed when its export is complete.
    if (folder.isEmpty() ||
        (!relative.isEmpty() && MakeFolders(root, relative.section(QLatin1Char('/'), 0, -2), error, failedAt).isEmpty()))
        return QString();
    return folder;
}

} // namespace

PhoneFailure PhoneFailureOf(int code)
{
    if (code == kAFCObjectNotFound)
        return PhoneFailure::kGone;
    if (code == kAFCPermissionDenied)
        return PhoneFailure::kRefused;
    return PhoneFailure::kUnread;
}

// ---- common part ----

void CFileOperThreadBase::ResetOutcome()
{
    // Done is set as the last step of run(), a moment before the run has
    // really returned; a new job must not be set or started in that moment.
    // Let the ending run finish first.
    if (m_bDone.load())
        WaitRun(ULONG_MAX);
    m_bDone.store(false);
    m_nResult.store(kOperNotRun);
    m_nFailures.store(0);
    m_bNotAnswering.store(false);
    m_bDiskFull.store(false);
    m_nNoRoomBytes.store(0);
    m_nTimesNotKept.store(0);
    std::lock_guard<std::mutex> guard(m_failedLock);
    m_failedItems.clear();
    m_failedCauses.clear();
    m_pcFailedItems.clear();
    m_strPcProblem.clear();
}

QStringList CFileOperThreadBase::FailedItems() const
{
    std::lock_guard<std::mutex> guard(m_failedLock);
    return m_failedItems;
}

QList<PhoneFailure> CFileOperThreadBase::FailedItemCauses() const
{
    std::lock_guard<std::mutex> guard(m_failedLock);
    return m_failedCauses;
}

QStringList CFileOperThreadBase::PcFailedItems() const
{
    std::lock_guard<std::mutex> guard(m_failedLock);
    return m_pcFailedItems;
}

QString CFileOperThreadBase::PcProblem() const
{
    std::lock_guard<std::mutex> guard(m_failedLock);
    return m_strPcProblem;
}

void CFileOperThreadBase::NotePcProblem(const QString& folder, int error)
{
    std::lock_guard<std::mutex> guard(m_failedLock);
    if (m_strPcProblem.isEmpty())
        m_strPcProblem = PcFolderProblemText(folder, error);
}

CFileOperThreadBase::~CFileOperThreadBase()
{
    {
        std::lock_guard<std::mutex> guard(m_keptLock);
        m_bQuit = true;
    }
    m_keptWake.notify_all();
    if (m_kept.joinable())
        m_kept.join();
}

void CFileOperThreadBase::StartRun()
{
    {
        std::lock_guard<std::mutex> guard(m_keptLock);
        if (!m_kept.joinable())
            m_kept = std::thread([this] { KeptLoop(); });
        m_bRunAsked = true;
    }
    m_keptWake.notify_all();
}

void CFileOperThreadBase::KeptLoop()
{
    std::unique_lock<std::mutex> guard(m_keptLock);
    for (;;) {
        m_keptWake.wait(guard, [this] { return m_bRunAsked || m_bQuit; });
        // The object is going: its run() may be gone already.
        if (m_bQuit)
            return;
        m_bRunAsked = false;
        m_bRunning = true;
        guard.unlock();
        run();
        guard.lock();
        m_bRunning = false;
        m_keptWake.notify_all();
    }
}

bool CFileOperThreadBase::WaitRun(unsigned long ms)
{
    // Many small files go to a run as one batch: one sleep and wake-up per
    // batch, and no processor taken from the run while it works.
    auto ended = [this] { return !m_bRunAsked.load() && !m_bRunning.load(); };
    if (ms == ULONG_MAX) {
        {
            std::unique_lock<std::mutex> guard(m_keptLock);
            m_keptWake.wait(guard, ended);
        }
        return wait();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    {
        std::unique_lock<std::mutex> guard(m_keptLock);
        if (!m_keptWake.wait_until(guard, until, ended))
            return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return wait(static_cast<unsigned long>(qMax<qint64>(0, left.count())));
}

bool CFileOperThreadBase::IsIdle()
{
    return WaitRun(0);
}

void CFileOperThreadBase::BeginRun()
{
    m_bDone.store(false);
    m_nResult.store(kOperNotRun);
    m_nFailures.store(0);
    m_bNotAnswering.store(false);
    m_nFirstFailure = kOperOk;
    m_bDiskFull.store(false);
    m_nTimesNotKept.store(0);
    std::lock_guard<std::mutex> guard(m_failedLock);
    m_failedItems.clear();
    m_failedCauses.clear();
    m_pcFailedItems.clear();
    m_strPcProblem.clear();
}

void CFileOperThreadBase::CountFailure(int code, const QByteArray& devicePath)
{
    CountFailure(code);
    std::lock_guard<std::mutex> guard(m_failedLock);
    if (m_failedItems.size() < kFailedItemsKept) {
        m_failedItems << m_strFailedItemPrefix + QString::fromUtf8(devicePath); // a name that is not UTF-8 shows replacement marks
        m_failedCauses << PhoneFailureOf(code);
    }
}

void CFileOperThreadBase::CountPcFailure(int code, const QByteArray& devicePath, const QString& reason)
{
    CountFailure(code);
    std::lock_guard<std::mutex> guard(m_failedLock);
    if (m_pcFailedItems.size() < kFailedItemsKept)
        m_pcFailedItems << m_strFailedItemPrefix + QString::fromUtf8(devicePath) + QStringLiteral(" (") + reason +
                               QLatin1Char(')');
}

void CFileOperThreadBase::NoteDiskFull()
{
    m_bDiskFull.store(true);
}

void CFileOperThreadBase::NoteNoRoom(const QString& folder, qint64 size)
{
    if (size > 0)
        m_nNoRoomBytes.fetch_add(RoomTakenAt(QFile::encodeName(folder), size));
}

void CFileOperThreadBase::CountFailure(int code)
{
    if (code == kOperOk)
        code = kOperFailed;
    if (m_nFirstFailure == kOperOk)
        m_nFirstFailure = code;
    m_nFailures.fetch_add(1);
}

void CFileOperThreadBase::FinishRun(int result)
{
    m_nResult.store(result);
    m_bDone.store(true);
}

// ---- one-file jobs ----

void CFileJobThreadBase::SetDeleteMode(bool deleteMode)
{
    m_bDeleteMode = deleteMode;
    ResetOutcome();
    m_bStop.store(false);
}

CFileJobThreadBase::Job CFileJobThreadBase::CurrentJob() const
{
    Job job;
    job.devicePath = m_strDevicePath.toUtf8();
    job.localPath = m_strLocalPath;
    job.deleteMode = m_bDeleteMode;
    job.exportNames = m_pExportNames;
    job.bundleId = JobBundle();
    job.infoKnown = m_bInfoKnown;
    if (m_bInfoKnown)
        job.info = m_info;
    return job;
}

void CFileJobThreadBase::AddToBatch()
{
    m_batch.push_back(CurrentJob());
}

int CFileJobThreadBase::JobResult(int index) const
{
    return index >= 0 && index < int(m_jobResults.size()) ? m_jobResults[size_t(index)] : int(kOperNotRun);
}

void CFileJobThreadBase::ClearBatch()
{
    m_batch.clear();
    m_jobResults.clear();
}

int CFileJobThreadBase::DoJob(AfcService* service, const Job& job, QString* pcReason)
{
    const AnswerWatch answers(service);
    int rc = 0;
    if (job.deleteMode) {
        rc = service->RemovePath(job.devicePath.constData());
    } else {
        const ExportOutcome outcome = ExportDeviceFile(service, job.devicePath, job.localPath, job.exportNames,
                                                       job.infoKnown ? &job.info : nullptr, &m_bStop);
        if (!outcome.strPcFolder.isEmpty())
            NotePcProblem(outcome.strPcFolder, outcome.nPcError);
        rc = outcome.rc;
        if (rc != 0)
            *pcReason = PcFailureReason(outcome);
        else if (outcome.bTimeNotKept)
            m_nTimesNotKept.fetch_add(1);
        // No room for this file: the next may fit.
        if (outcome.bDiskFull) {
            NoteNoRoom(QFileInfo(job.localPath).path(), outcome.size);
            NoteDiskFull();
            rc = kOperNoRoom;
        }
    }
    if (answers.StoppedAnswering())
        m_bNotAnswering.store(true);
    return rc;
}

void CFileJobThreadBase::RunJobs(const std::function<int(const Job& job, AfcService** service)>& serviceFor)
{
    const std::vector<Job> single = m_batch.empty() ? std::vector<Job>{CurrentJob()} : std::vector<Job>();
    const std::vector<Job>& jobs = m_batch.empty() ? single : m_batch;
    m_jobResults.assign(jobs.size(), kOperNotRun);
    for (size_t i = 0; i < jobs.size(); ++i) {
        int rc = kOperStopped;
        QString pcReason;
        // A stop or a device that stopped answering leaves the jobs not yet
        // begun undone (each of them would meet the same); the one under way
        // ends between two blocks. A file the disk had no room for does not:
        // the next, smaller one may fit.
        if (!m_bStop.load() && !m_bNotAnswering.load()) {
            AfcService* service = nullptr;
            rc = serviceFor(jobs[i], &service);
            if (rc == 0)
                rc = DoJob(service, jobs[i], &pcReason);
            if (rc == AfcService::kStreamStopped)
                rc = kOperStopped;
        }
        if (rc != 0 && !pcReason.isEmpty())
            CountPcFailure(rc, jobs[i].devicePath, pcReason);
        else if (rc != 0)
            CountFailure(rc, jobs[i].devicePath);
        m_jobResults[i] = rc == 0 ? int(kOperOk) : rc;
    }
}

CSystemCleanUpOperThread::CSystemCleanUpOperThread(QObject*) {}

void CSystemCleanUpOperThread::run()
{
    BeginRun();
    // One service for the whole run: opened at the first job, closed
    // before the run finishes.
    std::unique_ptr<AfcService> service;
    int openRc = 0;
    RunJobs([&](const Job&, AfcService** out) {
        if (!service) {
            service = std::make_unique<AfcService>();
            openRc = service->Init(m_nDeviceIndex);
        }
        *out = service.get();
        return openRc;
    });
    service.reset();
    FinishRun(m_nFirstFailure);
}

CAppCleanerOperThread::CAppCleanerOperThread(QObject*) {}

void CAppCleanerOperThread::run()
{
    BeginRun();
    // The container of each job's app, opened again only when the app
    // changes from one job to the next.
    std::unique_ptr<AppDirService> service;
    CFStringRef openFor = nullptr;
    int openRc = 0;
    RunJobs([&](const Job& job, AfcService** out) {
        if (!service || job.bundleId != openFor) {
            service.reset();
            service = std::make_unique<AppDirService>();
            openFor = job.bundleId;
            openRc = service->Open(m_nDeviceIndex, openFor);
        }
        *out = service.get();
        return openRc;
    });
    service.reset();
    FinishRun(m_nFirstFailure);
}

CUseDataOperThread::CUseDataOperThread(QObject*) {}

void CUseDataOperThread::SetAfcService(AfcService* service)
{
    m_service.Set(service);
}

void CUseDataOperThread::SetAfcService(std::shared_ptr<AfcService> service)
{
    m_service.Set(std::move(service));
}

void CUseDataOperThread::run()
{
    BeginRun();
    RunJobs([this](const Job&, AfcService** out) {
        *out = m_service.get();
        return m_service ? 0 : int(kOperFailed);
    });
    FinishRun(m_nFirstFailure);
}

// ---- folder walks ----

void CFolderWalkThreadBase::StoreDeviceFolder(const char* folder)
{
    m_deviceFolder = folder ? QByteArray(folder) : QByteArray();
}

bool CFolderWalkThreadBase::ShouldStop()
{
    if (m_bStop.load())
        m_bStopSeen = true;
    if (!m_bStopSeen && m_answers.StoppedAnswering()) {
        m_bNotAnswering.store(true);
        m_bStopSeen = true;
    }
    return m_bStopSeen;
}

void CFolderWalkThreadBase::BeginWalkRun()
{
    BeginRun();
    m_answers = AnswerWatch();
    m_bStopSeen = false;
    m_walkNames.clear();
}

void CFolderWalkThreadBase::CopyFolder(AfcService* service)
{
    QString failedLevel;
    int levelError = 0;
    const QString desired = LocalFolderFor(m_strLocalRoot, m_deviceFolder, &failedLevel, &levelError);
    // The PC folder it was for could not be written: named, with why.
    auto folderFailed = [this](const QString& folder, int error) {
        NotePcProblem(folder, error);
        ExportOutcome outcome;
        outcome.strPcFolder = folder;
        outcome.nPcError = error;
        CountPcFailure(kOperFailed, m_deviceFolder, PcFailureReason(outcome));
    };
    // An export of this folder made before, with the phone's files as they
    // are now: nothing new is written.
    if (!desired.isEmpty()) {
        m_answers.Begin(service);
        for (const QString& earlier : ExistingFolderSeries(desired)) {
            if (FolderHoldsDeviceFolder(service, m_deviceFolder, earlier, &m_bStop))
                return;
            if (ShouldStop())
                return;
        }
    }
    m_walkWritten.clear();
    m_bWalkNoRoom = false;
    m_nWalkTimesNotKept = 0;
    ExportFolderBuild build;
    if (desired.isEmpty() || !build.Create(desired)) {
        const int error = errno;
        if (!desired.isEmpty())
            folderFailed(QFileInfo(desired).path(), error);
        else if (!failedLevel.isEmpty())
            folderFailed(failedLevel, levelError);
        else if (!m_strLocalRoot.isEmpty() && !QFileInfo(m_strLocalRoot).isDir())
            folderFailed(m_strLocalRoot, ENOENT);
        else
            CountFailure(kOperFailed, m_deviceFolder);
        return;
    }
    Walk(service, m_deviceFolder, build.WorkPath(), false, 0);
    // Only a whole copy takes the folder's name: a stop, a detach during the
    // walk, a device that stopped answering, a disk without room or any
    // entry that could not be copied leaves none of it, and the run names
    // what was missing.
    const bool lost = service->IsDeviceLost() && !m_bLostBefore;
    if (m_bStopSeen || lost || m_answers.StoppedAnswering() || m_nFailures.load() > 0)
        return;
    walk::EntryInfo top;
    struct timespec mtime {};
    if (walk::Info(service, m_deviceFolder, &top) && top.Modified(&mtime))
        build.SetModified(mtime);
    else if (!top.mtimeText.isEmpty())
        ++m_nWalkTimesNotKept;
    if (build.Place().isEmpty()) {
        folderFailed(QFileInfo(desired).path(), errno);
        return;
    }
    m_nTimesNotKept.fetch_add(m_nWalkTimesNotKept + (build.TimeKept() ? 0 : 1));
}

void CFolderWalkThreadBase::KeepAnswerState()
{
    if (m_answers.StoppedAnswering())
        m_bNotAnswering.store(true);
    m_answers = AnswerWatch();
}

void CFolderWalkThreadBase::FinishWalkRun()
{
    KeepAnswerState();
    int result = m_nFirstFailure;
    // A walk the disk had no room for is no stop of the run.
    if (m_bDiskFull.load())
        result = kOperNoRoom;
    else if (result == kOperOk && m_bStopSeen)
        result = kOperStopped;
    FinishRun(result);
}

void CFolderWalkThreadBase::Walk(AfcService* service, const QByteArray& folder, const QString& localFolder,
                                 bool deleteMode, int depth)
{
    if (depth == 0) {
        m_answers.Begin(service);
        // The service says so from a lost device until it takes a new
        // connection: only a loss during this walk cuts it short.
        m_bLostBefore = service->IsDeviceLost();
    }
    if (depth > walk::kMaxDepth) {
        CountFailure(kOperFailed, folder);
        return;
    }
    // The top folder is new for the run; below it the walk makes each level.
    int folderError = 0;
    QString failedLevel;
    if (!deleteMode && depth > 0 && !m_bWalkNoRoom
        && MakeFolders(QFileInfo(localFolder).path(), QFileInfo(localFolder).fileName(), &folderError, &failedLevel)
               .isEmpty()) {
        // The PC's side: the folder could not be made there.
        ExportOutcome outcome;
        outcome.strPcFolder = folderError == kLinkNotFollowed ? failedLevel : QFileInfo(localFolder).path();
        outcome.nPcError = folderError;
        NotePcProblem(outcome.strPcFolder, outcome.nPcError);
        CountPcFailure(kOperFailed, folder, PcFailureReason(outcome));
        return;
    }
    QStringList names;
    QList<QByteArray> undecodable;
    if (!walk::List(service, folder, &names, &undecodable)) {
        // A folder to empty that the device does not have is empty already.
        if (!(m_bKeepFolders && depth == 0 && walk::Absent(service, folder)))
            CountFailure(kOperFailed, folder);
        return; // in delete mode the folder stays: it could not be emptied
    }
    // Entries whose names cannot be handled are neither copied nor removed.
    for (const QByteArray& raw : undecodable)
        CountFailure(kOperFailed, folder + (folder.endsWith('/') ? "" : "/") + raw);
    for (const QString& name : names) {
        if (ShouldStop())
            break;
        const QByteArray entry = walk::Child(folder, name);
        walk::EntryInfo info;
        if (!walk::Info(service, entry, &info)) {
            CountFailure(kOperFailed, entry);
            continue;
        }
        QString target;
        if (!deleteMode) {
            target = CheckedJoin(localFolder, SafePathComponent(name));
            if (target.isEmpty()) {
                CountFailure(kOperFailed, entry);
                continue;
            }
        }
        if (info.IsDir()) {
            Walk(service, entry, target, deleteMode, depth + 1);
            if (m_bStopSeen)
                break;
            // Everything in it is written: the folder takes the phone's
            // time (a later write in it would change it again).
            struct timespec mtime {};
            if (deleteMode || m_bWalkNoRoom || info.mtimeText.isEmpty())
                continue;
            if (!info.Modified(&mtime) ||
                !twfs::KeepModifiedAtChecked(AT_FDCWD, QFile::encodeName(target).constData(), mtime))
                ++m_nWalkTimesNotKept;
            continue;
        }
        if (ShouldStop())
            break;
        const QString noRoom = QObject::tr("not enough room");
        const qint64 size = info.IsRegular() ? walk::SizeS64(info.sizeText) : 0;
        if (!deleteMode && m_bWalkNoRoom) {
            // The folder cannot be whole on this disk, so none of it is
            // placed: each file of it is one left out for room.
            NoteNoRoom(m_strLocalRoot, size);
            CountPcFailure(kOperNoRoom, entry, noRoom);
            continue;
        }
        int rc = 0;
        if (deleteMode) {
            rc = service->RemovePath(entry.constData());
        } else {
            const ExportOutcome outcome = ExportDeviceFile(service, entry, target, &m_walkNames, &info, &m_bStop);
            rc = outcome.rc;
            if (!outcome.strPcFolder.isEmpty())
                NotePcProblem(outcome.strPcFolder, outcome.nPcError);
            if (outcome.bDiskFull) {
                // The folder cannot be whole on this disk: what was written
                // of it goes with it, and the rest is only counted; the
                // run's next folder may fit.
                NoteDiskFull();
                m_bWalkNoRoom = true;
                for (const auto& written : m_walkWritten) {
                    NoteNoRoom(m_strLocalRoot, written.second);
                    CountPcFailure(kOperNoRoom, written.first, noRoom);
                }
                m_walkWritten.clear();
                NoteNoRoom(m_strLocalRoot, size);
                CountPcFailure(kOperNoRoom, entry, PcFailureReason(outcome));
                continue;
            }
            if (rc == 0)
                m_walkWritten.emplace_back(entry, size);
            if (rc == 0 && outcome.bTimeNotKept)
                ++m_nWalkTimesNotKept;
            if (rc != 0 && rc != AfcService::kStreamStopped && outcome.PcAtFault()) {
                CountPcFailure(rc, entry, PcFailureReason(outcome));
                continue;
            }
        }
        if (rc == AfcService::kStreamStopped) {
            m_bStopSeen = true;
            break;
        }
        if (rc != 0)
            CountFailure(rc, entry);
    }
    if (deleteMode && !m_bKeepFolders) {
        // Contents first, the folder last; after a stop the folder is not
        // empty and its removal fails harmlessly.
        const int rc = service->RemovePath(folder.constData());
        if (rc != 0 && !m_bStopSeen)
            CountFailure(rc, folder);
    }
}

// ---- CFolderCopyThread ----

CFolderCopyThread::CFolderCopyThread(QObject*) {}

void CFolderCopyThread::SetAfcService(AfcService* service)
{
    m_service.Set(service);
    ResetOutcome();
}

void CFolderCopyThread::SetAfcService(std::shared_ptr<AfcService> service)
{
    m_service.Set(std::move(service));
    ResetOutcome();
}

void CFolderCopyThread::SetDeviceFolder(const char* folder, bool deleteMode)
{
    StoreDeviceFolder(folder);
    m_bDeleteMode = deleteMode;
    m_bStop.store(false);
}

void CFolderCopyThread::run()
{
    BeginWalkRun();
    if (!m_service || m_deviceFolder.isEmpty()) {
        CountFailure(kOperFailed);
    } else if (m_bDeleteMode) {
        Walk(m_service.get(), m_deviceFolder, QString(), true, 0);
    } else {
        CopyFolder(m_service.get());
    }
    FinishWalkRun();
}

// ---- CAppCopyThread ----

CAppCopyThread::CAppCopyThread(QObject*) {}

void CAppCopyThread::SetDeviceFolder(const char* folder)
{
    StoreDeviceFolder(folder);
    ResetOutcome();
    m_bStop.store(false);
}

void CAppCopyThread::run()
{
    BeginWalkRun();
    AppDirService* service = new AppDirService();
    const int rc = service->Open(m_nDeviceIndex, m_bundleId);
    if (rc != 0) {
        CountFailure(rc);
    } else if (m_deviceFolder.isEmpty()) {
        CountFailure(kOperFailed);
    } else {
        CopyFolder(service);
    }
    KeepAnswerState();  // the watch looks at the service, which goes now
    delete service;
    FinishWalkRun();
}

// ---- CAppFolderCleanThread ----

CAppFolderCleanThread::CAppFolderCleanThread(QObject*)
{
    m_bKeepFolders = true;
}

void CAppFolderCleanThread::SetApp(CFStringRef bundleId, const QString& name)
{
    m_bundleId = bundleId;
    m_strAppName = name;
}

void CAppFolderCleanThread::SetFolders(const QList<QByteArray>& folders)
{
    m_folders = folders;
    ResetOutcome();
    m_bStop.store(false);
}

void CAppFolderCleanThread::run()
{
    BeginWalkRun();
    if (m_bundleId) {
        CleanApp(m_bundleId, m_strAppName);
    } else {
        AppService apps;
        const int rc = apps.Init(m_nDeviceIndex);
        AppRecord* head = rc == 0 ? apps.AppList() : nullptr;
        if (!head) {
            // Not one app could be cleaned: the list itself is what failed.
            m_strFailedItemPrefix = tr("The list of apps");
            CountFailure(rc, QByteArray());
        }
        for (AppRecord* app = head ? head->m_pNext : nullptr; app && app != head && !ShouldStop();
             app = app->m_pNext) {
            if (CFToStdString(app->m_pApplicationType) != "User" || !app->m_pBundleId)
                continue;
            QString name = QString::fromStdString(CFToStdString(app->m_pDisplayName));
            if (name.isEmpty())
                name = QString::fromStdString(CFToStdString(app->m_pBundleId));
            CleanApp(app->m_pBundleId, name);
        }
        FreeAppList(head);
    }
    m_strFailedItemPrefix.clear();
    FinishWalkRun();
}

void CAppFolderCleanThread::CleanApp(CFStringRef bundleId, const QString& name)
{
    m_strFailedItemPrefix = name.isEmpty() ? QString() : name + QStringLiteral(": ");
    AppDirService service;
    const int rc = service.Open(m_nDeviceIndex, bundleId);
    if (rc != 0) {
        // Phones open the containers of few apps and answer for the others
        // that they do not know them: nothing of those can be cleaned.
        if (rc != kAMDApplicationNotFoundError)
            CountFailure(rc, QByteArray("/"));
        return;
    }
    for (const QByteArray& folder : m_folders) {
        if (ShouldStop())
            break;
        Walk(&service, folder, QString(), true, 0);
    }
    KeepAnswerState();  // the watch looks at the service, which goes now
}

} // namespace amd
