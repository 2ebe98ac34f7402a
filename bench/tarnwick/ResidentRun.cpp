// The resident memory of a Privacy scan's readers and tables, as the window
// holds them, over one backup folder:
//
//   bench_resident <folder> [scans]
//
// The tables of the Privacy page are made and shown; each scan reads the
// manifest, the contacts, the messages and the calls into them, as the page
// does, then clears the tables and the reader's records, as the window drops
// a scan, and deletes the reader. The resident memory (MB) is printed before
// the first scan, and after each scan, each clearing and each reader's end:
// memory a reader took must come back once what it filled is gone.

#include "backup/BackupReader.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QApplication>
#include <QFile>
#include <QTableWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {

double ResidentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    if (fields.size() < 2) return -1;
    return fields.at(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void Say(const char* what, int scan, int rows)
{
    QCoreApplication::processEvents();
    std::printf("%-22s scan %d  rows %7d  resident %7.1f MB\n", what, scan, rows, ResidentMb());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_resident <folder> [scans]\n");
        return 2;
    }
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    });
    QApplication app(argc, argv);
    const QString folder = QFile::decodeName(argv[1]);
    const int scans = argc == 3 ? std::atoi(argv[2]) : 2;
    const QString version = QStringLiteral("12.5.7");

    QWidget page;
    QTableWidget contacts(0, 5, &page);
    CMessagesTableWidget messages(&page);
    CCallHistoryTableWidget calls(&page);
    QTableWidget attachments(0, 4, &page);
    QTableWidget web(0, 3, &page);
    page.resize(800, 400);
    page.show();
    QTableWidget* tables[] = {&contacts, &messages, &calls, &attachments, &web};
    Say("before", 0, 0);
    for (int scan = 1; scan <= scans; ++scan) {
        auto reader = std::make_unique<CBackupReader>();
        reader->CheckIosVersion(version);
        reader->ReadManifest(folder, &web, &attachments);
        qint64 total = 0;
        reader->ReadContacts(folder, &contacts, &total);
        reader->ReadMessages(folder, &messages, version, &total);
        reader->ReadCallHistory(folder, &calls, &total);
        int rows = 0;
        for (QTableWidget* table : tables) rows += table->rowCount();
        Say("after the scan", scan, rows);
        // As the window drops a scan that is not to be shown.
        twbackup::ClearScanTables({&contacts, &messages, &calls, &attachments, &web});
        Say("tables cleared", scan, 0);
        reader->ClearRecords();
        Say("records cleared", scan, 0);
        reader.reset();
        Say("reader deleted", scan, 0);
    }
    return 0;
}
