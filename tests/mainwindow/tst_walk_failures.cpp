// Every walk over the phone, with one folder the phone holds its answer
// for: the walk counts it as a failure, names what it could not read, says
// that its total misses a part and marks nothing done; and with a phone
// that answers everything, the same walk gets its done mark and says
// nothing. The phone's silence ends when the window gives the call up (the
// test waits for the walk's end, never for a time).

#include "MainWindowFixture.h"

#include "workers/ScanAppCleanerThread.h"
#include "workers/ScanDiskManagerThread.h"
#include "workers/ScanFindFileLargerThread.h"
#include "workers/ScanOneClickCopyThread.h"
#include "workers/ScanSystemCleanThread.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>

namespace {

constexpr qint64 kMB = 1 << 20;
// Longer than any test runs: only the caller giving the call up ends it.
constexpr int kNoAnswerMs = 600000;
const QString kDeviceName = QStringLiteral("Walked Phone");
const QString kApp = QStringLiteral("com.example.walker");
// Set on a kind's label at the end of every walk of it (see EndWalkTotal).
const char* const kWalkEnded = "twNotAllRead";

} // namespace

class TestWalkFailures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void walkWithUnansweredListing_data();
    void walkWithUnansweredListing();

private:
    struct Outcome {
        QString message;  // what the user is told ("" when nothing)
        QString total;    // the kind's total as its label shows it
        bool done = false;
        int counted = 0;  // failures the walk counted
    };
    // Runs one walk as the user starts it and waits for its end.
    Outcome Run(const QString& walk);
    Outcome RunPage(QLabel* label, QProgressBar* bar, const std::function<void()>& start,
                    const std::function<int()>& counted);
    Outcome RunOneClickCopy();

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
    amd::CMainForm* W() const { return f.window.get(); }
};

void TestWalkFailures::initTestCase()
{
    // The settings the scans read are the test's own.
    const QString config = f.Path(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config));
    qputenv("TARNWICK_CONFIG_DIR", QFile::encodeName(config));
    QVERIFY(f.Init());
    m_image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("walked"));
    m_image.SetValue(QStringLiteral("DeviceName"), kDeviceName);
    // A system the App Cleaner page takes.
    m_image.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("8.4.1"));
    QVERIFY(m_image.AddFile(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), QByteArray(40000, 'a')));
    QVERIFY(m_image.AddFile(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"), QByteArray(50000, 'b')));
    QVERIFY(m_image.AddFile(QStringLiteral("/DCIM/101APPLE/IMG_0101.JPG"), QByteArray(30000, 'c')));
    QVERIFY(m_image.AddSparseFile(QStringLiteral("/Downloads/big.bin"), 3 * kMB));
    QVERIFY(m_image.AddSparseFile(QStringLiteral("/Downloads/Sub/inner.bin"), 4 * kMB));
    twdev::App app;
    app.bundleId = kApp;
    app.displayName = QStringLiteral("Walker");
    QVERIFY(m_image.AddApp(app));
    QVERIFY(m_image.AddContainerFile(kApp, QStringLiteral("/Library/Caches/c1.bin"), QByteArray(3000, 'd')));
    QVERIFY(m_image.AddContainerFile(kApp, QStringLiteral("/Library/Caches/Deep/c2.bin"), QByteArray(5000, 'e')));
    QVERIFY(f.AttachAndWait(m_image, kDeviceName));
}

void TestWalkFailures::cleanupTestCase()
{
    f.Cleanup();
}

void TestWalkFailures::init()
{
    f.prompt.Clear();
}

void TestWalkFailures::cleanup()
{
    m_image.SetSetting(QStringLiteral("Delays"), QVariantMap());
}

void TestWalkFailures::walkWithUnansweredListing_data()
{
    QTest::addColumn<QString>("walk");
    QTest::addColumn<QString>("unanswered");  // the path whose calls get no answer; "" for none
    QTest::addColumn<QString>("named");       // what the walk names as not read

    // The walks that take a folder's entries with their information meet
    // the silence while listing the folder that holds it.
    const struct {
        const char* walk;
        const char* unanswered;
        const char* named;
    } walks[] = {
        {"photos", "/DCIM/100APPLE", "/DCIM/100APPLE"},
        {"user data", "/Downloads/Sub", "/Downloads"},
        {"system cleaner", "/Downloads/Sub", "/Downloads"},
        {"system cleaner, its own folder", "/Downloads", "/Downloads"},
        {"find large files", "/Downloads/Sub", "/Downloads"},
        {"app cleaner", "/Library/Caches/Deep", "/Library/Caches"},
        {"one-click copy", "/DCIM/100APPLE", "/DCIM/100APPLE"},
    };
    for (const auto& w : walks) {
        QTest::newRow(w.walk) << w.walk << w.unanswered << w.named;
        if (!QByteArray(w.walk).contains(','))
            QTest::newRow(qPrintable(QString::fromLatin1(w.walk) + ", all answered")) << w.walk << QString() << QString();
    }
}

void TestWalkFailures::walkWithUnansweredListing()
{
    QFETCH(QString, walk);
    QFETCH(QString, unanswered);
    QFETCH(QString, named);
    if (!unanswered.isEmpty())
        m_image.SetDelay(unanswered, kNoAnswerMs);
    const Outcome outcome = Run(walk);
    if (QTest::currentTestFailed())
        return;

    if (unanswered.isEmpty()) {
        QVERIFY2(outcome.message.isEmpty(), qPrintable(outcome.message));
        QCOMPARE(outcome.counted, 0);
        QVERIFY2(!outcome.total.contains(QLatin1String("not all read")), qPrintable(outcome.total));
        QVERIFY(outcome.done);
        return;
    }
    QVERIFY(outcome.counted >= 1);
    QVERIFY2(outcome.message.contains(QStringLiteral("Not read from the device: ") + named),
             qPrintable(outcome.message));
    // The phone gave no answer: the walk ends there and says so.
    QVERIFY2(outcome.message.contains(QLatin1String("The device stopped answering")), qPrintable(outcome.message));
    if (walk != QLatin1String("one-click copy"))
        QVERIFY2(outcome.total.endsWith(QLatin1String(" (not all read)")), qPrintable(outcome.total));
    QVERIFY(!outcome.done);
}

TestWalkFailures::Outcome TestWalkFailures::Run(const QString& walk)
{
    amd::CMainForm* w = W();
    if (walk == QLatin1String("photos"))
        return RunPage(
            f.W<QLabel>("frame_DiskManager_PhotoLabel"), f.W<QProgressBar>("frame_DiskManager_PhotoProgress"),
            [&] { f.W<QPushButton>("Frame_Device_PhotoButton")->click(); },
            [w] { return w->m_pScanDiskManagerThread->PhotoUnread().Count(); });
    if (walk == QLatin1String("user data")) {
        // The window walks the tree itself; its count goes with its message.
        return RunPage(
            f.W<QLabel>("frame_DiskManager_UserDataLabel"), f.W<QProgressBar>("frame_DiskManager_UserDataProgress"),
            [&] { f.W<QPushButton>("Frame_Device_UserDataButton")->click(); },
            [this] { return f.prompt.warnings.isEmpty() ? 0 : 1; });
    }
    if (walk.startsWith(QLatin1String("system cleaner")))
        return RunPage(
            f.W<QLabel>("frame_SystemClean_TempFilesLabel"), f.W<QProgressBar>("frame_SystemClean_TempFilesProgress"),
            [&] {
                f.Invoke("ResponeTopBotton_SystemCleaner");
                for (const char* box : {"frame_SystemClean_DiagnosticUsageDataCheckBox",
                                        "frame_SystemClean_UserStorageCheckBox",
                                        "frame_SystemClean_iTunesPhotoCachesDataCheckBox",
                                        "frame_SystemClean_iTunesSyncCheckBox"})
                    f.W<QCheckBox>(box)->setChecked(false);
                f.W<QCheckBox>("frame_SystemClean_TempFilesDataCheckBox")->setChecked(true);
                // One scan per attach from the button: a scan again, as after a re-attach.
                w->ResponeTopBotton_SystemCleanScan();
            },
            [w] { return w->m_pScanSystemCleanThread->Unread().Count(); });
    if (walk == QLatin1String("find large files"))
        return RunPage(
            f.W<QLabel>("frame_FindLargeFiles_UserDataLabel"),
            f.W<QProgressBar>("frame_FindLargeFiles_UserDataProgress"),
            [&] {
                f.Invoke("ResponeTopBotton_FindLargreFiles");
                f.W<QCheckBox>("frame_FindLargeFiles_UserDataCheckBox")->setChecked(true);
                f.W<QCheckBox>("frame_FindLargeFiles_AppsCheckBox")->setChecked(false);
                w->ResponeTopBotton_FindLargeFilesScan();
            },
            [w] { return w->m_pScanFindFileLargerThread->Unread().Count(); });
    if (walk == QLatin1String("app cleaner"))
        return RunPage(
            f.W<QLabel>("frame_AppCleaner_AppCacheLabel"), f.W<QProgressBar>("frame_AppCleaner_AppCacheProgress"),
            [&] {
                // Nothing in the window leads to the page; its scan is started as the page would.
                for (const char* box : {"frame_AppCleaner_DocumentDataCheckBox", "frame_AppCleaner_AppCookiesCheckBox",
                                        "frame_AppCleaner_AppJunkFilesCheckBox"})
                    f.W<QCheckBox>(box)->setChecked(false);
                f.W<QCheckBox>("frame_AppCleaner_AppCacheCheckbox")->setChecked(true);
                w->ResponeTopBotton_AppCleanerScan();
            },
            [w] { return w->m_pScanAppCleanerThread->Unread().Count(); });
    if (walk == QLatin1String("one-click copy"))
        return RunOneClickCopy();
    qWarning("no walk %s", qPrintable(walk));
    return Outcome();
}

TestWalkFailures::Outcome TestWalkFailures::RunPage(QLabel* label, QProgressBar* bar,
                                                    const std::function<void()>& start,
                                                    const std::function<int()>& counted)
{
    Outcome outcome;
    if (!label || !bar)
        return outcome;
    label->setProperty(kWalkEnded, QVariant());
    start();
    // The walk's end is handled once its label says whether it missed a part.
    if (!QTest::qWaitFor([&] { return label->property(kWalkEnded).isValid(); }, 120000)) {
        QTest::qFail("the walk did not end", __FILE__, __LINE__);
        return outcome;
    }
    outcome.message = f.prompt.warnings.join(QLatin1Char('\n'));
    outcome.total = label->text();
    outcome.done = bar->value() == 100;
    outcome.counted = counted();
    return outcome;
}

TestWalkFailures::Outcome TestWalkFailures::RunOneClickCopy()
{
    using Copier = amd::CScanOneClickCopyThread;
    Outcome outcome;
    QTemporaryDir destination;
    Copier copier;
    copier.SetDestination(destination.path());
    copier.SetAfcService(W()->m_pAfcService);
    copier.m_bCameraRoll = true;
    QSignalSpy ended(&copier, &QThread::finished);
    copier.start();
    if (!ended.wait(120000)) {
        QTest::qFail("the copy did not end", __FILE__, __LINE__);
        return outcome;
    }
    // The page's words for the kind, and its mark.
    QLabel mark;
    W()->m_listOneClickCopyShortfalls.clear();
    W()->EndOneClickCopyKind(&mark, QStringLiteral("Camera Roll"), copier.FailureCount(Copier::kCameraRollKind),
                             copier.WasCutShort(Copier::kCameraRollKind), copier.KindProblem(Copier::kCameraRollKind),
                             copier.UnreadPaths(Copier::kCameraRollKind),
                             copier.UnreadFolderCount(Copier::kCameraRollKind));
    outcome.message = W()->m_listOneClickCopyShortfalls.join(QLatin1Char('\n'));
    W()->m_listOneClickCopyShortfalls.clear();
    outcome.done = outcome.message.isEmpty() && copier.CopiedCount() == 3;
    // A folder that could not be read is counted as a folder: its files are unknown.
    outcome.counted = copier.FailureCount(Copier::kCameraRollKind) + copier.UnreadFolderCount(Copier::kCameraRollKind);
    return outcome;
}

QTEST_MAIN(TestWalkFailures)
#include "tst_walk_failures.moc"
