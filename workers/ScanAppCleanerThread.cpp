#include "workers/ScanAppCleanerThread.h"

#include "device/AfcService.h"
#include "device/AppService.h"
#include "device/CFConvert.h"
#include "workers/DeviceWalk.h"


namespace amd {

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
    SetScanFlags(walk::IsChecked(documents), walk::IsChecked(caches), walk::IsChecked(cookies), walk::IsChecked(tmp));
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
    m_unread.Begin(nullptr);
    for (std::atomic<bool>& missed : m_bMissed)
        missed.store(false);
    const bool listed = walk::ForEachUserApp(m_nDeviceIndex, [this](const AppRecord& app) {
        // A device that stopped answering in one container is not asked
        // about the next; after a stop the containers not reached are not
        // read.
        if (m_bStop.load())
            m_unread.NoteCut(QByteArray());
        if (m_bStop.load() || m_unread.StoppedAnswering())
            return;
        const QString appName = QString::fromStdString(CFToStdString(app.m_pDisplayName));
        AppDirService container;
        if (container.Open(m_nDeviceIndex, app.m_pBundleId) != 0)
            return;
        m_unread.Watch(&container);
        for (int category = 2; category <= 5; ++category) {
            if (!m_bFlags[category - 2] || m_unread.StoppedAnswering())
                continue;
            const int before = m_unread.Count();
            Walk(&container, category, appName, app.m_pBundleId);
            if (m_unread.Count() != before)
                m_bMissed[category - 2].store(true);
        }
        m_unread.Watch(nullptr);  // the container goes; what it gave up stays counted
    });
    // Without the app list no container was read.
    if (!listed)
        m_unread.NoteNamed(walk::Unread::AppListName());
    // The containers not reached after the device stopped answering (or
    // the walk was cut short) are missed in every category.
    for (int category = 2; category <= 5; ++category)
        if (m_bFlags[category - 2] && (!listed || m_unread.StoppedAnswering() || m_unread.WasCut()))
            m_bMissed[category - 2].store(true);
    emit signalAppCleanerFinish();
}

void CScanAppCleanerThread::Walk(AfcService* service, int category, const QString& appName, CFStringRef bundleId)
{
    walk::Recurse(service, QByteArray(CategoryFolder(category)), m_bStop,
                  [&](const QByteArray& path, const QString& name, const walk::EntryInfo& info, int, bool unhandled) {
                      AppCleanerAllFileInfo* record = AppCleanerAllFileInfo::ForContainerFile(
                          name, walk::SizeU64(info.sizeText), appName, path, bundleId);
                      record->m_bUnhandled = unhandled;
                      emit signalAppCleanerNode(record, category);
                  },
                  &m_unread);
}

} // namespace amd
