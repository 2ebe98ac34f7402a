#pragma once
// The listing walk: device folders and the folders below them, depth
// first, off the window's thread, through the caller's file service or in
// app containers the walk opens itself. Each folder listed goes to the
// window as one listing (its entries with their information, in the
// device's order), a folder's always before those of its sub-folders, so
// the window builds its tree as the listings come. The user-data tree walks
// the whole device this way; the file-browser panels and the older scans
// list their folders a level or two at a time.

#include "platform/api/CoreFoundationApi.h"
#include "workers/DeviceWalk.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <memory>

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

// What one run lists: folders, each with the levels below it that are
// listed too, through a file service or in app containers.
struct ListingJob {
    // The service the folders are listed through: kept alive for the run
    // when shared, else the caller's, which waits for the run's end. With
    // none, the folders are listed in app containers.
    walk::ServiceRef service;
    int deviceIndex = -1;            // without a service: the device whose apps
    CFStringRef bundleId = nullptr;  // that app's container (borrowed); null: every user app's, one after the other
    QList<QByteArray> folders;       // listed in this order
    int levels = walk::kMaxDepth;    // below each folder; 0 lists the folders alone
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
};

} // namespace amd

Q_DECLARE_METATYPE(amd::UserDataListing)
