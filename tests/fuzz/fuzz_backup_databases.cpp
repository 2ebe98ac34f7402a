// The databases of a backup (contacts, messages, calls: the first byte
// chooses, the rest is the database), read by the program's own readers.
#include <QTableWidget>

#include "backup/BackupReader.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    twfuzz::StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const char* const kNames[] = {"31bb7ba8914766d4ba40d6dfb6113c8b614be442",  // the address book
                                         "3d0d7e5fb2ce288813306e4d4636395e047a3d28",  // the messages
                                         CBackupReader::kCallHistoryDb};
    const int kind = data[0] % 3;
    const QString name = QString::fromLatin1(kNames[kind]);
    const QString folder = twfuzz::BackupFolder();
    if (!twfuzz::Write(folder + '/' + name.left(2) + '/' + name, data + 1, size - 1)) return 0;
    CBackupReader reader;
    reader.CheckIosVersion(QStringLiteral("12.4.1"));
    QTableWidget table(0, 6);
    qint64 total = 0;
    if (kind == 0) reader.ReadContacts(folder, &table, &total);
    else if (kind == 1) reader.ReadMessages(folder, &table, QStringLiteral("12.4.1"), &total);
    else reader.ReadCallHistory(folder, &table, &total);
    return 0;
}
