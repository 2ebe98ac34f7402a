#pragma once
// Threads that copy one device file or folder to the PC, or remove it from
// the device. The main window keeps one object of each class for the life of
// the process and reuses it per item: it sets the job, starts a run with
// StartRun() and waits for it with WaitRun() while processing events now and
// then. StartRun() hands each run to a thread the object keeps for its life
// (a new system thread per item costs more than copying a small file, and
// far more on a loaded machine); start() still runs one job on the QThread
// itself. The one-file threads also take a batch: jobs kept one after the
// other (AddToBatch) are carried out in order by one run, each with its own
// outcome, so that many small files cost one hand-over and one wake-up of
// the waiting window, not one per file.
//
// Every run ends with done set, also when its service cannot be opened, and
// keeps its outcome: Result() is 0 when the whole job succeeded and non-zero
// otherwise (the service's code, the failed call's code, or kOperStopped),
// so the caller can tell a failed removal or export from a good one.
//
// Paths: device paths go to the device as UTF-8; PC paths through
// QFile::encodeName. The threads keep their own copies of all path bytes.
// The walks build every PC path from device-supplied names through
// amd::SafePathComponent and amd::CheckedJoin, so nothing is ever written
// outside the PC root. Exports follow workers/ExportFile.h: nothing is
// overwritten, a file already in place with the same bytes is kept, a
// folder export where that folder exists goes whole into "name_1", and a
// failed copy leaves no file. Delete mode never creates anything on the PC.

#include "device/AfcService.h"
#include "platform/api/CoreFoundationApi.h"
#include "workers/DeviceWalk.h"
#include "workers/ExportFile.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace amd {

class AfcService;

enum : int {
    kOperOk = 0,
    kOperFailed = 1,      // a copy or removal failed (no better code known)
    kOperStopped = -100,  // the walk was stopped before it finished
    kOperNotRun = -101,   // no run has finished since the job was set
    kOperNoRoom = -102,   // the PC disk had no room for the file (or folder); nothing of it is left
};

// Why the phone did not give what a job asked for, from the failed call's
// code: it said the file is gone, it refused it, or it could not be read.
enum class PhoneFailure { kUnread, kGone, kRefused };
PhoneFailure PhoneFailureOf(int code);

// Base of the five threads: the done flag and the outcome of the last run.
class CFileOperThreadBase : public QThread {
    Q_OBJECT
public:
    bool IsDone() const { return m_bDone.load(); }
    // Outcome of the last finished run; valid once IsDone() is true.
    int Result() const { return m_nResult.load(); }
    bool Succeeded() const { return IsDone() && Result() == kOperOk; }
    // Entries of a walk that could not be copied or removed (single-file
    // runs: 0 or 1).
    int FailureCount() const { return m_nFailures.load(); }
    // The last run met a device that stopped answering (a call on its file
    // service was given up): the files after it would each wait as long, so
    // the caller's run over many files ends here.
    bool DeviceStoppedAnswering() const { return m_bNotAnswering.load(); }
    // The device paths of the last run that could not be read, copied or
    // removed (a listing that failed names its folder), at most
    // kFailedItemsKept of them; valid once IsDone() is true.
    QStringList FailedItems() const;
    // Why each of FailedItems failed, in the same order.
    QList<PhoneFailure> FailedItemCauses() const;
    // What the PC could not take (its disk, a folder, a name its file
    // system refuses): each device path followed by why, at most
    // kFailedItemsKept of them. Not among FailedItems: the phone had them.
    QStringList PcFailedItems() const;
    static constexpr int kFailedItemsKept = 20;
    // The first PC folder of the last run that could not be written into,
    // named with why (see PcFolderProblemText); empty when there was none.
    QString PcProblem() const;
    // The PC disk had no room for a file of the last run (that file, or
    // the folder it was in, is left out; the run went on with the next).
    bool DiskFull() const { return m_bDiskFull.load(); }
    // The room on the PC's disk that what the run left out for want of room
    // would take (as the disk takes it): a folder not placed counts whole.
    qint64 NoRoomBytes() const { return m_nNoRoomBytes.load(); }
    // Files and folders of the last run that were written but could not be
    // given the phone's modification time (see ExportOutcome::bTimeNotKept).
    int TimesNotKept() const { return m_nTimesNotKept.load(); }
    // The PC names an export run has handed out so far (borrowed; null for
    // none): a one-file export places its file by them and adds its own.
    // Set only while the thread is not running.
    void SetExportNames(ExportNames* names) { m_pExportNames = names; }
    // Starts a run on the object's kept thread (made at the first run): one
    // run at a time, each with its job as set before the call.
    void StartRun();
    // Asks a running copy to end: it stops between two blocks of the file
    // it is copying, and what it had not finished is not left behind. The
    // next job clears it.
    void SetStop(bool stop) { m_bStop.store(stop); }
    bool IsStopped() const { return m_bStop.load(); }
    // Waits up to ms for the run that StartRun() or start() began to return;
    // true when none is running any more. The waiting thread sleeps: it
    // takes no processor from the run it waits for.
    bool WaitRun(unsigned long ms);
    // No run is going on, on either thread.
    bool IsIdle();
    // Ends the kept thread after its run.
    ~CFileOperThreadBase() override;

protected:
    explicit CFileOperThreadBase() : QThread(nullptr) {}
    // Clears done and marks the outcome unknown; the job setters that "clear
    // done" call this.
    void ResetOutcome();
    void BeginRun();
    void FinishRun(int result);
    void CountFailure(int code);
    // Counts a failure and names what failed (after the item prefix).
    void CountFailure(int code, const QByteArray& devicePath);
    // The same for a file the PC could not take, with why (see
    // PcFailureReason).
    void CountPcFailure(int code, const QByteArray& devicePath, const QString& reason);
    void NoteDiskFull();
    void NoteNoRoom(const QString& folder, qint64 size);
    // Keeps the first PC folder an export could not write into.
    void NotePcProblem(const QString& folder, int error);

    std::atomic<bool> m_bDone{false};
    std::atomic<int> m_nResult{kOperNotRun};
    std::atomic<int> m_nFailures{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bNotAnswering{false};
    std::atomic<bool> m_bDiskFull{false};
    std::atomic<qint64> m_nNoRoomBytes{0};
    std::atomic<int> m_nTimesNotKept{0};
    int m_nFirstFailure = kOperOk; // worker thread only
    // Put before each device path a run names as failed (worker thread
    // only): the app a container path belongs to, when a run spans apps.
    QString m_strFailedItemPrefix;
    ExportNames* m_pExportNames = nullptr;

private:
    void KeptLoop();
    mutable std::mutex m_failedLock;
    QStringList m_failedItems;
    QList<PhoneFailure> m_failedCauses;  // under m_failedLock, beside m_failedItems
    QStringList m_pcFailedItems;  // under m_failedLock
    QString m_strPcProblem;  // under m_failedLock

    std::mutex m_keptLock;  // guards the three flags below (the first two are also read without it)
    std::condition_variable m_keptWake;
    std::atomic<bool> m_bRunAsked{false};
    std::atomic<bool> m_bRunning{false};
    bool m_bQuit = false;
    std::thread m_kept;
};

// Base of the three threads that export or remove one device file: the job
// and the one way it is carried out.
class CFileJobThreadBase : public CFileOperThreadBase {
    Q_OBJECT
public:
    void SetDevicePath(const QString& path)
    {
        m_strDevicePath = path;
        m_bInfoKnown = false;
    }
    // What a scan found of the file (call after SetDevicePath): an export
    // then asks the phone nothing more of it before the copy.
    void SetDeviceInfo(const walk::EntryInfo& info)
    {
        m_info = info;
        m_bInfoKnown = true;
    }
    // Where an export should go; the file gets the next free "_n" name when
    // a different file has this one (see SetExportNames).
    void SetLocalPath(const QString& path) { m_strLocalPath = path; }
    // Stores the mode and clears done and stop: call it last.
    void SetDeleteMode(bool deleteMode);

    // Keeps the job as set (with the export names set for it) for the next
    // run, after the jobs kept before it. A run with kept jobs carries out
    // every one of them in order, and none of the job as set; once a stop
    // is asked, the jobs it has not begun are left undone (kOperStopped).
    // Set only while the thread is not running.
    void AddToBatch();
    int BatchSize() const { return int(m_batch.size()); }
    // The outcome of the last run's job at index (0 for a run of the job as
    // set): 0, its failure code, or kOperStopped; kOperNotRun before the
    // run has finished. Valid once IsDone() is true.
    int JobResult(int index) const;
    // Forgets the kept jobs and their outcomes.
    void ClearBatch();

protected:
    CFileJobThreadBase() = default;
    struct Job {
        QByteArray devicePath;
        QString localPath;
        bool deleteMode = false;
        ExportNames* exportNames = nullptr;
        CFStringRef bundleId = nullptr;  // the container a job of an app belongs to
        bool infoKnown = false;
        walk::EntryInfo info;  // what a scan found of the file, when infoKnown
    };
    // The container of the job as set (app jobs only).
    virtual CFStringRef JobBundle() const { return nullptr; }
    // Carries out the kept jobs (or the job as set) in order; the run then
    // closes what it opened and finishes with the first failure. service gives the open service for a job, opening it when
    // needed: 0 and the service, or the code opening it failed with.
    void RunJobs(const std::function<int(const Job& job, AfcService** service)>& service);

private:
    // Removes or copies the job's file through an open service; the code of
    // the call, 0 on success. *pcReason: why the PC could not take the
    // file, when it was at fault.
    int DoJob(AfcService* service, const Job& job, QString* pcReason);
    Job CurrentJob() const;

    QString m_strDevicePath;
    walk::EntryInfo m_info;
    bool m_bInfoKnown = false;
    QString m_strLocalPath;
    bool m_bDeleteMode = false;
    std::vector<Job> m_batch;
    std::vector<int> m_jobResults;  // written by the run, read once it has finished
};

// System Cleaner export and removal of one file, through its own file
// service opened for the device index in every run.
class CSystemCleanUpOperThread : public CFileJobThreadBase {
    Q_OBJECT
public:
    explicit CSystemCleanUpOperThread(QObject* parent = nullptr);
    void SetDeviceIndex(int index) { m_nDeviceIndex = index; }

protected:
    void run() override;

private:
    int m_nDeviceIndex = -1;
};

// Export or removal of one file inside an app's container, through its own
// container service opened for (device index, bundle id) in every run.
class CAppCleanerOperThread : public CFileJobThreadBase {
    Q_OBJECT
public:
    explicit CAppCleanerOperThread(QObject* parent = nullptr);
    void SetDeviceIndex(int index) { m_nDeviceIndex = index; }
    // Borrowed: bundle ids live as long as the app list that gave them.
    void SetBundleId(CFStringRef bundleId) { m_bundleId = bundleId; }

protected:
    void run() override;
    CFStringRef JobBundle() const override { return m_bundleId; }

private:
    int m_nDeviceIndex = -1;
    CFStringRef m_bundleId = nullptr;
};

// Export or removal of one file through the caller's file service (the
// window's service of the connected device).
class CUseDataOperThread : public CFileJobThreadBase {
    Q_OBJECT
public:
    explicit CUseDataOperThread(QObject* parent = nullptr);
    void SetAfcService(AfcService* service);
    void SetAfcService(std::shared_ptr<AfcService> service);

protected:
    void run() override;

private:
    walk::ServiceRef m_service; // a shared service stays alive for the run
};

// Base of the two threads that copy a whole device folder (or, for the
// folder copy, remove it): the local root, the folder, the stop flag and the
// walk itself.
class CFolderWalkThreadBase : public CFileOperThreadBase {
    Q_OBJECT
public:
    void SetLocalRoot(const QString& root) { m_strLocalRoot = root; }

protected:
    CFolderWalkThreadBase() = default;
    void StoreDeviceFolder(const char* folder);
    // Starts a run: the stop of an earlier run no longer counts.
    void BeginWalkRun();
    // Copies the folder (with all below it) into localFolder, which the
    // run has made, or in delete mode removes it from the device, contents
    // first.
    void Walk(AfcService* service, const QByteArray& folder, const QString& localFolder, bool deleteMode,
              int depth);
    // Finishes the run: the first failure, or kOperStopped when the walk
    // was stopped without one.
    void FinishWalkRun();
    // Notes whether the device stopped answering during the walk and lets
    // the walk's service go from the watch.
    void KeepAnswerState();
    // Copies the device folder into a new PC folder for it under the root
    // (see LocalFolderFor), unless a folder there (by its name or a
    // numbered one) holds exactly the device folder already: that one is
    // kept. The copy is built under a hidden name beside its place and
    // given its name only once every file is in it; a walk that failed,
    // found no room or was stopped leaves nothing, and the entries it
    // could not read or copy are named (FailedItems).
    void CopyFolder(AfcService* service);
    // A stop, or a device that stopped answering since the walk began:
    // the walk goes no further.
    bool ShouldStop();

    QString m_strLocalRoot;
    QByteArray m_deviceFolder;
    // Delete mode empties the folders but keeps them, and a top folder the
    // device does not have is empty already (a clean-up, not a removal).
    bool m_bKeepFolders = false;
    AnswerWatch m_answers;     // worker thread only: since the walk began
    bool m_bLostBefore = false; // worker thread only: the service had met a lost device before the walk
    bool m_bStopSeen = false;  // worker thread only; also set by a full disk
    ExportNames m_walkNames; // worker thread only
    // Worker thread only, for the folder being copied: the files written
    // into it so far (device path, size), and whether the disk ran out of
    // room for it: then the walk only counts the rest, since none of the
    // folder is placed.
    std::vector<std::pair<QByteArray, qint64>> m_walkWritten;
    bool m_bWalkNoRoom = false;
    // Worker thread only: entries of the folder being copied that did not
    // get the phone's time; counted once the folder is placed.
    int m_nWalkTimesNotKept = 0;
};

// Copies a device folder (a book) to the PC, or removes it from the device,
// through the caller's file service. The PC folder is the root followed by
// the device folder ("/Books/a.epub" under R gives R/Books/a.epub, or
// R/Books/a_1.epub when that exists).
class CFolderCopyThread : public CFolderWalkThreadBase {
    Q_OBJECT
public:
    explicit CFolderCopyThread(QObject* parent = nullptr);
    // Stores the service and clears done: call it last.
    void SetAfcService(AfcService* service);
    void SetAfcService(std::shared_ptr<AfcService> service);
    // Copies the folder bytes (UTF-8); clears the stop flag.
    void SetDeviceFolder(const char* folder, bool deleteMode);

protected:
    void run() override;

private:
    walk::ServiceRef m_service;
    bool m_bDeleteMode = false;
};

// Copies a folder of one app's container ("/" for the whole container) to
// the PC, through its own container service opened in every run. The PC
// folder is the root followed by the folder; for "/" the root itself (or
// "root_1" when that exists).
class CAppCopyThread : public CFolderWalkThreadBase {
    Q_OBJECT
public:
    explicit CAppCopyThread(QObject* parent = nullptr);
    // Copies the folder bytes (UTF-8); clears done and stop: call it last.
    void SetDeviceFolder(const char* folder);
    void SetBundleId(CFStringRef bundleId) { m_bundleId = bundleId; }
    void SetDeviceIndex(int index) { m_nDeviceIndex = index; }

protected:
    void run() override;

private:
    CFStringRef m_bundleId = nullptr;
    int m_nDeviceIndex = -1;
};

// Empties folders of app containers on the device: every file below them
// is removed, the folders and their sub-folders stay. One app's folders, or
// the same folders of every user app of the device, each app through its
// own container service opened in the run. A folder an app does not have
// is empty already, and an app whose container the phone does not open is
// passed over; what could not be listed or removed is named with its app
// ("Name: /Library/Caches"), and so is a container that could not be
// opened. A device that stops answering ends the run there.
class CAppFolderCleanThread : public CFolderWalkThreadBase {
    Q_OBJECT
public:
    explicit CAppFolderCleanThread(QObject* parent = nullptr);
    void SetDeviceIndex(int index) { m_nDeviceIndex = index; }
    // One app (borrowed, as for CAppCopyThread), named name in what
    // failed; a null id: every user app of the device.
    void SetApp(CFStringRef bundleId, const QString& name);
    // The container folders to empty, in order; clears done and stop:
    // call it last.
    void SetFolders(const QList<QByteArray>& folders);

protected:
    void run() override;

private:
    void CleanApp(CFStringRef bundleId, const QString& name);

    CFStringRef m_bundleId = nullptr;
    QString m_strAppName;
    QList<QByteArray> m_folders;
    int m_nDeviceIndex = -1;
};

} // namespace amd
