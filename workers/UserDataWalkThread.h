#pragma once
// The user-data walk: a device folder and every folder below it, depth
// first, through the caller's file service, off the window's thread. Each
// folder listed goes to the window as one listing (its entries with their
// information, in the device's order), a folder's always before those of
// its sub-folders, so the window builds its tree as the listings come.

#include "workers/DeviceWalk.h"

#include <QByteArray>
#include <QMetaType>
#include <QThread>
#include <QVector>

#include <atomic>
#include <memory>

namespace amd {

class AfcService;

// One folder of a user-data walk as the device listed it.
struct UserDataListing {
    quint64 walk = 0;   // the run it belongs to (see SetWalk)
    QByteArray folder;  // the folder's device path, as the listing of its parent gave it
    int depth = 0;      // 0 for the walk's own folder
    QVector<walk::ListedEntry> entries;
};

class CUserDataWalkThread : public QThread {
    Q_OBJECT
public:
    CUserDataWalkThread();
    // The next run: folder and everything below it, through service (kept
    // alive for the run). Clears the stop flag and what was not read; the
    // run's number, which its listings and its end carry. Set only while
    // no run is going on.
    quint64 SetWalk(std::shared_ptr<AfcService> service, const QByteArray& folder);
    // Ends the run at its next call on the device.
    void SetStop(bool stop) { m_bStop.store(stop); }
    // What the last run could not read: every folder it could not list (its
    // own folder too) and every entry the device gave no information for;
    // a call given up ends the run there. Read once its end was received.
    const walk::Unread& Unread() const { return m_unread; }

signals:
    void signalFolderListed(const amd::UserDataListing& listing);
    // Once at the end of every run, after all its listings.
    void signalWalkEnded(quint64 walk);

protected:
    void run() override;

private:
    void WalkFolder(AfcService* service, const QByteArray& folder, int depth);
    bool GoOn() const { return !m_bStop.load() && !m_unread.StoppedAnswering(); }

    std::shared_ptr<AfcService> m_service;  // the run's; let go when it ends
    QByteArray m_folder;
    quint64 m_nWalk = 0;
    std::atomic<bool> m_bStop{false};
    walk::Unread m_unread;
};

} // namespace amd

Q_DECLARE_METATYPE(amd::UserDataListing)
