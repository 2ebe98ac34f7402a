// The resident memory of what a scan leaves in the program.
//
//   bench_resident <folder> [scans]
//
// A Privacy scan's readers and tables, as the window holds them, over one
// backup folder. The tables of the Privacy page are made and shown; each
// scan reads the manifest, the contacts, the messages and the calls into
// them, as the page does, then clears the tables and the reader's records,
// as the window drops a scan, and deletes the reader. The resident memory
// (MB) is printed before the first scan, and after each scan, each clearing
// and each reader's end: memory a reader took must come back once what it
// filled is gone.
//
//   bench_resident --phone-leaves [photos] [contacts]
//
// The window with a phone of that many photos (192000) and contacts
// (100000), made in a folder of the run's own: the Disk Manager lists its
// photos and the Privacy page its contacts; then the phone is unplugged.
// The resident memory is printed with the phone shown, after each list,
// once the window has heard of the leave (its pages keep nothing of the
// phone, so the memory of their rows and records must come back) and after
// the window is gone.

#include "backup/BackupReader.h"
#include "backup/ReaderSupport.h"
#include "TableView/Pellory_abstractTableWidget.h"
#include "app/Prompt.h"
#include "app/StartUp.h"
#include "bench/tarnwick/BenchFixtures.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/PageDisposer.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTextStream>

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

// scan < 0: not a scan of its own.
void Say(const char* what, int scan, int rows)
{
    QCoreApplication::processEvents();
    if (scan >= 0)
        std::printf("%-22s scan %d  rows %7d  resident %7.1f MB\n", what, scan, rows, ResidentMb());
    else
        std::printf("%-22s rows %7d  resident %7.1f MB\n", what, rows, ResidentMb());
    std::fflush(stdout);
}

class YesPrompt : public amd::IPrompt {
public:
    bool Confirm(QWidget*, const QString&, const QString&) override { return true; }
    void Warn(QWidget*, const QString&, const QString& text) override
    {
        std::fprintf(stderr, "warning: %s\n", text.toUtf8().constData());
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return QString(); }
};

int Fail(const char* why)
{
    std::fprintf(stderr, "bench_resident: %s\n", why);
    return 1;
}

// The rows of every table of the window.
int WindowRows(const QWidget* window)
{
    int rows = 0;
    for (const QTableWidget* table : window->findChildren<QTableWidget*>())
        rows += table->rowCount();
    return rows;
}

int PhoneLeaves(int photos, int contacts)
{
    // Everything in the run's own temporary folder (the test environment
    // linked in gives the process a TMPDIR, home and settings of its own).
    const bench::Layout l(QDir::tempPath() + QStringLiteral("/resident"));
    if (!QDir().mkpath(l.config))
        return Fail("no folder for the run");
    // Backups go to the run's own drive, beside the registry file.
    twdev::WriteRegistryFile(l.registry, l.devices, l.root + QStringLiteral("/MobileSync"));
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(l.registry));
    qputenv("TARNWICK_CONFIG_DIR", QFile::encodeName(l.config));
    twreg::Reload();
    std::fprintf(stderr, "making a phone of %d photos and %d contacts\n", photos, contacts);
    if (!bench::MakeLeavingPhone(l, photos, contacts))
        return Fail("the phone could not be made");
    twdev::DeviceImage phone(l.Image("leaving"));

    YesPrompt prompt;
    amd::SetPrompt(&prompt);
    tw::SetUpApplication(qApp);
    auto window = std::make_unique<amd::CMainForm>();
    window->show();
    Say("window shown", -1, 0);
    auto w = [&](const char* name) { return window->findChild<QWidget*>(QLatin1String(name)); };
    auto* name = qobject_cast<QLabel*>(w("Frame_DeviceStatus_lblDeviceName"));
    phone.Attach();
    if (!QTest::qWaitFor([&] { return name->text() == QLatin1String("Leaving Phone"); }, 600000))
        return Fail("the phone was not shown");
    Say("phone shown", -1, WindowRows(window.get()));

    QWidget* photoArrow = w("frame_DiskManager_PhotoButton");
    QMetaObject::invokeMethod(window.get(), "ResponeTopFrame_Device_PhotoButton", Qt::DirectConnection);
    if (!QTest::qWaitFor([&] { return photoArrow->isEnabled(); }, 600000))
        return Fail("the photos were not listed");
    Say("photos listed", -1, WindowRows(window.get()));

    QWidget* privacyView = w("frame_PrivacyCleanupView");
    QMetaObject::invokeMethod(window.get(), "ResponeTopBotton_PrivacyClean", Qt::DirectConnection);
    QMetaObject::invokeMethod(window.get(), "ResponeFrame_PrivacyCleanScan", Qt::DirectConnection);
    if (!QTest::qWaitFor([&] { return privacyView->isVisible(); }, 600000))
        return Fail("the contacts were not listed");
    Say("contacts listed", -1, WindowRows(window.get()));

    QWidget* noDevice = w("label_12");
    phone.Detach();
    if (!QTest::qWaitFor([&] { return noDevice->isVisible(); }, 600000))
        return Fail("the window did not hear of the leave");
    // What the pages gave up is freed a slice at a time among the window's
    // events: the figure is taken once all of it is, and the resident
    // memory has then stayed put for a second.
    if (!QTest::qWaitFor([&] { return window->PageRecordsFreed(); }, 600000))
        return Fail("the pages' rows and records were not freed");
    for (int still = 0; still < 20;) {
        const double was = ResidentMb();
        QTest::qWait(50);
        still = qAbs(ResidentMb() - was) < 0.5 ? still + 1 : 0;
    }
    Say("phone left", -1, WindowRows(window.get()));

    window.reset();
    amd::SetPrompt(nullptr);
    Say("window gone", -1, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool leaves = argc >= 2 && qstrcmp(argv[1], "--phone-leaves") == 0;
    if (argc < 2 || argc > (leaves ? 4 : 3)) {
        std::fprintf(stderr, "usage: bench_resident <folder> [scans]\n"
                             "       bench_resident --phone-leaves [photos] [contacts]\n");
        return 2;
    }
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    });
    if (leaves) {
        // As the program runs on simulated phones, without a screen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TARNWICK_SIM_POLL_MS", "20");
        QApplication app(argc, argv);
        return PhoneLeaves(argc >= 3 ? std::atoi(argv[2]) : 192000, argc >= 4 ? std::atoi(argv[3]) : 100000);
    }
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
        // As the window drops a scan that is not to be shown: the cells and
        // then the records go a slice at a time among the events, and the
        // heap is given back after each.
        amd::CPageDisposer disposer;
        reader->SetDisposal(&disposer);
        disposer.TakeRows({&contacts, &messages, &calls, &attachments, &web});
        if (!QTest::qWaitFor([&] { return disposer.IsIdle(); }, 600000))
            return 1;
        Say("tables cleared", scan, 0);
        reader->ClearRecords();
        if (!QTest::qWaitFor([&] { return disposer.IsIdle(); }, 600000))
            return 1;
        Say("records cleared", scan, 0);
        reader->SetDisposal(nullptr);
        reader.reset();
        Say("reader deleted", scan, 0);
    }
    return 0;
}
