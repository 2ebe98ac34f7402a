#pragma once
// The listing walk: device folders and the folders below them, depth
// first, off the window's thread, through the caller's file service or in
// app containers the walk opens itself. Each folder listed goes to the
// window as one listing (its entries with their information, in the
// device's order), a folder's always before those of its sub-folders, so
// the window builds its tree as the listings come. The user-data tree walks
// the whole device this way; the file-browser panels and the older scans
// list their folders a level or two at a time, and have their single
// files read, copied or written here too (PhoneFileJob), so the window
// waits on the phone for no file either.

#include "platform/api/CoreFoundationApi.h"
#include "workers/DeviceWalk.h"
#include "workers/ExportFile.h"
#include "workers/MediaLibraryReader.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace amd {

class AfcService;

// One folder of a listing walk as the device listed it.
struct UserDataListing {
    quint64 walk = 0;   // the run it belongs to (see SetWalk)
    QByteArray folder;  // the folder's device path, as the listing of its parent gave it
    int depth = 0;      // 0 for a folder the run was asked for
    QVector<walk::ListedEntry> entries;
    // The app whose container was listed, in a walk of app containers;
    // null otherwise. Borrowed from the device's app list, which outlives
    // the walk.
    CFStringRef bundleId = nullptr;
    QString appName;
};

// One phone file a run reads, copies or writes in place of listing
// folders. A file the phone held or failed on (not one it answered it does
// not have) is noted unread by its device path, as a folder is.
struct PhoneFileJob {
    enum class Kind {
        kNone,          // a listing: the job's folders
        kFetch,         // devicePath copied to localPath as CopyFromPhone copies, at most maxBytes
        kExport,        // devicePath exported to localPath, or a free "_n" name beside it (never overwritten)
        kPut,           // the PC file localPath copied to devicePath
        kMediaLibrary,  // the library copy at localPath read, each record's file looked up on the phone;
                        // devicePath names the library
    };
    Kind kind = Kind::kNone;
    QByteArray devicePath;
    QString localPath;
    qint64 maxBytes = kMaxPreviewBytes;
};

// What came of a run's PhoneFileJob.
struct PhoneFileResult {
    bool ran = false;  // the run came to the file (its container opened, no stop before)
    bool ok = false;   // copied, exported (or found in place) or written whole; read to its end
    PhoneCopy copy = PhoneCopy::kFailed;  // kFetch
    ExportOutcome exported;               // kExport
    // kMediaLibrary: every record read, in row order (those whose file the
    // phone gave no answer for without a path).
    std::vector<std::unique_ptr<PRTranMusicNode>> records;
};

// What one run lists: folders, each with the levels below it that are
// listed too, through a file service or in app containers; or one file.
struct ListingJob {
    // The service the folders are listed through: kept alive for the run
    // when shared, else the caller's, which waits for the run's end. With
    // none, the folders are listed in app containers.
    walk::ServiceRef service;
    int deviceIndex = -1;            // without a service: the device whose apps
    CFStringRef bundleId = nullptr;  // that app's container (borrowed); null: every user app's, one after the other
    QList<QByteArray> folders;       // listed in this order
    int levels = walk::kMaxDepth;    // below each folder; 0 lists the folders alone
    PhoneFileJob file;               // set: this file instead of the folders
};

class CUserDataWalkThread : public QThread {
    Q_OBJECT
public:
    CUserDataWalkThread();
    // The next run. Clears the stop flag and what was not read; the run's
    // number, which its listings and its end carry. Set only while no run
    // is going on.
    quint64 SetWalk(ListingJob job);
    // Ends the run at its next call on the device.
    void SetStop(bool stop) { m_bStop.store(stop); }
    // What the last run could not read: every folder it could not list and
    // every entry the device gave no information for, named by its path
    // (in app containers "App: path"); a call given up ends the run there.
    // A folder the run was asked for that the device does not have is
    // listed empty, not unread. Read once its end was received.
    const walk::Unread& Unread() const { return m_unread; }
    // What came of the last run's file; taken once its end was received
    // (what is not taken goes with the next run).
    PhoneFileResult TakeFileResult();

signals:
    void signalFolderListed(const amd::UserDataListing& listing);
    // Once at the end of every run, after all its listings.
    void signalWalkEnded(quint64 walk);

protected:
    void run() override;

private:
    // The job's folders in one app's container; allApps: one app of many,
    // passed over when the phone does not share its container.
    void ListContainer(CFStringRef bundleId, const QString& appName, bool allApps);
    // work on the container of bundleId; what it was for (named) is
    // unread when the container cannot be opened.
    void InContainer(CFStringRef bundleId, bool allApps, const QList<QByteArray>& named,
                     const std::function<void(AfcService*)>& work);
    void DoFile(AfcService* service);
    void ListFolders(AfcService* service, CFStringRef bundleId, const QString& appName);
    void WalkFolder(AfcService* service, const QByteArray& folder, int depth, CFStringRef bundleId,
                    const QString& appName);
    // What is noted unread of the container being listed: "App: path".
    void NoteUnread(const QByteArray& path);
    // A folder the walk was cut short in, or one it never reached.
    void NoteCut(const QByteArray& path);
    bool GoOn() const { return !m_bStop.load() && !m_unread.StoppedAnswering(); }

    ListingJob m_job;          // the run's; its service let go when the run ends
    QByteArray m_notePrefix;   // worker thread only
    quint64 m_nWalk = 0;
    std::atomic<bool> m_bStop{false};
    walk::Unread m_unread;
    QMutex m_resultLock;  // the worker writes the result, the window takes it
    PhoneFileResult m_fileResult;
};

} // namespace amd

Q_DECLARE_METATYPE(amd::UserDataListing)
