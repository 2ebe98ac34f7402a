// The restore list the backup tool reads before it restores a backup (the
// clean-up's own, or anything left in its place): whatever the file holds
// is refused with its reason or read entry by entry, at a small cost.
#include <QFile>
#include <QTemporaryDir>

#include "platform/backuptool/BackupTool.h"
#include "app/BackupTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One folder for the run, removed when it ends.
    static QTemporaryDir folder;
    if (!folder.isValid()) return 0;
    QFile list(folder.filePath(QLatin1String(tw::kRestoreListName)));
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || list.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        return 0;
    list.close();
    twbackup::RestoreList read;
    int code = 0;
    twbackup::ReadRestoreList(folder.path(), &read, &code);
    return 0;
}
