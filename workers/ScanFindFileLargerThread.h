#pragma once
// Find Large Files scan: walks the whole device through the caller's file
// service and reports every file at or above the threshold, and lists the
// user apps with their sizes. The receiver sorts the records into its
// "2MB to 100MB" and "Above 100MB" lists.

#include "workers/DeviceWalk.h"
#include "workers/ScanRecords.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class QCheckBox;

namespace amd {

class AfcService;

class CScanFindFileLargerThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kDefaultThresholdMB = 2;

    explicit CScanFindFileLargerThread(QObject* parent = nullptr); // no Qt parent
    // Stores the service, the index and the threshold (megabytes; a value
    // that is not positive means the default 2) and clears the stop flag.
    void SetDevice(AfcService* service, int index, int thresholdMB);
    void SetDevice(std::shared_ptr<AfcService> service, int index, int thresholdMB);
    void SetScanFlags(bool userData, bool userApps);
    void SetScanFlags(QCheckBox* userData, QCheckBox* userApps);
    void SetStop(bool stop) { m_bStop.store(stop); }
    bool IsStopped() const { return m_bStop.load(); }
    int Threshold() const { return m_nThresholdMB; }
    // What the last walk of the user data could not read; valid once its
    // finish signal was received.
    const walk::Unread& Unread() const { return m_unread; }
    // What the last app scan could not read (the app list); valid once its
    // finish signal was received.
    const walk::Unread& AppUnread() const { return m_appUnread; }

    // The threshold the settings ask for: "/config/Slider" of the INI file
    // at configPath when it exists; 2 when the file or the value is missing
    // or the value is not a positive whole number.
    static int ThresholdFromSettings(const QString& configPath);

    // Walk of one app's container (through the given service) that reports
    // files at or above the threshold as app records; nothing in the program
    // starts it. Runs on the calling thread.
    void WalkAppContainer(AfcService* service, const QByteArray& folder, const QString& appName,
                          CFStringRef bundleId);

signals:
    void signalFindFileLargeUserDataNode(FindLargeFileInfo* info);
    void signalFindFileLargeUserAppNode(AppCleanerAllFileInfo* info);
    void signalFindFileLargeUserDataFinish();
    void signalFindFileLargeUserAppFinish();

protected:
    void run() override;

private:
    void WalkUserData();
    void ScanApps();
    quint64 ThresholdBytes() const { return quint64(m_nThresholdMB) * 1048576ull; }

    walk::ServiceRef m_service;
    int m_nDeviceIndex = -1;
    std::atomic<bool> m_bStop{false};
    bool m_bScanUserData = false;
    bool m_bScanUserApps = false;
    int m_nThresholdMB = kDefaultThresholdMB;
    walk::Unread m_unread;
    walk::Unread m_appUnread;
};

} // namespace amd
