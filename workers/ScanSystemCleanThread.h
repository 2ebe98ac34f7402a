#pragma once
// System Cleaner scan: walks the device folders of the chosen categories
// through its own file service and reports every file found.
//
// Categories: 1 diagnostic and usage data (no folder, never scanned),
// 2 "/Downloads", 3 "/general_storage", 4 "/iTunes_Control/Sync/Media",
// 5 "/PhotoData/Mutations/DCIM".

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
};

} // namespace amd
