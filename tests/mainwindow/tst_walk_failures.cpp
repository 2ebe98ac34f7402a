// Every walk over the phone, with one part of it the phone holds its
// answer for (a folder, or one file's information): the call given up costs
// only that part. Every other part is read, exactly the held one is named,
// the kind's total counts all the rest and says it misses a part, and every
// other kind the walk reads in full keeps its total and its mark; nothing
// says the phone stopped answering. An export of every row of such a list
// says what the list lacked. With a phone that answers everything, the same
// walk gets its done mark and says nothing. The phone's silence ends when
// the window gives the call up (the test waits for the walk's end, never
// for a time).

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"

#include "app/AppHelper.h"
#include "workers/DeviceWalk.h"
#include "workers/ScanAppCleanerThread.h"
#include "workers/ScanDiskManagerThread.h"
#include "workers/ScanFindFileLargerThread.h"
#include "workers/ScanOneClickCopyThread.h"
#include "workers/ScanSystemCleanThread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>

namespace {

constexpr qint64 kMB = 1 << 20;
// Longer than any test runs: only the caller giving the call up ends it.
constexpr int kNoAnswerMs = 600000;
// Files at least this large are what Find Large Files lists.
constexpr qint64 kLargeBytes = 2 * kMB;
const QString kDeviceName = QStringLiteral("Walked Phone");
const QString kApp = QStringLiteral("com.example.walker");
// Set on a kind's label at the end of every walk of it (see EndWalkTotal).
const char* const kWalkEnded = "twNotAllRead";

// The phone's files (device path, bytes); sizes of 1 MB and more are sparse.
const QMap<QString, qint64>& PhoneFiles()
{
    static const QMap<QString, qint64> files{
        {"/DCIM/100APPLE/IMG_0001.JPG", 40000},
        {"/DCIM/100APPLE/IMG_0002.JPG", 50000},
        {"/DCIM/100APPLE/IMG_0003.MOV", 150 * kMB},
        {"/DCIM/101APPLE/IMG_0101.JPG", 30000},
        {"/DCIM/102APPLE/IMG_0201.JPG", 20000},
        {"/PhotoData/Sync/100SYNCD/IMG_0301.JPG", 10000},
        {"/PhotoStreamsData/stream/100APPLE/IMG_0401.JPG", 15000},
        {"/Downloads/big.bin", 3 * kMB},
        {"/Downloads/Sub/inner.bin", 4 * kMB},
        {"/general_storage/g.bin", 5 * kMB},
    };
    return files;
}
// The app's container files.
const QMap<QString, qint64>& ContainerFiles()
{
    static const QMap<QString, qint64> files{
        {"/Library/Caches/c1.bin", 3000},
        {"/Library/Caches/Deep/c2.bin", 5000},
    };
    return files;
}

bool Below(const QString& path, const QString& part)
{
    return !part.isEmpty() && (path == part || path.startsWith(part + QLatin1Char('/')));
}

bool IsPhoto(const QString& path)
{
    return path.endsWith(QLatin1String(".JPG"));
}

// What a walk reads: a file of the phone (or of the container) it counts.
using Scope = std::function<bool(const QString& path)>;

// The bytes of the files in scope that are not below held.
qint64 Total(const QMap<QString, qint64>& files, const Scope& inScope, const QString& held)
{
    qint64 total = 0;
    for (auto it = files.begin(); it != files.end(); ++it)
        if (inScope(it.key()) && !Below(it.key(), held))
            total += it.value();
    return total;
}

QString SizeText(qint64 bytes)
{
    return CAppHelper::Instance()->SizeText(quint64(bytes));
}

} // namespace

class TestWalkFailures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void walkWithOneHeldPart_data();
    void walkWithOneHeldPart();
    void exportIntoRemovedFolder_data();
    void exportIntoRemovedFolder();

private:
    struct Outcome {
        QString message;   // what the user is told ("" when nothing)
        QString total;     // the kind's total as its label shows it
        bool done = false;
        // Kinds of the same walk besides the one with the held part: a
        // line for each that did not keep its total and its mark.
        QStringList othersMissed;
        QString exportMessage;  // an export of every row of the list ("" when not made)
        int exported = -1;      // files it wrote
        int listed = -1;        // rows of the list
    };
    // Runs one walk as the user starts it and waits for its end.
    Outcome Run(const QString& walk);
    Outcome RunPage(QLabel* label, QProgressBar* bar, const std::function<void()>& start);
    Outcome RunOneClickCopy(const QString& held);
    // The closing message's line of a One-Click Copy of the camera roll
    // into root, whose kind folder turns into a file once it holds a photo;
    // *gone: what the copier says of the folder that went.
    QString PartlyCopiedLine(const QString& root, QString* gone);
    // Exports every row of the photo list into a folder of the test.
    void ExportAllPhotos(Outcome* outcome);
    // A line when the label's kind does not show total, complete, with its mark.
    static QString KindMissed(QLabel* label, QProgressBar* bar, qint64 total);

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
    int m_nExports = 0;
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
    for (auto it = PhoneFiles().begin(); it != PhoneFiles().end(); ++it)
        QVERIFY(it.value() >= kMB ? m_image.AddSparseFile(it.key(), it.value())
                                  : m_image.AddFile(it.key(), QByteArray(int(it.value()), 'p')));
    twdev::App app;
    app.bundleId = kApp;
    app.displayName = QStringLiteral("Walker");
    QVERIFY(m_image.AddApp(app));
    for (auto it = ContainerFiles().begin(); it != ContainerFiles().end(); ++it)
        QVERIFY(m_image.AddContainerFile(kApp, it.key(), QByteArray(int(it.value()), 'c')));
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

void TestWalkFailures::walkWithOneHeldPart_data()
{
    QTest::addColumn<QString>("walk");
    QTest::addColumn<QString>("held");  // the part whose calls get no answer; "" for none
    QTest::addColumn<qint64>("total");  // what the kind counts of every other part

    const Scope photos = [](const QString& p) {
        return IsPhoto(p) && (p.startsWith(QLatin1String("/DCIM/")) || p.startsWith(QLatin1String("/PhotoData/Sync/")));
    };
    const Scope everything = [](const QString&) { return true; };
    const Scope downloads = [](const QString& p) { return p.startsWith(QLatin1String("/Downloads/")); };
    const Scope large = [](const QString& p) { return PhoneFiles().value(p) >= kLargeBytes; };
    const Scope caches = [](const QString& p) { return p.startsWith(QLatin1String("/Library/Caches/")); };
    const Scope oneClick = [](const QString& p) { return IsPhoto(p); };
    // Each walk with a folder it reads held, one file's information held,
    // and nothing held.
    const struct {
        const char* walk;
        Scope scope;
        bool container;
        const char* folder;
        const char* file;
    } walks[] = {
        {"photos", photos, false, "/DCIM/101APPLE", "/DCIM/100APPLE/IMG_0002.JPG"},
        {"user data", everything, false, "/Downloads/Sub", "/Downloads/big.bin"},
        {"system cleaner", downloads, false, "/Downloads/Sub", "/Downloads/big.bin"},
        {"find large files", large, false, "/general_storage", "/Downloads/Sub/inner.bin"},
        {"app cleaner", caches, true, "/Library/Caches/Deep", "/Library/Caches/c1.bin"},
        {"one-click copy", oneClick, false, "/PhotoData/Sync/100SYNCD", "/DCIM/100APPLE/IMG_0001.JPG"},
    };
    for (const auto& w : walks) {
        const QMap<QString, qint64>& files = w.container ? ContainerFiles() : PhoneFiles();
        for (const QString& held : {QString(), QString::fromLatin1(w.folder), QString::fromLatin1(w.file)}) {
            const QString row = QString::fromLatin1(w.walk) + QStringLiteral(", ") +
                                (held.isEmpty() ? QStringLiteral("all answered") : held + QStringLiteral(" held"));
            QTest::newRow(qPrintable(row)) << QString::fromLatin1(w.walk) << held << Total(files, w.scope, held);
        }
    }
}

void TestWalkFailures::walkWithOneHeldPart()
{
    QFETCH(QString, walk);
    QFETCH(QString, held);
    QFETCH(qint64, total);
    if (!held.isEmpty())
        m_image.SetDelay(held, kNoAnswerMs);
    const Outcome outcome = walk == QLatin1String("one-click copy") ? RunOneClickCopy(held) : Run(walk);
    if (QTest::currentTestFailed())
        return;

    // Every other kind of the walk keeps its total and its mark.
    QVERIFY2(outcome.othersMissed.isEmpty(), qPrintable(outcome.othersMissed.join(QLatin1Char('\n'))));
    QVERIFY2(!outcome.message.contains(QLatin1String("stopped answering")), qPrintable(outcome.message));
    if (held.isEmpty()) {
        QVERIFY2(outcome.message.isEmpty(), qPrintable(outcome.message));
        if (!outcome.total.isNull())
            QCOMPARE(outcome.total, SizeText(total));
        QVERIFY(outcome.done);
        if (outcome.exported >= 0) {
            QVERIFY2(outcome.exportMessage.isEmpty(), qPrintable(outcome.exportMessage));
            QCOMPARE(outcome.exported, outcome.listed);
        }
        return;
    }
    // Exactly the held part is named, by its own path.
    QVERIFY2(outcome.message.contains(QStringLiteral("Not read from the device: ") + held + QLatin1Char('.')),
             qPrintable(outcome.message));
    // Every other part was read: the total counts it, and says it misses one.
    if (!outcome.total.isNull())
        QCOMPARE(outcome.total, amd::walk::Unread::PartialTotalText(SizeText(total)));
    QVERIFY(!outcome.done);
    if (outcome.exported >= 0) {
        // Every listed row is written, and the message says what the list lacked.
        QCOMPARE(outcome.exported, outcome.listed);
        QVERIFY2(outcome.exportMessage.contains(QLatin1String("The list lacked")) &&
                     outcome.exportMessage.contains(held),
                 qPrintable(outcome.exportMessage));
    }
}

// The export folder taken away while an export runs: the message names
// the PC folder that could not be written and why, on every route.
void TestWalkFailures::exportIntoRemovedFolder_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("kindFolder");  // the folder named, below the chosen one
    QTest::newRow("disk manager") << QStringLiteral("disk manager") << QStringLiteral("Tarnwick/DiskManager/Photo");
    QTest::newRow("system cleaner") << QStringLiteral("system cleaner")
                                    << QStringLiteral("Tarnwick/SystemCleanup/Downloaded Temp Files");
    // The kind's folder turns into a file once its first photo is in: the
    // kind is partly copied, and says so with the count and why.
    QTest::newRow("one-click copy") << QStringLiteral("one-click copy") << QStringLiteral("Camera Roll");
}

void TestWalkFailures::exportIntoRemovedFolder()
{
    QFETCH(QString, route);
    QFETCH(QString, kindFolder);
    const QString root = f.Path(QStringLiteral("removed-%1").arg(++m_nExports));
    QVERIFY(QDir().mkpath(root));
    const QString folder = QDir::cleanPath(root + QLatin1Char('/') + kindFolder);
    if (route == QLatin1String("one-click copy")) {
        QString gone;
        const QString line = PartlyCopiedLine(root, &gone);
        // The run stops there and counts what it did not copy.
        QVERIFY2(QRegularExpression(QStringLiteral("^Camera Roll: stopped before every file was copied; [1-9][0-9]* "
                                                   "file\\(s\\) were not copied\\."))
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
        // (A photo on its way when the folder went finds it gone.) The
        // folder is never made again in its place.
        QCOMPARE(gone, QStringLiteral("The folder %1 could not be written: it no longer exists.").arg(folder));
        QVERIFY(QFileInfo(folder).isFile());
        return;
    }
    QTableWidget* table = nullptr;
    QPushButton* button = nullptr;
    if (route == QLatin1String("disk manager")) {
        Run(QStringLiteral("photos"));
        table = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
        button = f.W<QPushButton>("frame_DiskManager_PhotoExportAllButton");
    } else {
        Run(QStringLiteral("system cleaner"));
        table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
        table->selectAll();
        table->setCurrentItem(table->item(0, 0), QItemSelectionModel::NoUpdate);
        button = f.W<QPushButton>("frame_SystemClean_DownTempExportButton");
    }
    QVERIFY(table->rowCount() > 0);
    f.prompt.Clear();
    f.prompt.folder = root;
    // Each file takes a while, so the window handles its events while the
    // first one is under way: the folder goes then.
    const QString listed = route == QLatin1String("disk manager") ? QStringLiteral("/DCIM/") : QStringLiteral("/Downloads/");
    for (auto it = PhoneFiles().begin(); it != PhoneFiles().end(); ++it)
        if (it.key().startsWith(listed))
            m_image.SetDelay(it.key(), 400);
    // Taken away once the export loop runs.
    QObject watch;
    twtest::WhenTrue(&watch, [this] { return W()->IsLoopRunning(); }, [root] { QDir(root).removeRecursively(); });
    button->click();
    const QString message = f.prompt.warnings.join(QLatin1Char('\n'));
    QVERIFY2(message.contains(QStringLiteral("The folder %1 could not be written: it no longer exists.").arg(folder)),
             qPrintable(message));
    // The phone still has the files: they are not called missing, but
    // named as what the PC could not take, with why.
    QVERIFY2(!message.contains(QLatin1String("Missing:")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Not written to the PC:\n")) &&
                 message.contains(QLatin1String(" (its folder could not be written: it no longer exists)")),
             qPrintable(message));
}

QString TestWalkFailures::PartlyCopiedLine(const QString& root, QString* gone)
{
    using Copier = amd::CScanOneClickCopyThread;
    Copier copier;
    copier.SetDestination(root);
    copier.SetAfcService(W()->m_pAfcService);
    copier.m_bCameraRoll = true;
    // Each photo takes a while: the folder is swapped while the next is on
    // its way.
    for (auto it = PhoneFiles().begin(); it != PhoneFiles().end(); ++it)
        if (it.key().startsWith(QLatin1String("/DCIM/")) && IsPhoto(it.key()))
            m_image.SetDelay(it.key(), 400);
    const QString kindFolder = root + QStringLiteral("/Camera Roll");
    QObject watch;
    twtest::WhenTrue(&watch, [&] { return !QDir(kindFolder).entryList(QDir::Files).isEmpty(); },
                     [&] {
                         QDir(kindFolder).removeRecursively();
                         QFile file(kindFolder);
                         file.open(QIODevice::WriteOnly);
                     });
    copier.start();
    // Ended, not only finishing: the copier goes with this block.
    if (!QTest::qWaitFor([&copier] { return copier.isFinished(); }, twtest::kEventMs) || !copier.wait(twtest::kEventMs))
        return QStringLiteral("the copy did not end");
    if (copier.CopiedCount(Copier::kCameraRollKind) < 1)
        return QStringLiteral("nothing was copied");
    QLabel mark;
    W()->m_listOneClickCopyShortfalls.clear();
    W()->EndOneClickCopyKind(&mark, QStringLiteral("Camera Roll"), copier.FailureCount(Copier::kCameraRollKind),
                             copier.WasCutShort(Copier::kCameraRollKind), copier.KindProblem(Copier::kCameraRollKind),
                             copier.UnreadPaths(Copier::kCameraRollKind),
                             copier.UnreadFolderCount(Copier::kCameraRollKind),
                             copier.CopiedCount(Copier::kCameraRollKind));
    const QString lines = W()->m_listOneClickCopyShortfalls.join(QLatin1Char('\n'));
    W()->m_listOneClickCopyShortfalls.clear();
    *gone = copier.FolderGoneProblem();
    return lines;
}

QString TestWalkFailures::KindMissed(QLabel* label, QProgressBar* bar, qint64 total)
{
    if (label->text() == SizeText(total) && bar->value() == 100)
        return QString();
    return QStringLiteral("%1 shows \"%2\" at %3%").arg(label->objectName(), label->text()).arg(bar->value());
}

TestWalkFailures::Outcome TestWalkFailures::Run(const QString& walk)
{
    amd::CMainForm* w = W();
    if (walk == QLatin1String("photos")) {
        Outcome outcome = RunPage(f.W<QLabel>("frame_DiskManager_PhotoLabel"),
                                  f.W<QProgressBar>("frame_DiskManager_PhotoProgress"),
                                  [&] { f.W<QPushButton>("Frame_Device_PhotoButton")->click(); });
        ExportAllPhotos(&outcome);
        return outcome;
    }
    if (walk == QLatin1String("user data")) {
        // The window walks the tree itself.
        return RunPage(f.W<QLabel>("frame_DiskManager_UserDataLabel"),
                       f.W<QProgressBar>("frame_DiskManager_UserDataProgress"),
                       [&] { f.W<QPushButton>("Frame_Device_UserDataButton")->click(); });
    }
    if (walk == QLatin1String("system cleaner")) {
        Outcome outcome = RunPage(
            f.W<QLabel>("frame_SystemClean_TempFilesLabel"), f.W<QProgressBar>("frame_SystemClean_TempFilesProgress"),
            [&] {
                f.Invoke("ResponeTopBotton_SystemCleaner");
                for (const char* box : {"frame_SystemClean_DiagnosticUsageDataCheckBox",
                                        "frame_SystemClean_iTunesPhotoCachesDataCheckBox",
                                        "frame_SystemClean_iTunesSyncCheckBox"})
                    f.W<QCheckBox>(box)->setChecked(false);
                f.W<QCheckBox>("frame_SystemClean_TempFilesDataCheckBox")->setChecked(true);
                f.W<QCheckBox>("frame_SystemClean_UserStorageCheckBox")->setChecked(true);
                // One scan per attach from the button: a scan again, as after a re-attach.
                w->ResponeTopBotton_SystemCleanScan();
            });
        // The other category, read in full.
        const QString missed = KindMissed(f.W<QLabel>("frame_SystemClean_UserStorageLabel"),
                                          f.W<QProgressBar>("frame_SystemClean_UserStorageProgress"),
                                          PhoneFiles().value(QStringLiteral("/general_storage/g.bin")));
        if (!missed.isEmpty())
            outcome.othersMissed << missed;
        return outcome;
    }
    if (walk == QLatin1String("find large files"))
        return RunPage(f.W<QLabel>("frame_FindLargeFiles_UserDataLabel"),
                       f.W<QProgressBar>("frame_FindLargeFiles_UserDataProgress"), [&] {
                           f.Invoke("ResponeTopBotton_FindLargreFiles");
                           f.W<QCheckBox>("frame_FindLargeFiles_UserDataCheckBox")->setChecked(true);
                           f.W<QCheckBox>("frame_FindLargeFiles_AppsCheckBox")->setChecked(false);
                           w->ResponeTopBotton_FindLargeFilesScan();
                       });
    if (walk == QLatin1String("app cleaner"))
        return RunPage(f.W<QLabel>("frame_AppCleaner_AppCacheLabel"),
                       f.W<QProgressBar>("frame_AppCleaner_AppCacheProgress"), [&] {
                           // Nothing in the window leads to the page; its scan is started as the page would.
                           for (const char* box : {"frame_AppCleaner_DocumentDataCheckBox",
                                                   "frame_AppCleaner_AppCookiesCheckBox",
                                                   "frame_AppCleaner_AppJunkFilesCheckBox"})
                               f.W<QCheckBox>(box)->setChecked(false);
                           f.W<QCheckBox>("frame_AppCleaner_AppCacheCheckbox")->setChecked(true);
                           w->ResponeTopBotton_AppCleanerScan();
                       });
    qWarning("no walk %s", qPrintable(walk));
    return Outcome();
}

TestWalkFailures::Outcome TestWalkFailures::RunPage(QLabel* label, QProgressBar* bar,
                                                    const std::function<void()>& start)
{
    Outcome outcome;
    if (!label || !bar)
        return outcome;
    label->setProperty(kWalkEnded, QVariant());
    start();
    // The walk's end is handled once its label says whether it missed a part.
    if (!QTest::qWaitFor([&] { return label->property(kWalkEnded).isValid(); }, twtest::kEventMs)) {
        QTest::qFail("the walk did not end", __FILE__, __LINE__);
        return outcome;
    }
    outcome.message = f.prompt.warnings.join(QLatin1Char('\n'));
    outcome.total = label->text();
    outcome.done = bar->value() == 100;
    return outcome;
}

void TestWalkFailures::ExportAllPhotos(Outcome* outcome)
{
    const QString root = f.Path(QStringLiteral("export-%1").arg(++m_nExports));
    QVERIFY(QDir().mkpath(root));
    f.prompt.folder = root;
    f.prompt.warnings.clear();
    outcome->listed = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget")->rowCount();
    // The loop runs inside the click.
    f.W<QPushButton>("frame_DiskManager_PhotoExportAllButton")->click();
    outcome->exportMessage = f.prompt.warnings.join(QLatin1Char('\n'));
    int files = 0;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;
    outcome->exported = files;
}

TestWalkFailures::Outcome TestWalkFailures::RunOneClickCopy(const QString& held)
{
    using Copier = amd::CScanOneClickCopyThread;
    Outcome outcome;
    QTemporaryDir destination;
    Copier copier;
    copier.SetDestination(destination.path());
    copier.SetAfcService(W()->m_pAfcService);
    copier.m_bCameraRoll = copier.m_bPhotoLibrary = copier.m_bPhotoStream = true;
    copier.start();
    // Its kinds' ends come to the window's loop while the test waits.
    if (!QTest::qWaitFor([&copier] { return copier.isFinished(); }, twtest::kEventMs) || !copier.wait(twtest::kEventMs)) {
        QTest::qFail("the copy did not end", __FILE__, __LINE__);
        return outcome;
    }
    // The page's words for each kind, and its mark.
    const struct {
        Copier::Kind kind;
        const char* name;
        const char* root;
    } kinds[] = {{Copier::kCameraRollKind, "Camera Roll", "/DCIM/"},
                 {Copier::kPhotoLibraryKind, "Photo Library", "/PhotoData/Sync/"},
                 {Copier::kPhotoStreamKind, "Photo Stream", "/PhotoStreamsData/"}};
    int expectedCopies = 0;
    for (auto it = PhoneFiles().begin(); it != PhoneFiles().end(); ++it)
        expectedCopies += IsPhoto(it.key()) && !Below(it.key(), held) ? 1 : 0;
    for (const auto& k : kinds) {
        QLabel mark;
        W()->m_listOneClickCopyShortfalls.clear();
        W()->EndOneClickCopyKind(&mark, QString::fromLatin1(k.name), copier.FailureCount(k.kind),
                                 copier.WasCutShort(k.kind), copier.KindProblem(k.kind), copier.UnreadPaths(k.kind),
                                 copier.UnreadFolderCount(k.kind));
        const QString lines = W()->m_listOneClickCopyShortfalls.join(QLatin1Char('\n'));
        W()->m_listOneClickCopyShortfalls.clear();
        const bool holdsHeld = !held.isEmpty() && held.startsWith(QLatin1String(k.root));
        if (holdsHeld) {
            outcome.message = lines;
            outcome.done = lines.isEmpty();
        } else if (!lines.isEmpty()) {
            outcome.othersMissed << lines;
        }
    }
    if (held.isEmpty())
        outcome.done = outcome.done || outcome.message.isEmpty();
    // Every other photo is copied, whichever kind it belongs to.
    if (copier.CopiedCount() != expectedCopies)
        outcome.othersMissed << QStringLiteral("%1 photos copied, %2 expected").arg(copier.CopiedCount()).arg(expectedCopies);
    return outcome;
}

QTEST_MAIN(TestWalkFailures)
#include "tst_walk_failures.moc"
