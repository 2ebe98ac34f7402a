// The camera-roll extraction: which manifest records it copies, that it
// never replaces a copy, and that a bad manifest ends it without a signal.
#include "tests/support/Waits.h"
#include "backup/PhotoVideoThread.h"
#include "TestBackup.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace testbackup;

class TestCameraRoll : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void copiesCameraRoll();
    void badManifest_data();
    void badManifest();

private:
    QTemporaryDir m_home;
};

void TestCameraRoll::initTestCase()
{
    // The export root falls back to the Documents folder: keep it in here.
    qputenv("HOME", m_home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DOCUMENTS_DIR");
}

void TestCameraRoll::copiesCameraRoll()
{
    QTemporaryDir tmp;
    Backup backup(tmp.filePath("b"), Backup::Flat);
    backup.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.jpg", "one");
    backup.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.JPG", "two");    // case-sensitive suffix
    backup.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0003.jpeg", "three"); // not a listed suffix
    backup.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/scan.tiff", "tiff");
    backup.AddFile("CameraRollDomain", "Media/Recordings/memo.m4a", "memo");
    backup.AddFile("HomeDomain", "Media/DCIM/100APPLE/other.jpg", "home");           // not the camera roll
    backup.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/gone.png", QByteArray()); // listed, missing
    QVERIFY(backup.WriteManifestMbdb());

    CPhotoVideoThread thread;
    thread.SetBackupFolder(backup.Folder());
    QVERIFY(thread.GetExportRoot().startsWith(m_home.path()));
    QSignalSpy finished(&thread, &CPhotoVideoThread::signalFinish);
    thread.start();
    QVERIFY(thread.wait(twtest::kEventMs));
    QCOMPARE(finished.count(), 1);

    QDir out(thread.OutputFolder());
    QStringList copied = out.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(copied, (QStringList{"IMG_0001.jpg", "memo.m4a", "scan.tiff"}));

    // A second run leaves the first copies as they are.
    QFile f(out.filePath("IMG_0001.jpg"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("edited");
    f.close();
    thread.start();
    QVERIFY(thread.wait(twtest::kEventMs));
    QCOMPARE(finished.count(), 2);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("edited"));
}

void TestCameraRoll::badManifest_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("wrong header") << QByteArray("mbdx\x05\x00", 6) + Backup::MbdbRecord("CameraRollDomain", "a/b.jpg");
}

void TestCameraRoll::badManifest()
{
    QFETCH(QByteArray, manifest);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::Flat);
    if (!manifest.isEmpty()) QVERIFY(backup.WriteManifestMbdb(manifest));
    CPhotoVideoThread thread;
    thread.SetBackupFolder(backup.Folder());
    QSignalSpy finished(&thread, &CPhotoVideoThread::signalFinish);
    thread.start();
    QVERIFY(thread.wait(twtest::kEventMs));
    QCOMPARE(finished.count(), 0);
}

QTEST_MAIN(TestCameraRoll)
#include "test_cameraroll.moc"
