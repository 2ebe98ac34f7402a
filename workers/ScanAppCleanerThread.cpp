#include "workers/ScanAppCleanerThread.h"

#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "device/AppService.h"
#include "device/CFConvert.h"
#include "workers/DeviceWalk.h"

#include <QCheckBox>

namespace amd {

namespace {
bool IsChecked(QCheckBox* box)
{
    return box && box->checkState() == Qt::Checked;
}
} // namespace

CScanAppCleanerThread::CScanAppCleanerThread(QObject*)
    : QThread(nullptr)
{
    RegisterScanRecordTypes();
}

void CScanAppCleanerThread::SetDeviceIndex(int index)
{
    m_nDeviceIndex = index;
    m_bStop.store(false);
}

void CScanAppCleanerThread::SetScanFlags(bool documents, bool caches, bool cookies, bool tmp)
{
    m_bFlags[0] = documents;
    m_bFlags[1] = caches;
    m_bFlags[2] = cookies;
    m_bFlags[3] = tmp;
}

void CScanAppCleanerThread::SetScanFlags(QCheckBox* documents, QCheckBox* caches, QCheckBox* cookies, QCheckBox* tmp)
{
    SetScanFlags(IsChecked(documents), IsChecked(caches), IsChecked(cookies), IsChecked(tmp));
}

const char* CScanAppCleanerThread::CategoryFolder(int category)
{
    switch (category) {
    case 2: return "/Documents";
    case 3: return "/Library/Caches";
    case 4: return "/Library/Cookies";
    case 5: return "/tmp";
    default: return nullptr;
    }
}

void CScanAppCleanerThread::run()
{
    AppService* apps = new AppService();
    if (apps->Init(m_nDeviceIndex) == 0) {
        // The records keep the bundle ids borrowed: they belong to the
        // service's app dictionary, which outlives the service.
        AppRecord* head = apps->AppList();
        for (AppRecord* app = head ? head->m_pNext : nullptr; app && app != head; app = app->m_pNext) {
            if (CFToStdString(app->m_pApplicationType) != "User")
                continue;
            const QString appName = QString::fromStdString(CFToStdString(app->m_pDisplayName));
            AppDirService* container = new AppDirService();
            if (container->Open(m_nDeviceIndex, app->m_pBundleId) == 0) {
                for (int category = 2; category <= 5; ++category) {
                    if (m_bFlags[category - 2])
                        Walk(container, QByteArray(CategoryFolder(category)), appName, app->m_pBundleId, category, 0);
                }
            }
            delete container;
        }
        FreeAppList(head);
    }
    delete apps;
    emit signalAppCleanerFinish();
}

void CScanAppCleanerThread::Walk(AfcService* service, const QByteArray& folder, const QString& appName,
                                 CFStringRef bundleId, int category, int depth)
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
            Walk(service, entry, appName, bundleId, category, depth + 1);
            continue;
        }
        auto* record = new AppCleanerAllFileInfo();
        record->m_strFileName = name;
        record->m_nSize = walk::SizeU64(info.sizeText);
        record->m_strSize = CAppHelper::Instance()->SizeText(record->m_nSize);
        record->m_strAppName = appName;
        record->m_strPath = QString::fromUtf8(entry);
        record->m_bundleId = bundleId;
        emit signalAppCleanerNode(record, category);
    }
}

} // namespace amd
