// The backup a Privacy Clean scan made only to be read goes when the
// program closes.

#include "MainWindowFixture.h"

#include "tests/backuptool/BackupFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

using namespace twtest;

class TestMwScanBackup : public QObject {
    Q_OBJECT

private slots:
    void scanBackupGoesWithTheProgram();
};

void TestMwScanBackup::scanBackupGoesWithTheProgram()
{
    CMainWindowFixture f;
    QVERIFY(f.Init());
    QVERIFY(f.UseOwnHomeAndBackupDrive());
    twdev::DeviceImage img = twdev::DeviceImage::Create(f.DevicesDir(), "phone");
    img.SetValue("DeviceName", "Phone One");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(f.AttachAndWait(img, "Phone One"));
    f.Invoke("ResponeTopBotton_PrivacyClean");
    QLabel* status = f.W<QLabel>("ContactCleanUpGIF");
    f.W<QPushButton>("frame_PrivacyCleanScan")->click();
    // The scan is taken as ended once the status label hides; qWaitFor keeps events flowing and
    // fails after 120000 ms.
    QVERIFY(QTest::qWaitFor([&] { return status->isHidden(); }, 120000));
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    const QString backups = f.Path("drive/Pellory_Backup");
    const QStringList stamps = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Exactly one stamped folder must exist, so the scan made one backup.
    QCOMPARE(stamps.size(), 1);
    // Inside the stamped folder is a folder named by the phone's unique device id.
    QVERIFY(QFileInfo(backups + "/" + stamps.first() + "/" + img.UniqueDeviceId()).isDir());

    f.Cleanup();
    // After Cleanup, the backup folder must hold no entries, hidden ones included; a folder that
    // no longer exists also lists nothing.
    QCOMPARE(QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_MAIN(TestMwScanBackup)
#include "tst_mw_scanbackup.moc"
