// A backup's property lists, read by the backup tool (its own lists, or a
// file's record in the manifest), a file's record as the clean-up writes it
// back, a backup's Info.plist as the window reads it, and a phone's
// purchase list as the books scan reads it: the first byte chooses. (The
// restore list has a target of its own, fuzz_restore_list.)
#include <QByteArray>
#include <QFile>

#include <tinyxml.h>

#include "backup/BackupReader.h"
#include "backup/ManifestRecord.h"
#include "platform/backuptool/BackupTool.h"
#include "tests/fuzz/FuzzSupport.h"
#include "workers/PlistDocument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    twfuzz::StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (64u << 20)) return 0;
    const QByteArray list(reinterpret_cast<const char*>(data + 1), int(size - 1));
    bool ok = false;
    switch (data[0] % 5) {
    case 0: twbackup::ParsePlist(list, &ok, twplist::kBackupFile); break;
    case 1: twbackup::ParsePlist(list, &ok, twplist::kManifestRecord); break;
    case 2: {
        twplist::Refusal refusal = twplist::Refusal::None;
        twbackup::UpdatedFileBlob(list, 4096, QByteArray(20, '\x01'), &ok, &refusal);
        break;
    }
    case 3: {
        const QString folder = twfuzz::BackupFolder();
        if (!twfuzz::Write(folder + "/Info.plist", data + 1, size - 1)) return 0;
        CBackupReader reader;
        QString name, date, serial, version, type;
        reader.ReadInfoPlist(folder, name, date, serial, version, type);
        break;
    }
    default: {
        const QString folder = twfuzz::BackupFolder();
        if (!twfuzz::Write(folder + "/Books_Purchases.plist", data + 1, size - 1)) return 0;
        TiXmlDocument doc;
        amd::plist::Load(folder + "/Books_Purchases.plist", &doc, nullptr);
        break;
    }
    }
    return 0;
}
