// The databases of a backup, read by the program's own readers: the first
// byte chooses the reader (contacts, messages, calls, notes, bookmarks,
// calendar, reminders, compass), the rest is its database.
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
    // Each reader's database, where the reader looks for it first.
    static const char* const kNames[] = {CBackupReader::kAddressBookDb, CBackupReader::kSmsDb,
                                         CBackupReader::kCallHistoryDb, CBackupReader::kNotesDb,
                                         CBackupReader::kBookmarksDb,   CBackupReader::kCalendarDb,
                                         CBackupReader::kCalendarDb,    CBackupReader::kCompassDb};
    const int kind = data[0] % 8;
    const QString name = QString::fromLatin1(kNames[kind]);
    const QString folder = twfuzz::BackupFolder();
    // The compass database lies at the top of the folder in either layout.
    const QString path = kind == 7 ? folder + '/' + name : folder + '/' + name.left(2) + '/' + name;
    if (!twfuzz::Write(path, data + 1, size - 1)) return 0;
    CBackupReader reader;
    reader.CheckIosVersion(QStringLiteral("12.4.1"));
    QTableWidget table(0, 8);
    qint64 total = 0;
    switch (kind) {
    case 0: reader.ReadContacts(folder, &table, &total); break;
    case 1: reader.ReadMessages(folder, &table, QStringLiteral("12.4.1"), &total); break;
    case 2: reader.ReadCallHistory(folder, &table, &total); break;
    case 3: reader.ReadNotes(folder, &table, &total); break;
    case 4: reader.ReadBookmarks(folder, &table, &total); break;
    case 5: reader.ReadCalendar(folder, &table, QStringLiteral("12.4.1"), &total); break;
    case 6: reader.ReadReminders(folder, &table, &total); break;
    default: reader.ReadCompassCalibration(folder, &table); break;
    }
    return 0;
}
