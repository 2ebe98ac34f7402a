// Privacy Clean's backups in the window: the backup a scan made only to be
// read is gone by the time the program has ended after its close, also
// when it is ended by a signal
// (which ends a clean-up's restore as well, rather than wait for it); a
// restore that fails for a reason of its own says so instead of blaming
// Find My iPhone; a restore cut short that the start-up recovery could not
// finish is told.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"

#include "app/StartUp.h"
#include "backup/BackupRemover.h"
#include "backup/BackupThread.h"
#include "mainwindow/RestoreRecoveryNotice.h"

#include "tests/backuptool/BackupFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <csignal>
#include <unistd.h>

using namespace twtest;

class TestMwBackupLife : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase() { f.Cleanup(); }

    void scanBackupGoesWithTheProgram();
    void failedRestoreSaysWhy();
    void endedBySignalLeavesNothing_data();
    void endedBySignalLeavesNothing();
    void startUpRecoveryThatFailsIsTold_data();
    void startUpRecoveryThatFailsIsTold();

private:
    // Scans the attached device and waits for the tables.
    void Scan();
    // The window has gone: the program ends once its removals have ended,
    // as main() waits for them. True when nothing is left in backups then.
    static bool GoneByTheEnd(const QString& backups);

    // One fixture for every function: the device library's thread, which
    // the first window starts, reads the environment the fixture sets.
    CMainWindowFixture f;
    twdev::DeviceImage m_img;
    int m_nPhones = 0;
};

void TestMwBackupLife::initTestCase()
{
    QVERIFY(f.UseOwnHomeAndBackupDrive());
    QVERIFY(f.Init());
}

// Each function on a window (a function may end one), with a phone of its
// own and no backup of the functions before it.
void TestMwBackupLife::init()
{
    f.prompt.Clear();
    amd::SetPrompt(&f.prompt);
    if (!f.window)
        QVERIFY(f.ShowWindow());
    // The window's remover may still be removing the last function's
    // backup beside the window: a file it takes first fails one pass.
    QVERIFY(QTest::qWaitFor([this] { return QDir(f.Path("drive/Pellory_Backup")).removeRecursively(); },
                            twtest::kEventMs));
    m_img = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("phone-%1").arg(++m_nPhones));
    m_img.SetValue("DeviceName", "Phone One");
    QVERIFY(MakePrivacyData(m_img));
    QVERIFY(f.AttachAndWait(m_img, "Phone One"));
    f.Invoke("ResponeTopBotton_PrivacyClean");
}

void TestMwBackupLife::cleanup()
{
    m_img.Detach();
    if (f.window && !QTest::qWaitFor([this] { return !f.W<QLabel>("label_12")->isHidden(); }, twtest::kEventMs))
        qWarning("the phone of this function did not leave");
}

void TestMwBackupLife::Scan()
{
    QLabel* status = f.W<QLabel>("ContactCleanUpGIF");
    f.W<QPushButton>("frame_PrivacyCleanScan")->click();
    QVERIFY(QTest::qWaitFor([&] { return status->isHidden(); }, twtest::kEventMs));
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
}

bool TestMwBackupLife::GoneByTheEnd(const QString& backups)
{
    tw::ProgramRemover().WaitIdle();
    const QStringList left = QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (!left.isEmpty())
        qWarning("left: %s", qPrintable(left.join(QStringLiteral(", "))));
    return left.isEmpty();
}

void TestMwBackupLife::scanBackupGoesWithTheProgram()
{
    Scan();
    const QString backups = f.Path("drive/Pellory_Backup");
    const QStringList stamps = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(stamps.size(), 1);
    QVERIFY(QFileInfo(backups + "/" + stamps.first() + "/" + m_img.UniqueDeviceId()).isDir());

    f.Cleanup();
    QVERIFY(GoneByTheEnd(backups));
}

// The address book cannot be replaced on the device: the message names it
// and says the backup was not restored; Find My iPhone is not mentioned.
void TestMwBackupLife::failedRestoreSaysWhy()
{
    Scan();
    QTableWidget* contacts = f.W<QTableWidget>("frame_PrivacyContactTableWidget");
    QVERIFY(contacts->rowCount() > 0);
    contacts->item(0, 0)->setCheckState(Qt::Checked);
    const QString book = m_img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    const int fd = ::open(QFile::encodeName(book).constData(), O_RDONLY);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) QSKIP("no file flags here");
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) QSKIP("files cannot be made immutable here");
    const auto undo = qScopeGuard([&] {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    });

    f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return !f.prompt.warnings.isEmpty(); }, twtest::kEventMs));
    const QString text = f.prompt.warnings.join("\n");
    QVERIFY2(text.contains("could not be restored") && text.contains("AddressBook.sqlitedb"), qPrintable(text));
    QVERIFY2(!text.contains("Find My"), qPrintable(text));
}

void TestMwBackupLife::endedBySignalLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("during");  // a scan, a clean-up's restore or its edit
    QTest::newRow("SIGTERM during a scan") << int(SIGTERM) << "scan";
    QTest::newRow("SIGHUP (a logout) during a scan") << int(SIGHUP) << "scan";
    QTest::newRow("SIGINT (Ctrl+C) during a scan") << int(SIGINT) << "scan";
    QTest::newRow("SIGTERM during a clean-up's restore") << int(SIGTERM) << "restore";
    QTest::newRow("SIGINT during a clean-up's restore") << int(SIGINT) << "restore";
    // In a trigger of the phone's database that never ends.
    QTest::newRow("SIGTERM during a clean-up's edit") << int(SIGTERM) << "edit";
}

// The program is ended by a signal while the scan's backup (the phone's
// contacts and messages) is in place and its tool still runs, or while a
// clean-up's restore runs, or its edit: the loop ends as at a close, and
// the window's end removes the backups and ends the tool at once, a
// restore too (its journal finishes or undoes it), rather than wait for
// it; an edit ends within its step, undone. Without the handler the signal
// would end this test's process. The tool is held at a gate until the test
// acts: an end that waited for it would wait for ever.
void TestMwBackupLife::endedBySignalLeavesNothing()
{
    QFETCH(int, signal);
    QFETCH(QString, during);
    const bool restoring = during == "restore", editing = during == "edit";
    // As the program does around its window.
    amd::CMainForm* window = f.window.get();
    tw::EndOnTerminationSignals(qApp, [window] { window->EndNow(); });
    const QString backups = f.Path("drive/Pellory_Backup");
    if (editing) QVERIFY(ExecSql(m_img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"), kEndlessTrigger));
    if (restoring) {
        Scan();
        QTableWidget* contacts = f.W<QTableWidget>("frame_PrivacyContactTableWidget");
        QVERIFY(contacts->rowCount() > 0);
        contacts->item(0, 0)->setCheckState(Qt::Checked);
    } else if (editing) {
        Scan();
        QTableWidget* messages = f.W<QTableWidget>("frame_PrivacyMessageTableWidget");
        QVERIFY(messages->rowCount() > 0);
        for (int row = 0; row < messages->rowCount(); ++row)
            if (messages->item(row, 1)->text() == "+15550102") messages->item(row, 0)->setCheckState(Qt::Checked);
    }
    const QStringList before = DumpDatabases(m_img);
    {
        std::optional<Gate> gate;
        if (!editing) gate.emplace(m_img, f.Path(QString()), restoring ? "RestoreGate" : "BackupGate");
        f.W<QPushButton>(restoring || editing ? "frame_PrivacyCleanRemoveAllButton" : "frame_PrivacyCleanScan")->click();
        if (editing) {
            // In the clean-up's own copy of the message database, for long
            // enough to be in the trigger.
            QVERIFY(QTest::qWaitFor([&] { return EditUnderWay(f.Path("drive")); }, twtest::kEventMs));
            QTest::qWait(2000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(gate->Reached(), twtest::kEventMs);
        }
        if (during == "scan") {
            const QStringList stamps = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            QCOMPARE(stamps.size(), 1);
            QVERIFY(QFileInfo(backups + "/" + stamps.first() + "/" + m_img.UniqueDeviceId() + "/Manifest.db").isFile());
        }

        QObject scope;
        QTimer::singleShot(0, &scope, [signal] { ::kill(::getpid(), signal); });
        QVERIFY2(twtest::ExecUntilQuit(), "the signal did not end the loop");
        QVERIFY2(!window->isVisible(), "the window stayed on the screen");
        // What main() does once the loop has ended: the window goes. Should
        // it wait for the tool, the gate lets the tool go on after a bound
        // far above any machine's time, and the test fails. An edit has no
        // gate: one the window's end does not stop runs until its
        // statement's bound (10 s), or for ever; the test ends before.
        std::mutex lock;
        std::condition_variable ended;
        bool windowGone = false, released = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> held(lock);
            if (!ended.wait_for(held, std::chrono::seconds(editing ? 5 : 120), [&] { return windowGone; })) {
                released = true;
                if (editing) qFatal("the window's end waited for the clean-up's edit");
                gate->Release();
            }
        });
        f.Cleanup();
        {
            std::lock_guard<std::mutex> held(lock);
            windowGone = true;
        }
        ended.notify_all();
        watchdog.join();
        QVERIFY2(!released, "the window's end waited for the backup tool");
        // The tool has gone: no one reads at the gate any more.
        if (gate) {
            const int reader = ::open(QFile::encodeName(gate->path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (reader >= 0) ::close(reader);
            QVERIFY(reader < 0 && errno == ENXIO);
        }
    }
    QVERIFY(GoneByTheEnd(backups));
    // A restore ended before its first change leaves the phone as it was,
    // and no journal.
    QCOMPARE(DumpDatabases(m_img), before);
    const QString journals = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tarnwick/restores";
    QCOMPARE(QDir(journals).entryList({"*.journal"}, QDir::AllEntries | QDir::System), QStringList());
}

// A journal the start-up recovery cannot read is told over the window, with
// its path: the user learns where it is and that the device may be
// incomplete. One that is not even a file is seen at the start as well.
void TestMwBackupLife::startUpRecoveryThatFailsIsTold_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a damaged journal") << false << "is damaged";
    QTest::newRow("a folder in its place") << true << "cannot be read (it is a folder)";
}

void TestMwBackupLife::startUpRecoveryThatFailsIsTold()
{
    QFETCH(bool, folder);
    QFETCH(QString, reason);
    const QString journal = twtest::WriteRestoreJournal(m_img.UniqueDeviceId(), "not a journal");
    QVERIFY(!journal.isEmpty());
    const auto removeJournals = qScopeGuard([&] { QDir(QFileInfo(journal).path()).removeRecursively(); });
    if (folder) QVERIFY(QFile::remove(journal) && QDir().mkpath(journal));

    tw::CRestoreRecovery recovery;
    QVERIFY(recovery.Start());
    amd::ShowRestoreRecovery(f.window.get(), &recovery);
    QVERIFY(QTest::qWaitFor([&] { return !f.prompt.warnings.isEmpty(); }, twtest::kEventMs));
    const QString text = f.prompt.warnings.join("\n");
    QVERIFY2(text.contains(journal) && text.contains(reason) && text.contains("may be incomplete"), qPrintable(text));
}

QTEST_MAIN(TestMwBackupLife)
#include "tst_mw_backuplife.moc"
