#pragma once
// System Cleaner scan: walks the device folders of the chosen categories
// through its own file service and reports every file found.
//
// Categories: 1 diagnostic and usage data (no folder, never scanned),
// 2 "/Downloads", 3 "/general_storage", 4 "/iTunes_Control/Sync/Media",
// 5 "/PhotoData/Mutations/DCIM".

#include "workers/DeviceWalk.h"
#include "workers/ScanRecords.h"

#include <QByteArray>
#include <QThread>

#include <atomic>

class QCheckBox;

namespace amd {

class AfcService;

class CScanSystemCleanThread : public QThread {
    Q_OBJECT
public:
    explicit CScanSystemCleanThread(QObject* parent = nullptr); // no Qt parent
    void SetDeviceIndex(int index) { m_nDeviceIndex = index; }
    // Flags in category order 1 to 5 (the first is not used).
    void SetScanFlags(bool c1, bool c2, bool c3, bool c4, bool c5);
    // The same from the page's check boxes (checked means Qt::Checked); read
    // at once, on the caller's (GUI) thread. A null box counts as unchecked.
    void SetScanFlags(QCheckBox* c1, QCheckBox* c2, QCheckBox* c3, QCheckBox* c4, QCheckBox* c5);

    static const char* CategoryFolder(int category); // null for 1 and unknown numbers

    // What the last run could not read (a category folder that is not on
    // the device is not missed; no file service at all misses everything);
    // valid once its finish signal was received.
    const walk::Unread& Unread() const { return m_unread; }
    // Whether the last run read all of a category (2 to 5) it was asked for.
    bool CategoryComplete(int category) const
    {
        return category < 2 || category > 5 || !m_bMissed[category - 1].load();
    }

signals:
    // One per file, with its category 2 to 5; the receiver owns the record.
    void signalSystemCleanNode(SystemCleanAllFileInfo* info, int category);
    // Once at the end of every run, also when nothing could be scanned.
    void signalSystemCleanFinish();

protected:
    void run() override;

private:
    void WalkCategory(AfcService* service, int category);

    int m_nDeviceIndex = -1;
    std::atomic<bool> m_bStop{false}; // nothing sets it: a scan always runs to its end
    bool m_bFlags[5] = {false, false, false, false, false};
    walk::Unread m_unread;
    std::atomic<bool> m_bMissed[5] = {};
};

} // namespace amd
