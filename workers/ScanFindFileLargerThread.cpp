/*
 * Walks the whole device through the file service and sends each file at or above the size
 * threshold as a new record, then lists the user apps with their sizes. run() does the user data
 * first and then the apps, and ends each part it was asked for with its own finish signal.
 * SetDevice and SetScanFlags must come before start(). SetDevice also clears the stop flag, which
 * the walk polls. What could not be read is kept in m_unread and m_appUnread for the window to
 * read after the finish signals.
 */
#include "workers/ScanFindFileLargerThread.h"

#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "device/AppService.h"
#include "device/CFConvert.h"
#include "workers/DeviceWalk.h"

#include <QFileInfo>
#include <QSettings>

namespace amd {

namespace {
// A value that is not positive falls back to the default: 0 or -5 give 2, and 10 stays 10.
int ValidThreshold(int mb)
{
    return mb > 0 ? mb : CScanFindFileLargerThread::kDefaultThresholdMB;
}
} // namespace

CScanFindFileLargerThread::CScanFindFileLargerThread(QObject*)
    : QThread(nullptr)
{
    RegisterScanRecordTypes();
}

void CScanFindFileLargerThread::SetDevice(AfcService* service, int index, int thresholdMB)
{
    m_service.Set(service);
    m_nDeviceIndex = index;
    m_nThresholdMB = ValidThreshold(thresholdMB);
    m_bStop.store(false);
}

void CScanFindFileLargerThread::SetDevice(std::shared_ptr<AfcService> service, int index, int thresholdMB)
{
    // The raw-pointer form sets the index and the threshold and clears the stop flag. The shared
    // pointer is then handed to m_service in place of the raw one.
    SetDevice(service.get(), index, thresholdMB);
    m_service.Set(std::move(service));
}

void CScanFindFileLargerThread::SetScanFlags(bool userData, bool userApps)
{
    m_bScanUserData = userData;
    m_bScanUserApps = userApps;
}

void CScanFindFileLargerThread::SetScanFlags(QCheckBox* userData, QCheckBox* userApps)
{
    SetScanFlags(walk::IsChecked(userData), walk::IsChecked(userApps));
}

int CScanFindFileLargerThread::ThresholdFromSettings(const QString& configPath)
{
    if (configPath.isEmpty() || !QFileInfo(configPath).isFile())
        return kDefaultThresholdMB;
    QSettings settings(configPath, QSettings::IniFormat);
    bool ok = false;
    // A missing key reads as "2". The text is trimmed before parsing, so " 50 " gives 50. "abc"
    // fails toInt and gives the default, and "0" parses but ValidThreshold turns it into 2.
    const int value = settings.value(QStringLiteral("/config/Slider"), QStringLiteral("2")).toString().trimmed().toInt(&ok);
    return ok ? ValidThreshold(value) : kDefaultThresholdMB;
}

void CScanFindFileLargerThread::run()
{
    if (m_bScanUserData) {
        m_unread.Begin(m_service.get());
        // With no service, the root "/" is noted as unread, so the window sees the whole device as
        // not read rather than as holding no large files.
        if (m_service)
            WalkUserData();
        else
            m_unread.Note(QByteArray("/"));
        m_unread.Watch(nullptr);  // the window reads the outcome; the service may go before it
        emit signalFindFileLargeUserDataFinish();
    }
    // The app list does not depend on the user-data walk and runs even when that walk was skipped.
    if (!m_bScanUserApps)
        return;
    ScanApps();
    emit signalFindFileLargeUserAppFinish();
}

void CScanFindFileLargerThread::ScanApps()
{
    m_appUnread.Begin(nullptr);
    const bool listed = walk::ForEachUserApp(m_nDeviceIndex, [this](const AppRecord& app) {
        const qint64 staticUsage = CFNumberToInt64(app.m_pStaticDiskUsage);
        const qint64 dynamicUsage = CFNumberToInt64(app.m_pDynamicDiskUsage);
        // A negative usage counts as 0 bytes, so it cannot wrap into a huge unsigned size.
        const quint64 staticBytes = staticUsage > 0 ? quint64(staticUsage) : 0;
        const quint64 dynamicBytes = dynamicUsage > 0 ? quint64(dynamicUsage) : 0;
        auto* record = new AppCleanerAllFileInfo();
        record->m_strFileName = QString::fromStdString(CFToStdString(app.m_pDisplayName));
        record->m_strAppName = record->m_strFileName;
        record->m_nSize = staticBytes;
        record->m_strSize = CAppHelper::Instance()->SizeText(staticBytes);
        record->m_nTotalSize = staticBytes + dynamicBytes;
        // m_strPath carries the text of the total size, not a device path.
        record->m_strPath = CAppHelper::Instance()->SizeText(record->m_nTotalSize);
        emit signalFindFileLargeUserAppNode(record);
    });
    // No list is no word that the phone has no apps.
    if (!listed)
        m_appUnread.NoteNamed(walk::Unread::AppListName());
}

// Besides the large files, a folder the walk cannot enter (its name or its
// depth) is listed as a failed item, since large files may lie in it; a file
// of such a name only when it is large itself.
void CScanFindFileLargerThread::WalkUserData()
{
    auto visit = [this](const QByteArray& path, const QString& name, const walk::EntryInfo& info, int,
                        bool unhandled) {
        const qint64 size = walk::SizeS64(info.sizeText);
        // A record is made for a folder the walk could not enter, or for an entry whose size is
        // positive and at least the threshold. With 2 MB that threshold is 2097152 bytes: a file
        // of 2097152 bytes is reported and one of 2097151 bytes is not. A file the walk could not
        // handle is reported only if it is large itself.
        if (!(unhandled && info.IsDir()) && (size <= 0 || quint64(size) < ThresholdBytes()))
            return;
        auto* record = new FindLargeFileInfo();
        record->m_strFileName = name;
        // The size is clamped to 0, which covers a failed folder whose size text gives nothing
        // positive.
        record->m_nSize = quint64(qMax<qint64>(size, 0));
        record->m_strSize = CAppHelper::Instance()->SizeText(record->m_nSize);
        record->m_strPath = QString::fromUtf8(path);
        record->m_bUnhandled = unhandled;
        emit signalFindFileLargeUserDataNode(record);
    };
    walk::Recurse(m_service.get(), QByteArray("/"), m_bStop, visit, &m_unread);
}

void CScanFindFileLargerThread::WalkAppContainer(AfcService* service, const QByteArray& folder,
                                                 const QString& appName, CFStringRef bundleId)
{
    walk::Recurse(service, folder, m_bStop,
                  [&](const QByteArray& path, const QString& name, const walk::EntryInfo& info, int,
                      bool unhandled) {
                      // Entries the walk could not handle are passed over here.
                      const quint64 size = walk::SizeU64(info.sizeText);
                      // Here an entry the walk could not handle is never reported. The threshold
                      // is always at least 1 MB, so a file of size 0 never passes.
                      if (unhandled || size < ThresholdBytes())
                          return;
                      emit signalFindFileLargeUserAppNode(
                          AppCleanerAllFileInfo::ForContainerFile(name, size, appName, path, bundleId));
                  });
}

} // namespace amd
