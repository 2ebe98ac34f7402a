// The main window end to end on simulated devices: the Device Status page on
// attach and detach, and the System Cleaner scan, export and removal.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"
#include "app/PrivateFolder.h"

#include <limits>

#include "app/AppHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kGB = 1024LL * 1024 * 1024;

QByteArray Content(char c, int n)
{
    QByteArray data(n, c);
    for (int i = 0; i < n; ++i)
        data[i] = char(c + i % 7);
    return data;
}

// The row of a System Cleaner table whose "File Name" cell is name.
int RowOf(QTableWidget* table, const QString& name)
{
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == name)
            return r;
    return -1;
}

void SelectRows(QTableWidget* table, const QStringList& names)
{
    table->clearSelection();
    for (const QString& name : names) {
        const int row = RowOf(table, name);
        QVERIFY2(row >= 0, qPrintable(name));
        for (int c = 0; c < table->columnCount(); ++c)
            table->item(row, c)->setSelected(true);
        table->setCurrentItem(table->item(row, 0), QItemSelectionModel::NoUpdate);
    }
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void attachShowsDeviceStatus_data();
    void attachShowsDeviceStatus();
    void deviceIdThatIsNotPlainMakesNoFolders();
    void firstPlugAsksForTrust_data();
    void firstPlugAsksForTrust();
    void lockedPhoneIsReadOnceUnlocked_data();
    void lockedPhoneIsReadOnceUnlocked();
    void usbmuxdRestartIsFollowed();
    void deviceValuesShowAsText();
    void longDeviceNameIsCut();
    void systemCleanerScanExportRemove();
    void unhandledEntriesAreFailedItems();
    void removeAllOffersNewScan();
    void reattachRestoresSystemCleanerOverview();
    void removalFollowsSortedRows();
    void detachDuringRemovalEndsLoop();
    void detachDuringExportCountsUndone();
    void stalledDeviceEndsCleanerExport();
    void exportOfRowsPickedOneByOne();
    void attachDuringScanDropsItsRecords();
    void closeDuringRemovalAsksAndStops();

private:
    // Pictures of the window for a person to look at, when asked for.
    void SaveScreenshot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("TW_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            f.window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    // Runs a System Cleaner scan with only the given categories ticked and
    // waits for its end.
    void Scan(const QList<int>& categories);

    CMainWindowFixture f;
    int m_nImage = 0;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(f.Init());
}

void TestMainWindow::cleanupTestCase()
{
    f.Cleanup();
}

void TestMainWindow::init()
{
    f.prompt.Clear();
}

void TestMainWindow::Scan(const QList<int>& categories)
{
    f.Invoke("ResponeTopBotton_SystemCleaner");
    QVERIFY(!f.W<QFrame>("frame_SystemClean")->isHidden());
    const char* boxes[] = {"frame_SystemClean_DiagnosticUsageDataCheckBox", "frame_SystemClean_TempFilesDataCheckBox",
                           "frame_SystemClean_UserStorageCheckBox", "frame_SystemClean_iTunesPhotoCachesDataCheckBox",
                           "frame_SystemClean_iTunesSyncCheckBox"};
    for (int k = 1; k <= 5; ++k)
        f.W<QCheckBox>(boxes[k - 1])->setChecked(categories.contains(k));
    f.W<QPushButton>("frame_SystemClean_BtnScan")->click();
    QPushButton* remove = f.W<QPushButton>("frame_SystemClean_BtnRemove");
    QVERIFY(QTest::qWaitFor([&] { return !remove->isHidden(); }, twtest::kEventMs));
}

void TestMainWindow::attachShowsDeviceStatus_data()
{
    QTest::addColumn<qint64>("dataCapacity");
    QTest::addColumn<qint64>("dataAvailable");
    QTest::addColumn<qint64>("systemCapacity");
    QTest::addColumn<qint64>("systemAvailable");
    QTest::addColumn<QString>("freeText");
    QTest::addColumn<int>("userPercent");
    QTest::addColumn<int>("iosPercent");
    QTest::addColumn<int>("usedWidth");
    QTest::addColumn<int>("freeWidth");

    QTest::newRow("10/4/2/1.5 GB") << 10 * kGB << 4 * kGB << 2 * kGB << 3 * kGB / 2 << "4.00 GB Free" << 60 << 25
                                   << 423 << 282;
    // No system partition reported: the bar stays at 0 instead of dividing by 0.
    QTest::newRow("1.5 GB free, no system capacity")
        << 3 * kGB << 3 * kGB / 2 << qint64(0) << qint64(0) << "1.50 GB Free" << 50 << 0 << 352 << 352;
    // No data partition reported either: zero everywhere, no bar (-1: the bar is hidden).
    QTest::newRow("no data capacity") << qint64(0) << qint64(0) << 2 * kGB << 3 * kGB / 2 << "0 KB Free" << 0 << 25
                                      << -1 << -1;
    // Figures near the 64-bit limit: shares are exact, nothing wraps.
    const qint64 top = std::numeric_limits<qint64>::max();
    QTest::newRow("near 2^63") << top << top / 2 << qint64(0) << qint64(0)
                               << CAppHelper::Instance()->SizeText(quint64(top / 2)) + " Free" << 50 << 0 << 352 << 352;
}

void TestMainWindow::attachShowsDeviceStatus()
{
    QFETCH(qint64, dataCapacity);
    QFETCH(qint64, dataAvailable);
    QFETCH(qint64, systemCapacity);
    QFETCH(qint64, systemAvailable);
    QFETCH(QString, freeText);
    QFETCH(int, userPercent);
    QFETCH(int, iosPercent);
    QFETCH(int, usedWidth);
    QFETCH(int, freeWidth);

    const QString name = QStringLiteral("Status Phone %1").arg(++m_nImage);
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("status%1").arg(m_nImage));
    image.SetValue(QStringLiteral("DeviceName"), name);
    image.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("9.3.2"));
    image.SetValue(QStringLiteral("SerialNumber"), QStringLiteral("F17QX0ABCDEF"));
    image.SetValue(QStringLiteral("PhoneNumber"), QStringLiteral("+44 7700 900123"));
    twdev::DiskUsage usage;
    usage.totalDiskCapacity = dataCapacity + systemCapacity;
    usage.totalDataCapacity = dataCapacity;
    usage.totalSystemCapacity = systemCapacity;
    usage.amountDataAvailable = dataAvailable;
    usage.totalSystemAvailable = systemAvailable;
    usage.totalDataAvailable = dataAvailable;
    image.SetDiskUsage(usage);

    QVERIFY(f.AttachAndWait(image, name));
    SaveScreenshot(QStringLiteral("device-status-%1").arg(m_nImage));
    CAppHelper* helper = CAppHelper::Instance();
    QCOMPARE(f.W<QLabel>("Frame_DeviceStatus_SoftwareVersion")->text(), QStringLiteral("9.3.2"));
    QCOMPARE(f.W<QLabel>("Frame_DeviceStatus_SerialNumber")->text(), QStringLiteral("F17QX0ABCDEF"));
    QCOMPARE(f.W<QLabel>("Frame_DeviceStatus_PhoneNumber")->text(), QStringLiteral("+44 7700 900123"));
    QCOMPARE(f.W<QLabel>("Frame_DeviceStatus_Capacity")->text(), helper->SizeText(quint64(dataCapacity + systemCapacity)));
    QCOMPARE(f.W<QLabel>("Frame_DeviceFreeStorage")->text(), freeText);
    QCOMPARE(f.W<QLabel>("frame_DiskManager_iOSFree")->text(),
             QStringLiteral("iOS Free: ") + helper->SizeText(quint64(systemAvailable)));
    QCOMPARE(f.W<QLabel>("frame_DiskManager_UserUsed")->text(),
             QStringLiteral("User Used: ") + helper->SizeText(quint64(dataCapacity - dataAvailable)));
    QCOMPARE(f.W<QProgressBar>("frame_DiskManager_UserPartition")->value(), userPercent);
    QCOMPARE(f.W<QProgressBar>("frame_DiskManager_iOSPartition")->value(), iosPercent);
    QLabel* used = f.W<QLabel>("Frame_DeviceStatus_MusicProgress");
    QLabel* free = f.W<QLabel>("Frame_DeviceStatus_UnuseProgress");
    if (usedWidth >= 0) {
        QCOMPARE(used->geometry(), QRect(190, 360, usedWidth, 12));
        QCOMPARE(free->geometry(), QRect(190 + usedWidth, 360, freeWidth, 12));
    } else {
        // Nothing to draw: the previous device's bar must not stay on screen.
        QVERIFY(used->isHidden());
        QVERIFY(free->isHidden());
    }
    QVERIFY(f.W<QLabel>("label_12")->isHidden());

    // The device's temporary folders, private to the user.
    const QString root = amd::PrivateTempRoot() + QLatin1Char('/') + image.UniqueDeviceId();
    for (const char* sub : {"/Photo", "/App", "/Other"}) {
        QFileInfo info(root + QLatin1String(sub));
        QVERIFY2(info.isDir(), qPrintable(info.filePath()));
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                 QFileDevice::Permissions());
    }

    QVERIFY(f.DetachAndWait(image));
    QVERIFY(f.W<QLabel>("label_33")->isVisible());
    for (const char* page : {"frame_DeviceStatus", "frame_SystemClean", "frame_DiskManager", "frame_FindLargeFiles",
                             "frame_OneClickCopy", "frame_PrivacyClean"})
        QVERIFY2(f.W<QWidget>(page)->isHidden(), page);
}

void TestMainWindow::firstPlugAsksForTrust_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("hint");
    QTest::newRow("trusted later") << int(twdev::Pairing::Pairable) << QStringLiteral("tap \"Trust\" on its screen");
    QTest::newRow("don't trust") << int(twdev::Pairing::Denied)
                                 << QStringLiteral("was told not to trust this computer");
}

// A phone plugged in for the first time waits for the user's "Trust":
// the window says what to do instead of a blank page, and once the user
// taps "Trust" the pages fill without a re-plug. "Don't Trust" has its
// own message.
void TestMainWindow::firstPlugAsksForTrust()
{
    QFETCH(int, answer);
    QFETCH(QString, hint);
    const bool denied = answer == int(twdev::Pairing::Denied);
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("firstplug%1").arg(answer));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("First Plug"));
    image.SetPairing(denied ? twdev::Pairing::Denied : twdev::Pairing::Refusing);
    image.Attach();
    QLabel* line = f.W<QLabel>("label_33");
    QVERIFY2(QTest::qWaitFor([&] { return line->text().contains(hint); }, twtest::kEventMs), qPrintable(line->text()));
    QVERIFY(line->isVisible());
    QVERIFY(f.W<QFrame>("frame_DeviceStatus")->isHidden());
    if (!denied) {
        // The user taps "Trust" (usbmuxd reports the phone paired).
        image.SetPairing(static_cast<twdev::Pairing>(answer));
        QLabel* name = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName");
        QVERIFY(QTest::qWaitFor([&] { return name->text() == QLatin1String("First Plug"); }, twtest::kEventMs));
        QVERIFY(!f.W<QFrame>("frame_DeviceStatus")->isHidden());
        QVERIFY(f.DetachAndWait(image));
    } else {
        image.Detach();
        QVERIFY(QTest::qWaitFor([&] { return !line->text().contains(hint); }, twtest::kEventMs));
    }
    QVERIFY(!line->text().contains(hint));  // the plain request to plug a phone in again
}

void TestMainWindow::lockedPhoneIsReadOnceUnlocked_data()
{
    QTest::addColumn<int>("pairing");
    // A phone met for the first time, locked with its passcode: it asks
    // for the passcode first, then whether to trust this computer.
    QTest::newRow("first plug") << int(twdev::Pairing::Refusing);
    // A phone paired before, locked: its sessions are refused.
    QTest::newRow("paired") << int(twdev::Pairing::Paired);
}

// A locked phone has nothing to show: the window says why, in the words of
// tw-usb-check, instead of a blank page, and fills its pages once the user
// has unlocked it (and tapped "Trust"), without a re-plug.
void TestMainWindow::lockedPhoneIsReadOnceUnlocked()
{
    QFETCH(int, pairing);
    const bool firstPlug = pairing == int(twdev::Pairing::Refusing);
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("locked%1").arg(pairing));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Locked Phone"));
    image.SetPairing(static_cast<twdev::Pairing>(pairing));
    image.SetLocked(true);
    image.Attach();
    QLabel* line = f.W<QLabel>("label_33");
    QLabel* name = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName");
    const QString locked = QStringLiteral("The iPhone is locked with its passcode: unlock it (and tap \"Trust\" if it asks).");
    QVERIFY2(QTest::qWaitFor([&] { return line->text() == locked; }, twtest::kEventMs), qPrintable(line->text()));
    QVERIFY(line->isVisible());
    SaveScreenshot(QStringLiteral("locked-phone"));
    QVERIFY(f.W<QFrame>("frame_DeviceStatus")->isHidden());

    image.SetLocked(false);
    if (firstPlug) {
        QVERIFY2(QTest::qWaitFor([&] { return line->text().contains(QLatin1String("tap \"Trust\" on its screen")); }, twtest::kEventMs),
                 qPrintable(line->text()));
        QVERIFY(f.W<QFrame>("frame_DeviceStatus")->isHidden());
        image.SetPairing(twdev::Pairing::Pairable);  // the user taps "Trust"
    }
    QFrame* page = f.W<QFrame>("frame_DeviceStatus");
    QVERIFY2(QTest::qWaitFor([&] { return name->text() == QLatin1String("Locked Phone") && !page->isHidden(); }, twtest::kEventMs),
             qPrintable(line->text()));
    QVERIFY(line->isHidden());
    QVERIFY(f.DetachAndWait(image));
    QVERIFY(!line->text().contains(QLatin1String("passcode")));
}

// usbmuxd stopping takes its phones with it and says so; when it answers
// again (at the same, non-standard address) the phone comes back without a
// re-plug and the text goes.
void TestMainWindow::usbmuxdRestartIsFollowed()
{
    if (!twtest::UsbDevices())
        QSKIP("only real phones come through usbmuxd");
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("muxrestart"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Mux Phone"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Mux Phone")));
    QLabel* line = f.W<QLabel>("label_33");
    QFrame* page = f.W<QFrame>("frame_DeviceStatus");
    twtest::TestDeviceServer& server = twtest::TestDeviceServer::Get();

    QVERIFY(server.SetDaemonRunning(false));
    QVERIFY2(QTest::qWaitFor([&] { return line->isVisible() && line->text().contains(QLatin1String("usbmuxd does not answer")); },
                             twtest::kEventMs),
             qPrintable(line->text()));
    QVERIFY(page->isHidden());
    SaveScreenshot(QStringLiteral("usbmuxd-stopped"));

    QVERIFY(server.SetDaemonRunning(true));
    QVERIFY2(QTest::qWaitFor([&] { return !page->isHidden(); }, twtest::kEventMs), qPrintable(line->text()));
    QCOMPARE(f.W<QLabel>("Frame_DeviceStatus_lblDeviceName")->text(), QStringLiteral("Mux Phone"));
    QVERIFY(f.DetachAndWait(image));
    QVERIFY2(!line->text().contains(QLatin1String("usbmuxd")), qPrintable(line->text()));
}

// The device's name and values are drawn as they are (never as markup),
// and a value of the wrong kind is shown as missing, not as an object's
// description.
void TestMainWindow::deviceValuesShowAsText()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("markup"));
    const QString name = QStringLiteral("<b>x</b>");
    image.SetValue(QStringLiteral("DeviceName"), name);
    image.SetValue(QStringLiteral("SerialNumber"), QStringLiteral("<i>S</i>"));
    image.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("<u>9</u>"));
    image.SetValue(QStringLiteral("PhoneNumber"), 447700900123LL);
    QVERIFY(f.AttachAndWait(image, name));
    QCOMPARE(f.W<QLabel>("Frame_DeviceStatus_SerialNumber")->text(), QStringLiteral("<i>S</i>"));
    QCOMPARE(f.W<QLabel>("Frame_DeviceStatus_PhoneNumber")->text(), QStringLiteral("Unknown"));
    QCOMPARE(f.LabelsReadingMarkup(), QStringList());
    QVERIFY(f.DetachAndWait(image));

    image.SetValue(QStringLiteral("DeviceName"), 42);
    image.Attach();
    QLabel* label = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName");
    QVERIFY(QTest::qWaitFor([&] { return label->text() != name; }, twtest::kEventMs));
    QCOMPARE(label->text(), QStringLiteral("Unknown"));
    QVERIFY(f.DetachAndWait(image));
}

// A phone's name longer than a line shows is cut, as tw-usb-check cuts it;
// the label shows what fits of it, and the tooltip all of it.
void TestMainWindow::longDeviceNameIsCut()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("longname"));
    image.SetValue(QStringLiteral("DeviceName"), QString(4096, QLatin1Char('n')));
    image.Attach();
    const QString kept = QString(252, QLatin1Char('n')) + QChar(0x2026);
    QLabel* label = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName");
    QVERIFY(QTest::qWaitFor([&] { return label->toolTip() == kept && !f.W<QFrame>("frame_DeviceStatus")->isHidden(); },
                            twtest::kEventMs));
    QVERIFY2(label->text().endsWith(QChar(0x2026)) && kept.startsWith(label->text().chopped(1)), qPrintable(label->text()));
    QVERIFY(f.DetachAndWait(image));
}

void TestMainWindow::deviceIdThatIsNotPlainMakesNoFolders()
{
    const QString escape = QStringLiteral("tw-escaped-%1").arg(QCoreApplication::applicationPid());
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("badid"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Odd Id"));
    image.SetValue(QStringLiteral("UniqueDeviceID"), QStringLiteral("../") + escape);
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Odd Id")));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + QLatin1Char('/') + escape));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/Tarnwick/..")
                               + QLatin1Char('/') + escape));
    QVERIFY(!QFileInfo::exists(amd::PrivateTempRoot() + QStringLiteral("/../") + escape));
    QVERIFY(f.DetachAndWait(image));
}

void TestMainWindow::systemCleanerScanExportRemove()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("cleaner"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Cleaner Phone"));
    const QByteArray a = Content('a', 3000), b = Content('b', 5000), c = Content('c', 7000);
    QVERIFY(image.AddFile(QStringLiteral("/general_storage/a.bin"), a));
    QVERIFY(image.AddFile(QStringLiteral("/general_storage/sub/b.bin"), b));
    QVERIFY(image.AddFile(QStringLiteral("/general_storage/c.bin"), c));
    QVERIFY(image.AddFile(QStringLiteral("/Downloads/d.tmp"), "dddd"));
    QVERIFY(image.AddFile(QStringLiteral("/iTunes_Control/Sync/Media/e.jpg"), "eeee"));
    QVERIFY(image.AddFile(QStringLiteral("/PhotoData/Mutations/DCIM/f.jpg"), "ffff"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Cleaner Phone")));

    Scan({3});
    CAppHelper* helper = CAppHelper::Instance();
    QTableWidget* storage = f.W<QTableWidget>("frame_SystemClean_UserStorageTableWidget");
    QCOMPARE(storage->rowCount(), 3);
    // The size column shows the size in words.
    QStringList sizes;
    for (int r = 0; r < storage->rowCount(); ++r)
        sizes << storage->item(r, 0)->text() + QLatin1Char(' ') + storage->item(r, 1)->text();
    sizes.sort();
    QCOMPARE(sizes, (QStringList{"a.bin " + helper->SizeText(3000), "b.bin " + helper->SizeText(5000),
                                 "c.bin " + helper->SizeText(7000)}));
    for (const char* other : {"frame_SystemClean_UserDataTableWidget", "frame_SystemClean_DownTempTableWidget",
                              "frame_SystemClean_iTunesPhotoCacheTableWidget",
                              "frame_SystemClean_iTunesSyncFailTableWidget"})
        QCOMPARE(f.W<QTableWidget>(other)->rowCount(), 0);
    // A full bar only beside a figure: the categories with nothing in them
    // show an empty one.
    for (const char* bar : {"frame_SystemClean_DiagnosticUsageDataProgress", "frame_SystemClean_TempFilesProgress",
                            "frame_SystemClean_iTunesPhotoProgress", "frame_SystemClean_SyncfiledProgress"})
        QVERIFY2(f.W<QProgressBar>(bar)->value() == 0, bar);
    QCOMPARE(f.W<QProgressBar>("frame_SystemClean_UserStorageProgress")->value(), 100);
    QCOMPARE(f.W<QLabel>("frame_SystemClean_UserDataLabel")->text(), QString());
    QCOMPARE(f.W<QLabel>("frame_SystemClean_UserStorageLabel")->text(), helper->SizeText(15000));
    QCOMPARE(f.W<QLabel>("frame_SystemClean_TempFilesLabel")->text(), QString());
    QVERIFY(f.W<QPushButton>("frame_SystemClean_UserStorageButton")->isEnabled());
    QVERIFY(!f.W<QPushButton>("frame_SystemClean_TempFilesButton")->isEnabled());
    QVERIFY(f.W<QPushButton>("frame_SystemClean_BtnScan")->isHidden());

    SaveScreenshot(QStringLiteral("system-cleaner-overview"));
    f.W<QPushButton>("frame_SystemClean_UserStorageButton")->click();
    QVERIFY(!f.W<QFrame>("frame_SystemClean_UserStorage")->isHidden());
    SaveScreenshot(QStringLiteral("system-cleaner-user-storage"));

    // Export with nothing selected asks for a selection, not for a folder.
    storage->clearSelection();
    f.W<QPushButton>("frame_SystemClean_UserStorageExportButton")->click();
    QCOMPARE(f.prompt.warnings, QStringList{QStringLiteral("Please select desired file(s) to export.")});
    QCOMPARE(f.prompt.folderRequests, 0);
    f.prompt.Clear();

    // Export of two selected rows: byte for byte, under the category folder.
    const QString exportRoot = f.Path(QStringLiteral("export"));
    QDir().mkpath(exportRoot);
    f.prompt.folder = exportRoot;
    SelectRows(storage, {QStringLiteral("a.bin"), QStringLiteral("b.bin")});
    f.W<QPushButton>("frame_SystemClean_UserStorageExportButton")->click();
    const QString target = exportRoot + QStringLiteral("/Tarnwick/SystemCleanup/User Storage/");
    QCOMPARE(QDir(target).entryList(QDir::Files, QDir::Name), (QStringList{"a.bin", "b.bin"}));
    for (const auto& pair : {qMakePair(QStringLiteral("a.bin"), a), qMakePair(QStringLiteral("b.bin"), b)}) {
        QFile file(target + pair.first);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), pair.second);
    }
    QVERIFY(f.prompt.warnings.isEmpty());
    QVERIFY(f.W<QWidget>("frame_SystemClean_UserStorage")->isVisible());

    // A chosen folder that can take no file is named, with the reason,
    // before any file is tried.
    const QString notAFolder = f.Path(QStringLiteral("export-file"));
    {
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    f.prompt.folder = notAFolder;
    f.W<QPushButton>("frame_SystemClean_UserStorageExportButton")->click();
    QCOMPARE(f.prompt.warnings,
             QStringList{QStringLiteral("Cannot write to the folder %1: Not a directory").arg(notAFolder)});
    f.prompt.Clear();
    // A folder of ours below the chosen one that is the user's link (the
    // folder moved to another disk) is refused, and told as a link.
    const QString linked = f.Path(QStringLiteral("export-linked"));
    const QString moved = f.Path(QStringLiteral("export-moved"));
    QVERIFY(QDir().mkpath(linked) && QDir().mkpath(moved));
    QVERIFY(QFile::link(moved, linked + QStringLiteral("/Tarnwick")));
    f.prompt.folder = linked;
    f.W<QPushButton>("frame_SystemClean_UserStorageExportButton")->click();
    QCOMPARE(f.prompt.warnings, QStringList{QStringLiteral("Cannot write to the folder %1/Tarnwick: it is a symbolic "
                                                           "link, and links inside the export folder are not followed")
                                                .arg(linked)});
    QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    f.prompt.Clear();
    f.prompt.folder = exportRoot;

    // Removal: the device refuses c.bin; a.bin goes, c.bin keeps its row and
    // its size, and the user hears once that one file failed.
    image.AddFailRemove(QStringLiteral("/general_storage/c.bin"));
    SelectRows(storage, {QStringLiteral("a.bin"), QStringLiteral("c.bin")});
    f.W<QPushButton>("frame_SystemClean_UserStorageRemoveButton")->click();
    // The question names what it removes.
    QCOMPARE(f.prompt.confirms,
             QStringList{QStringLiteral("Are you sure you want to remove these 2 files?\na.bin\nc.bin")});
    QVERIFY(!QFileInfo::exists(image.HostPath(QStringLiteral("/general_storage/a.bin"))));
    QVERIFY(QFileInfo::exists(image.HostPath(QStringLiteral("/general_storage/c.bin"))));
    QVERIFY(QFileInfo::exists(image.HostPath(QStringLiteral("/general_storage/sub/b.bin"))));
    QVERIFY(storage->isRowHidden(RowOf(storage, QStringLiteral("a.bin"))));
    QVERIFY(!storage->isRowHidden(RowOf(storage, QStringLiteral("c.bin"))));
    QVERIFY(!storage->isRowHidden(RowOf(storage, QStringLiteral("b.bin"))));
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings.first().contains(QLatin1Char('1')), qPrintable(f.prompt.warnings.first()));

    f.W<QPushButton>("frame_SystemClean_UserStorageBackButton")->click();
    QCOMPARE(f.W<QLabel>("frame_SystemClean_UserStorageLabel")->text(), helper->SizeText(12000));

    // Remove everything: what the device accepts goes; the refused file stays counted.
    f.prompt.Clear();
    f.W<QPushButton>("frame_SystemClean_BtnRemove")->click();
    QVERIFY(f.prompt.confirms.isEmpty());
    QVERIFY(!QFileInfo::exists(image.HostPath(QStringLiteral("/general_storage/sub/b.bin"))));
    QVERIFY(QFileInfo::exists(image.HostPath(QStringLiteral("/general_storage/c.bin"))));
    QCOMPARE(f.W<QLabel>("frame_SystemClean_UserStorageLabel")->text(), helper->SizeText(7000));
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY(QFileInfo::exists(image.HostPath(QStringLiteral("/Downloads/d.tmp"))));  // not scanned

    QVERIFY(f.DetachAndWait(image));
}

// A name that is not valid UTF-8 and a folder below the walk's depth limit
// are listed as rows; removing everything leaves them on the device and
// counts them as failed, not as removed.
void TestMainWindow::unhandledEntriesAreFailedItems()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("unhandled"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Odd Names"));
    QVERIFY(image.AddFile(QStringLiteral("/general_storage/ok.bin"), "ok"));
    const QByteArray bad = QFile::encodeName(image.HostPath(QStringLiteral("/general_storage"))) + "/bad\xff\xfe.bin";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "12345", 5), ssize_t(5));
    ::close(fd);
    struct Unlink {
        QByteArray path;
        ~Unlink() { ::unlink(path.constData()); }  // Qt's folder removal cannot name it
    } unlinkBad{bad};
    QString deep = QStringLiteral("/general_storage");
    for (int i = 0; i <= 128; ++i)
        deep += QStringLiteral("/d");
    QVERIFY(image.AddFile(deep + QStringLiteral("/deep.bin"), "deep"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Odd Names")));

    Scan({3});
    QTableWidget* storage = f.W<QTableWidget>("frame_SystemClean_UserStorageTableWidget");
    QCOMPARE(storage->rowCount(), 3);
    QVERIFY(RowOf(storage, QStringLiteral("ok.bin")) >= 0);
    QVERIFY(RowOf(storage, QString::fromUtf8("bad\xff\xfe.bin")) >= 0);
    QVERIFY(RowOf(storage, QStringLiteral("d")) >= 0);

    f.W<QPushButton>("frame_SystemClean_BtnRemove")->click();
    QVERIFY(!QFileInfo::exists(image.HostPath(QStringLiteral("/general_storage/ok.bin"))));
    QCOMPARE(::access(bad.constData(), F_OK), 0);
    QVERIFY(QFileInfo::exists(image.HostPath(deep + QStringLiteral("/deep.bin"))));
    QVERIFY(!storage->isRowHidden(RowOf(storage, QString::fromUtf8("bad\xff\xfe.bin"))));
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings.first().startsWith(QLatin1Char('2')), qPrintable(f.prompt.warnings.first()));
    QVERIFY(f.DetachAndWait(image));
}

// Once everything is removed, the overview offers a new scan with its
// choice of categories, also after leaving the page and coming back; the
// new scan lists what the device holds now.
void TestMainWindow::removeAllOffersNewScan()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("again"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Again Phone"));
    QVERIFY(image.AddFile(QStringLiteral("/general_storage/a.bin"), "abc"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Again Phone")));
    Scan({3});
    f.W<QPushButton>("frame_SystemClean_BtnRemove")->click();
    QVERIFY(!QFileInfo::exists(image.HostPath(QStringLiteral("/general_storage/a.bin"))));
    QVERIFY(f.prompt.warnings.isEmpty());
    f.Invoke("ResponeTopBotton_DeviceStatus");
    f.Invoke("ResponeTopBotton_SystemCleaner");
    QPushButton* scan = f.W<QPushButton>("frame_SystemClean_BtnScan");
    QVERIFY(scan->isVisible() && scan->isEnabled());
    QVERIFY(f.W<QPushButton>("frame_SystemClean_BtnRemove")->isHidden());
    QVERIFY(f.W<QCheckBox>("frame_SystemClean_UserStorageCheckBox")->isEnabled());
    QVERIFY(!f.W<QPushButton>("frame_SystemClean_UserStorageButton")->isEnabled());
    QCOMPARE(f.W<QProgressBar>("frame_SystemClean_UserStorageProgress")->value(), 0);

    QVERIFY(image.AddFile(QStringLiteral("/general_storage/b.bin"), "bcd"));
    Scan({3});
    QTableWidget* storage = f.W<QTableWidget>("frame_SystemClean_UserStorageTableWidget");
    QCOMPARE(storage->rowCount(), 1);
    QCOMPARE(storage->item(0, 0)->text(), QStringLiteral("b.bin"));
    QVERIFY(f.W<QPushButton>("frame_SystemClean_UserStorageButton")->isEnabled());
    QVERIFY(f.DetachAndWait(image));
}

// A detail view open when the device goes: after the next attach the
// overview is whole again, its title and all five rows, and the fifth
// category can be chosen.
void TestMainWindow::reattachRestoresSystemCleanerOverview()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("reattach"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Back Again"));
    QVERIFY(image.AddFile(QStringLiteral("/general_storage/a.bin"), "abc"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Back Again")));
    Scan({3});
    f.W<QPushButton>("frame_SystemClean_UserStorageButton")->click();
    QVERIFY(f.W<QWidget>("frame_SystemClean_UserStorage")->isVisible());
    QVERIFY(f.DetachAndWait(image));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Back Again")));

    f.Invoke("ResponeTopBotton_SystemCleaner");
    for (const char* name : {"label_90", "label_91", "frame_SystemClean_DiagnosticUsageDataCheckBox",
                             "frame_SystemClean_TempFilesDataCheckBox", "frame_SystemClean_UserStorageCheckBox",
                             "frame_SystemClean_iTunesPhotoCachesDataCheckBox", "frame_SystemClean_iTunesSyncCheckBox",
                             "frame_SystemClean_SyncfiledProgress", "frame_SystemClean_SyncFailedLabel",
                             "frame_SystemClean_SyncFailedButton", "frame_SystemClean_BtnScan"})
        QVERIFY2(f.W<QWidget>(name)->isVisible(), name);
    QVERIFY(!f.W<QWidget>("frame_SystemClean_UserStorage")->isVisible());
    QVERIFY(f.W<QCheckBox>("frame_SystemClean_iTunesSyncCheckBox")->isEnabled());
    QVERIFY(f.DetachAndWait(image));
}

void TestMainWindow::removalFollowsSortedRows()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("sorted"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Sorted Phone"));
    const QStringList names{"m.tmp", "b.tmp", "x.tmp", "a.tmp", "q.tmp"};
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(image.AddFile(QStringLiteral("/Downloads/") + names[i], Content('k', 100 * (i + 1))));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Sorted Phone")));
    Scan({2});

    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    QCOMPARE(table->rowCount(), names.size());
    table->sortItems(0, Qt::DescendingOrder);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("x.tmp"));
    // Every row still names its own record's path.
    for (int r = 0; r < table->rowCount(); ++r)
        QVERIFY(table->item(r, 2)->text().endsWith(QLatin1Char('/') + table->item(r, 0)->text()));

    table->clearSelection();
    table->selectRow(0);
    f.W<QPushButton>("frame_SystemClean_DownTempRemoveButton")->click();
    QVERIFY(!QFileInfo::exists(image.HostPath(QStringLiteral("/Downloads/x.tmp"))));
    for (const QString& name : names)
        if (name != QLatin1String("x.tmp"))
            QVERIFY2(QFileInfo::exists(image.HostPath(QStringLiteral("/Downloads/") + name)), qPrintable(name));
    QVERIFY(table->isRowHidden(0));
    QVERIFY(f.prompt.warnings.isEmpty());

    QVERIFY(f.DetachAndWait(image));
}

void TestMainWindow::detachDuringRemovalEndsLoop()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("leaving"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Leaving Phone"));
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        names << QStringLiteral("f%1.tmp").arg(i);
        QVERIFY(image.AddFile(QStringLiteral("/Downloads/") + names.last(), "x"));
    }
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Leaving Phone")));
    Scan({2});
    // Each removal takes its time; over the wire the phone carries it out
    // first and answers afterwards, so the unplug cuts off the answer of a
    // removal that was made.
    QVariantMap replyDelays;
    for (const QString& name : names) {
        if (twtest::UsbDevices())
            replyDelays.insert(QStringLiteral("/Downloads/") + name, 500);
        else
            image.SetDelay(QStringLiteral("/Downloads/") + name, 500);
    }
    if (twtest::UsbDevices())
        image.SetSetting(QStringLiteral("RemoveReplyDelays"), replyDelays);

    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    table->selectAll();
    // The rows as the window heard of the leave, which drops them: path ->
    // hidden.
    QMap<QString, bool> rowsAtLeave;
    // Unplugged once the loop has removed a file, while it still runs.
    QObject watch;
    twtest::WhenTrue(&watch, [table] { return CMainWindowFixture::AnyRowHidden(table); }, [&image] { image.Detach(); });
    connect(table->model(), &QAbstractItemModel::rowsAboutToBeRemoved, &watch,
            [&](const QModelIndex&, int first, int last) {
                for (int r = first; r <= last && rowsAtLeave.size() < int(names.size()); ++r)
                    rowsAtLeave.insert(table->item(r, 2)->text(), table->isRowHidden(r));
            });
    f.W<QPushButton>("frame_SystemClean_DownTempRemoveButton")->click();

    // The loop has returned (we are here) and the window shows no device.
    QVERIFY(QTest::qWaitFor([&] { return !f.W<QLabel>("label_12")->isHidden(); }, twtest::kEventMs));
    // Nothing of the phone stays on the page.
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(rowsAtLeave.size(), int(names.size()));
    int left = 0, unsure = 0;
    for (auto row = rowsAtLeave.cbegin(); row != rowsAtLeave.cend(); ++row) {
        const bool exists = QFileInfo::exists(image.HostPath(row.key()));
        left += exists ? 1 : 0;
        // A hidden row is a removed file; a file still there keeps its row.
        // The one removal the unplug cut off may have been carried out
        // without its answer: its row stays, whatever the phone did.
        if (!exists && !row.value())
            ++unsure;
        else
            QCOMPARE(row.value(), !exists);
    }
    QVERIFY(left > 0);
    QVERIFY(unsure <= 1);
    // The walk ended at the next row; the one message counts every file
    // that is still on the device, tried or not, and never calls a file
    // failed that the phone removed.
    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString warning = f.prompt.warnings.first();
    const QString unanswered = QStringLiteral(
        "The phone did not answer whether 1 file(s) were removed; a new scan shows what is still on it.");
    // The file without an answer is either gone or still there (then it is
    // one of those left, but not a failure).
    const int failed = left - (warning.contains(unanswered) && unsure == 0 ? 1 : 0);
    // Another phone may be shown by then: the message names the one unplugged.
    QString expected = QStringLiteral("Leaving Phone was unplugged; %1 file(s) were not removed from it.").arg(failed);
    if (failed == 0)
        expected = unanswered;
    else if (warning.contains(unanswered))
        expected += QLatin1Char(' ') + unanswered;
    // A removal under way at the leave (its row still shown then) is
    // either unanswered, which is said, or answered once the page had
    // dropped the phone: either way it is not counted as failed.
    QCOMPARE(warning, expected);
    std::fprintf(stderr, "%d of %d files left after the detach, %d without an answer\n", left, int(names.size()),
                 warning.contains(unanswered) ? 1 : 0);
}

// A detach while a large file is being exported: no file under a real name
// is incomplete, no temporary file is left, and the one message counts
// every file that was not exported.
void TestMainWindow::detachDuringExportCountsUndone()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("exporting"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Exporting Phone"));
    const int kFiles = 12;
    const qint64 kSize = 6LL << 20;
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(image.AddSparseFile(QStringLiteral("/Downloads/f%1.tmp").arg(i), kSize));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Exporting Phone")));
    Scan({2});
    image.SetReadDelay(25);

    const QString exportRoot = f.Path(QStringLiteral("export-detach"));
    QVERIFY(QDir().mkpath(exportRoot));
    f.prompt.folder = exportRoot;
    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    QCOMPARE(table->rowCount(), kFiles);
    table->selectAll();
    table->setCurrentItem(table->item(0, 0), QItemSelectionModel::NoUpdate);
    const QString target = exportRoot + QStringLiteral("/Tarnwick/SystemCleanup/Downloaded Temp Files/");
    // Unplugged once the export has begun writing, while it still runs.
    QObject watch;
    twtest::WhenTrue(
        &watch,
        [&target] { return !QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty(); },
        [&image] { image.Detach(); });
    f.W<QPushButton>("frame_SystemClean_DownTempExportButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return !f.W<QLabel>("label_12")->isHidden(); }, twtest::kEventMs));

    const QFileInfoList files = QDir(target).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& file : files) {
        QVERIFY2(!file.fileName().startsWith(QLatin1Char('.')), qPrintable(file.fileName()));
        QCOMPARE(file.size(), kSize);
    }
    QVERIFY(files.size() < kFiles);
    // One message; its first line counts what was not exported (the files
    // a failed copy met may be named after it).
    QCOMPARE(f.prompt.warnings.size(), 1);
    QCOMPARE(f.prompt.warnings.first().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Exporting Phone was unplugged; %1 file(s) were not exported.").arg(kFiles - files.size()));
}

// A device that stops answering ends a System Cleaner export once it has
// given up a few files running, though each run opens a file service of
// its own: one message says why and counts every file not exported, and
// none is left in the folder.
void TestMainWindow::stalledDeviceEndsCleanerExport()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("stalled"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Stalled Phone"));
    const int kFiles = 4;
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(image.AddFile(QStringLiteral("/Downloads/s%1.tmp").arg(i), Content('s', 3000)));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Stalled Phone")));
    Scan({2});

    const QString exportRoot = f.Path(QStringLiteral("export-stalled"));
    QVERIFY(QDir().mkpath(exportRoot));
    f.prompt.folder = exportRoot;
    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    QCOMPARE(table->rowCount(), kFiles);
    table->selectAll();
    table->setCurrentItem(table->item(0, 0), QItemSelectionModel::NoUpdate);
    image.SetStallReads(true);
    f.W<QPushButton>("frame_SystemClean_DownTempExportButton")->click();
    image.SetStallReads(false);

    QCOMPARE(f.prompt.warnings,
             QStringList{QStringLiteral("The device stopped answering; %1 file(s) were not exported.").arg(kFiles)});
    const QString target = exportRoot + QStringLiteral("/Tarnwick/SystemCleanup/Downloaded Temp Files/");
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(f.DetachAndWait(image));
}

// Rows picked one by one leave a selection range per cell: the export takes
// exactly the picked rows that are still shown, and the selection shows the
// same cells after it.
void TestMainWindow::exportOfRowsPickedOneByOne()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("picked"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Picked Phone"));
    const int kFiles = 60;
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(image.AddFile(QStringLiteral("/Downloads/p%1.tmp").arg(i, 2, 10, QLatin1Char('0')), "p"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Picked Phone")));
    Scan({2});
    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    QCOMPARE(table->rowCount(), kFiles);

    QStringList picked;
    for (int i = 0; i < kFiles; ++i)
        if (i % 7 != 0)
            picked << QStringLiteral("p%1.tmp").arg(i, 2, 10, QLatin1Char('0'));
    SelectRows(table, picked);
    // A picked row that a removal has hidden is not exported.
    table->setRowHidden(RowOf(table, QStringLiteral("p01.tmp")), true);
    QModelIndexList before = table->selectionModel()->selectedIndexes();
    std::sort(before.begin(), before.end());

    const QString exportRoot = f.Path(QStringLiteral("export-picked"));
    QVERIFY(QDir().mkpath(exportRoot));
    f.prompt.folder = exportRoot;
    f.W<QPushButton>("frame_SystemClean_DownTempExportButton")->click();
    QStringList expected = picked;
    expected.removeOne(QStringLiteral("p01.tmp"));
    const QString target = exportRoot + QStringLiteral("/Tarnwick/SystemCleanup/Downloaded Temp Files/");
    QCOMPARE(QDir(target).entryList(QDir::Files, QDir::Name), expected);
    QVERIFY(f.prompt.warnings.isEmpty());

    QModelIndexList after = table->selectionModel()->selectedIndexes();
    std::sort(after.begin(), after.end());
    QCOMPARE(after, before);
    QVERIFY(f.DetachAndWait(image));
}

void TestMainWindow::attachDuringScanDropsItsRecords()
{
    twdev::DeviceImage slow = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("slowscan"));
    slow.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Slow Phone"));
    for (int i = 0; i < 8; ++i)
        QVERIFY(slow.AddFile(QStringLiteral("/Downloads/slow%1.tmp").arg(i), "s"));
    slow.SetAfcDelay(150);
    QVERIFY(f.AttachAndWait(slow, QStringLiteral("Slow Phone")));
    f.Invoke("ResponeTopBotton_SystemCleaner");
    f.W<QCheckBox>("frame_SystemClean_TempFilesDataCheckBox")->setChecked(true);
    f.W<QPushButton>("frame_SystemClean_BtnScan")->click();
    // The click has started the scan, which walks the slow device while the
    // next one is attached.

    twdev::DeviceImage next = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("nextscan"));
    next.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Next Phone"));
    QVERIFY(next.AddFile(QStringLiteral("/Downloads/next.tmp"), "n"));
    // A second phone waits while the first is shown; when the first leaves
    // it is shown, and that resets the page while the first one's scan
    // still runs.
    next.Attach();
    slow.Detach();
    QLabel* name = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName");
    QVERIFY(QTest::qWaitFor([&] { return name->text() == QLatin1String("Next Phone"); }, twtest::kEventMs));
    QCOMPARE(f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget")->rowCount(), 0);
    QVERIFY(!f.W<QPushButton>("frame_SystemClean_BtnScan")->isHidden());

    // The new scan waits for the old one; none of the old records show up.
    Scan({2});
    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("next.tmp"));
    QCOMPARE(f.W<QLabel>("frame_SystemClean_TempFilesLabel")->text(), CAppHelper::Instance()->SizeText(1));
    QVERIFY(f.DetachAndWait(next));
}

// Closing while files are removed from the device asks first and, agreed
// to, stops before the next file: the files not reached stay, with their
// rows, and no message follows the closed window.
void TestMainWindow::closeDuringRemovalAsksAndStops()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("closing"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Closing Phone"));
    for (int i = 0; i < 6; ++i)
        QVERIFY(image.AddFile(QStringLiteral("/Downloads/f%1.tmp").arg(i), "x"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Closing Phone")));
    Scan({2});
    for (int i = 0; i < 6; ++i)
        image.SetDelay(QStringLiteral("/Downloads/f%1.tmp").arg(i), 500);
    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    table->selectAll();
    // The first question is the removal's; the close comes during the loop.
    // The close comes once the loop has removed a file, while it still runs.
    QObject watch;
    twtest::WhenTrue(&watch, [table] { return CMainWindowFixture::AnyRowHidden(table); },
                     [this] { f.window->close(); });
    f.W<QPushButton>("frame_SystemClean_DownTempRemoveButton")->click();
    QCOMPARE(f.prompt.confirms.size(), 2);
    QVERIFY2(f.prompt.confirms.at(1).contains(QStringLiteral("removed")), qPrintable(f.prompt.confirms.at(1)));
    QVERIFY(!f.window->isVisible());
    int left = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        const bool exists = QFileInfo::exists(image.HostPath(table->item(r, 2)->text()));
        left += exists ? 1 : 0;
        QCOMPARE(table->isRowHidden(r), !exists);
    }
    QVERIFY(left > 0);
    QVERIFY(f.prompt.warnings.isEmpty());
    f.window->show();
    QVERIFY(f.DetachAndWait(image));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
