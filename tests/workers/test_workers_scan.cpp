// The System Cleaner, App Cleaner and large-file scanners on simulated
// devices: what they report, in which signals, and where their walks end.
#include "tests/support/Waits.h"
#include "WorkerTestEnv.h"

#include "device/CFConvert.h"
#include "workers/ScanAppCleanerThread.h"
#include "workers/ScanFindFileLargerThread.h"
#include "workers/ScanSystemCleanThread.h"

#include <QCheckBox>

#include <fcntl.h>
#include <unistd.h>

using namespace amd;

namespace {

// Runs each scanner thread against device images attached through the shared test environment,
// gathers its queued signals on the GUI thread and compares the reported nodes with lists built
// from what the image holds. Every node is reduced to a Found row; sorting by category then path
// makes the comparison independent of walk order, while equality also checks name and size. Tests
// that need a device attach their own image, and cleanup detaches them all after each test. Each
// run follows the same order: set device and flags, connect through a context object, start, wait
// with a timeout, then flush posted events before comparing.
struct Found {
    int category;
    QString path;
    QString name;
    quint64 size;
    // Orders only by category and path, so two rows with the same path in one category keep an
    // arbitrary relative order after sorting; equality still compares all four fields.
    bool operator<(const Found& o) const { return std::tie(category, path) < std::tie(o.category, o.path); }
    bool operator==(const Found& o) const
    {
        return category == o.category && path == o.path && name == o.name && size == o.size;
    }
};

// Collects a System Cleaner run on the GUI thread through queued signals.
struct SystemCleanRun {
    // Nodes in arrival order; Run sorts them only after the thread has ended.
    QList<Found> found;
    // Counts finish signals; the tests expect exactly one per start.
    int finishes = 0;
    // Set when a node is delivered after a finish was already counted, which catches a walk that
    // keeps reporting past its end.
    bool nodeAfterFinish = false;

    // Returns false if the thread does not end within twtest::kEventMs, and then found is left
    // unsorted and the counts may be partial.
    bool Run(CScanSystemCleanThread& scan)
    {
        // The connections are bound to ctx, so they are dropped when Run returns and a later Run
        // on the same scan object cannot deliver into this one; ctx lives on the GUI thread, so
        // the slots arrive as queued calls.
        QObject ctx;
        QObject::connect(&scan, &CScanSystemCleanThread::signalSystemCleanNode, &ctx,
                         [this](SystemCleanAllFileInfo* info, int category) {
                             if (finishes)
                                 nodeAfterFinish = true;
                             // The size text is made where the row is shown, not in the walk.
                             QVERIFY(info->m_strSize.isEmpty());
                             found.append({category, info->m_strPath, info->m_strFileName, info->m_nSize});
                             // The slot copies the fields it needs and deletes the node the signal
                             // hands over.
                             delete info;
                         });
        QObject::connect(&scan, &CScanSystemCleanThread::signalSystemCleanFinish, &ctx, [this] { ++finishes; });
        scan.start();
        if (!scan.wait(twtest::kEventMs))
            return false;
        // The thread has ended, but its queued slot calls still wait in the event queue; they must
        // be delivered before found and finishes are read.
        QCoreApplication::processEvents(); // deliver what is queued
        QCoreApplication::sendPostedEvents();
        std::sort(found.begin(), found.end());
        return true;
    }
};

} // namespace

class TestWorkersScan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs after every test function, also after a failed one, so no image stays attached for the
    // next test.
    void cleanup() { wt::Env::Get().DetachAll(); }
    void systemCleanCategories_data();
    void systemCleanCategories();
    void systemCleanWithoutFolders();
    void systemCleanCheckBoxes();
    void largeFilesThreshold();
    void largeFilesApps();
    void largeFilesNothingChosen();
    void thresholdFromSettings_data();
    void thresholdFromSettings();
    void appCleanerWalksUserContainers();
};

void TestWorkersScan::initTestCase()
{
    // Every later test relies on the environment, so a broken setup stops here.
    QVERIFY(wt::Env::Get().ok());
}

void TestWorkersScan::systemCleanCategories_data()
{
    // One flag per category 1 to 5, in the order passed to SetScanFlags; category c is expected
    // when flags[c-1] is true.
    QTest::addColumn<QList<bool>>("flags");
    QTest::newRow("all") << QList<bool>{true, true, true, true, true};
    QTest::newRow("downloads only") << QList<bool>{false, true, false, false, false};
    QTest::newRow("3 and 5") << QList<bool>{false, false, true, false, true};
    QTest::newRow("diagnostics only") << QList<bool>{true, false, false, false, false};
}

void TestWorkersScan::systemCleanCategories()
{
    QFETCH(QList<bool>, flags);
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("sysclean");
    const QByteArray big(5000, 'x');
    QVERIFY(img.AddFile("/Downloads/a.tmp", "abc"));
    QVERIFY(img.AddFile("/Downloads/x/b.tmp", big));
    // A name with non-ASCII characters checks that paths and names come back unchanged as UTF-8.
    QVERIFY(img.AddFile(QString::fromUtf8("/Downloads/x/y/Ünï 日本.part"), "12"));
    QVERIFY(img.AddFolder("/Downloads/empty"));
    // A link right in the category folder counts as a file, one further down
    // does not; a link back up the tree must not make the walk loop.
    QVERIFY(img.AddLink("/Downloads/top-link", "a.tmp"));
    QVERIFY(img.AddLink("/Downloads/x/loop", ".."));
    QVERIFY(img.AddLink("/Downloads/x/y/loop2", "/Downloads"));
    QVERIFY(img.AddFile("/general_storage/g1", "g"));
    // 3 << 30 is 3221225472 bytes, more than a 32-bit size can hold, so a truncated size would
    // show in the comparison.
    QVERIFY(img.AddSparseFile("/general_storage/deep/er/g2.bin", 3LL << 30)); // beyond 32 bits
    QVERIFY(img.AddFile("/iTunes_Control/Sync/Media/m.mp3", "mm"));
    // Only the Media folder below Sync is a category; its sibling file must not be reported.
    QVERIFY(img.AddFile("/iTunes_Control/Sync/other.txt", "not a category"));
    QVERIFY(img.AddFile("/PhotoData/Mutations/DCIM/100APPLE/IMG_1.JPG", "jpg"));
    QVERIFY(img.AddFile("/PhotoData/other.jpg", "no"));
    // DCIM is no System Cleaner category, so this file never appears.
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "no"));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);

    // Downloads are category 2, general_storage 3, iTunes Sync media 4 and PhotoData mutations 5;
    // no file here falls in category 1, so the "diagnostics only" row expects nothing. The empty
    // folder and the two deeper links are not in the list.
    const QList<Found> all = {
        {2, "/Downloads/a.tmp", "a.tmp", 3},
        {2, "/Downloads/top-link", "top-link", 0}, // its size is the device's business
        {2, "/Downloads/x/b.tmp", "b.tmp", 5000},
        {2, QString::fromUtf8("/Downloads/x/y/Ünï 日本.part"), QString::fromUtf8("Ünï 日本.part"), 2},
        {3, "/general_storage/deep/er/g2.bin", "g2.bin", 3ull << 30},
        {3, "/general_storage/g1", "g1", 1},
        {4, "/iTunes_Control/Sync/Media/m.mp3", "m.mp3", 2},
        {5, "/PhotoData/Mutations/DCIM/100APPLE/IMG_1.JPG", "IMG_1.JPG", 3},
    };
    QList<Found> expected;
    // For "downloads only" the flags are {false, true, false, false, false}: category 2 reads
    // flags[1], which is true, so only the four Downloads rows are kept.
    for (const Found& f : all)
        if (flags.at(f.category - 1))
            expected.append(f);
    std::sort(expected.begin(), expected.end());

    CScanSystemCleanThread scan;
    scan.SetDeviceIndex(index);
    scan.SetScanFlags(flags[0], flags[1], flags[2], flags[3], flags[4]);
    SystemCleanRun run;
    QVERIFY(run.Run(scan));
    QCOMPARE(run.finishes, 1);
    QVERIFY(!run.nodeAfterFinish);
    // The link's size is whatever the device reports, so it is set to 0 to match the expected row.
    for (Found& f : run.found)
        if (f.name == "top-link")
            f.size = 0;
    QCOMPARE(run.found, expected);

    // The object is reused: a second run reports the same again.
    SystemCleanRun again;
    // A fresh collector on the same thread object: one more start must give one more finish and
    // the same number of nodes.
    QVERIFY(again.Run(scan));
    QCOMPARE(again.found.size(), expected.size());
    QCOMPARE(again.finishes, 1);
}

void TestWorkersScan::systemCleanWithoutFolders()
{
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("bare");
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "x"));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    CScanSystemCleanThread scan;
    scan.SetDeviceIndex(index);
    // None of the category folders exist on this image, so the run has no nodes to report.
    scan.SetScanFlags(true, true, true, true, true);
    SystemCleanRun run;
    QVERIFY(run.Run(scan));
    QCOMPARE(run.found.size(), 0);
    QCOMPARE(run.finishes, 1);
    QVERIFY(env.Detach(img));

    // A device that is gone: still exactly the finish.
    SystemCleanRun gone;
    // The index now names no attached device; the run must still end with one finish and no nodes.
    QVERIFY(gone.Run(scan));
    QCOMPARE(gone.found.size(), 0);
    QCOMPARE(gone.finishes, 1);
}

void TestWorkersScan::systemCleanCheckBoxes()
{
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("boxes");
    QVERIFY(img.AddFile("/Downloads/a.tmp", "abc"));
    QVERIFY(img.AddFile("/general_storage/g1", "g"));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    QCheckBox b1, b2, b3, b4, b5;
    b3.setChecked(true);
    b2.setTristate(true);
    // A partially checked box does not select Downloads, so a.tmp must not appear.
    b2.setCheckState(Qt::PartiallyChecked); // only Qt::Checked counts
    CScanSystemCleanThread scan;
    scan.SetDeviceIndex(index);
    // The check-box overload reads the five states when called; only b3 is checked, so only
    // category 3 (general_storage) is scanned.
    scan.SetScanFlags(&b1, &b2, &b3, &b4, &b5);
    SystemCleanRun run;
    QVERIFY(run.Run(scan));
    QCOMPARE(run.found.size(), 1);
    QCOMPARE(run.found.first().path, QString("/general_storage/g1"));
}

void TestWorkersScan::largeFilesThreshold()
{
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("large");
    QVERIFY(img.AddSparseFile("/DCIM/100APPLE/IMG_0001.MOV", 150LL << 20));
    // 2097152 bytes is exactly 2 MB, the threshold set below, and is reported; one byte less is
    // not.
    QVERIFY(img.AddSparseFile("/exact.bin", 2097152));
    QVERIFY(img.AddSparseFile("/just-below.bin", 2097151));
    QVERIFY(img.AddSparseFile(QString::fromUtf8("/Downloads/x/Größe.bin"), 5LL << 30));
    QVERIFY(img.AddFile("/small.txt", "tiny"));
    // A link to the root must neither make the walk loop nor report files twice.
    QVERIFY(img.AddLink("/Downloads/loop", "/"));
    // What the walk cannot handle: a large file and a small one whose names
    // are not valid UTF-8, and a folder below the depth limit.
    const QByteArray odd = QFile::encodeName(img.HostPath("/Downloads"));
    for (const QByteArray& name : {QByteArray("/big\xff.bin"), QByteArray("/small\xff.bin")}) {
        const int fd = ::open((odd + name).constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        // The big one is 3145728 bytes, above the threshold; the small one is 10 bytes and is not
        // reported at all, not even as unhandled.
        QCOMPARE(::ftruncate(fd, name.startsWith("/big") ? (3 << 20) : 10), 0);
        ::close(fd);
    }
    QString deep = "/deep";
    // The folder at the end of this chain sits at the depth limit; it is reported as unhandled
    // under its own path, and the file inside it never is.
    for (int i = 0; i < walk::kMaxDepth; ++i)
        deep += "/d";
    QVERIFY(img.AddSparseFile(deep + "/unseen.bin", 3 << 20));
    twdev::App app;
    app.bundleId = "com.example.big";
    app.displayName = "Big";
    app.staticDiskUsage = 50LL << 20;
    // An app exists, but the app scan is off below, so no app node or app finish may arrive.
    QVERIFY(img.AddApp(app));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);

    AfcService afc;
    QCOMPARE(afc.Init(index), 0);
    CScanFindFileLargerThread scan;
    QList<QPair<QString, quint64>> files;
    QStringList failed;
    int dataFinish = 0, appNodes = 0, appFinish = 0;
    QObject ctx;
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserDataNode, &ctx, [&](FindLargeFileInfo* info) {
        // Unlike System Cleaner nodes, these arrive with the size text already made, and the file
        // name is the last path segment.
        QCOMPARE(info->m_strSize, CAppHelper::Instance()->SizeText(info->m_nSize));
        QCOMPARE(info->m_strPath.section('/', -1), info->m_strFileName);
        if (info->m_bUnhandled)
            failed.append(info->m_strPath);
        else
            files.append({info->m_strPath, info->m_nSize});
        delete info;
    });
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserDataFinish, &ctx, [&] { ++dataFinish; });
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserAppNode, &ctx,
            [&](AppCleanerAllFileInfo* info) { ++appNodes; delete info; });
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserAppFinish, &ctx, [&] { ++appFinish; });
    scan.SetDevice(&afc, index, 2);
    // Data scan on, app scan off, matching the app checks at the end of this test.
    scan.SetScanFlags(true, false);
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    std::sort(files.begin(), files.end());
    const QList<QPair<QString, quint64>> expected = {
        {"/DCIM/100APPLE/IMG_0001.MOV", 150ull << 20},
        {QString::fromUtf8("/Downloads/x/Größe.bin"), 5ull << 30},
        {"/exact.bin", 2097152},
    };
    QCOMPARE(files, expected);
    failed.sort();
    // Sorted, "/Downloads/..." comes before "/deep" because 'D' sorts before 'd'.
    QCOMPARE(failed, (QStringList{QString::fromUtf8("/Downloads/big\xff.bin"), deep}));
    QCOMPARE(dataFinish, 1);
    QCOMPARE(appNodes, 0);
    QCOMPARE(appFinish, 0);

    // A threshold that is not positive means the default 2 MB.
    scan.SetDevice(&afc, index, 0);
    QCOMPARE(scan.Threshold(), 2);
    scan.SetDevice(&afc, index, -5);
    QCOMPARE(scan.Threshold(), 2);
    // A larger threshold leaves the 150 MB file out; nothing splits by 100 MB here.
    files.clear();
    failed.clear();
    // With 200 MB, only the 5 GB file is large enough; the 3 MB unreadable-name file drops out of
    // the failures too, leaving just the deep folder.
    scan.SetDevice(&afc, index, 200);
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().second, 5ull << 30);
    QCOMPARE(failed.size(), 1);  // the folder the walk could not enter
    // Removes the two files made with open above.
    for (const QByteArray& name : {QByteArray("/big\xff.bin"), QByteArray("/small\xff.bin")})
        ::unlink((odd + name).constData());
}

void TestWorkersScan::largeFilesApps()
{
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("apps");
    twdev::App notes;
    notes.bundleId = "com.example.notes";
    notes.displayName = "Notes Plus";
    notes.staticDiskUsage = 50LL << 20;
    // Notes Plus totals 50 MB static plus 70 MB dynamic, 120 MB.
    notes.dynamicDiskUsage = 70LL << 20;
    QVERIFY(img.AddApp(notes));
    twdev::App huge;
    huge.bundleId = "com.example.huge";
    huge.displayName = QString::fromUtf8("Hüge");
    huge.staticDiskUsage = 3LL << 30;
    huge.dynamicDiskUsage = 2LL << 30;
    QVERIFY(img.AddApp(huge));
    twdev::App system;
    system.bundleId = "com.apple.mobilesafari";
    system.displayName = "Safari";
    // Not a user app, so it must not be reported.
    system.user = false;
    system.staticDiskUsage = 10LL << 20;
    QVERIFY(img.AddApp(system));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);

    CScanFindFileLargerThread scan;
    QMap<QString, AppCleanerAllFileInfo> apps;
    int dataSignals = 0, appFinish = 0;
    QObject ctx;
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserAppNode, &ctx, [&](AppCleanerAllFileInfo* info) {
        apps.insert(info->m_strFileName, *info);
        delete info;
    });
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserDataNode, &ctx,
            [&](FindLargeFileInfo* info) { ++dataSignals; delete info; });
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserDataFinish, &ctx, [&] { ++dataSignals; });
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserAppFinish, &ctx, [&] { ++appFinish; });
    // No AFC service is given; the data scan is off, so none is needed.
    scan.SetDevice(static_cast<AfcService*>(nullptr), index, 2);
    scan.SetScanFlags(false, true);
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(dataSignals, 0);
    QCOMPARE(appFinish, 1);
    // QMap keys are sorted: "Hüge" before "Notes Plus" since 'H' sorts before 'N'.
    QCOMPARE(apps.keys(), (QStringList{QString::fromUtf8("Hüge"), "Notes Plus"}));
    const AppCleanerAllFileInfo& n = apps["Notes Plus"];
    // The node's size is the static usage, 50 << 20 = 52428800 bytes, while m_strPath carries the
    // text of static plus dynamic, 120 MB.
    QCOMPARE(n.m_nSize, quint64(52428800));
    QCOMPARE(n.m_strSize, QString("50.00 MB"));
    QCOMPARE(n.m_strPath, QString("120.00 MB"));
    QCOMPARE(n.m_strAppName, QString("Notes Plus"));
    QVERIFY(n.m_bundleId == nullptr);
    const AppCleanerAllFileInfo& h = apps[QString::fromUtf8("Hüge")];
    QCOMPARE(h.m_nSize, 3ull << 30);
    // 3 GB static plus 2 GB dynamic gives the 5 GB text.
    QCOMPARE(h.m_strPath, CAppHelper::Instance()->SizeText(5ull << 30));

    // A device that is gone: no apps, the app finish all the same.
    QVERIFY(env.Detach(img));
    apps.clear();
    appFinish = 0;
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(apps.size(), 0);
    QCOMPARE(appFinish, 1);
}

void TestWorkersScan::largeFilesNothingChosen()
{
    CScanFindFileLargerThread scan;
    QSignalSpy s1(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserDataFinish);
    QSignalSpy s2(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserAppFinish);
    // With both scans off, neither finish is emitted, and index 0 with no service is never used.
    scan.SetDevice(static_cast<AfcService*>(nullptr), 0, 2);
    scan.SetScanFlags(false, false);
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(s1.count() + s2.count(), 0);
}

void TestWorkersScan::thresholdFromSettings_data()
{
    QTest::addColumn<QString>("content"); // "-" : no file at all
    QTest::addColumn<int>("expected");
    // Only a positive whole number is taken: zero, negative, non-numeric, empty and "7.5" all give
    // the default 2, so a fraction is refused rather than cut to 7.
    QTest::newRow("no file") << "-" << 2;
    QTest::newRow("no value") << "[config]\nExportPath=/tmp\n" << 2;
    QTest::newRow("five") << "[config]\nSlider=5\n" << 5;
    QTest::newRow("fifty") << "[config]\nSlider=50\n" << 50;
    QTest::newRow("zero") << "[config]\nSlider=0\n" << 2;
    QTest::newRow("negative") << "[config]\nSlider=-3\n" << 2;
    QTest::newRow("text") << "[config]\nSlider=abc\n" << 2;
    QTest::newRow("empty") << "[config]\nSlider=\n" << 2;
    QTest::newRow("fraction") << "[config]\nSlider=7.5\n" << 2;
}

void TestWorkersScan::thresholdFromSettings()
{
    QFETCH(QString, content);
    QFETCH(int, expected);
    // The folder and the file written into it are removed when tmp goes out of scope.
    QTemporaryDir tmp;
    const QString path = tmp.filePath("config.ini");
    if (content != "-") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content.toUtf8());
    }
    // Static, so it reads the file without any thread or device.
    QCOMPARE(CScanFindFileLargerThread::ThresholdFromSettings(path), expected);
}

void TestWorkersScan::appCleanerWalksUserContainers()
{
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("appclean");
    twdev::App notes;
    notes.bundleId = "com.example.notes";
    notes.displayName = "Notes";
    QVERIFY(img.AddApp(notes));
    // Only the second and fourth flags are set below, selecting categories 3 (Caches) and 5 (tmp);
    // "12345" makes y.db 5 bytes. Documents and Cookies are not selected, and Preferences is never
    // scanned.
    QVERIFY(img.AddContainerFile("com.example.notes", "/Library/Caches/x/y.db", "12345"));
    QVERIFY(img.AddContainerFile("com.example.notes", "/Documents/d.txt", "d"));
    QVERIFY(img.AddContainerFile("com.example.notes", "/Library/Cookies/c.binarycookies", "c"));
    QVERIFY(img.AddContainerFile("com.example.notes", "/tmp/t", "t"));
    QVERIFY(img.AddContainerFile("com.example.notes", "/Library/Preferences/p.plist", "not scanned"));
    twdev::App system;
    system.bundleId = "com.apple.Maps";
    system.displayName = "Maps";
    system.user = false;
    QVERIFY(img.AddApp(system));
    // This container belongs to a system app and must not be walked.
    QVERIFY(img.AddContainerFile("com.apple.Maps", "/Library/Caches/m.db", "system"));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);

    CScanAppCleanerThread scan;
    QList<Found> found;
    QStringList bundles;
    int finishes = 0;
    QObject ctx;
    connect(&scan, &CScanAppCleanerThread::signalAppCleanerNode, &ctx, [&](AppCleanerAllFileInfo* info, int category) {
        QCOMPARE(info->m_strAppName, QString("Notes"));
        // Each node carries its app's bundle id, turned into a string for the comparison.
        bundles.append(QString::fromStdString(CFToStdString(info->m_bundleId)));
        found.append({category, info->m_strPath, info->m_strFileName, info->m_nSize});
        delete info;
    });
    connect(&scan, &CScanAppCleanerThread::signalAppCleanerFinish, &ctx, [&] { ++finishes; });
    scan.SetDeviceIndex(index);
    scan.SetScanFlags(false, true, false, true);
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    std::sort(found.begin(), found.end());
    const QList<Found> expected = {
        {3, "/Library/Caches/x/y.db", "y.db", 5},
        {5, "/tmp/t", "t", 1},
    };
    QCOMPARE(found, expected);
    // One bundle entry per node, both for the one user app.
    QCOMPARE(bundles, (QStringList{"com.example.notes", "com.example.notes"}));
    QCOMPARE(finishes, 1);

    // No flag: containers opened and closed, nothing reported, one finish.
    found.clear();
    finishes = 0;
    // With no flag set the run still emits its one finish and reports nothing.
    scan.SetScanFlags(false, false, false, false);
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(found.size(), 0);
    QCOMPARE(finishes, 1);
}

QTEST_MAIN(TestWorkersScan)
#include "test_workers_scan.moc"
