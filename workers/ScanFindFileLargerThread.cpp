#include "workers/ScanFindFileLargerThread.h"

#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "device/AppService.h"
#include "device/CFConvert.h"
#include "workers/DeviceWalk.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QSettings>

namespace amd {

namespace {
bool IsChecked(QCheckBox* box)
{
    return box && box->checkState() == Qt::Checked;
}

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
    m_spService.reset();
    m_pService = service;
    m_nDeviceIndex = index;
    m_nThresholdMB = ValidThreshold(thresholdMB);
    m_bStop.store(false);
}

void CScanFindFileLargerThread::SetDevice(std::shared_ptr<AfcService> service, int index, int thresholdMB)
{
    SetDevice(service.get(), index, thresholdMB);
    m_spService = std::move(service);
}

void CScanFindFileLargerThread::SetScanFlags(bool userData, bool userApps)
{
    m_bScanUserData = userData;
    m_bScanUserApps = userApps;
}

void CScanFindFileLargerThread::SetScanFlags(QCheckBox* userData, QCheckBox* userApps)
{
    SetScanFlags(IsChecked(userData), IsChecked(userApps));
}

int CScanFindFileLargerThread::ThresholdFromSettings(const QString& configPath)
{
    if (configPath.isEmpty() || !QFileInfo(configPath).isFile())
        return kDefaultThresholdMB;
    QSettings settings(configPath, QSettings::IniFormat);
    bool ok = false;
    const int value = settings.value(QStringLiteral("/config/Slider"), QStringLiteral("2")).toString().trimmed().toInt(&ok);
    return ok ? ValidThreshold(value) : kDefaultThresholdMB;
}

void CScanFindFileLargerThread::run()
{
    if (m_bScanUserData) {
        if (m_pService)
            WalkUserData(QByteArray("/"), 0);
        emit signalFindFileLargeUserDataFinish();
    }
    if (!m_bScanUserApps)
        return;
    ScanApps();
    emit signalFindFileLargeUserAppFinish();
}

void CScanFindFileLargerThread::ScanApps()
{
    AppService* apps = new AppService();
    if (apps->Init(m_nDeviceIndex) == 0) {
        AppRecord* head = apps->AppList();
        for (AppRecord* app = head ? head->m_pNext : nullptr; app && app != head; app = app->m_pNext) {
            if (CFToStdString(app->m_pApplicationType) != "User")
                continue;
            const qint64 staticUsage = CFNumberToInt64(app->m_pStaticDiskUsage);
            const qint64 dynamicUsage = CFNumberToInt64(app->m_pDynamicDiskUsage);
            const quint64 staticBytes = staticUsage > 0 ? quint64(staticUsage) : 0;
            const quint64 dynamicBytes = dynamicUsage > 0 ? quint64(dynamicUsage) : 0;
            auto* record = new AppCleanerAllFileInfo();
            record->m_strFileName = QString::fromStdString(CFToStdString(app->m_pDisplayName));
            record->m_strAppName = record->m_strFileName;
            record->m_nSize = staticBytes;
            record->m_strSize = CAppHelper::Instance()->SizeText(staticBytes);
            record->m_strPath = CAppHelper::Instance()->SizeText(staticBytes + dynamicBytes);
            emit signalFindFileLargeUserAppNode(record);
        }
        FreeAppList(head);
    }
    delete apps;
}

void CScanFindFileLargerThread::WalkUserData(const QByteArray& folder, int depth)
{
    if (depth > walk::kMaxDepth)
        return;
    QStringList names;
    if (!walk::List(m_pService, folder, &names))
        return;
    for (const QString& name : names) {
        if (m_bStop.load())
            break;
        const QByteArray entry = walk::Child(folder, name);
        if (m_bStop.load())
            break;
        walk::EntryInfo info;
        if (!walk::Info(m_pService, entry, &info))
            continue;
        if (!info.IsDir()) {
            const qint64 size = walk::SizeS64(info.sizeText);
            if (size > 0 && quint64(size) >= ThresholdBytes()) {
                auto* record = new FindLargeFileInfo();
                record->m_strFileName = name;
                record->m_nSize = quint64(size);
                record->m_strSize = CAppHelper::Instance()->SizeText(record->m_nSize);
                record->m_strPath = QString::fromUtf8(entry);
                emit signalFindFileLargeUserDataNode(record);
            }
            continue;
        }
        if (m_bStop.load())
            break;
        WalkUserData(entry, depth + 1);
    }
}

void CScanFindFileLargerThread::WalkAppContainer(AfcService* service, const QByteArray& folder,
                                                 const QString& appName, CFStringRef bundleId)
{
    WalkApp(service, folder, appName, bundleId, 0);
}

void CScanFindFileLargerThread::WalkApp(AfcService* service, const QByteArray& folder, const QString& appName,
                                        CFStringRef bundleId, int depth)
{
    if (depth > walk::kMaxDepth)
        return;
    QStringList names;
    if (!walk::List(service, folder, &names))
        return;
    for (const QString& name : names) {
        if (m_bStop.load())
            break;
        const QByteArray entry = walk::Child(folder, name);
        walk::EntryInfo info;
        if (!walk::Info(service, entry, &info))
            continue;
        if (info.IsDir()) {
            WalkApp(service, entry, appName, bundleId, depth + 1);
            continue;
        }
        const quint64 size = walk::SizeU64(info.sizeText);
        if (size < ThresholdBytes())
            continue;
        auto* record = new AppCleanerAllFileInfo();
        record->m_strFileName = name;
        record->m_nSize = size;
        record->m_strSize = CAppHelper::Instance()->SizeText(size);
        record->m_strAppName = appName;
        record->m_strPath = QString::fromUtf8(entry);
        record->m_bundleId = bundleId;
        emit signalFindFileLargeUserAppNode(record);
    }
}

} // namespace amd
