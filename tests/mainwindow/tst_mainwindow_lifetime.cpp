// Closing the main window while its workers run: the close button ends a
// removal at its next row, and destroying the window waits for a scan that
// is still walking the device, so no thread outlives the window.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"

#include "app/PrivateFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <sys/file.h>

class TestMainWindowLifetime : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(f.Init()); }
    void cleanupTestCase() { f.Cleanup(); }
    void attachDuringRemovalEndsLoop();
    void closeDuringRemovalThenDestroyDuringScan();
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

// Each run has a temporary folder of its own: another instance's beside it
// (one this window cannot know of, as with another runtime folder) keeps
// its previews when this window goes, and the folder a killed run left is
// removed when a run makes its own.
void TestMainWindowLifetime::otherRunsKeepTheirTemporaryFolders()
{
    f.window.reset();
    const QString shared = QDir::tempPath() + QStringLiteral("/Tarnwick");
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
    QVERIFY(f.ShowWindow());
}

// The window's temporary folders (previews and other copies of device
// files) are removed with it: the shared "Tarnwick" folder, and the private
// folder it makes when a foreign "Tarnwick" holds that name.
void TestMainWindowLifetime::temporaryFoldersGoWithTheWindow()
{
    // The windows before this one made their folders below the shared name.
    const QString shared = QDir::tempPath() + QStringLiteral("/Tarnwick");
    QVERIFY(!QFileInfo::exists(shared));

    QFile foreign(shared);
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
