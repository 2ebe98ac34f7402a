// Stop flags and done flags where the GUI thread and the workers meet: a
// stop ends a walk at its next entry with its finish signals, the next job
// clears it, and the window-style wait on the done flag always ends.
#include "tests/support/Waits.h"
#include "WorkerTestEnv.h"

#include "device/PlatformLibraries.h"
#include "workers/FileOperThreads.h"
#include "workers/ScanAppCleanerThread.h"
#include "workers/ScanFindFileLargerThread.h"

#include <QDirIterator>
#include <QScopeGuard>

using namespace amd;

namespace {
const int kLargeFiles = 12;

// Workers live for the rest of the process, as the window keeps them; this
// also keeps the thread sanitizer from tripping over the uninstrumented
// QThread teardown.
template <typename T>
T& Keep()
{
    return *new T();
}
const QString kApp = "com.example.stop";
constexpr qint64 kSlowSize = 64LL << 20;

// The temporary files below root (hidden folders included), by size.
QList<qint64> PartFiles(const QString& root)
{
    QList<qint64> sizes;
    QDirIterator it(root, {".tarnwick-*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sizes << it.fileInfo().size();
    }
    return sizes;
}

// Everything below root, hidden entries included.
QStringList Entries(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    return out;
}
} // namespace

// Spins on the done flag without sleeping, so the next job starts the very
// moment done is seen.
template <typename T>
bool WaitDone(const T& thread)
{
    QElapsedTimer timer;
    timer.start();
    while (!thread.IsDone()) {
        if (timer.elapsed() > 20000)
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

class TestWorkersStop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void largeFileStopEndsWalkAtNextEntry();
    void appCleanerStopEndsWalk();
    void copyStopSetBeforeRun();
    void copyStopFromGuiThreadDuringWalk();
    void reusedThreadsAcrossManyJobs();
    void stopMidFileLeavesNothing_data();
    void stopMidFileLeavesNothing();

private:
    twdev::DeviceImage m_img;
    int m_index = -1;
};

void TestWorkersStop::initTestCase()
{
    auto& env = wt::Env::Get();
    QVERIFY(env.ok());
    m_img = env.NewImage("stop");
    for (int i = 0; i < kLargeFiles; ++i)
        QVERIFY(m_img.AddSparseFile(QString("/big/%1/f%2.bin").arg(i % 3).arg(i), 3LL << 20));
    twdev::App app;
    app.bundleId = kApp;
    app.displayName = "Stopper";
    app.staticDiskUsage = 1 << 20;
    QVERIFY(m_img.AddApp(app));
    for (int i = 0; i < 20; ++i)
        QVERIFY(m_img.AddContainerFile(kApp, QString("/Documents/d%1/f%2.txt").arg(i % 4).arg(i), "data"));

    m_index = env.Attach(m_img);
    QVERIFY(m_index >= 0);
}

void TestWorkersStop::cleanupTestCase()
{
    wt::Env::Get().DetachAll();
}

void TestWorkersStop::largeFileStopEndsWalkAtNextEntry()
{
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    auto& scan = Keep<CScanFindFileLargerThread>();
    std::atomic<int> direct{0};
    int received = 0, dataFinish = 0, appNodes = 0, appFinish = 0;
    // The worker outlives the test: what it calls goes with the test, and
    // the test does not end while it runs.
    QObject ctx;
    const auto joined = qScopeGuard([&scan] {
        scan.SetStop(true);
        scan.wait();
    });
    // Set on the worker thread as the first record leaves it, like a detach
    // arriving between two entries.
    connect(
        &scan, &CScanFindFileLargerThread::signalFindFileLargeUserDataNode, &ctx,
        [&](FindLargeFileInfo*) {
            if (direct.fetch_add(1) == 0)
                scan.SetStop(true);
        },
        Qt::DirectConnection);
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserDataNode, &ctx,
            [&](FindLargeFileInfo* info) { ++received; delete info; });
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserDataFinish, &ctx, [&] { ++dataFinish; });
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserAppNode, &ctx,
            [&](AppCleanerAllFileInfo* info) { ++appNodes; delete info; });
    connect(&scan, &CScanFindFileLargerThread::signalFindFileLargeUserAppFinish, &ctx, [&] { ++appFinish; });

    scan.SetDevice(&afc, m_index, 2);
    scan.SetScanFlags(true, true);
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(received, 1);
    QCOMPARE(dataFinish, 1);
    // The app part does not look at the flag.
    QCOMPARE(appNodes, 1);
    QCOMPARE(appFinish, 1);
    QVERIFY(scan.IsStopped());

    // The next job clears the stop: the whole device is walked again.
    direct = 100;
    received = dataFinish = 0;
    scan.SetDevice(&afc, m_index, 2);
    QVERIFY(!scan.IsStopped());
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(received, kLargeFiles);
    QCOMPARE(dataFinish, 1);
}

void TestWorkersStop::appCleanerStopEndsWalk()
{
    auto& scan = Keep<CScanAppCleanerThread>();
    int received = 0, finishes = 0;
    QObject ctx;
    const auto joined = qScopeGuard([&scan] {
        scan.SetStop(true);
        scan.wait();
    });
    QObject stopper;
    connect(
        &scan, &CScanAppCleanerThread::signalAppCleanerNode, &stopper,
        [&](AppCleanerAllFileInfo*, int) { scan.SetStop(true); }, Qt::DirectConnection);
    connect(&scan, &CScanAppCleanerThread::signalAppCleanerNode, &ctx,
            [&](AppCleanerAllFileInfo* info, int) { ++received; delete info; });
    connect(&scan, &CScanAppCleanerThread::signalAppCleanerFinish, &ctx, [&] { ++finishes; });
    scan.SetDeviceIndex(m_index);
    scan.SetScanFlags(true, false, false, false);
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(received, 1);
    QCOMPARE(finishes, 1);

    // SetDeviceIndex clears the flag again.
    disconnect(&scan, &CScanAppCleanerThread::signalAppCleanerNode, &stopper, nullptr);
    received = finishes = 0;
    scan.SetDeviceIndex(m_index);
    scan.start();
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(received, 20);
    QCOMPARE(finishes, 1);
}

// A detach that came before the job was started: the walk copies nothing,
// the thread still reports done, and the result says it did not finish.
void TestWorkersStop::copyStopSetBeforeRun()
{
    QTemporaryDir out;
    auto& copy = Keep<CAppCopyThread>();
    copy.SetBundleId(ConstString(kApp.toUtf8().constData()));
    copy.SetDeviceIndex(m_index);
    copy.SetLocalRoot(out.filePath("a"));
    copy.SetDeviceFolder("/");
    copy.SetStop(true);
    QVERIFY(wt::RunAndWait(copy));
    QCOMPARE(copy.Result(), int(kOperStopped));
    QCOMPARE(wt::Tree(out.filePath("a")).size(), 0);
    copy.SetDeviceFolder("/"); // next job: stop cleared
    QVERIFY(!copy.IsStopped());
    QVERIFY(wt::RunAndWait(copy));
    QCOMPARE(copy.Result(), int(kOperOk));
    int files = 0;
    for (const QString& k : wt::Tree(out.filePath("a")).keys())
        files += k.endsWith('/') ? 0 : 1;
    QCOMPARE(files, 20);

    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    auto& folder = Keep<CFolderCopyThread>();
    folder.SetLocalRoot(out.filePath("b"));
    folder.SetDeviceFolder("/big", true);
    folder.SetAfcService(&afc);
    folder.SetStop(true);
    QVERIFY(wt::RunAndWait(folder));
    QCOMPARE(folder.Result(), int(kOperStopped));
    QVERIFY(QFileInfo::exists(m_img.HostPath("/big/0/f0.bin"))); // nothing removed
    folder.SetDeviceFolder("/big", false);
    folder.SetAfcService(&afc);
    QVERIFY(wt::RunAndWait(folder));
    QCOMPARE(folder.Result(), int(kOperOk));
    QCOMPARE(QFileInfo(out.filePath("b/big/2/f11.bin")).size(), qint64(3LL << 20));
}

// The window's detach handling sets the flag from the GUI thread while the
// walk runs; the walk ends early and done still arrives.
void TestWorkersStop::copyStopFromGuiThreadDuringWalk()
{
    QTemporaryDir out;
    m_img.SetAfcDelay(15);
    auto& copy = Keep<CAppCopyThread>();
    copy.SetBundleId(ConstString(kApp.toUtf8().constData()));
    copy.SetDeviceIndex(m_index);
    copy.SetLocalRoot(out.filePath("app"));
    copy.SetDeviceFolder("/");
    copy.start(QThread::InheritPriority);
    // Wait for the first copied file (in the hidden folder the export is
    // built in), then stop. A copy that ended before its first file showed
    // was never stopped: that is a failure, not a pass.
    QVERIFY2(QTest::qWaitFor([&] { return !Entries(out.path()).filter(".txt").isEmpty() || copy.IsDone(); }, twtest::kEventMs),
             "the copy neither copied a file nor ended");
    QVERIFY2(!copy.IsDone(), "the copy ended before it could be stopped");
    copy.SetStop(true);
    QVERIFY2(QTest::qWaitFor([&] { return copy.IsDone(); }, twtest::kEventMs), "the stopped copy never ended");
    QVERIFY(copy.IsDone());
    QVERIFY(copy.wait(twtest::kEventMs));
    m_img.SetAfcDelay(0);
    int copied = 0;
    const auto tree = wt::Tree(out.path());
    for (const QString& k : tree.keys())
        if (!k.endsWith('/'))
            ++copied;
    QVERIFY2(copied < 20, qPrintable(QString::number(copied)));
    QCOMPARE(copy.Result(), int(kOperStopped));
    // What was copied before the stop went with the unfinished folder.
    QCOMPARE(Entries(out.path()), QStringList());
}

// One object per class, reused item after item the way the window does, with
// no pause between the end of one run and the start of the next.
void TestWorkersStop::reusedThreadsAcrossManyJobs()
{
    QTemporaryDir out;
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    auto& use = Keep<CUseDataOperThread>();
    auto& clean = Keep<CSystemCleanUpOperThread>();
    for (int i = 0; i < kLargeFiles; ++i) {
        const QString dev = QString("/big/%1/f%2.bin").arg(i % 3).arg(i);
        use.SetAfcService(&afc);
        use.SetDevicePath(dev);
        use.SetLocalPath(out.filePath(QString("u%1").arg(i)));
        use.SetDeleteMode(false);
        use.start(QThread::InheritPriority);
        QVERIFY(WaitDone(use));
        QCOMPARE(use.Result(), int(kOperOk));
        clean.SetDeviceIndex(m_index);
        clean.SetDevicePath(dev);
        clean.SetLocalPath(out.filePath(QString("c%1").arg(i)));
        clean.SetDeleteMode(false);
        clean.start(QThread::InheritPriority);
        QVERIFY(WaitDone(clean));
        QCOMPARE(clean.Result(), int(kOperOk));
    }
    use.wait();
    clean.wait();
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 2 * kLargeFiles);
}

// A stop while a large file is on its way: the copy ends between two of its
// blocks, long before the rest of the file could have come, and leaves
// neither the file nor its temporary file; a folder export, built under a
// hidden name meanwhile, leaves no folder.
void TestWorkersStop::stopMidFileLeavesNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("realName"); // the export's own name below the root
    QTest::newRow("one file") << 0 << "big.bin";
    QTest::newRow("book folder") << 1 << "slow";
    QTest::newRow("app folder") << 2 << "Library";
}

void TestWorkersStop::stopMidFileLeavesNothing()
{
    QFETCH(int, kind);
    QFETCH(QString, realName);
    // Per block of 256 KiB: the test acts after four blocks, and the whole
    // file would take over a minute, far more than any slow machine needs
    // to send the stop; a stop is seen within a block.
    const int kDelayMs = 250;
    QTemporaryDir out;
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    CFileOperThreadBase* job = nullptr;
    if (kind == 0) {
        auto& use = Keep<CUseDataOperThread>();
        use.SetAfcService(&afc);
        use.SetDevicePath("/slow/big.bin");
        use.SetLocalPath(out.filePath(realName));
        use.SetDeleteMode(false);
        job = &use;
    } else if (kind == 1) {
        auto& folder = Keep<CFolderCopyThread>();
        folder.SetLocalRoot(out.path());
        folder.SetDeviceFolder("/slow", false);
        folder.SetAfcService(&afc);
        job = &folder;
    } else {
        auto& app = Keep<CAppCopyThread>();
        app.SetBundleId(ConstString(kApp.toUtf8().constData()));
        app.SetDeviceIndex(m_index);
        app.SetLocalRoot(out.path());
        app.SetDeviceFolder("/Library");
        job = &app;
    }
    // A large file in a folder of its own, on the media side and in the
    // app's container; gone again after the test.
    QVERIFY(m_img.AddSparseFile("/slow/big.bin", kSlowSize));
    QVERIFY(m_img.AddContainerFile(kApp, "/Library/big.bin"));
    QVERIFY(QFile::resize(m_img.ContainerPath(kApp, "/Library/big.bin"), kSlowSize));
    struct Cleanup {
        twdev::DeviceImage& img;
        ~Cleanup()
        {
            img.SetReadDelay(0);
            img.RemovePath("/slow");
            QDir(img.ContainerPath(kApp, "/Library")).removeRecursively();
        }
    } cleanup{m_img};
    m_img.SetReadDelay(kDelayMs);
    job->StartRun();
    // Under way once its temporary file holds a few blocks; the export is
    // not under its own name yet.
    qint64 written = 0;
    QVERIFY(wt::Env::WaitFor(
        [&] {
            for (qint64 size : PartFiles(out.path()))
                written = qMax(written, size);
            return written >= (1 << 20) || job->IsDone();
        },
        twtest::kEventMs));
    QVERIFY2(!job->IsDone(), qPrintable(QStringLiteral("ended before the stop, result %1").arg(job->Result())));
    QVERIFY(!QFileInfo::exists(out.filePath(realName)));
    QElapsedTimer clock;
    clock.start();
    job->SetStop(true);
    QVERIFY(WaitDone(*job));
    const qint64 took = clock.elapsed();
    m_img.SetReadDelay(0);
    QVERIFY(job->WaitRun(twtest::kEventMs));
    // The rest of the file alone would have taken at least this long.
    const qint64 rest = (kSlowSize - written) / (256 << 10) * kDelayMs;
    QVERIFY2(took < rest, qPrintable(QString("%1 ms, the rest %2 ms").arg(took).arg(rest)));
    QCOMPARE(job->Result(), int(kOperStopped));
    QCOMPARE(Entries(out.path()), QStringList());
}

QTEST_MAIN(TestWorkersStop)
#include "test_workers_stop.moc"
