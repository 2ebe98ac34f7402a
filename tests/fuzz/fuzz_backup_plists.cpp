// A backup's property lists, read by the backup tool (its own lists, or a
// file's record in the manifest: the first byte chooses), and a file's
// record as the clean-up writes it back.
#include <QByteArray>

#include "backup/ManifestRecord.h"
#include "platform/backuptool/BackupTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (64u << 20)) return 0;
    const QByteArray list(reinterpret_cast<const char*>(data + 1), int(size - 1));
    bool ok = false;
    switch (data[0] % 3) {
    case 0: twbackup::ParsePlist(list, &ok, twplist::kBackupFile); break;
    case 1: twbackup::ParsePlist(list, &ok, twplist::kManifestRecord); break;
    default: {
        twplist::Refusal refusal = twplist::Refusal::None;
        twbackup::UpdatedFileBlob(list, 4096, QByteArray(20, '\x01'), &ok, &refusal);
        break;
    }
    }
    return 0;
}
