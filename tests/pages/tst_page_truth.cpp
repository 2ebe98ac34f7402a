// What a page shows is what this phone answered in this run. Every kind
// the pages show (the Disk Manager's seven, One-Click Copy's media kinds,
// the System Cleaner's categories, Find Large Files' two), with each
// single read a kind needs (a file copied from the phone, a listing, a
// file's information, the app list) held by the phone, absent from it, or
// cut by an unplug. A page read in full once before (its copies are still
// in the temporary folder) never shows that run's rows as the phone's
// answer; a kind gets its mark only when all of it was read; what a kind
// lacks is named; the rows it shows are exactly what the phone answered
// (an unplug may cut them shorter). A Remove All cut by an unplug counts
// every file it left on the phone. A phone that leaves takes everything
// the pages showed of it with it (rows, totals, marks), also when it
// leaves while a kind's end fills its table; a copy cut short by it names
// it and what was not copied.
//
// One table: each executable runs the rows of one page (TW_PAGE), so that
// each stays well inside its time on a busy machine. The phone's silence
// ends when the window gives the call up, and an unplug comes once the
// phone is waiting in the read (the image's "delayed" marker): the test
// waits for events, never for a time.

#include "MainWindowFixture.h"

#include "workers/ScanFindFileLargerThread.h"
#include "workers/ScanOneClickCopyThread.h"
#include "workers/ScanSystemCleanThread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

namespace {

// Longer than any test runs: only the caller giving the call up ends it.
constexpr int kNoAnswerMs = 600000;
// Far above what any machine takes for one run of a page.
constexpr int kEventMs = 240000;
// Set on a kind's label at the end of every walk of it (see EndWalkTotal).
const char* const kNotAllRead = "twNotAllRead";
const QString kPhone = QStringLiteral("Rowan's iPhone");
// The reads that are no path of the phone's files.
const QString kAppList = QStringLiteral("the app list");
const QString kAllRows = QStringLiteral("*");

enum class Mode { Held, Absent, Unplugged };

// One kind as a page shows it.
struct Shown {
    QStringList rows;  // what identifies each row: a device path, an app's name
    bool done = false;
    bool notDone = false;  // no mark, and a total that says it misses a part
    QString total;
    bool walked = false;  // its walk ended with the phone shown (its label was marked either way)
};
using PageShown = QMap<QString, Shown>;

// A kind's table (or tables) on a page, the column that identifies a row,
// its total and its bar.
struct KindView {
    const char* kind;
    QStringList tables;
    int column;
    const char* label;
    const char* bar;
    bool paths;  // the column holds a device path (without its leading "/" for the media)
};

const QList<KindView>& DiskManagerKinds()
{
    static const QList<KindView> kinds{
        {"photos", {"frame_DiskManager_PhotoTableWidget"}, 4, "frame_DiskManager_PhotoLabel",
         "frame_DiskManager_PhotoProgress", true},
        {"music", {"frame_DiskManager_MusicTableWidget"}, 5, "frame_DiskManager_MusicLabel",
         "frame_DiskManager_MusicProgress", true},
        {"videos", {"frame_DiskManager_VideosTableWidget"}, 5, "frame_DiskManager_VideosLabel",
         "frame_DiskManager_VideosProgress", true},
        {"books", {"frame_DiskManager_BooksTableWidget"}, 4, "frame_DiskManager_BooksLabel",
         "frame_DiskManager_BooksProgress", true},
        {"user apps", {"frame_DiskManager_UserAppTableWidget"}, 0, "frame_DiskManager_UserAppsLabel",
         "frame_DiskManager_UserAppsProgress", false},
        {"system apps", {"frame_DiskManager_SystemAppTableWidget"}, 0, "frame_DiskManager_SystemAppsLabel",
         "frame_DiskManager_SystemAppsProgress", false},
        // Its rows are the files of the tree's folders (below).
        {"user data", {}, 0, "frame_DiskManager_UserDataLabel", "frame_DiskManager_UserDataProgress", true},
    };
    return kinds;
}

const QList<KindView>& SystemCleanerKinds()
{
    static const QList<KindView> kinds{
        {"downloads", {"frame_SystemClean_DownTempTableWidget"}, 2, "frame_SystemClean_TempFilesLabel",
         "frame_SystemClean_TempFilesProgress", true},
        {"user storage", {"frame_SystemClean_UserStorageTableWidget"}, 2, "frame_SystemClean_UserStorageLabel",
         "frame_SystemClean_UserStorageProgress", true},
        {"sync media", {"frame_SystemClean_iTunesPhotoCacheTableWidget"}, 2, "frame_SystemClean_iTunesPhotoLabel",
         "frame_SystemClean_iTunesPhotoProgress", true},
        {"photo mutations", {"frame_SystemClean_iTunesSyncFailTableWidget"}, 2, "frame_SystemClean_SyncFailedLabel",
         "frame_SystemClean_SyncfiledProgress", true},
    };
    return kinds;
}

const QList<KindView>& FindLargeFilesKinds()
{
    static const QList<KindView> kinds{
        {"large files", {"frame_FindLargeFiles_UserDataAbove100", "frame_FindLargeFiles_UserData2TO100_2"}, 1,
         "frame_FindLargeFiles_UserDataLabel", "frame_FindLargeFiles_UserDataProgress", true},
        {"large apps", {"frame_FindLargeFiles_UserAppAbove100", "frame_FindLargeFiles_UserApp2TO100_2"}, 0,
         "frame_FindLargeFiles_AppsLabel", "frame_FindLargeFiles_AppsProgress", false},
    };
    return kinds;
}

// One-Click Copy's media kinds: the copier's kind, its folder below the
// destination, its mark, and the phone's folder its files come from.
struct CopyKind {
    const char* kind;
    amd::CScanOneClickCopyThread::Kind copierKind;
    const char* folder;
    const char* mark;
    const char* root;
};

const QList<CopyKind>& OneClickCopyKinds()
{
    using C = amd::CScanOneClickCopyThread;
    static const QList<CopyKind> kinds{
        {"camera roll", C::kCameraRollKind, "Camera Roll", "frame_OneClickCopy_CameraRollGIF", "/DCIM"},
        {"photo library", C::kPhotoLibraryKind, "Photo Libary", "frame_OneClickCopy_PhotoLibraryGIF",
         "/PhotoData/Sync"},
        {"photo stream", C::kPhotoStreamKind, "Photo Stream", "frame_OneClickCopy_PhotoStreamGIF", "/PhotoStreamsData"},
        {"copied music", C::kMusicKind, "Music", "frame_OneClickCopy_MusicGIF", "/iTunes_Control/Music"},
        {"copied videos", C::kVideoKind, "Video", "frame_OneClickCopy_VideosGIF", "/iTunes_Control/Music"},
    };
    return kinds;
}

bool Lost(const QString& row, const QStringList& lost)
{
    for (const QString& part : lost)
        if (part == kAllRows || row == part || row.startsWith(part + QLatin1Char('/')))
            return true;
    return false;
}

QStringList Without(const QStringList& rows, const QStringList& lost)
{
    QStringList kept;
    for (const QString& row : rows)
        if (!Lost(row, lost))
            kept << row;
    return kept;
}

} // namespace

class TestPageTruth : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void pageShowsWhatThePhoneAnswered_data();
    void pageShowsWhatThePhoneAnswered();
    void removeAllCutByUnplugCountsWhatIsLeft();
    void kindEndMeetingTheLeaveShowsNothing_data();
    void kindEndMeetingTheLeaveShowsNothing();

private:
    // Runs the page as the user starts it, waits for its end, and takes
    // what each of its kinds shows; *message gets what the user was told.
    PageShown Run(const QString& page, QString* message);
    PageShown RunDiskManager();
    PageShown RunSystemCleaner();
    PageShown RunFindLargeFiles();
    PageShown RunOneClickCopy(QString* message);
    void Take(const QList<KindView>& kinds, PageShown* shown) const;
    // Waits for a page's end: its walk's mark on label, or the phone gone
    // (which takes the mark with it); and then for more.
    bool WaitForEnd(QLabel* label, const std::function<bool()>& more = {});
    // The device paths of the phone's files below root whose name is name.
    QString DevicePathOf(const QString& root, const QString& name) const;
    // Applies the fault of a row; false when it could not be made.
    bool Apply(const QString& read, Mode mode);
    void Undo();
    // The phone's files below a folder, as device paths.
    QStringList PhoneFilesBelow(const QString& folder) const;

    amd::CMainForm* W() const { return f.window.get(); }

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
    QMap<QString, PageShown> m_baseline;
    int m_nRun = 0;
    // What Undo puts back: a path moved aside (host path, its place).
    QList<QPair<QString, QString>> m_aside;
    bool m_bUnplugged = false;
    // What a row hands the event loop goes with the row.
    std::unique_ptr<QObject> m_rowScope;
};

void TestPageTruth::initTestCase()
{
    // The settings the scans read are the test's own.
    const QString config = f.Path(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config));
    qputenv("TARNWICK_CONFIG_DIR", QFile::encodeName(config));
    QVERIFY(f.Init());
    QProcess make;
    make.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tw-make-sample-device"),
               {QStringLiteral("--fresh"), f.DevicesDir()});
    QVERIFY(make.waitForFinished(kEventMs));
    QCOMPARE(make.exitCode(), 0);
    m_image = twdev::DeviceImage(QDir(f.DevicesDir()).filePath(QStringLiteral("sample-iphone")));
    QVERIFY(m_image.IsValid());
    QVERIFY(f.AttachAndWait(m_image, kPhone));

    // Each page read in full: what its kinds show then is what the phone
    // has, and every kind is done without a word. Its copies stay in the
    // temporary folder for the rows after.
    for (const QString& page : {QStringLiteral(TW_PAGE)}) {
        QString message;
        const PageShown shown = Run(page, &message);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        for (auto it = shown.begin(); it != shown.end(); ++it) {
            QVERIFY2(it.value().done, qPrintable(it.key()));
            QVERIFY2(!it.value().rows.isEmpty() || it.key() == QLatin1String("large apps"), qPrintable(it.key()));
        }
        m_baseline.insert(page, shown);
    }
}

void TestPageTruth::cleanupTestCase()
{
    f.Cleanup();
}

void TestPageTruth::init()
{
    m_rowScope = std::make_unique<QObject>();
    f.prompt.Clear();
    if (!m_image.IsAttached() || m_bUnplugged) {
        m_bUnplugged = false;
        QVERIFY(f.AttachAndWait(m_image, kPhone));
    }
}

void TestPageTruth::cleanup()
{
    m_rowScope.reset();
    Undo();
}

void TestPageTruth::pageShowsWhatThePhoneAnswered_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("read");      // a device path, or the app list
    QTest::addColumn<int>("mode");
    QTest::addColumn<QVariantMap>("needs");  // kind of the page -> its rows that need the read

    // A kind that needs the read, and the rows it loses when the read is
    // held (or cut) and when the phone has nothing there: device paths
    // below which, "*" for all, "" for the read itself; none when it keeps
    // them all.
    struct Need {
        const char* kind;
        QStringList lostHeld{QString()};
        QStringList lostAbsent{QString()};
    };
    const Need userData{"user data"};
    const Need allOf[] = {{"music", {kAllRows}, {kAllRows}},
                          {"videos", {kAllRows}, {kAllRows}},
                          {"books", {kAllRows}, {kAllRows}},
                          {"user apps", {kAllRows}, {kAllRows}},
                          {"system apps", {kAllRows}, {kAllRows}},
                          {"large apps", {kAllRows}, {kAllRows}},
                          {"copied music", {kAllRows}, {kAllRows}},
                          {"copied videos", {kAllRows}, {kAllRows}}};
    auto all = [&allOf](const char* kind) {
        for (const Need& need : allOf)
            if (QLatin1String(need.kind) == QLatin1String(kind))
                return need;
        return Need{kind};
    };
    const struct {
        const char* page;
        const char* read;
        QList<Need> needs;
    } reads[] = {
        // The Disk Manager's full scan; the user-data tree walks every folder.
        {"DiskManager", "/DCIM/101APPLE", {{"photos"}, userData}},
        {"DiskManager", "/DCIM/100APPLE/IMG_0002.JPG", {{"photos"}, userData}},
        {"DiskManager", "/iTunes_Control/iTunes/MediaLibrary.sqlitedb", {all("music"), all("videos"), userData}},
        {"DiskManager", "/iTunes_Control/Music/F00/QWER.mp3", {{"music"}, userData}},
        {"DiskManager", "/iTunes_Control/Music/F02/POIU.mp4", {{"videos"}, userData}},
        {"DiskManager", "/Books/Purchases/Purchases.plist", {all("books"), userData}},
        // A book whose details did not come is listed; one that has none is not.
        {"DiskManager", "/Books/Purchases/Moby-Dick.epub/iTunesMetadata.plist",
         {{"books", {}, {QStringLiteral("/Books/Purchases/Moby-Dick.epub")}}, userData}},
        {"DiskManager", "the app list", {all("user apps"), all("system apps")}},
        {"DiskManager", "/Recordings", {userData}},
        {"DiskManager", "/Documents/Rezept für Käsekuchen.txt", {userData}},
        // The System Cleaner's four folders, each listed and each with a file.
        {"SystemCleaner", "/Downloads/Cache", {{"downloads"}}},
        {"SystemCleaner", "/Downloads/fa9e2c1b.tmp", {{"downloads"}}},
        {"SystemCleaner", "/general_storage", {{"user storage"}}},
        {"SystemCleaner", "/general_storage/Podcast-Episode-12.m4a", {{"user storage"}}},
        {"SystemCleaner", "/iTunes_Control/Sync/Media/Failed", {{"sync media"}}},
        {"SystemCleaner", "/iTunes_Control/Sync/Media/Sync_00000001.plist", {{"sync media"}}},
        {"SystemCleaner", "/PhotoData/Mutations/DCIM/101APPLE", {{"photo mutations"}}},
        {"SystemCleaner", "/PhotoData/Mutations/DCIM/100APPLE/IMG_0002/Adjustments/Adjustments.plist",
         {{"photo mutations"}}},
        // Find Large Files walks every folder for its large files.
        {"FindLargeFiles", "/general_storage", {{"large files"}}},
        {"FindLargeFiles", "/DCIM/100APPLE/IMG_0007.MOV", {{"large files"}}},
        {"FindLargeFiles", "the app list", {all("large apps")}},
        // One-Click Copy's media kinds.
        {"OneClickCopy", "/DCIM/101APPLE", {{"camera roll"}}},
        {"OneClickCopy", "/DCIM/100APPLE/IMG_0001.JPG", {{"camera roll"}}},
        {"OneClickCopy", "/PhotoData/Sync/100SYNCD", {{"photo library"}}},
        {"OneClickCopy", "/PhotoStreamsData/1234567890", {{"photo stream"}}},
        {"OneClickCopy", "/iTunes_Control/iTunes/MediaLibrary.sqlitedb", {all("copied music"), all("copied videos")}},
        {"OneClickCopy", "/iTunes_Control/Music/F00/QWER.mp3", {{"copied music"}}},
        {"OneClickCopy", "/iTunes_Control/Music/F02/POIU.mp4", {{"copied videos"}}},
    };
    const struct {
        Mode mode;
        const char* name;
    } modes[] = {{Mode::Held, "held"}, {Mode::Absent, "absent"}, {Mode::Unplugged, "cut by an unplug"}};
    for (const auto& r : reads) {
        if (QLatin1String(r.page) != QLatin1String(TW_PAGE))
            continue;
        const QString read = QString::fromUtf8(r.read);
        for (const auto& m : modes) {
            QVariantMap needs;
            for (const Need& need : r.needs) {
                QStringList lost = m.mode == Mode::Absent ? need.lostAbsent : need.lostHeld;
                for (QString& part : lost)
                    part = part.isEmpty() ? read : part;
                needs.insert(QString::fromLatin1(need.kind), lost);
            }
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(read, QLatin1String(m.name))))
                << QString::fromLatin1(r.page) << read << int(m.mode) << needs;
        }
    }
}

void TestPageTruth::pageShowsWhatThePhoneAnswered()
{
    QFETCH(QString, page);
    QFETCH(QString, read);
    QFETCH(int, mode);
    QFETCH(QVariantMap, needs);
    const PageShown& before = m_baseline.value(page);
    QVERIFY(!before.isEmpty());
    QVERIFY(Apply(read, Mode(mode)));
    QString message;
    const PageShown shown = Run(page, &message);
    if (QTest::currentTestFailed())
        return;

    for (auto it = before.begin(); it != before.end(); ++it) {
        const QString& kind = it.key();
        const Shown& now = shown.value(kind);
        const bool need = needs.contains(kind);
        const QStringList expected = Without(it.value().rows, needs.value(kind).toStringList());
        if (Mode(mode) == Mode::Unplugged) {
            // The phone left: no kind keeps a mark of it, and a page keeps
            // neither its rows nor its totals. (One-Click Copy's rows are
            // the files it copied into the user's folder: the phone's.)
            QVERIFY2(!now.done, qPrintable(kind + QStringLiteral(" is marked done")));
            for (const QString& row : now.rows)
                QVERIFY2(expected.contains(row), qPrintable(kind + QStringLiteral(": ") + row));
            if (page != QLatin1String("OneClickCopy"))
                QVERIFY2(now.rows.isEmpty() && now.total.isEmpty() && !now.walked,
                         qPrintable(kind + QStringLiteral(" shows ") + now.rows.join(QLatin1Char(',')) + now.total));
            continue;
        }
        // Nothing of an earlier run, nothing missing of what the phone has.
        QCOMPARE(now.rows, expected);
        if (need && Mode(mode) == Mode::Held)
            QVERIFY2(now.notDone, qPrintable(kind + QStringLiteral(" shows ") + now.total));
        else
            QVERIFY2(now.done, qPrintable(kind + QStringLiteral(" shows ") + now.total));
    }
    if (Mode(mode) == Mode::Absent) {
        // The phone said what it has: nothing to tell.
        QVERIFY2(message.isEmpty(), qPrintable(message));
        return;
    }
    // A page that only read the phone goes blank with it, and the window's
    // own view of no phone says the rest: nothing there is of the phone,
    // so nothing lacks. A copy names the phone and what it did not copy.
    if (Mode(mode) == Mode::Unplugged && page != QLatin1String("OneClickCopy")) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        return;
    }
    // What was not read is named by itself; a read cut short, by itself or
    // by the folder whose reading it was part of. A phone that left is
    // named by its name.
    bool named = message.contains(read);
    for (QString folder = read; !named && folder.lastIndexOf(QLatin1Char('/')) >= 0 && Mode(mode) == Mode::Unplugged;) {
        folder.truncate(folder.lastIndexOf(QLatin1Char('/')));
        named = message.contains(QStringLiteral(": ") + (folder.isEmpty() ? QStringLiteral("/") : folder));
    }
    QVERIFY2(named, qPrintable(message));
    if (Mode(mode) == Mode::Unplugged)
        QVERIFY2(message.contains(kPhone + QStringLiteral(" was unplugged")), qPrintable(message));
    if (Mode(mode) == Mode::Held)
        QVERIFY2(!message.contains(QLatin1String("unplugged")) && !message.contains(QLatin1String("stopped answering")),
                 qPrintable(message));
}

// The System Cleaner's Remove All, unplugged while it removes a file of its
// second category: the one message counts every file of the scanned
// categories that is still on the phone, those of the categories it never
// reached too. A removal whose answer the unplug cut off may have been
// carried out: it is told apart and never called failed.
void TestPageTruth::removeAllCutByUnplugCountsWhatIsLeft()
{
    if (QLatin1String(TW_PAGE) != QLatin1String("SystemCleaner"))
        QSKIP("the System Cleaner's executable runs it");
    RunSystemCleaner();
    const QStringList folders{QStringLiteral("/Downloads"), QStringLiteral("/general_storage"),
                              QStringLiteral("/iTunes_Control/Sync/Media"),
                              QStringLiteral("/PhotoData/Mutations/DCIM")};
    int before = 0;
    for (const QString& folder : folders)
        before += PhoneFilesBelow(folder).size();
    const QString held = QStringLiteral("/general_storage/Podcast-Episode-12.m4a");
    QVERIFY(PhoneFilesBelow(QStringLiteral("/general_storage")).contains(held));
    m_image.SetDelay(held, kNoAnswerMs);
    f.prompt.Clear();
    QObject watch;
    const QString delayed = m_image.Path() + QStringLiteral("/delayed");
    twtest::WhenTrue(&watch, [&] { return QFile::exists(delayed); }, [this] {
        m_bUnplugged = true;
        m_image.Detach();
    });
    // The loop runs inside the call.
    f.Invoke("ResponeTopBotton_SystemCleanRemoveAll");
    QVERIFY(m_bUnplugged);
    QVERIFY(QTest::qWaitFor([&] { return !f.W<QLabel>("label_12")->isHidden(); }, kEventMs));
    int left = 0;
    for (const QString& folder : folders)
        left += PhoneFilesBelow(folder).size();
    QVERIFY2(left > 0 && left < before, qPrintable(QString::number(left)));

    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString warning = f.prompt.warnings.first();
    const QRegularExpression failed(kPhone + QStringLiteral(" was unplugged; (\\d+) file\\(s\\) were not removed"));
    const QRegularExpression unanswered(QStringLiteral("did not answer whether (\\d+) file\\(s\\) were removed"));
    const int notRemoved = failed.match(warning).captured(1).toInt();
    const int unsure = unanswered.match(warning).captured(1).toInt();
    std::fprintf(stderr, "%d of %d files left; told %d not removed, %d without an answer\n", left, before, notRemoved,
                 unsure);
    QVERIFY2(notRemoved <= left && left <= notRemoved + unsure, qPrintable(warning));
}

void TestPageTruth::kindEndMeetingTheLeaveShowsNothing_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QStringList>("labels");
    // 0: the leave at the fill's first turn, before its first row, with the
    // records the scan found. Else the photos' records are made this many,
    // and the leave comes at a later turn, in the middle of the fill.
    QTest::addColumn<int>("rows");
    QTest::newRow("photos") << QStringLiteral("Respone_DiskManager_ScanPhoto")
                            << QStringList{QStringLiteral("frame_DiskManager_PhotoLabel")} << 0;
    QTest::newRow("music and videos") << QStringLiteral("Respone_DiskManager_ScanMusicVideo")
                                      << QStringList{QStringLiteral("frame_DiskManager_MusicLabel"),
                                                     QStringLiteral("frame_DiskManager_VideosLabel")}
                                      << 0;
    QTest::newRow("books") << QStringLiteral("Respone_DiskManager_ScanBook")
                           << QStringList{QStringLiteral("frame_DiskManager_BooksLabel")} << 0;
    QTest::newRow("apps") << QStringLiteral("Respone_DiskManager_ScanApp")
                          << QStringList{QStringLiteral("frame_DiskManager_UserAppsLabel"),
                                         QStringLiteral("frame_DiskManager_SystemAppsLabel")}
                          << 0;
    // The apps' end begins the user-data walk.
    QTest::newRow("user data") << QStringLiteral("LoadUserDataTree")
                               << QStringList{QStringLiteral("frame_DiskManager_UserDataLabel")} << 0;
    QTest::newRow("20,000 photos, at a later turn of their fill")
        << QStringLiteral("Respone_DiskManager_ScanPhoto") << QStringList{QStringLiteral("frame_DiskManager_PhotoLabel")}
        << 20000;
}

// A kind's end fills its table while the window handles its events: the
// phone may leave in between, whatever the machine's speed. Its leave is
// handled at one of the fill's turns (the first, or one with rows filled
// and rows still to fill); the kind's end then puts nothing of the phone on
// the page: no rows, no total, no mark, no message.
void TestPageTruth::kindEndMeetingTheLeaveShowsNothing()
{
    if (QLatin1String(TW_PAGE) != QLatin1String("DiskManager"))
        QSKIP("the Disk Manager's executable runs it");
    QFETCH(QString, handler);
    QFETCH(QStringList, labels);
    QFETCH(int, rows);
    QString message;
    Run(QStringLiteral("DiskManager"), &message);
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QTableWidget* photos = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    bool left = false;
    int turns = 0;
    // A fill turns the window's events a few times a second: on a quick
    // machine 20,000 rows may all be filled before a later turn comes, so
    // the fill is made again of four times the records until one does (a
    // fill that never turned in its middle would fail here).
    for (int made = rows; !left; made *= 4) {
        if (rows > 0) {
            if (made > 1280000)
                break;
            QList<DiskManagerPhotoInfo*>& records = *W()->m_listPhotoInfo;
            const int found = records.size();
            QVERIFY(found > 0);
            for (int i = found; i < made; ++i)
                records.append(new DiskManagerPhotoInfo(*records.at(i % found)));
            // The fill's rows are told apart from the scan's.
            photos->setRowCount(0);
        }
        // The turn of the leave: the first one, or one in the middle of the fill.
        auto due = [&] { return rows == 0 || (photos->item(0, 0) && !photos->item(made - 1, 0)); };
        // Looked at once each turn of the window's loop: a call posted again
        // while the loop handles its events runs at its next turn.
        QObject scope;
        std::function<void()> look = [&] {
            ++turns;
            if (!due()) {
                QMetaObject::invokeMethod(&scope, look, Qt::QueuedConnection);
                return;
            }
            m_bUnplugged = true;
            m_image.Detach();
            left = QTest::qWaitFor([&] { return !f.W<QLabel>("label_12")->isHidden(); }, kEventMs);
        };
        QMetaObject::invokeMethod(&scope, look, Qt::QueuedConnection);
        if (handler == QLatin1String("LoadUserDataTree"))
            W()->LoadUserDataTree();
        else
            QVERIFY(QMetaObject::invokeMethod(W(), qPrintable(handler), Qt::DirectConnection));
        if (rows == 0)
            break;
    }
    QVERIFY2(left, qPrintable(QStringLiteral("the fill ended before the leave, after %1 turns").arg(turns)));
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join(QLatin1Char('\n'))));
    for (const QString& name : labels) {
        const QLabel* label = f.W<QLabel>(qPrintable(name));
        QVERIFY2(!label->property(kNotAllRead).isValid() && label->text().isEmpty(),
                 qPrintable(name + QStringLiteral(": ") + label->text()));
    }
    for (const KindView& kind : DiskManagerKinds())
        for (const QString& table : kind.tables)
            QCOMPARE(f.W<QTableWidget>(qPrintable(table))->rowCount(), 0);
    QCOMPARE(f.W<QTreeWidget>("frame_DiskManager_UserDataTreeWidget")->topLevelItemCount(), 0);
    QVERIFY(W()->m_mapUserDataItem->isEmpty());
}

PageShown TestPageTruth::Run(const QString& page, QString* message)
{
    f.prompt.warnings.clear();
    PageShown shown;
    if (page == QLatin1String("DiskManager"))
        shown = RunDiskManager();
    else if (page == QLatin1String("SystemCleaner"))
        shown = RunSystemCleaner();
    else if (page == QLatin1String("FindLargeFiles"))
        shown = RunFindLargeFiles();
    else
        shown = RunOneClickCopy(message);
    if (page != QLatin1String("OneClickCopy"))
        *message = f.prompt.warnings.join(QLatin1Char('\n'));
    return shown;
}

bool TestPageTruth::WaitForEnd(QLabel* label, const std::function<bool()>& more)
{
    auto ended = [&] {
        const bool gone = m_bUnplugged && !f.W<QLabel>("label_12")->isHidden();
        return (gone || label->property(kNotAllRead).isValid()) && (!more || more());
    };
    if (QTest::qWaitFor(ended, kEventMs))
        return true;
    QTest::qFail("the page's run did not end", __FILE__, __LINE__);
    return false;
}

PageShown TestPageTruth::RunDiskManager()
{
    PageShown shown;
    QLabel* userData = f.W<QLabel>("frame_DiskManager_UserDataLabel");
    userData->setProperty(kNotAllRead, QVariant());
    // The full scan: every kind in turn, then the user-data tree.
    f.Invoke("ResponeTopBotton_DiskManagerScan");
    if (!WaitForEnd(userData, [this] { return !W()->m_bDiskScanRunning && !W()->IsUserDataWalkRunning(); }))
        return shown;
    Take(DiskManagerKinds(), &shown);
    QStringList files;
    for (const QStringList& entries : *W()->m_mapUserDataItem) {
        for (const QString& entry : entries) {
            QString path, size, name;
            if (amd::CMainForm::SplitUserDataEntry(entry, &path, &size, &name))
                files << path;
        }
    }
    files.sort();
    shown[QStringLiteral("user data")].rows = files;
    return shown;
}

PageShown TestPageTruth::RunSystemCleaner()
{
    PageShown shown;
    QLabel* label = f.W<QLabel>("frame_SystemClean_TempFilesLabel");
    label->setProperty(kNotAllRead, QVariant());
    f.Invoke("ResponeTopBotton_SystemCleaner");
    f.W<QCheckBox>("frame_SystemClean_DiagnosticUsageDataCheckBox")->setChecked(false);
    for (const char* box : {"frame_SystemClean_TempFilesDataCheckBox", "frame_SystemClean_UserStorageCheckBox",
                            "frame_SystemClean_iTunesPhotoCachesDataCheckBox", "frame_SystemClean_iTunesSyncCheckBox"})
        f.W<QCheckBox>(box)->setChecked(true);
    // One scan per attach from the button: a scan again, as after a re-attach.
    W()->ResponeTopBotton_SystemCleanScan();
    if (WaitForEnd(label, [this] {
            return !W()->m_bSysScanRunning && W()->m_nSysScanStaleRuns == 0 &&
                   !W()->m_pScanSystemCleanThread->isRunning();
        }))
        Take(SystemCleanerKinds(), &shown);
    return shown;
}

PageShown TestPageTruth::RunFindLargeFiles()
{
    PageShown shown;
    QLabel* label = f.W<QLabel>("frame_FindLargeFiles_AppsLabel");
    label->setProperty(kNotAllRead, QVariant());
    f.Invoke("ResponeTopBotton_FindLargreFiles");
    f.W<QCheckBox>("frame_FindLargeFiles_UserDataCheckBox")->setChecked(true);
    f.W<QCheckBox>("frame_FindLargeFiles_AppsCheckBox")->setChecked(true);
    W()->ResponeTopBotton_FindLargeFilesScan();
    if (WaitForEnd(label, [this] {
            return !W()->m_bLargeScanRunning && W()->m_nLargeScanStaleRuns == 0 &&
                   !W()->m_pScanFindFileLargerThread->isRunning();
        }))
        Take(FindLargeFilesKinds(), &shown);
    return shown;
}

// The copier of the window, started as the backup's end starts it: each
// kind's end sets its mark, or names what it lacks, on the page.
PageShown TestPageTruth::RunOneClickCopy(QString* message)
{
    PageShown shown;
    amd::CScanOneClickCopyThread* copier = W()->m_pScanOneClickCopyThread;
    const QString destination = f.Path(QStringLiteral("copy-%1").arg(++m_nRun));
    if (!QDir().mkpath(destination))
        return shown;
    W()->ResetOneClickCopyMarks();
    W()->m_listOneClickCopyShortfalls.clear();
    // The run is of the phone shown, as the button's run is.
    W()->m_oneClickCopyPhone = W()->ShownPhone();
    copier->wait();
    copier->SetDestination(destination);
    copier->SetAfcService(W()->m_pAfcService);
    copier->m_bCameraRoll = copier->m_bPhotoLibrary = copier->m_bPhotoStream = copier->m_bMusic =
        copier->m_bVideos = true;
    copier->start();
    // The kinds' ends come to the window while it handles its events.
    if (!QTest::qWaitFor([copier] { return copier->isFinished(); }, kEventMs)) {
        QTest::qFail("the copy did not end", __FILE__, __LINE__);
        return shown;
    }
    copier->wait();
    QCoreApplication::sendPostedEvents();  // whatever it sent last
    *message = W()->m_listOneClickCopyShortfalls.join(QLatin1Char('\n'));
    for (const CopyKind& k : OneClickCopyKinds()) {
        Shown& kind = shown[QString::fromLatin1(k.kind)];
        QDir folder(destination + QLatin1Char('/') + QLatin1String(k.folder));
        for (const QString& name : folder.entryList(QDir::Files))
            kind.rows << DevicePathOf(QString::fromLatin1(k.root), name);
        kind.rows.sort();
        const QLabel* mark = f.W<QLabel>(k.mark);
        kind.done = !mark->pixmap(Qt::ReturnByValue).isNull();
        kind.notDone = !kind.done && mark->isHidden();
    }
    return shown;
}

void TestPageTruth::Take(const QList<KindView>& kinds, PageShown* shown) const
{
    for (const KindView& k : kinds) {
        Shown& kind = (*shown)[QString::fromLatin1(k.kind)];
        for (const QString& name : k.tables) {
            const QTableWidget* table = f.W<QTableWidget>(qPrintable(name));
            for (int row = 0; row < table->rowCount(); ++row) {
                if (table->isRowHidden(row))
                    continue;
                const QTableWidgetItem* item = table->item(row, k.column);
                QString text = item ? item->text() : QString();
                if (k.paths && !text.startsWith(QLatin1Char('/')))
                    text.prepend(QLatin1Char('/'));
                kind.rows << text;
            }
        }
        kind.rows.sort();
        const QLabel* label = f.W<QLabel>(k.label);
        const QProgressBar* bar = f.W<QProgressBar>(k.bar);
        const bool marked = label->property(kNotAllRead).toBool();
        kind.walked = label->property(kNotAllRead).isValid();
        kind.total = label->text();
        // Done: walked, no mark of a part missed, and a full bar beside any row.
        kind.done = kind.walked && !marked && (kind.rows.isEmpty() || bar->value() == 100);
        kind.notDone = marked && bar->value() != 100 &&
                       (kind.total.isEmpty() || kind.total.endsWith(QLatin1String(" (not all read)")));
    }
}

QString TestPageTruth::DevicePathOf(const QString& root, const QString& name) const
{
    for (const QString& path : PhoneFilesBelow(root))
        if (path.endsWith(QLatin1Char('/') + name))
            return path;
    // Not on the phone (any more): named by its name alone.
    return name;
}

QStringList TestPageTruth::PhoneFilesBelow(const QString& folder) const
{
    QStringList files;
    const QString host = m_image.HostPath(folder);
    const QString fs = m_image.FsRoot();
    QDirIterator it(host, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QLatin1Char('/') + QDir(fs).relativeFilePath(it.next());
    files.sort();
    return files;
}

bool TestPageTruth::Apply(const QString& read, Mode mode)
{
    const bool appList = read == kAppList;
    switch (mode) {
    case Mode::Held:
        // A phone that does not give its app list; any other read gets no
        // answer until the window gives the call up.
        if (appList)
            m_image.SetLocked(true);
        else
            m_image.SetDelay(read, kNoAnswerMs);
        return true;
    case Mode::Absent: {
        const QString host = appList ? m_image.AppsDir() : m_image.HostPath(read);
        const QString aside = f.Path(QStringLiteral("aside-%1").arg(++m_nRun));
        if (!QFile::rename(host, aside))
            return false;
        m_aside << qMakePair(aside, host);
        return true;
    }
    case Mode::Unplugged:
        // The phone leaves while it waits in the read.
        if (appList)
            m_image.SetSessionDelay(kNoAnswerMs);
        else
            m_image.SetDelay(read, kNoAnswerMs);
        twtest::WhenTrue(m_rowScope.get(), [this] { return QFile::exists(m_image.Path() + QStringLiteral("/delayed")); }, [this] {
            m_bUnplugged = true;
            m_image.Detach();
        });
        return true;
    }
    return false;
}

void TestPageTruth::Undo()
{
    m_image.SetSetting(QStringLiteral("Delays"), QVariantMap());
    m_image.SetLocked(false);
    m_image.SetSessionDelay(0);
    for (const auto& moved : qAsConst(m_aside))
        QVERIFY2(QFile::rename(moved.first, moved.second), qPrintable(moved.second));
    m_aside.clear();
}

QTEST_MAIN(TestPageTruth)
#include "tst_page_truth.moc"
