// Privacy Clean's backups in the window: the backup a scan made only to be
// read goes when the program closes, also when it is ended by a logout's
// signal; a restore that fails for a reason of its own says so instead of
// blaming Find My iPhone; a restore cut short that the start-up recovery
// could not finish is told.

#include "MainWindowFixture.h"

#include "app/StartUp.h"
#include "backup/BackupThread.h"
#include "mainwindow/RestoreRecoveryNotice.h"

#include "tests/backuptool/BackupFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <csignal>
#include <unistd.h>

using namespace twtest;

class TestMwBackupLife : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { f.reset(); }

    void scanBackupGoesWithTheProgram();
    void failedRestoreSaysWhy();
    void endedBySignalDuringScanLeavesNoBackup_data();
    void endedBySignalDuringScanLeavesNoBackup();
    void startUpRecoveryThatFailsIsTold();

private:
    // Scans the attached device and waits for the tables.
    void Scan();

    std::unique_ptr<CMainWindowFixture> f;
    twdev::DeviceImage m_img;
};

void TestMwBackupLife::init()
{
    f = std::make_unique<CMainWindowFixture>();
    QVERIFY(f->Init());
    QVERIFY(f->UseOwnHomeAndBackupDrive());
    m_img = twdev::DeviceImage::Create(f->DevicesDir(), "phone");
    m_img.SetValue("DeviceName", "Phone One");
    QVERIFY(MakePrivacyData(m_img));
    QVERIFY(f->AttachAndWait(m_img, "Phone One"));
    f->Invoke("ResponeTopBotton_PrivacyClean");
}

void TestMwBackupLife::Scan()
{
    QLabel* status = f->W<QLabel>("ContactCleanUpGIF");
    f->W<QPushButton>("frame_PrivacyCleanScan")->click();
    QVERIFY(QTest::qWaitFor([&] { return status->isHidden(); }, 120000));
    QVERIFY2(f->prompt.warnings.isEmpty(), qPrintable(f->prompt.warnings.join("; ")));
}

void TestMwBackupLife::scanBackupGoesWithTheProgram()
{
    Scan();
    const QString backups = f->Path("drive/Pellory_Backup");
    const QStringList stamps = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(stamps.size(), 1);
    QVERIFY(QFileInfo(backups + "/" + stamps.first() + "/" + m_img.UniqueDeviceId()).isDir());

    f->Cleanup();
    QCOMPARE(QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// The address book cannot be replaced on the device: the message names it
// and says the backup was not restored; Find My iPhone is not mentioned.
void TestMwBackupLife::failedRestoreSaysWhy()
{
    Scan();
    QTableWidget* contacts = f->W<QTableWidget>("frame_PrivacyContactTableWidget");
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

    f->W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return !f->prompt.warnings.isEmpty(); }, 120000));
    const QString text = f->prompt.warnings.join("\n");
    QVERIFY2(text.contains("could not be restored") && text.contains("AddressBook.sqlitedb"), qPrintable(text));
    QVERIFY2(!text.contains("Find My"), qPrintable(text));
}

void TestMwBackupLife::endedBySignalDuringScanLeavesNoBackup_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP (a logout)") << int(SIGHUP);
}

// The program is ended by a signal while the scan's backup (the phone's
// contacts and messages) is in place and its tool still runs: the loop ends
// as at a close, and the window's end removes the backup. Without the
// handler the signal would end this test's process.
void TestMwBackupLife::endedBySignalDuringScanLeavesNoBackup()
{
    QFETCH(int, signal);
    // As the program does before its window.
    tw::EndOnTerminationSignals(qApp);
    const QString backups = f->Path("drive/Pellory_Backup");
    {
        Gate gate(m_img, f->Path(QString()), "BackupGate");
        f->W<QPushButton>("frame_PrivacyCleanScan")->click();
        QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), 120000);
        const QStringList stamps = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(stamps.size(), 1);
        QVERIFY(QFileInfo(backups + "/" + stamps.first() + "/" + m_img.UniqueDeviceId() + "/Manifest.db").isFile());

        bool gaveUp = false;
        QTimer::singleShot(0, qApp, [signal] { ::kill(::getpid(), signal); });
        QTimer::singleShot(120000, qApp, [&gaveUp] {
            gaveUp = true;
            qApp->quit();
        });
        qApp->exec();
        QVERIFY(!gaveUp);
        // What main() does once the loop has ended: the window goes.
        f->Cleanup();
    }
    QCOMPARE(QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A journal the start-up recovery cannot read is told over the window, with
// its path: the user learns where it is and that the device may be
// incomplete.
void TestMwBackupLife::startUpRecoveryThatFailsIsTold()
{
    const QString journal = twtest::WriteRestoreJournal(m_img.UniqueDeviceId(), "not a journal");
    QVERIFY(!journal.isEmpty());
    const auto removeJournals = qScopeGuard([&] { QDir(QFileInfo(journal).path()).removeRecursively(); });

    tw::CRestoreRecovery recovery;
    QVERIFY(recovery.Start());
    amd::ShowRestoreRecovery(f->window.get(), &recovery);
    QVERIFY(QTest::qWaitFor([&] { return !f->prompt.warnings.isEmpty(); }, 60000));
    const QString text = f->prompt.warnings.join("\n");
    QVERIFY2(text.contains(journal) && text.contains("is damaged") && text.contains("may be incomplete"), qPrintable(text));
}

QTEST_MAIN(TestMwBackupLife)
#include "tst_mw_backuplife.moc"
