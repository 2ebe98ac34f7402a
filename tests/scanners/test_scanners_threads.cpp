// Where the GUI thread meets the Disk Manager scanner and the One-Click Copy
// copier: the stop flag ends a walk at its next entry with the finish
// signals, the window's file service is used by both threads at once, and a
// detach in the middle of a copy ends the run cleanly with whole files only.
#include "tests/support/Waits.h"
#include "ScannerFixtures.h"

#include "workers/DeviceWalk.h"
#include "workers/ScanOneClickCopyThread.h"

#include <QScopeGuard>

using namespace amd;

namespace {
const int kCameraPhotos = 24;
const int kLibraryPhotos = 4;

QByteArray Content(const QString& name)
{
    return (name + ":").toUtf8().repeated(2000); // several device reads per file
}

// Workers stay alive to the end of the process, as the window keeps them.
template <typename T>
T& Keep()
{
    return *new T();
}
} // namespace

class TestScannersThreads : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { wt::Env::Get().DetachAll(); }
    void photoStopEndsWalkAtNextEntry();
    void photoStopFromGuiThreadWhileSharingService();
    void copierStopFromGuiThread();
    void copierDetachMidCopy();

private:
    twdev::DeviceImage NewDevice(const QString& name);
    QTemporaryDir m_tmp;
    QTemporaryDir m_systemTemp;
};

twdev::DeviceImage TestScannersThreads::NewDevice(const QString& name)
{
    twdev::DeviceImage img = wt::Env::Get().NewImage(name);
    for (int i = 0; i < kCameraPhotos; ++i) {
        const QString file = QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0'));
        img.AddFile(QString("/DCIM/%1APPLE/%2").arg(100 + i % 2).arg(file), Content(file));
    }
    for (int i = 0; i < kLibraryPhotos; ++i) {
        const QString file = QString("SYN_%1.JPG").arg(i);
        img.AddFile("/PhotoData/Sync/100SYNCD/" + file, Content(file));
    }
    img.AddFile("/PhotoStreamsData/A/100APPLE/stream.jpg", Content("stream.jpg"));
    img.AddFile("/iTunes_Control/Music/F00/QWER.mp3", Content("QWER.mp3"));
    st::WriteMediaLibrary(img, m_tmp.path(), {{1001, "One", 1, 1000, "QWER.mp3", 1, 501, 701, 8}}, {});
    return img;
}

void TestScannersThreads::initTestCase()
{
    // Before any library thread starts: setenv beside a running getenv races.
    QVERIFY(m_tmp.isValid() && m_systemTemp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_systemTemp.path()));
    QVERIFY(wt::Env::Get().ok());
}

void TestScannersThreads::photoStopEndsWalkAtNextEntry()
{
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = NewDevice("stop-direct");
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);

    auto& scan = Keep<CScanDiskManagerThread>();
    scan.SetDevice(afc, index);
    scan.SetScanType(CScanDiskManagerThread::kScanPhotos);
    // Stop on the scanner's own thread as the first record is emitted: the
    // very next entry must not be reported.
    int emitted = 0;
    // The scanner outlives the test: the call on its thread goes with the
    // test, and the test does not end while the scanner runs.
    QObject direct;
    const auto joined = qScopeGuard([&scan] {
        scan.SetStop(true);
        scan.wait();
    });
    connect(&scan, &CScanDiskManagerThread::signalDiskManagerPhotoInfoNode, &direct,
            [&scan, &emitted](DiskManagerPhotoInfo*) {
                ++emitted;
                scan.SetStop(true);
            },
            Qt::DirectConnection);
    st::DiskRun run;
    QVERIFY(run.Run(scan, CScanDiskManagerThread::kScanPhotos));
    QCOMPARE(emitted, 1);
    QCOMPARE(run.order, QStringList({"photo", "photoFinish"}));
    QCOMPARE(scan.PhotoScanDone(), 1);
    disconnect(&scan, nullptr, &direct, nullptr);

    // The next scan, set up again, walks everything.
    scan.SetDevice(afc, index);
    st::DiskRun again;
    QVERIFY(again.Run(scan, CScanDiskManagerThread::kScanPhotos));
    QCOMPARE(again.photos.size(), kCameraPhotos + kLibraryPhotos);
    QCOMPARE(again.Count("photoFinish"), 1);
    QVERIFY(env.Detach(img));
}

void TestScannersThreads::photoStopFromGuiThreadWhileSharingService()
{
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = NewDevice("stop-gui");
    img.SetAfcDelay(15);
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);

    auto& scan = Keep<CScanDiskManagerThread>();
    scan.SetDevice(afc, index);
    st::DiskRun run;
    // The window's own calls on the same file service while the scan runs.
    int guiListings = 0;
    run.onPhoto = [&](DiskManagerPhotoInfo*) {
        QStringList names;
        if (walk::List(afc.get(), "/DCIM/100APPLE", &names) && names.size() == kCameraPhotos / 2)
            ++guiListings;
        if (run.photos.size() == 3)
            scan.SetStop(true);
    };
    QObject ctx;
    run.Connect(scan, &ctx);
    scan.SetScanType(CScanDiskManagerThread::kScanPhotos);
    scan.start();
    QVERIFY(wt::Env::WaitFor([&] { return run.Count("photoFinish") == 1; }, twtest::kEventMs));
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QVERIFY(run.photos.size() >= 3);
    QVERIFY2(run.photos.size() < kCameraPhotos, qPrintable(QString::number(run.photos.size())));
    for (const auto& p : run.photos)
        QCOMPARE(p->m_strAlbum, QString("Camera Roll")); // the later roots were not walked
    QCOMPARE(run.order.last(), QString("photoFinish"));
    QVERIFY(guiListings >= 3);
    QVERIFY(env.Detach(img));
}

void TestScannersThreads::copierStopFromGuiThread()
{
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = NewDevice("copy-stop");
    img.SetAfcDelay(15);
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);

    auto& copier = Keep<CScanOneClickCopyThread>();
    QTemporaryDir first, second;
    QString destPath = first.path();
    QStringList order;
    QObject ctx;
    connect(&copier, &CScanOneClickCopyThread::signalCameraRollFinish, &ctx, [&] { order << "camera"; });
    connect(&copier, &CScanOneClickCopyThread::signalPhotoLibraryFinish, &ctx, [&] { order << "library"; });
    connect(&copier, &CScanOneClickCopyThread::signalPhotoStreamFinish, &ctx, [&] { order << "stream"; });
    connect(&copier, &CScanOneClickCopyThread::signalMusicFinish, &ctx, [&] { order << "music"; });
    connect(&copier, &CScanOneClickCopyThread::signalVideoFinish, &ctx, [&] { order << "video"; });
    auto start = [&] {
        order.clear();
        copier.SetDestination(destPath + "/");
        copier.SetAfcService(afc);
        copier.m_bCameraRoll = copier.m_bPhotoLibrary = copier.m_bPhotoStream = true;
        copier.m_bMusic = copier.m_bVideos = true;
        copier.start();
    };
    const QDir dest(destPath);
    start();
    QVERIFY(wt::Env::WaitFor([&] { return !QDir(dest.filePath("Camera Roll")).entryList(QDir::Files).isEmpty(); },
                             twtest::kEventMs));
    copier.SetStop(true);
    QVERIFY(copier.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(order, QStringList({"camera", "library", "stream", "music", "video"}));
    const int copied = QDir(dest.filePath("Camera Roll")).entryList(QDir::Files).size();
    QVERIFY2(copied < kCameraPhotos, qPrintable(QString::number(copied)));
    QVERIFY(!QFileInfo::exists(dest.filePath("Photo Libary")));
    QVERIFY(!QFileInfo::exists(dest.filePath("Photo Stream")));
    // The music step, after the stop, copies nothing either; its kinds were
    // cut short.
    QVERIFY(!QFileInfo::exists(dest.filePath("Music/QWER.mp3")));
    QVERIFY(copier.WasCutShort(CScanOneClickCopyThread::kMusicKind));

    // The next copy, set up again, runs normally.
    destPath = second.path();
    const QDir dest2(destPath);
    start();
    QVERIFY(copier.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(order.size(), 5);
    QCOMPARE(QDir(dest2.filePath("Camera Roll")).entryList(QDir::Files).size(), kCameraPhotos);
    QCOMPARE(QDir(dest2.filePath("Photo Libary")).entryList(QDir::Files).size(), kLibraryPhotos);
    QVERIFY(env.Detach(img));
}

void TestScannersThreads::copierDetachMidCopy()
{
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = NewDevice("copy-detach");
    img.SetAfcDelay(15);
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);

    auto& copier = Keep<CScanOneClickCopyThread>();
    QTemporaryDir dest;
    int finishes = 0;
    QObject ctx;
    for (auto signal : {&CScanOneClickCopyThread::signalCameraRollFinish,
                        &CScanOneClickCopyThread::signalPhotoLibraryFinish,
                        &CScanOneClickCopyThread::signalPhotoStreamFinish, &CScanOneClickCopyThread::signalMusicFinish,
                        &CScanOneClickCopyThread::signalVideoFinish})
        connect(&copier, signal, &ctx, [&finishes] { ++finishes; });
    copier.SetDestination(dest.path() + "/");
    copier.SetAfcService(afc);
    copier.m_bCameraRoll = copier.m_bPhotoLibrary = copier.m_bPhotoStream = true;
    copier.m_bMusic = copier.m_bVideos = true;
    copier.start();
    QVERIFY(wt::Env::WaitFor([&] { return QDir(dest.filePath("Camera Roll")).entryList(QDir::Files).size() >= 2; },
                             twtest::kEventMs));
    // What the window does on a detach: the device goes, the stop flag is set.
    QVERIFY(img.Detach());
    copier.SetStop(true);
    QVERIFY(copier.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(finishes, 5);
    // Only whole files arrived; nothing was left half-written.
    const auto tree = wt::Tree(dest.path());
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (it.value() == "dir")
            continue;
        QCOMPARE(it.value(), Content(QFileInfo(it.key()).fileName()));
        QVERIFY(!it.key().endsWith(".part"));
    }
    QVERIFY(tree.size() > 1);
}

QTEST_MAIN(TestScannersThreads)
#include "test_scanners_threads.moc"
