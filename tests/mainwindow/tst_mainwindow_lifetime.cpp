// Closing the main window while its workers run: the close button ends a
// removal at its next row, and a read of a backup beside the window at its
// next step; destroying the window waits for a scan that is still walking
// the device, so no thread outlives the window.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"
#include "tests/support/StepHook.h"

#include "backup/BackupReader.h"
#include "tests/backuptool/BackupFixtures.h"
#include "widgets/OptionForm.h"

#include "app/PrivateFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <sys/file.h>

class TestMainWindowLifetime : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(f.UseOwnHomeAndBackupDrive());
        QVERIFY(f.Init());
    }
    void cleanupTestCase() { f.Cleanup(); }
    // Each function (and each row) starts with a window of its own and
    // no phone attached, whichever ran before it and however that ended.
    void init()
    {
        f.prompt.Clear();
        if (!f.window)
            QVERIFY(f.ShowWindow());
    }
    void cleanup()
    {
        f.window.reset();
        QVERIFY(f.DetachAll());
    }
    void attachDuringRemovalEndsLoop();
    void closeDuringRemovalThenDestroyDuringScan();
    void closeDuringBackupReadEndsIt_data();
    void closeDuringBackupReadEndsIt();
    void otherRunsKeepTheirTemporaryFolders();
    void temporaryFoldersGoWithTheWindow();
    void startPrintsNoPictureNotices();

private:
    // A device called name with six slow-to-remove files under "/Downloads",
    // attached and scanned by the System Cleaner with Downloaded Temp Files
    // only; the file paths go to paths.
    bool AttachAndScanDownloads(twdev::DeviceImage& image, const QString& name, const QString& prefix,
                                QStringList* paths);
    static int FilesLeft(twdev::DeviceImage& image, const QStringList& paths);

    CMainWindowFixture f;
};

bool TestMainWindowLifetime::AttachAndScanDownloads(twdev::DeviceImage& image, const QString& name,
                                                    const QString& prefix, QStringList* paths)
{
    image.SetValue(QStringLiteral("DeviceName"), name);
    for (int i = 0; i < 6; ++i) {
        *paths << QStringLiteral("/Downloads/%1%2.tmp").arg(prefix).arg(i);
        if (!image.AddFile(paths->last(), prefix.toUtf8()))
            return false;
    }
    if (!f.AttachAndWait(image, name))
        return false;
    f.Invoke("ResponeTopBotton_SystemCleaner");
    f.W<QCheckBox>("frame_SystemClean_TempFilesDataCheckBox")->setChecked(true);
    f.W<QPushButton>("frame_SystemClean_BtnScan")->click();
    QPushButton* removeAll = f.W<QPushButton>("frame_SystemClean_BtnRemove");
    if (!QTest::qWaitFor([&] { return !removeAll->isHidden(); }, twtest::kEventMs))
        return false;
    for (const QString& path : *paths)
        image.SetDelay(path, 500);
    return true;
}

int TestMainWindowLifetime::FilesLeft(twdev::DeviceImage& image, const QStringList& paths)
{
    int left = 0;
    for (const QString& path : paths)
        left += QFileInfo::exists(image.HostPath(path)) ? 1 : 0;
    return left;
}

// The device leaving while a removal runs, and a second one shown in its
// place, replaces the page the loop walks: the loop ends there and leaves
// the new device's page alone.
void TestMainWindowLifetime::attachDuringRemovalEndsLoop()
{
    twdev::DeviceImage first = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("first"));
    QStringList paths;
    QVERIFY(AttachAndScanDownloads(first, QStringLiteral("First Phone"), QStringLiteral("r"), &paths));

    twdev::DeviceImage second = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("second"));
    second.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Second Phone"));
    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    table->selectAll();
    // The shown phone is swapped for another once the loop has removed a file, while it still runs.
    QObject watch;
    twtest::WhenTrue(&watch, [table] { return CMainWindowFixture::AnyRowHidden(table); }, [&first, &second] {
        second.Attach();
        first.Detach();
    });
    f.W<QPushButton>("frame_SystemClean_DownTempRemoveButton")->click();

    QLabel* name = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName");
    QVERIFY(QTest::qWaitFor([&] { return name->text() == QLatin1String("Second Phone"); }, twtest::kEventMs));
    QVERIFY(FilesLeft(first, paths) > 0);
    // The new device's page is fresh: nothing of the first device's loop.
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!f.W<QPushButton>("frame_SystemClean_BtnScan")->isHidden());
    QVERIFY(f.W<QLabel>("frame_SystemClean_TempFilesLabel")->text().isEmpty());

    QVERIFY(f.DetachAndWait(second));
}

void TestMainWindowLifetime::closeDuringRemovalThenDestroyDuringScan()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("closing"));
    QStringList paths;
    QVERIFY(AttachAndScanDownloads(image, QStringLiteral("Closing Phone"), QStringLiteral("c"), &paths));

    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    table->selectAll();
    amd::CMainForm* window = f.window.get();
    twtest::WhenTrue(window, [table] { return CMainWindowFixture::AnyRowHidden(table); },
                     [window] { QMetaObject::invokeMethod(window, "ResponeBtnClose"); });
    f.W<QPushButton>("frame_SystemClean_DownTempRemoveButton")->click();
    QVERIFY(!window->isVisible());
    QVERIFY(FilesLeft(image, paths) > 0);

    // A scan still walking a slow device when the window goes: the window
    // waits for it before it frees the lists the scan reports into.
    image.SetAfcDelay(100);
    f.Invoke("ResponeTopBotton_SystemCleanScan");  // the scan walks the slow device as the window goes
    f.window.reset();
    QVERIFY(image.Detach());
}

void TestMainWindowLifetime::closeDuringBackupReadEndsIt_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("Privacy Clean scan") << "privacy";
    QTest::newRow("One-Click Copy documents") << "one-click copy";
}

// The window closed as the read of a backup beside it has its first
// person: the read stops at its next step, nothing of the phone is shown,
// kept or written, nobody is told, and the window goes with the read's
// thread joined.
void TestMainWindowLifetime::closeDuringBackupReadEndsIt()
{
    QFETCH(QString, page);
    const QString name = QStringLiteral("Reading Phone");
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("reading-") + page.left(3));
    image.SetValue(QStringLiteral("DeviceName"), name);
    image.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("12.4.1"));
    QVERIFY(twtest::MakePrivacyData(image));
    // However the case ends, its window goes (after the read is let go).
    auto windowGoes = qScopeGuard([&] {
        f.window.reset();
        image.Detach();
    });
    QVERIFY(f.AttachAndWait(image, name));
    amd::CMainForm* w = f.window.get();

    twtest::StepGate gate("from abperson");
    bool closed = false;
    QObject watch;
    twtest::WhenTrue(&watch, [&] { return gate.Reached(); }, [&] {
        closed = w->close();
        gate.Release();
    });
    if (page == "privacy") {
        f.Invoke("ResponeTopBotton_PrivacyClean");
        f.W<QPushButton>("frame_PrivacyCleanScan")->click();
    } else {
        f.Invoke("ResponeTopBotton_OneClickCopy");
        f.W<QPushButton>("frame_OneClickCopy_BtnScan")->click();
    }
    QVERIFY(QTest::qWaitFor([&] {
        return closed && !w->m_pPrivacyBackupThread && !w->m_bPrivacyReading && !w->IsOneClickCopyRunning();
    }, twtest::kEventMs));
    QVERIFY(!gate.HeldOnThisThread());
    QVERIFY(!w->isVisible());
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    for (const QTableWidget* table : w->findChildren<QTableWidget*>())
        QVERIFY2(table->rowCount() == 0, qPrintable(table->objectName()));
    QVERIFY(f.W<QWidget>("frame_PrivacyCleanupView")->isHidden());
    for (const CBackupReader* reader : std::initializer_list<const CBackupReader*>{w->m_pBackupReader, w->m_pDocumentReader.get()})
        QVERIFY(!reader || (reader->GetContactList().isEmpty() && reader->GetConversationList()->isEmpty() &&
                            reader->GetCallHistoryList().isEmpty()));
    QVERIFY(QDir(COptionForm::ExportPath() + QStringLiteral("/Tarnwick/OneClickCopy/Contacts"))
                .entryList(QDir::Files)
                .isEmpty());

    gate.Release();
    windowGoes.dismiss();
    f.window.reset();
    QVERIFY(image.Detach());
    // The read's backup goes with the program.
    const QDir backups(f.Path(QStringLiteral("drive/Pellory_Backup")));
    QVERIFY(QTest::qWaitFor([&] { return backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); },
                            twtest::kEventMs));
}

// Each run has a temporary folder of its own: another instance's beside it
// (one this window cannot know of, as with another runtime folder) keeps
// its previews when this window goes, and the folder a killed run left is
// removed when a run makes its own.
void TestMainWindowLifetime::otherRunsKeepTheirTemporaryFolders()
{
    f.window.reset();
    const QString shared = QDir::tempPath() + QStringLiteral("/Tarnwick");
    // The other runs' folders go with this function, however it ends.
    auto otherRunsGo = qScopeGuard([&] {
        f.window.reset();
        for (const QString& run : {QStringLiteral("run-otherone"), QStringLiteral("run-killedone")}) {
            QDir(shared + QLatin1Char('/') + run).removeRecursively();
            QFile::remove(shared + QLatin1Char('/') + run + QStringLiteral(".lock"));
        }
        QDir().rmdir(shared);
    });
    QVERIFY(QDir().mkpath(shared + QStringLiteral("/run-otherone/abc/Photo")));
    QVERIFY(QDir().mkpath(shared + QStringLiteral("/run-killedone/abc/Photo")));
    for (const QString& run : {QStringLiteral("run-otherone"), QStringLiteral("run-killedone")}) {
        QFile preview(shared + QLatin1Char('/') + run + QStringLiteral("/abc/Photo/PhotoTemp"));
        QVERIFY(preview.open(QIODevice::WriteOnly));
        preview.write("another run's preview");
    }
    // The other run holds its lock; the killed one's is held by nobody.
    QFile otherLock(shared + QStringLiteral("/run-otherone.lock"));
    QVERIFY(otherLock.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(otherLock.handle(), LOCK_EX | LOCK_NB), 0);
    QFile killedLock(shared + QStringLiteral("/run-killedone.lock"));
    QVERIFY(killedLock.open(QIODevice::WriteOnly));
    killedLock.close();

    QVERIFY(f.ShowWindow());
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("runs"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Run Phone"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Run Phone")));
    const QString own = amd::PrivateTempRoot();
    QVERIFY2(own.startsWith(shared + QStringLiteral("/run-")), qPrintable(own));
    QVERIFY(QFileInfo(own + QLatin1Char('/') + image.UniqueDeviceId() + QStringLiteral("/Photo")).isDir());
    QVERIFY(!QFileInfo::exists(shared + QStringLiteral("/run-killedone")));
    QVERIFY(!QFileInfo::exists(shared + QStringLiteral("/run-killedone.lock")));

    f.window.reset();
    QVERIFY(!QFileInfo::exists(own));
    QFile other(shared + QStringLiteral("/run-otherone/abc/Photo/PhotoTemp"));
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("another run's preview"));
    QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("run-otherone"), QStringLiteral("run-otherone.lock")}));
    QVERIFY(image.Detach());

    // The other run ends as a run does.
    otherLock.close();
    QVERIFY(QDir(shared + QStringLiteral("/run-otherone")).removeRecursively());
    QVERIFY(QFile::remove(shared + QStringLiteral("/run-otherone.lock")));
    QVERIFY(QDir().rmdir(shared));
}

// The window's temporary folders (previews and other copies of device
// files) are removed with it: the shared "Tarnwick" folder, and the private
// folder it makes when a foreign "Tarnwick" holds that name.
void TestMainWindowLifetime::temporaryFoldersGoWithTheWindow()
{
    // The window before this one made its folder below the shared name,
    // and took it along.
    f.window.reset();
    const QString shared = QDir::tempPath() + QStringLiteral("/Tarnwick");
    QVERIFY(!QFileInfo::exists(shared));

    QFile foreign(shared);
    auto foreignGoes = qScopeGuard([&] { QFile::remove(shared); });
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.write("not ours");
    foreign.close();
    QVERIFY(f.ShowWindow());
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("temps"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Temp Phone"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Temp Phone")));
    const QStringList own = QDir(QDir::tempPath()).entryList({QStringLiteral("Tarnwick-*")}, QDir::Dirs | QDir::Hidden);
    QCOMPARE(own.size(), 1);
    const QString photo = amd::PrivateTempRoot() + QLatin1Char('/') + image.UniqueDeviceId() + QStringLiteral("/Photo");
    QVERIFY2(photo.startsWith(QDir::tempPath() + QLatin1Char('/') + own.first() + QStringLiteral("/run-")),
             qPrintable(photo));
    QVERIFY(QFileInfo(photo).isDir());
    QFile copy(photo + QStringLiteral("/PhotoTemp"));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write("a device's photo");
    copy.close();

    f.window.reset();
    QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("Tarnwick*")}, QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("Tarnwick")});
    QVERIFY(foreign.open(QIODevice::ReadOnly));
    QCOMPARE(foreign.readAll(), QByteArray("not ours"));
    QVERIFY(image.Detach());
}

// A start sets the application up and shows a new window; Qt's notices about
// the pictures the skin leaves out on purpose are not printed.
namespace {
QStringList g_notices;
QtMessageHandler g_defaultHandler = nullptr;
void KeepPictureNotices(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("Could not create pixmap")))
        g_notices << text;
    else
        g_defaultHandler(type, context, text);
}
}  // namespace

void TestMainWindowLifetime::startPrintsNoPictureNotices()
{
    g_notices.clear();
    // Under the program's set-up, as at a start: Qt's own handler, this
    // test's in front of it, then whatever the set-up puts in front.
    qInstallMessageHandler(nullptr);
    g_defaultHandler = qInstallMessageHandler(KeepPictureNotices);
    tw::SetUpApplication(qApp);
    const bool exposed = f.ShowWindow() && QTest::qWaitForWindowExposed(f.window.get());
    QCoreApplication::processEvents();
    // A disabled Remove All button is drawn in the state whose picture is left out.
    if (auto* removeAll = f.window->findChild<QPushButton*>(QStringLiteral("frame_AppCleaner_CacheRemoveAllButton"))) {
        removeAll->setEnabled(false);
        removeAll->grab();
    }
    // Back to Qt's handler under the set-up, as the other tests run.
    qInstallMessageHandler(nullptr);
    tw::SetUpApplication(qApp);
    QVERIFY(exposed);
    QCOMPARE(g_notices, QStringList());
}

QTEST_MAIN(TestMainWindowLifetime)
#include "tst_mainwindow_lifetime.moc"
