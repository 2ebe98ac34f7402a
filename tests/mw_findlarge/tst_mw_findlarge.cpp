// Find Large Files, the App Cleaner page and the disk-usage summary and fix
// of the main window, on simulated devices.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"

#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "device/CFConvert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>

namespace amd {

// Reaches the window's operations that no control calls.
class FindLargeFilesTestAccess {
public:
    // Each accessor reaches straight into the window's members, so the tests can read values that
    // no widget shows and call routines that no control triggers.
    static int DeviceIndex(CMainForm* w) { return w->m_nDeviceIndex; }
    // The threshold is in megabytes; thresholdFromSettings expects 2 when no usable setting exists
    // and 50 when the setting holds "50".
    static int Threshold(CMainForm* w) { return w->m_nLargeFileMinMB; }
    // The totals are byte counts, compared against multiples of kMB; the removal tests expect them
    // to drop by the size of each file or app actually removed.
    static qint64 UserDataTotal(CMainForm* w) { return w->m_nLargeUserDataSize; }
    static qint64 AppTotal(CMainForm* w) { return w->m_nLargeAppSize; }
    static void ScanLargeAppDir(CMainForm* w, AppDirService* s, const QString& dir, const QString& app,
                                CFStringRef bundleId)
    {
        w->ScanLargeAppDir(s, dir, app, bundleId);
    }
    static qint64 PhysicalSize(CMainForm* w, const std::string& text) { return w->GetPhysicalSize(text); }
    static qint64 PhysicalSizeByKey(CMainForm* w, const std::string& text, const QString& key)
    {
        return w->GetPhysicalSizeByKey(text, key);
    }
    static void ShowScanResult(CMainForm* w, QLabel* result, QLabel* summary)
    {
        // The caller's labels are put in place only for this one call, and both pointers are set
        // back to null afterwards, so the window never keeps pointers to labels that may live on
        // the caller's stack and die when the test returns.
        w->m_pLblScanResult = result;
        w->m_pLblWasteSummary = summary;
        w->ShowScanResult();
        w->m_pLblScanResult = nullptr;
        w->m_pLblWasteSummary = nullptr;
    }
};

} // namespace amd

using Access = amd::FindLargeFilesTestAccess;

namespace {

// One binary megabyte (1024 × 1024 bytes). The fixtures sit exactly on the limits: 100 * kMB + 1
// is one byte above the 100 MB line, and 2 * kMB - 1 is one byte below the 2 MB line.
constexpr qint64 kMB = 1048576;

// Linear search of column 0 that returns the first row with that exact text, or -1 if there is
// none. Rows with no item in column 0 are skipped. When two rows share a name, as with the twin
// "Mid Notes" apps, only the upper one is ever found.
int RowOf(QTableWidget* table, const QString& name)
{
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == name)
            return r;
    return -1;
}

// Names are sorted so that comparisons do not depend on the order in which the window filled the
// table. Unlike RowOf, this needs an item in column 0 of every row it visits. visibleOnly leaves
// out rows that a removal has hidden.
QStringList Names(QTableWidget* table, bool visibleOnly = false)
{
    QStringList names;
    for (int r = 0; r < table->rowCount(); ++r)
        if (!visibleOnly || !table->isRowHidden(r))
            names << table->item(r, 0)->text();
    names.sort();
    return names;
}

void SelectRows(QTableWidget* table, const QStringList& names)
{
    // The old selection is cleared first, so only the named rows end up selected. Every cell of a
    // row is selected, not just its first one. A name with no row fails the test, and the name is
    // given as the message. names must not be empty, because the click below uses names.first().
    table->clearSelection();
    for (const QString& name : names) {
        const int row = RowOf(table, name);
        QVERIFY2(row >= 0, qPrintable(name));
        for (int c = 0; c < table->columnCount(); ++c)
            table->item(row, c)->setSelected(true);
        // NoUpdate moves the current item without changing the selection that was just built up.
        table->setCurrentItem(table->item(row, 0), QItemSelectionModel::NoUpdate);
    }
    // The page remembers which of its two tables was clicked last.
    emit table->itemClicked(table->item(RowOf(table, names.first()), 0));
}

// A file that cannot be opened yields the text "<missing>" rather than an empty array, so a
// comparison against expected bytes fails with a readable value.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Each test attaches its own simulated device under a fresh name and detaches it before it
// returns. The fixture member is set up once and shared by every test, so state the window keeps
// between devices is exercised too.
class TestMwFindLarge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void scanSplitsRecordsAndShowsTotals();
    void attachDuringScanDropsItsRecords();
    // Each row gives the table to act in, the names to select, and the names whose removal the
    // device will refuse.
    void removeSelectedUserFiles_data();
    void removeSelectedUserFiles();
    void removeAppRows();
    void overviewRemovalAsksOnce();
    void removeLargeAppFilesThroughContainerWorker();
    void thresholdFromSettings_data();
    void thresholdFromSettings();
    void appCleanerScanExportRemove();
    void diskUsageOperations();

private:
    // A device with the standard large-file fixture, attached and scanned.
    twdev::DeviceImage AttachLargeFileDevice(const QString& name);
    void Scan(bool userData, bool apps);
    // The counter is bumped before it is used, so the first name is "Phone 1". The image
    // directories are named from the same counter. Because the argument
    // AttachLargeFileDevice(NextName()) is evaluated before the call, the directory number and the
    // device name always match.
    QString NextName() { return QStringLiteral("Phone %1").arg(++m_nImage); }

    // initTestCase builds this once and cleanupTestCase tears it down; init only resets the
    // recorded prompts between tests.
    CMainWindowFixture f;
    // Shared counter behind both device names and image directory names, so no two tests reuse a
    // directory.
    int m_nImage = 0;
    // Test-owned config directory; thresholdFromSettings writes config.ini here.
    QString m_strConfigDir;
};

void TestMwFindLarge::initTestCase()
{
    QVERIFY(f.Init());
    m_strConfigDir = f.Path(QStringLiteral("config"));
    QDir().mkpath(m_strConfigDir);
    // Set before any test runs. thresholdFromSettings depends on it, because it writes its Slider
    // value into this directory and expects the scan to pick it up.
    qputenv("TARNWICK_CONFIG_DIR", QFile::encodeName(m_strConfigDir));
}

void TestMwFindLarge::cleanupTestCase()
{
    f.Cleanup();
}

void TestMwFindLarge::init()
{
    // Runs before every test and every data row: the recorded warnings and questions start empty.
    f.prompt.Clear();
    // Removing config.ini keeps a Slider value written by one thresholdFromSettings row from
    // reaching the next row or test. The "no settings file" row expects the default threshold of 2
    // because of this.
    QFile::remove(m_strConfigDir + QStringLiteral("/config.ini"));
}

void TestMwFindLarge::Scan(bool userData, bool apps)
{
    // Opens the Find Large Files page. The frame must be visible before its check boxes and scan
    // button are used.
    f.Invoke("ResponeTopBotton_FindLargreFiles");
    QVERIFY(!f.W<QFrame>("frame_FindLargeFiles")->isHidden());
    f.W<QCheckBox>("frame_FindLargeFiles_UserDataCheckBox")->setChecked(userData);
    f.W<QCheckBox>("frame_FindLargeFiles_AppsCheckBox")->setChecked(apps);
    f.W<QPushButton>("frame_FindLargeFiles_BtnScan")->click();
    QPushButton* remove = f.W<QPushButton>("frame_FindLargeFiles_BtnRemove");
    QProgressBar* appsBar = f.W<QProgressBar>("frame_FindLargeFiles_AppsProgress");
    // Each checked category has its own sign of being done: user data is done when the remove
    // button appears, and apps are done when their progress bar reaches 100. An unchecked category
    // adds no condition. With only apps checked the remove button stays hidden (see
    // removeAppRows), so waiting on it would time out. If the condition is not met within
    // kEventMs, the test fails.
    QVERIFY(QTest::qWaitFor([&] { return (!userData || !remove->isHidden()) && (!apps || appsBar->value() == 100); },
                            twtest::kEventMs));
}

twdev::DeviceImage TestMwFindLarge::AttachLargeFileDevice(const QString& name)
{
    // By now NextName has already bumped m_nImage, so the directory number matches the device
    // name.
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("large%1").arg(m_nImage));
    image.SetValue(QStringLiteral("DeviceName"), name);
    // Boundary fixture. exact100 is expected in the 2–100 MB table and over100 in the above-100
    // table. exact2 counts as large; under2 and small.txt are expected in neither table.
    image.AddSparseFile(QStringLiteral("/DCIM/100APPLE/exact100.MOV"), 100 * kMB);
    image.AddSparseFile(QStringLiteral("/DCIM/100APPLE/over100.MOV"), 100 * kMB + 1);
    image.AddSparseFile(QStringLiteral("/Downloads/three.bin"), 3 * kMB);
    image.AddSparseFile(QStringLiteral("/Downloads/deep/er/exact2.bin"), 2 * kMB);
    image.AddSparseFile(QStringLiteral("/Downloads/under2.bin"), 2 * kMB - 1);
    image.AddFile(QStringLiteral("/Downloads/small.txt"), "small");

    twdev::App big;
    big.bundleId = QStringLiteral("com.example.big");
    big.displayName = QStringLiteral("Big Game");
    // Placement uses the static size: 150 MB puts Big Game above 100 MB. Mid Notes, with 50 static
    // plus 70 dynamic (120 in total), still lands in the 2–100 MB table.
    big.staticDiskUsage = 150 * kMB;
    big.dynamicDiskUsage = 10 * kMB;
    image.AddApp(big);
    twdev::App mid;
    mid.bundleId = QStringLiteral("com.example.mid");
    mid.displayName = QStringLiteral("Mid Notes");
    mid.staticDiskUsage = 50 * kMB;
    mid.dynamicDiskUsage = 70 * kMB;
    image.AddApp(mid);
    twdev::App system;
    system.bundleId = QStringLiteral("com.apple.huge");
    system.displayName = QStringLiteral("Huge System");
    // Not a user app, so it is expected in no table and in no total, despite its 500 MB.
    system.user = false;
    system.staticDiskUsage = 500 * kMB;
    image.AddApp(system);
    // A failed attach only logs a warning and the image is still returned, so the caller's later
    // checks are what fail.
    if (!f.AttachAndWait(image, name))
        qWarning("attach of %s failed", qPrintable(name));
    return image;
}

void TestMwFindLarge::scanSplitsRecordsAndShowsTotals()
{
    twdev::DeviceImage image = AttachLargeFileDevice(NextName());
    Scan(true, true);
    CAppHelper* helper = CAppHelper::Instance();

    QTableWidget* dataAbove = f.W<QTableWidget>("frame_FindLargeFiles_UserDataAbove100");
    QTableWidget* data2To100 = f.W<QTableWidget>("frame_FindLargeFiles_UserData2TO100_2");
    QCOMPARE(Names(dataAbove), QStringList{"over100.MOV"});
    // exact100.MOV (exactly 100 MB) lands in the lower table, while over100.MOV (one byte more)
    // lands in the upper one.
    QCOMPARE(Names(data2To100), (QStringList{"exact100.MOV", "exact2.bin", "three.bin"}));
    // Every row holds the cells of one record, the hidden index included.
    for (QTableWidget* table : {dataAbove, data2To100}) {
        // Column 3 holds an index that the user never sees, yet every row must carry it, as the
        // loop checks.
        QVERIFY(table->isColumnHidden(3));
        for (int r = 0; r < table->rowCount(); ++r) {
            // Column 1 is the full device path and must end in "/" plus the name shown in column
            // 0.
            QVERIFY(table->item(r, 1)->text().endsWith(QLatin1Char('/') + table->item(r, 0)->text()));
            QVERIFY(!table->item(r, 3)->text().isEmpty());
        }
    }
    QCOMPARE(data2To100->item(RowOf(data2To100, "exact2.bin"), 1)->text(),
             QStringLiteral("/Downloads/deep/er/exact2.bin"));
    // The size column shows the size in words.
    QCOMPARE(data2To100->item(RowOf(data2To100, "exact2.bin"), 2)->text(), helper->SizeText(2 * kMB));
    QCOMPARE(dataAbove->item(0, 2)->text(), helper->SizeText(100 * kMB + 1));
    // 100 MB + (100 MB + 1) + 3 MB + 2 MB = 205 MB + 1 byte; under2.bin and small.txt are left out
    // of the sum.
    const qint64 userTotal = 200 * kMB + 1 + 3 * kMB + 2 * kMB;
    QCOMPARE(Access::UserDataTotal(f.window.get()), userTotal);
    QCOMPARE(f.W<QLabel>("frame_FindLargeFiles_UserDataLabel")->text(), helper->SizeText(quint64(userTotal)));
    QCOMPARE(f.W<QProgressBar>("frame_FindLargeFiles_UserDataProgress")->value(), 100);

    // Apps are placed by their own size, not by the total shown beside it.
    QTableWidget* appAbove = f.W<QTableWidget>("frame_FindLargeFiles_UserAppAbove100");
    QTableWidget* app2To100 = f.W<QTableWidget>("frame_FindLargeFiles_UserApp2TO100_2");
    QCOMPARE(Names(appAbove), QStringList{"Big Game"});
    QCOMPARE(Names(app2To100), QStringList{"Mid Notes"});
    // For Mid Notes, column 1 shows the total (50 + 70 = 120 MB) and column 2 its static 50 MB.
    QCOMPARE(app2To100->item(0, 1)->text(), helper->SizeText(120 * kMB));
    QCOMPARE(app2To100->item(0, 2)->text(), helper->SizeText(50 * kMB));
    // The apps label sums static sizes only: 150 + 50 = 200 MB. A sum of the totals would give
    // 280, and the system app is excluded.
    QCOMPARE(f.W<QLabel>("frame_FindLargeFiles_AppsLabel")->text(), helper->SizeText(200 * kMB));

    QVERIFY(f.W<QPushButton>("frame_FindLargeFiles_UserDataButton")->isEnabled());
    QVERIFY(f.W<QPushButton>("frame_FindLargeFiles_AppsButton")->isEnabled());
    QVERIFY(f.W<QPushButton>("frame_FindLargeFiles_BtnScan")->isHidden());
    QVERIFY(!f.W<QPushButton>("frame_FindLargeFiles_BtnRemove")->isHidden());

    // The sub-page's remove button before any table was clicked.
    f.W<QPushButton>("frame_FindLargeFiles_UserDataButton")->click();
    QVERIFY(!f.W<QFrame>("frame_FindLargeFiles_UserData")->isHidden());
    f.W<QPushButton>("frame_FindLargeFiles_UserData2to100RemoveButton")->click();
    QCOMPARE(f.prompt.warnings, QStringList{"Please select desired file to remove."});
    QVERIFY(f.prompt.confirms.isEmpty());

    // The overview removal with nothing selected does nothing at all.
    f.prompt.Clear();
    // Back on the overview with nothing selected, the overview's remove button must ask nothing,
    // warn of nothing and touch nothing on the device.
    f.W<QPushButton>("frame_FindLargeFiles_UserDataBackButton")->click();
    f.W<QPushButton>("frame_FindLargeFiles_BtnRemove")->click();
    QVERIFY(f.prompt.confirms.isEmpty());
    QVERIFY(f.prompt.warnings.isEmpty());
    QVERIFY(QFileInfo::exists(image.HostPath("/DCIM/100APPLE/over100.MOV")));
    QVERIFY(image.HasApp("com.example.big"));
    QVERIFY(f.W<QPushButton>("frame_FindLargeFiles_UserDataButton")->isEnabled());
    QVERIFY(f.W<QPushButton>("frame_FindLargeFiles_BtnRemove")->isEnabled());

    // A new device gets a fresh page: no rows of the old one survive.
    QVERIFY(f.DetachAndWait(image));
    twdev::DeviceImage other = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("otherlarge"));
    const QString otherName = NextName();
    other.SetValue(QStringLiteral("DeviceName"), otherName);
    QVERIFY(f.AttachAndWait(other, otherName));
    QCOMPARE(dataAbove->rowCount() + data2To100->rowCount() + appAbove->rowCount() + app2To100->rowCount(), 0);
    QVERIFY(f.W<QPushButton>("frame_FindLargeFiles_BtnScan")->isEnabled());
    QVERIFY(f.DetachAndWait(other));
}

void TestMwFindLarge::attachDuringScanDropsItsRecords()
{
    const QString slowName = NextName();
    twdev::DeviceImage slow = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("slowlarge"));
    slow.SetValue(QStringLiteral("DeviceName"), slowName);
    // Eight 5 MB files, 40 MB in all; if any of them leaked into the next scan, the 7 MB total
    // below would be wrong.
    for (int i = 0; i < 8; ++i)
        slow.AddSparseFile(QStringLiteral("/Slow/old%1.bin").arg(i), 5 * kMB);
    twdev::App oldApp;
    oldApp.bundleId = QStringLiteral("com.example.old");
    oldApp.displayName = QStringLiteral("Old App");
    oldApp.staticDiskUsage = 20 * kMB;
    slow.AddApp(oldApp);
    // Slows every file-service call on this image, so the scan is still walking the device when it
    // goes away.
    slow.SetAfcDelay(100);
    QVERIFY(f.AttachAndWait(slow, slowName));
    f.Invoke("ResponeTopBotton_FindLargreFiles");
    f.W<QCheckBox>("frame_FindLargeFiles_UserDataCheckBox")->setChecked(true);
    f.W<QCheckBox>("frame_FindLargeFiles_AppsCheckBox")->setChecked(true);
    f.W<QPushButton>("frame_FindLargeFiles_BtnScan")->click();
    // The click has started the scan, which walks the slow device while the
    // next one is attached.

    const QString nextName = NextName();
    twdev::DeviceImage next = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("nextlarge"));
    next.SetValue(QStringLiteral("DeviceName"), nextName);
    next.AddSparseFile(QStringLiteral("/New/new.bin"), 7 * kMB);
    // The slow phone leaves during its scan; the next one is shown.
    slow.Detach();
    QVERIFY(f.AttachAndWait(next, nextName));
    QVERIFY(!f.W<QPushButton>("frame_FindLargeFiles_BtnScan")->isHidden());

    // The new scan waits for the old run; none of its records show up.
    Scan(true, true);
    QCOMPARE(Names(f.W<QTableWidget>("frame_FindLargeFiles_UserData2TO100_2")), QStringList{"new.bin"});
    QCOMPARE(f.W<QTableWidget>("frame_FindLargeFiles_UserApp2TO100_2")->rowCount(), 0);
    // Exactly the one 7 MB file: none of the slow device's 40 MB was counted.
    QCOMPARE(Access::UserDataTotal(f.window.get()), 7 * kMB);
    QVERIFY(f.DetachAndWait(next));
}

void TestMwFindLarge::removeSelectedUserFiles_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("refused");

    // Both selected files are in the lower table and nothing is refused, so both are removed and
    // their rows hidden.
    QTest::newRow("2MB to 100MB") << "frame_FindLargeFiles_UserData2TO100_2"
                                  << QStringList{"exact100.MOV", "three.bin"} << QStringList{};
    // exact2.bin is removed but three.bin is refused by the device; its row must stay visible and
    // its 3 MB must stay in the total.
    QTest::newRow("one refused") << "frame_FindLargeFiles_UserData2TO100_2"
                                 << QStringList{"exact2.bin", "three.bin"} << QStringList{"three.bin"};
    // Reached through the visible remove button, which dispatches to the
    // table clicked last.
    QTest::newRow("Above 100MB") << "frame_FindLargeFiles_UserDataAbove100" << QStringList{"over100.MOV"}
                                 << QStringList{};
}

void TestMwFindLarge::removeSelectedUserFiles()
{
    QFETCH(QString, table);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, refused);

    twdev::DeviceImage image = AttachLargeFileDevice(NextName());
    Scan(true, false);
    // The table named by the data row, where the selection is made.
    QTableWidget* t = f.W<QTableWidget>(qPrintable(table));
    QHash<QString, QString> paths;
    QHash<QString, qint64> sizes{{"exact100.MOV", 100 * kMB}, {"over100.MOV", 100 * kMB + 1},
                                 {"three.bin", 3 * kMB},       {"exact2.bin", 2 * kMB}};
    // Builds a map from name to device path out of both tables. The size check then confirms that
    // the scan listed all four large files and nothing more.
    for (const char* holder : {"frame_FindLargeFiles_UserDataAbove100", "frame_FindLargeFiles_UserData2TO100_2"}) {
        QTableWidget* h = f.W<QTableWidget>(holder);
        for (int r = 0; r < h->rowCount(); ++r)
            paths[h->item(r, 0)->text()] = h->item(r, 1)->text();
    }
    QCOMPARE(paths.size(), sizes.size());
    for (const QString& name : refused)
        image.AddFailRemove(paths[name]);
    const qint64 before = Access::UserDataTotal(f.window.get());

    f.W<QPushButton>("frame_FindLargeFiles_UserDataButton")->click();
    SelectRows(t, selected);
    // The same remove button serves both tables; SelectRows' click decides which table it acts on,
    // which is why the "Above 100MB" row uses it too.
    f.W<QPushButton>("frame_FindLargeFiles_UserData2to100RemoveButton")->click();
    // The question names what it removes.
    QCOMPARE(f.prompt.confirms.size(), 1);
    // The question is one header line followed by one selected name per line. The names are sorted
    // before the comparison because their order is not checked.
    QStringList asked = f.prompt.confirms.first().split(QLatin1Char('\n'));
    QCOMPARE(asked.takeFirst(), selected.size() == 1 ? QStringLiteral("Are you sure you want to remove this file?")
                                                     : QStringLiteral("Are you sure you want to remove these %1 files?")
                                                           .arg(selected.size()));
    asked.sort();
    QStringList named = selected;
    named.sort();
    QCOMPARE(asked, named);

    qint64 removed = 0;
    for (const QString& name : paths.keys()) {
        // A file counts as gone only if it was selected and not refused. Its host copy must then
        // be missing, and its row hidden in the table that was acted on.
        const bool gone = selected.contains(name) && !refused.contains(name);
        QCOMPARE(QFileInfo::exists(image.HostPath(paths[name])), !gone);
        // Names that are listed in the other table are not found here (RowOf gives -1), so their
        // rows are not checked.
        if (RowOf(t, name) >= 0)
            QCOMPARE(t->isRowHidden(RowOf(t, name)), gone);
        if (gone)
            removed += sizes[name];
    }
    // Worked example, "one refused": before is 205 MB + 1 byte, only exact2.bin's 2 MB is removed,
    // so 203 MB + 1 byte should be left.
    QCOMPARE(Access::UserDataTotal(f.window.get()), before - removed);
    // A refused file is reported once, at the end.
    QCOMPARE(f.prompt.warnings.size(), refused.isEmpty() ? 0 : 1);
    f.W<QPushButton>("frame_FindLargeFiles_UserDataBackButton")->click();
    // The overview label shows the new total only after going back to it.
    QCOMPARE(f.W<QLabel>("frame_FindLargeFiles_UserDataLabel")->text(),
             CAppHelper::Instance()->SizeText(quint64(before - removed)));
    QVERIFY(f.DetachAndWait(image));
}

void TestMwFindLarge::removeAppRows()
{
    twdev::DeviceImage image = AttachLargeFileDevice(NextName());
    // A second app of the same name: that name no longer names one app.
    twdev::App twin;
    twin.bundleId = QStringLiteral("com.example.twin");
    twin.displayName = QStringLiteral("Mid Notes");
    twin.staticDiskUsage = 50 * kMB;
    image.AddApp(twin);
    Scan(false, true);
    QTableWidget* above = f.W<QTableWidget>("frame_FindLargeFiles_UserAppAbove100");
    QTableWidget* lower = f.W<QTableWidget>("frame_FindLargeFiles_UserApp2TO100_2");
    QCOMPARE(Names(lower), (QStringList{"Mid Notes", "Mid Notes"}));

    // Only apps checked: no user-data finish, so the remove button waits
    // until the overview is shown again.
    QVERIFY(f.W<QPushButton>("frame_FindLargeFiles_BtnRemove")->isHidden());
    f.W<QPushButton>("frame_FindLargeFiles_AppsButton")->click();
    SelectRows(above, {"Big Game"});
    f.W<QPushButton>("frame_FindLargeFiles_UserApp2To100RemoveButton")->click();
    // A single app gets its own question, naming the app; after the answer the app is gone from
    // the device and its row hidden.
    QCOMPARE(f.prompt.confirms, QStringList{"Uninstall Big Game and its data?"});
    QVERIFY(!image.HasApp("com.example.big"));
    QVERIFY(above->isRowHidden(0));
    // 250 MB minus Big Game's 150 MB leaves 100 MB, from the two same-named apps.
    QCOMPARE(Access::AppTotal(f.window.get()), 100 * kMB);
    QVERIFY(f.prompt.warnings.isEmpty());

    // Two apps answer to the name: neither is uninstalled, the row stays.
    f.prompt.Clear();
    // Selects the first of the two same-named rows directly by position. The emitted click makes
    // this the table that the remove button acts on.
    lower->clearSelection();
    lower->selectRow(0);
    emit lower->itemClicked(lower->item(0, 0));
    f.W<QPushButton>("frame_FindLargeFiles_UserApp2To100RemoveButton")->click();
    QVERIFY(image.HasApp("com.example.mid"));
    QVERIFY(image.HasApp("com.example.twin"));
    QVERIFY(!lower->isRowHidden(0));
    // Since the name matches two apps, nothing is uninstalled: one warning, the row stays, and the
    // total stays at 100 MB.
    QCOMPARE(f.prompt.warnings.size(), 1);
    QCOMPARE(Access::AppTotal(f.window.get()), 100 * kMB);

    f.W<QPushButton>("frame_FindLargeFiles_AppsBackButton")->click();
    QVERIFY(!f.W<QPushButton>("frame_FindLargeFiles_BtnRemove")->isHidden());
    QVERIFY(f.DetachAndWait(image));
}

// What is left selected in the sub-pages is removed from the overview only
// after one question that names it; "no" leaves everything.
void TestMwFindLarge::overviewRemovalAsksOnce()
{
    // Selections made in the sub-pages must survive the back buttons and be picked up by the
    // overview's single removal.
    twdev::DeviceImage image = AttachLargeFileDevice(NextName());
    Scan(true, true);
    QTableWidget* data = f.W<QTableWidget>("frame_FindLargeFiles_UserData2TO100_2");
    QTableWidget* apps = f.W<QTableWidget>("frame_FindLargeFiles_UserAppAbove100");
    // Read before anything is removed, so the host path can still be checked after the row is
    // hidden.
    const QString three = data->item(RowOf(data, "three.bin"), 1)->text();
    f.W<QPushButton>("frame_FindLargeFiles_UserDataButton")->click();
    SelectRows(data, {"three.bin"});
    f.W<QPushButton>("frame_FindLargeFiles_UserDataBackButton")->click();
    f.W<QPushButton>("frame_FindLargeFiles_AppsButton")->click();
    SelectRows(apps, {"Big Game"});
    f.W<QPushButton>("frame_FindLargeFiles_AppsBackButton")->click();

    // One question covers both kinds: the number of files and the name of each app.
    const QString question = QStringLiteral("Delete 1 file and uninstall Big Game and its data?");
    // Answering no must leave the file, the app and the row alone, and keep the remove button
    // usable.
    f.prompt.confirmAnswer = false;
    f.W<QPushButton>("frame_FindLargeFiles_BtnRemove")->click();
    QCOMPARE(f.prompt.confirms, QStringList{question});
    QVERIFY(QFileInfo::exists(image.HostPath(three)));
    QVERIFY(image.HasApp("com.example.big"));
    QVERIFY(!data->isRowHidden(RowOf(data, "three.bin")));
    QVERIFY(f.W<QPushButton>("frame_FindLargeFiles_BtnRemove")->isEnabled());

    // The second click expects removal, so it relies on Clear also resetting the answer that was
    // set to no above. Only the two selected items are removed: Mid Notes and over100.MOV stay.
    f.prompt.Clear();
    f.W<QPushButton>("frame_FindLargeFiles_BtnRemove")->click();
    QCOMPARE(f.prompt.confirms, QStringList{question});
    QVERIFY(!QFileInfo::exists(image.HostPath(three)));
    QVERIFY(!image.HasApp("com.example.big"));
    QVERIFY(image.HasApp("com.example.mid"));
    QVERIFY(QFileInfo::exists(image.HostPath("/DCIM/100APPLE/over100.MOV")));
    QVERIFY(f.DetachAndWait(image));
}

void TestMwFindLarge::removeLargeAppFilesThroughContainerWorker()
{
    const QString name = NextName();
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("appfiles"));
    image.SetValue(QStringLiteral("DeviceName"), name);
    twdev::App app;
    app.bundleId = QStringLiteral("com.example.video");
    app.displayName = QStringLiteral("Video Maker");
    image.AddApp(app);
    // Real 3 MB and 4 MB contents are written rather than sparse files; tiny.txt is under the 2 MB
    // limit and is expected to be left out.
    QVERIFY(image.AddContainerFile(app.bundleId, "/Documents/a.mov", QByteArray(3 * kMB, 'a')));
    QVERIFY(image.AddContainerFile(app.bundleId, "/Documents/sub/b.mov", QByteArray(4 * kMB, 'b')));
    QVERIFY(image.AddContainerFile(app.bundleId, "/Documents/tiny.txt", "t"));
    QVERIFY(f.AttachAndWait(image, name));
    // Scans apps only; the container walk below adds to the records this scan produced.
    Scan(false, true);

    // The window's own walk of one app's container lists its large files
    // with the app's bundle id.
    CFStringRef bundleId = amd::StdStringToCFString("com.example.video");  // the records borrow it
    {
        // The block ends the service's life before the results are shown; Open must return 0 for
        // the walk to take place.
        amd::AppDirService container;
        QCOMPARE(container.Open(Access::DeviceIndex(f.window.get()), bundleId), 0);
        // Walks /Documents and its subfolders. The records carry the app name and bundleId, which
        // is why bundleId must outlive them.
        Access::ScanLargeAppDir(f.window.get(), &container, "/Documents", app.displayName, bundleId);
    }
    // Shows the records collected so far, so the files found by the walk appear in the app tables.
    f.Invoke("Respone_FindFileLargeUserApp_Scan");
    QTableWidget* lower = f.W<QTableWidget>("frame_FindLargeFiles_UserApp2TO100_2");
    // The app's own row plus its two large files; b.mov keeps its full path under /Documents/sub.
    QCOMPARE(Names(lower), (QStringList{"Video Maker", "a.mov", "b.mov"}));
    QCOMPARE(lower->item(RowOf(lower, "b.mov"), 1)->text(), QStringLiteral("/Documents/sub/b.mov"));

    f.W<QPushButton>("frame_FindLargeFiles_AppsButton")->click();
    SelectRows(lower, {"b.mov"});
    const qint64 before = Access::AppTotal(f.window.get());
    // Removing a file row deletes only that file from the container: the app stays installed,
    // a.mov stays, and the total drops by b.mov's 4 MB.
    f.W<QPushButton>("frame_FindLargeFiles_UserApp2To100RemoveButton")->click();
    QVERIFY(!QFileInfo::exists(image.ContainerPath(app.bundleId, "/Documents/sub/b.mov")));
    QVERIFY(QFileInfo::exists(image.ContainerPath(app.bundleId, "/Documents/a.mov")));
    QVERIFY(image.HasApp(app.bundleId));
    QVERIFY(lower->isRowHidden(RowOf(lower, "b.mov")));
    QCOMPARE(Access::AppTotal(f.window.get()), before - 4 * kMB);
    QVERIFY(f.prompt.warnings.isEmpty());
    QVERIFY(f.DetachAndWait(image));
}

void TestMwFindLarge::thresholdFromSettings_data()
{
    // An empty value in this column means no settings file is written at all.
    QTest::addColumn<QString>("slider");  // empty: no settings file
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QStringList>("listed");

    // The default threshold of 2 MB lists f3, f30 and f60; f1 at 1 MB is below it.
    QTest::newRow("no settings file") << QString() << 2 << QStringList{"f3.bin", "f30.bin", "f60.bin"};
    // With 50 the lower limit rises, so only f60 is left, although the table keeps its caption.
    QTest::newRow("50 MB") << "50" << 50 << QStringList{"f60.bin"};
    // A value that is no number must not make every file "large".
    QTest::newRow("not a number") << "abc" << 2 << QStringList{"f3.bin", "f30.bin", "f60.bin"};
}

void TestMwFindLarge::thresholdFromSettings()
{
    QFETCH(QString, slider);
    QFETCH(int, threshold);
    QFETCH(QStringList, listed);
    if (!slider.isEmpty()) {
        // QSettings writes its values out when the object is destroyed at the end of this block,
        // so the file exists before the device is attached and scanned.
        QSettings settings(m_strConfigDir + QStringLiteral("/config.ini"), QSettings::IniFormat);
        // Stored as a string, so the "abc" row reaches the window as text that is not a number.
        settings.setValue(QStringLiteral("/config/Slider"), slider);
    }
    const QString name = NextName();
    twdev::DeviceImage image =
        twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("threshold%1").arg(m_nImage));
    image.SetValue(QStringLiteral("DeviceName"), name);
    image.AddSparseFile("/f/f3.bin", 3 * kMB);
    image.AddSparseFile("/f/f30.bin", 30 * kMB);
    image.AddSparseFile("/f/f60.bin", 60 * kMB);
    image.AddSparseFile("/f/f1.bin", 1 * kMB);
    QVERIFY(f.AttachAndWait(image, name));
    Scan(true, false);
    // Compares the threshold the window actually used, not just the rows it listed.
    QCOMPARE(Access::Threshold(f.window.get()), threshold);
    // The caption stays "2MB to 100MB" whatever the threshold.
    QCOMPARE(Names(f.W<QTableWidget>("frame_FindLargeFiles_UserData2TO100_2")), listed);
    QVERIFY(f.DetachAndWait(image));
}

void TestMwFindLarge::appCleanerScanExportRemove()
{
    // A version the page refuses: a warning and no scan.
    const QString refusedName = NextName();
    twdev::DeviceImage refused = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("appclean-new"));
    refused.SetValue(QStringLiteral("DeviceName"), refusedName);
    // A product version that the App Cleaner page does not support: the scan must warn and leave
    // the scan button enabled.
    refused.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("12.1"));
    QVERIFY(f.AttachAndWait(refused, refusedName));
    f.Invoke("ResponeTopBotton_AppClenner");
    f.Invoke("ResponeTopBotton_AppCleanerScan");
    QCOMPARE(f.prompt.warnings, QStringList{"App Cleaner function can't support the current iOS version."});
    QVERIFY(f.W<QPushButton>("frame_AppCleaner_BtnScan")->isEnabled());
    QVERIFY(f.DetachAndWait(refused));
    f.prompt.Clear();

    const QString name = NextName();
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("appclean"));
    image.SetValue(QStringLiteral("DeviceName"), name);
    // A supported version, so this device is scanned.
    image.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("8.4"));
    twdev::App notes;
    notes.bundleId = QStringLiteral("com.example.notes");
    notes.displayName = QStringLiteral("Notes Plus");
    image.AddApp(notes);
    twdev::App system;
    system.bundleId = QStringLiteral("com.apple.sys");
    system.displayName = QStringLiteral("Sys");
    // A non-user app; its cache file s.db must be neither listed nor removed.
    system.user = false;
    image.AddApp(system);
    // 11 bytes; together with z.db's 2 bytes the cache label is expected to show 13 bytes.
    const QByteArray db = "cache bytes";
    QVERIFY(image.AddContainerFile(notes.bundleId, "/Documents/d.txt", "doc"));
    QVERIFY(image.AddContainerFile(notes.bundleId, "/Library/Caches/x/y.db", db));
    QVERIFY(image.AddContainerFile(notes.bundleId, "/Library/Caches/z.db", "zz"));
    QVERIFY(image.AddContainerFile(notes.bundleId, "/Library/Cookies/c.bin", "cookie"));
    QVERIFY(image.AddContainerFile(notes.bundleId, "/tmp/t.tmp", "temp"));
    QVERIFY(image.AddContainerFile(system.bundleId, "/Library/Caches/s.db", "system"));
    QVERIFY(f.AttachAndWait(image, name));

    f.Invoke("ResponeTopBotton_AppClenner");
    // All four categories are checked so that each of the four tables is filled.
    for (const char* box : {"frame_AppCleaner_DocumentDataCheckBox", "frame_AppCleaner_AppCacheCheckbox",
                            "frame_AppCleaner_AppCookiesCheckBox", "frame_AppCleaner_AppJunkFilesCheckBox"})
        f.W<QCheckBox>(box)->setChecked(true);
    f.Invoke("ResponeTopBotton_AppCleanerScan");
    QPushButton* removeAll = f.W<QPushButton>("frame_AppCleaner_BtnRemove");
    // The remove-all button appearing is taken as the sign that the scan has finished.
    QVERIFY(QTest::qWaitFor([&] { return !removeAll->isHidden(); }, twtest::kEventMs));

    QTableWidget* caches = f.W<QTableWidget>("frame_AppCleaner_CacheTableWidget");
    // y.db lies in a subfolder of Caches and is still listed, under its bare file name.
    QCOMPARE(Names(caches), (QStringList{"y.db", "z.db"}));
    const int y = RowOf(caches, "y.db");
    // Column 2 holds the app's display name and column 3 the path inside the container.
    QCOMPARE(caches->item(y, 2)->text(), QStringLiteral("Notes Plus"));
    QCOMPARE(caches->item(y, 3)->text(), QStringLiteral("/Library/Caches/x/y.db"));
    QCOMPARE(Names(f.W<QTableWidget>("frame_AppCleaner_DocumentDataTableWidget")), QStringList{"d.txt"});
    QCOMPARE(Names(f.W<QTableWidget>("frame_AppCleaner_CookiesTableWidget")), QStringList{"c.bin"});
    QCOMPARE(Names(f.W<QTableWidget>("frame_AppCleaner_JunkFilesTableWidget")), QStringList{"t.tmp"});
    // Sums only the user app's cache files: 11 + 2 = 13 bytes; s.db of the system app is not
    // counted.
    QCOMPARE(f.W<QLabel>("frame_AppCleaner_AppCacheLabel")->text(), CAppHelper::Instance()->SizeText(db.size() + 2));
    QCOMPARE(f.W<QProgressBar>("frame_AppCleaner_AppCacheProgress")->value(), 100);

    // Export of a selected cache file into the category's folder.
    f.Invoke("ResponeTopBotton_AppCleanerScan_AppCleanerButton");
    QVERIFY(!f.W<QFrame>("frame_AppCleaner_Cache")->isHidden());
    const QString exportRoot = f.Path(QStringLiteral("appexport"));
    QDir().mkpath(exportRoot);
    // The answer given to the folder prompt; the export goes under Tarnwick/AppCleaner/Caches
    // inside it.
    f.prompt.folder = exportRoot;
    SelectRows(caches, {"y.db"});
    f.Invoke("ResponeTopBotton_AppCleanerScan_CacheExportButton");
    // The exported copy must hold the exact bytes of the container file.
    QCOMPARE(ReadAll(exportRoot + QStringLiteral("/Tarnwick/AppCleaner/Caches/y.db")), db);
    QVERIFY(f.prompt.warnings.isEmpty());
    // A folder of ours that is no folder is named before any file is tried.
    QVERIFY(QFile::remove(exportRoot + QStringLiteral("/Tarnwick/AppCleaner/Caches/y.db")));
    QVERIFY(QDir(exportRoot + QStringLiteral("/Tarnwick/AppCleaner/Caches")).removeRecursively());
    {
        QFile file(exportRoot + QStringLiteral("/Tarnwick/AppCleaner/Caches"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    f.Invoke("ResponeTopBotton_AppCleanerScan_CacheExportButton");
    // The warning names the blocking path and gives the reason.
    QCOMPARE(f.prompt.warnings, QStringList{QStringLiteral("Cannot write to the folder %1: Not a directory")
                                                .arg(exportRoot + QStringLiteral("/Tarnwick/AppCleaner/Caches"))});
    // The blocking file is removed so later steps start from a clean export root.
    QVERIFY(QFile::remove(exportRoot + QStringLiteral("/Tarnwick/AppCleaner/Caches")));
    f.prompt.Clear();

    // Removal of a selected row.
    SelectRows(caches, {"z.db"});
    f.Invoke("ResponeTopBotton_AppCleanerScan_CacheRemoveButton");
    // A single selected file gets the one-file question, followed by its name on its own line.
    QCOMPARE(f.prompt.confirms, QStringList{"Are you sure you want to remove this file?\nz.db"});
    QVERIFY(!QFileInfo::exists(image.ContainerPath(notes.bundleId, "/Library/Caches/z.db")));
    QVERIFY(QFileInfo::exists(image.ContainerPath(notes.bundleId, "/Library/Caches/x/y.db")));
    QVERIFY(caches->isRowHidden(RowOf(caches, "z.db")));
    f.Invoke("ResponeTopBotton_AppCleanerScan_BackButton");
    // After the removal the label is back to y.db's 11 bytes.
    QCOMPARE(f.W<QLabel>("frame_AppCleaner_AppCacheLabel")->text(), CAppHelper::Instance()->SizeText(db.size()));

    // Remove everything, without a question; a refused file stays counted.
    f.prompt.Clear();
    // The path is given relative to the container; t.tmp must survive the removal and stay
    // counted.
    image.AddFailRemove(QStringLiteral("/tmp/t.tmp"));
    f.Invoke("ResponeTopBotton_AppCleanerRemoveAll");
    // Remove-all asks no question, yet removes the document, cache and cookie files.
    QVERIFY(f.prompt.confirms.isEmpty());
    for (const char* path : {"/Documents/d.txt", "/Library/Caches/x/y.db", "/Library/Cookies/c.bin"})
        QVERIFY2(!QFileInfo::exists(image.ContainerPath(notes.bundleId, path)), path);
    // The one refused file gives exactly one warning.
    QCOMPARE(f.prompt.warnings.size(), 1);
    // The emptied cache category shows an empty label rather than a zero size, while junk still
    // counts the refused t.tmp's 4 bytes.
    QCOMPARE(f.W<QLabel>("frame_AppCleaner_AppCacheLabel")->text(), QString());
    QCOMPARE(f.W<QLabel>("frame_AppCleaner_AppJunkFilesLabel")->text(), CAppHelper::Instance()->SizeText(4));
    // What the device refused can be tried again; emptied categories lead
    // nowhere.
    QVERIFY(removeAll->isEnabled());
    QVERIFY(f.W<QPushButton>("frame_AppCleaner_AppJunkFilesButton")->isEnabled());
    QVERIFY(!f.W<QPushButton>("frame_AppCleaner_AppCacheButton")->isEnabled());
    // The system app's cache is never touched.
    QVERIFY(QFileInfo::exists(image.ContainerPath(system.bundleId, "/Library/Caches/s.db")));
    QVERIFY(f.DetachAndWait(image));
}

void TestMwFindLarge::diskUsageOperations()
{
    const QString name = NextName();
    twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("fix"));
    image.SetValue(QStringLiteral("DeviceName"), name);
    twdev::App app;
    app.bundleId = QStringLiteral("com.example.fix");
    app.displayName = QStringLiteral("Fix Me");
    image.AddApp(app);
    twdev::App system;
    system.bundleId = QStringLiteral("com.apple.keep");
    // A system app with no display name; its cache file must survive ResponeFix.
    system.user = false;
    image.AddApp(system);
    for (const char* path : {"/Library/Caches/a.db", "/Library/Caches/sub/deeper/b.db", "/Library/Cookies/c.bin",
                             "/tmp/t.tmp", "/Documents/keep.txt"})
        QVERIFY(image.AddContainerFile(app.bundleId, path, "x"));
    QVERIFY(image.AddContainerFile(system.bundleId, "/Library/Caches/s.db", "s"));
    QVERIFY(f.AttachAndWait(image, name));

    // The parsers of the asset-metrics descriptions (they end early once a
    // detach has set the stop flag, so they run while a device is attached).
    auto line = [](const char* name, const char* value) {
        return std::string("    \"") + name + "\" = <CFNumber 0x1234 [0x5678]>{value = +" + value
               + ", type = kCFNumberSInt64Type}\n";
    };
    // Expected sum is 1000 + 2000 = 3000: only keys ending in _PhysicalSize count, so
    // Other_LogicalSize's 77 is ignored.
    const std::string two = "{\n" + line("CameraRoll_PhysicalSize", "1000") + line("Other_LogicalSize", "77")
                            + line("Photo_PhysicalSize", "2000") + "}\n";
    QCOMPARE(Access::PhysicalSize(f.window.get(), two), qint64(3000));
    QCOMPARE(Access::PhysicalSize(f.window.get(), "no numbers here\n"), qint64(0));

    // Music is a nested block: the by-key lookup is expected to return its Music_PhysicalSize of 7
    // and ignore Book's 5 at the outer level. A key with no block, such as Movie, gives 0.
    const std::string media = "{\n" + line("Book_PhysicalSize", "5") + "  Music = {\n"
                              + line("Count", "3") + line("Music_PhysicalSize", "7") + "}\n";
    QCOMPARE(Access::PhysicalSizeByKey(f.window.get(), media, "Music"), qint64(7));
    QCOMPARE(Access::PhysicalSizeByKey(f.window.get(), media, "Movie"), qint64(0));
    // A line without its number parts adds nothing.
    QCOMPARE(Access::PhysicalSize(f.window.get(), "x_PhysicalSize = broken\n"), qint64(0));

    // Expected result: every file in Caches, Cookies and tmp of the user app is deleted, while
    // folders stay, down to sub/deeper. Documents and the system app's caches are left untouched.
    f.Invoke("ResponeFix");
    auto entries = [&](const QString& bundle, const char* folder) {
        return QDir(image.ContainerPath(bundle, folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    QCOMPARE(entries(app.bundleId, "/Library/Caches"), QStringList{"sub"});
    QCOMPARE(entries(app.bundleId, "/Library/Caches/sub"), QStringList{"deeper"});
    QCOMPARE(entries(app.bundleId, "/Library/Caches/sub/deeper"), QStringList{});
    QCOMPARE(entries(app.bundleId, "/Library/Cookies"), QStringList{});
    QCOMPARE(entries(app.bundleId, "/tmp"), QStringList{});
    QCOMPARE(entries(app.bundleId, "/Documents"), QStringList{"keep.txt"});
    QCOMPARE(entries(system.bundleId, "/Library/Caches"), QStringList{"s.db"});

    // Nothing counts the waste yet: the summary shows zeros.
    QLabel result, summary;
    Access::ShowScanResult(f.window.get(), &result, &summary);
    const QString zero = CAppHelper::Instance()->SizeText(0);
    // The count and the size both show zero, each wrapped in the colored font tag.
    QCOMPARE(result.text(), QStringLiteral("<font color=\"#F9D039\">0</font> app issues are affecting your iDevice "
                                           "system performance and wasting <font color=\"#F9D039\">")
                                + zero
                                + QStringLiteral("</font> disk space on your iDevice, Fix now to speed up and "
                                                 "revive your iDevice."));
    QCOMPARE(summary.text(), QStringLiteral("There is ") + zero
                                 + QStringLiteral(" wasting in your iPhone Device. Free your space, will turn up "
                                                  "your iPhone speeds."));
    // No asset metrics: the breakdown ends quietly.
    f.Invoke("ResponeTimerDeivceInfo");
    QVERIFY(f.DetachAndWait(image));
}

// Generates main(): it creates the application object and runs every private slot of the test
// class in order.
QTEST_MAIN(TestMwFindLarge)
#include "tst_mw_findlarge.moc"
