/*
 * Builds App Cleaner container-file records and registers every record pointer type with Qt once,
 * so queued signals from the scan threads can carry them to the window.
 */
#include "workers/ScanRecords.h"

#include "app/AppHelper.h"

#include <mutex>

AppCleanerAllFileInfo* AppCleanerAllFileInfo::ForContainerFile(const QString& name, quint64 size,
                                                               const QString& appName, const QByteArray& path,
                                                               CFStringRef bundleId)
{
    // Nothing here deletes the record; the caller holds it until it emits it.
    auto* record = new AppCleanerAllFileInfo();
    record->m_strFileName = name;
    record->m_nSize = size;
    // Keeps the raw byte count in m_nSize and the helper's display text beside it.
    record->m_strSize = CAppHelper::Instance()->SizeText(size);
    record->m_strAppName = appName;
    // Bytes that are not valid UTF-8 turn into replacement characters rather than failing.
    record->m_strPath = QString::fromUtf8(path);
    record->m_bundleId = bundleId;
    return record;
}

namespace amd {

void RegisterScanRecordTypes()
{
    // With a function-local once_flag, concurrent calls from several scan threads run the
    // registration body only once; later calls return at once.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<AppCleanerAllFileInfo*>("AppCleanerAllFileInfo*");
        qRegisterMetaType<SystemCleanAllFileInfo*>("SystemCleanAllFileInfo*");
        qRegisterMetaType<FindLargeFileInfo*>("FindLargeFileInfo*");
        qRegisterMetaType<DiskManagerPhotoInfo*>("DiskManagerPhotoInfo*");
        qRegisterMetaType<DiskManagerBooksInfo*>("DiskManagerBooksInfo*");
        qRegisterMetaType<DiskManagerUserAppInfo*>("DiskManagerUserAppInfo*");
        qRegisterMetaType<DiskManagerSystemAppInfo*>("DiskManagerSystemAppInfo*");
        qRegisterMetaType<PRTranMusicNode*>("PRTranMusicNode*");
    });
}

} // namespace amd
