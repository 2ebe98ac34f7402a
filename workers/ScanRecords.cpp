#include "workers/ScanRecords.h"

#include <mutex>

namespace amd {

void RegisterScanRecordTypes()
{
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
