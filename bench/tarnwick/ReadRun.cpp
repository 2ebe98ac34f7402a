// One backup reader over one backup folder, as a process of its own, so
// that the bench can time it whole against sqlite3's whole process:
//
//   bench_read <contacts|messages|calls|notes|bookmarks|calendar|carver> <folder>
//
// It does what the page does: a table shown, the reader filling it (the
// messages and calls readers after the contacts reader, whose people name
// their records). It prints ITEMS <rows> and ends without taking the table
// down again, as the page keeps it while it is shown; the exit code is 0
// when the reader read something.

#include "backup/BackupReader.h"
#include "backup/CarverMessages.h"

#include <QApplication>
#include <QFile>
#include <QTableWidget>

#include <cstdio>
#include <cstdlib>

namespace {

int Fail(const char* what, const QString& why)
{
    std::fprintf(stderr, "bench_read: %s: %s\n", what, why.toUtf8().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

int Done(qint64 rows)
{
    std::printf("ITEMS %lld\n", static_cast<long long>(rows));
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_read <contacts|messages|calls|notes|bookmarks|calendar|carver> <folder>\n");
        return 2;
    }
    // Nothing else is worth saying here: a warning would cost the reader's
    // side the time of writing it.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    });
    QApplication app(argc, argv);
    const QByteArray what = argv[1];
    const QString folder = QFile::decodeName(argv[2]);

    if (what == "carver") {
        CScanMessagesThread scanner;
        scanner.SetBackupFolder(folder, QStringLiteral("6.1.3"), {});
        qint64 found = 0;
        QObject::connect(&scanner, &CScanMessagesThread::signalMessageNode, &scanner,
                         [&found](PRMessageNode* node) {
                             ++found;
                             delete node;
                         },
                         Qt::DirectConnection);
        scanner.ScanMessages(folder);
        return found > 0 ? Done(found) : Fail(argv[1], QStringLiteral("nothing carved"));
    }

    const QString version = QStringLiteral("12.5.7");
    CBackupReader reader;
    reader.CheckIosVersion(version);
    // The tables as the pages have them, shown before the read starts.
    const int columns = what == "contacts" ? 5 : what == "notes" ? 4 : what == "bookmarks" ? 3 : 6;
    QTableWidget table(0, columns);
    table.resize(760, 330);
    table.show();
    qint64 total = 0;
    int rows = 0;
    if (what == "contacts" || what == "messages" || what == "calls") {
        QTableWidget contacts(0, 5);
        rows = reader.ReadContacts(folder, what == "contacts" ? &table : &contacts, &total);
        if (what != "contacts") {
            if (rows <= 0)
                return Fail(argv[1], QStringLiteral("no contacts: ") + reader.LastError());
            rows = what == "calls" ? reader.ReadCallHistory(folder, &table, &total)
                                   : reader.ReadMessages(folder, &table, version, &total);
        }
    } else if (what == "notes") {
        rows = reader.ReadNotes(folder, &table, &total);
    } else if (what == "bookmarks") {
        rows = reader.ReadBookmarks(folder, &table, &total);
    } else if (what == "calendar") {
        rows = reader.ReadCalendar(folder, &table, version, &total);
    } else {
        return Fail(argv[1], QStringLiteral("no such reader"));
    }
    if (rows <= 0)
        return Fail(argv[1], QStringLiteral("nothing read: ") + reader.LastError());
    return Done(rows);
}
