// A backup's manifest (Manifest.db, or Manifest.mbdb when the input starts
// as one), read by the program's own reader.
#include <QTableWidget>

#include <cstring>

#include "backup/BackupReader.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    twfuzz::StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = twfuzz::BackupFolder();
    const bool mbdb = size >= 4 && std::memcmp(data, "mbdb", 4) == 0;
    if (!twfuzz::Write(folder + (mbdb ? "/Manifest.mbdb" : "/Manifest.db"), data, size)) return 0;
    CBackupReader reader;
    reader.CheckIosVersion(mbdb ? QStringLiteral("8.4") : QStringLiteral("12.4.1"));
    QTableWidget safari(0, 2), attachments(0, 2);
    reader.ReadManifest(folder, &safari, &attachments);
    return 0;
}
