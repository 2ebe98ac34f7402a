#pragma once
// App Cleaner scan: for every user app, walks the chosen folders of its
// container and reports every file found.
//
// Categories: 2 "/Documents", 3 "/Library/Caches", 4 "/Library/Cookies",
// 5 "/tmp".

#include "workers/DeviceWalk.h"
#include "workers/ScanRecords.h"

#include <QByteArray>
#include <QThread>

#include <atomic>

class QCheckBox;

namespace amd {

class AfcService;

class CScanAppCleanerThread : public QThread {
    Q_OBJECT
public:
    explicit CScanAppCleanerThread(QObject* parent = nullptr); // no Qt parent
    // Stores the index and clears the stop flag: every scan starts clear.
    void SetDeviceIndex(int index);
    void SetScanFlags(bool documents, bool caches, bool cookies, bool tmp);
    // The same from the page's check boxes (checked means Qt::Checked).
    void SetScanFlags(QCheckBox* documents, QCheckBox* caches, QCheckBox* cookies, QCheckBox* tmp);
    void SetStop(bool stop) { m_bStop.store(stop); }
    bool IsStopped() const { return m_bStop.load(); }

    static const char* CategoryFolder(int category); // null outside 2..5

    // What the last run could not read of the containers it opened (a
    // container the phone does not share is passed over, as phones refuse
    // them for App Store apps); valid once its finish signal was received.
    const walk::Unread& Unread() const { return m_unread; }
    // Whether the last run read all of a category (2 to 5) it was asked for.
    bool CategoryComplete(int category) const
    {
        return category < 2 || category > 5 || !m_bMissed[category - 2].load();
    }

signals:
    void signalAppCleanerNode(AppCleanerAllFileInfo* info, int category);
    void signalAppCleanerFinish();

protected:
    void run() override;

private:
    void Walk(AfcService* service, int category, const QString& appName, CFStringRef bundleId);

    int m_nDeviceIndex = -1;
    std::atomic<bool> m_bStop{false};
    bool m_bFlags[4] = {false, false, false, false};
    walk::Unread m_unread;
    std::atomic<bool> m_bMissed[4] = {};
};

} // namespace amd
