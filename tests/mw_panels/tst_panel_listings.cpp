// Every way the file-browser panels and the window's older scans list a
// device folder, each with a phone that holds its answer for one entry, a
// folder the phone does not have, and a phone unplugged while it holds its
// answer. The window keeps ticking while the phone holds it; the held entry
// is named to the user and the rest is listed; a folder the phone does not
// have is empty and no failure; what a phone that left answers late never
// reaches the panel, and the user is told which folder of which phone was
// not read.
//
// The same for every single file the panels and the older scans read,
// copy or write (a preview, an added file, a photo export, an app's
// metadata, the files of the media library's records): held, it is given
// up and named while the window keeps ticking, and nothing of it is shown;
// unplugged, its late answer is dropped and the phone named; answered, it
// is shown or copied as ever.

#include "MainWindowFixture.h"

#include "TableView/AppTableWidget.h"
#include "TableView/FolderTreeWidgets.h"
#include "TableView/SystemLibraryTableWidget.h"
#include "device/AfcService.h"
#include "device/CFConvert.h"
#include "tests/support/FilesBelow.h"
#include "tests/support/PictureBomb.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <QTreeWidget>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Longer than any test runs: the phone answers only when the test says so.
constexpr int kNoAnswerMs = 600000;
// Ticks of the window's 10 ms timer that show it was not held up for the
// length of a held call; a window waiting on the phone gets none.
constexpr int kFewestTicks = 5;
const QString kPhone = QStringLiteral("Listing Phone");
const QString kApp = QStringLiteral("com.example.held");
const QString kAppName = QStringLiteral("Held");

// One way of listing: the folder it lists (in the app's container when
// container is set) and the entry of it whose answer the phone holds.
struct ListingPath {
    const char* name;
    const char* folder;
    const char* held;
    bool container;
    bool allApps;        // lists the folder in every user app: named with the app
    bool absentCase;     // the folder can be taken away before the listing
    QStringList listed;  // what the action shows when all but the held entry was read
    QStringList afterUnplug;
};

const QList<ListingPath>& Paths()
{
    static const QList<ListingPath> paths = {
        {"System Library table", "/Docs", "/Docs/zz.txt", false, false, true, {"a.txt", "b.txt"}, {}},
        {"app folder load", "/tmp", "/tmp/zz.bin", true, false, true, {"a.bin", "b.bin", "sub/"}, {}},
        {"app table", "/tmp", "/tmp/zz.bin", true, false, true, {"a.bin", "b.bin"}, {}},
        {"Temp tree", "/tmp", "/tmp/zz.bin", true, true, true, {"Held"}, {}},
        {"Caches tree", "/Library/Caches", "/Library/Caches/zz.bin", true, true, true, {"Held"}, {}},
        // The clean removes a.bin, then lists the folder again.
        {"Temp file clean", "/tmp", "/tmp/zz.bin", true, false, false, {"b.bin"}, {"a.bin", "b.bin", "zz.bin"}},
        {"photo folders", "/DCIM/100APPLE", "/DCIM/100APPLE/zz.JPG", false, false, true, {"IMG_a.JPG", "IMG_b.JPG"},
         {}},
        {"folder size", "/Docs", "/Docs/zz.txt", false, false, true, {"7"}, {"0"}},
        {"app bundles", "/", "/zz.app", true, false, false, {"/a.app"}, {"Unkown"}},
        {"photo thumbnails", "/DCIM/.THMB", "/DCIM/.THMB/a/zz.jpg", false, false, true, {"1.jpg", "2.jpg"}, {}},
        {"large app files", "/Documents", "/Documents/zz.bin", true, false, true, {"a.bin", "b.bin", "c.bin"}, {}},
    };
    return paths;
}

// One single-file read, copy or write: the device file whose answer the
// phone holds (in the app's container when container is set), what the
// action leaves when the phone answered, when it held the file and when
// it was unplugged meanwhile, and what the message names once it left.
struct FilePath {
    const char* name;
    const char* held;
    bool container;
    QStringList answered;
    QStringList heldLeaves;
    QStringList unplugLeaves;
    const char* namedAfterUnplug;
};

const QList<FilePath>& FilePaths()
{
    static const QList<FilePath> paths = {
        {"System Library preview", "/Pics/pic.jpg", false, {"picture", "copy"}, {"logo"}, {"logo"}, "/Pics/pic.jpg"},
        {"app preview", "/Pics/pic.jpg", true, {"picture", "copy"}, {"logo"}, {"logo"}, "/Pics/pic.jpg"},
        // The folder is listed again after an add, but not of a phone that left.
        {"System Library add file", "/Up/up.txt", false, {"keep.txt", "up.txt"}, {"keep.txt"}, {}, "/Up/up.txt"},
        {"app add file", "/Up/up.txt", true, {"keep.txt", "up.txt"}, {"keep.txt"}, {}, "/Up/up.txt"},
        {"photo export", "/DCIM/100APPLE/zz.JPG", false, {"zz.JPG"}, {}, {}, "/DCIM/100APPLE/zz.JPG"},
        {"app metadata", "/Meta/iTunesMetadata.plist", false, {"12345"}, {"0"}, {"0"}, "/Meta/iTunesMetadata.plist"},
        // Each record's file is asked about; the library names itself once
        // the phone left, and none of its records of that phone is kept.
        {"media library", "/iTunes_Control/Music/F00/zz.mp3", false, {"A", "Z"}, {"A"}, {},
         "/iTunes_Control/iTunes/MediaLibrary.sqlitedb"},
    };
    return paths;
}

QByteArray Picture()
{
    return twtest::Jpeg(QSize(8, 8), false);
}

const char* const kMetadata =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>info</key><dict><key>file-size</key>"
    "<integer>12345</integer></dict></dict></plist>";

class CFilePrompt : public CFakePrompt {
public:
    QString ChooseFile(QWidget*, const QString&, const QString&, const QString&) override { return file; }
    QString file;
};

// What one action did while the phone held a file.
struct HeldRun {
    int ticks = 0;
    bool unplugged = false;  // the test unplugged the phone while it held its answer
    bool answered = false;   // and let it answer once the window had seen it go
    QString message;
};

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// The names of "path|size|name" entries.
QStringList EntryNames(const QStringList& entries)
{
    QStringList names;
    for (const QString& entry : entries)
        names << entry.section(QLatin1Char('|'), 2);
    return Sorted(names);
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* item, const QString& text)
{
    for (int i = 0; item && i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text)
            return item->child(i);
    return nullptr;
}

QTreeWidgetItem* AddItem(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text, const QString& tip)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem();
    item->setText(0, text);
    item->setStatusTip(0, tip);
    if (!parent)
        tree->addTopLevelItem(item);
    return item;
}

} // namespace

class TestPanelListings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void listing_data();
    void listing();
    void singleFile_data();
    void singleFile();

private:
    bool Restock();
    // Before the phone holds its answer: the trees, items and services the
    // action needs. False when they could not be made.
    bool Ready(const QString& path);
    void Start(const QString& path);
    // What the action shows of the folder.
    QStringList Listed(const QString& path);
    // Runs start while the phone holds held (none: answers at once); with
    // unplug the phone is unplugged while it holds, and answers late.
    HeldRun Hold(const QString& held, bool unplug, const std::function<void()>& start);
    bool ReadyFile(const QString& path);
    void StartFile(const QString& path);
    // What the action left of the file.
    QStringList FileOutcome(const QString& path);

    amd::CMainForm* W() const { return f.window.get(); }

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
    CFStringRef m_bundle = nullptr;
    QTreeWidgetItem* m_pItem = nullptr;  // the item the action lists, where there is one
    std::unique_ptr<amd::AppDirService> m_pContainer;
    int m_nBefore = 0;  // records before the action, where it adds to a list
    qint64 m_nTotal = 0;
    QString m_strBundles;
    CFilePrompt m_prompt;
    QTableWidgetItem* m_pRow = nullptr;  // the table row the action takes, where there is one
    QString m_strExports;                // the photo export's folder
    QString m_strLibrary;                // the media library's copy
    quint64 m_nMetadataSize = 0;
};

void TestPanelListings::initTestCase()
{
    QVERIFY(f.Init());
    amd::SetPrompt(&m_prompt);
    m_image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("listings"));
    m_image.SetValue(QStringLiteral("DeviceName"), kPhone);
    twdev::App app;
    app.bundleId = kApp;
    app.displayName = kAppName;
    QVERIFY(m_image.AddApp(app));
    // A user app with none of the folders.
    twdev::App bare;
    bare.bundleId = QStringLiteral("com.example.bare");
    bare.displayName = QStringLiteral("Bare");
    QVERIFY(m_image.AddApp(bare));
    QVERIFY(Restock());
    QVERIFY(f.AttachAndWait(m_image, kPhone));
    m_bundle = amd::StdStringToCFString(kApp.toStdString());
    QVERIFY(m_bundle);
    W()->InitSecondaryPanels();
    W()->HideSecondaryPanels();

    // The media library: two songs, the second one's file the held one.
    m_strLibrary = f.Path(QStringLiteral("MediaLibrary.sqlitedb"));
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(m_strLibrary).constData(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(
        db,
        "create table item_extra(item_pid integer, title text, file_size integer, media_kind integer,"
        " total_time_ms integer, location text);"
        "create table item_artist(item_artist_pid integer, item_artist text, representative_item_pid integer);"
        "create table item(item_pid integer, item_artist_pid integer, album_pid integer, base_location_id integer);"
        "create table album(album_pid integer, album text);"
        "create table base_location(base_location_id integer, path text);"
        "insert into base_location values(1,'iTunes_Control/Music/F00');"
        "insert into item_extra values(1,'A',4,1,1000,'a.mp3'),(2,'Z',4,1,1000,'zz.mp3');"
        "insert into item values(1,0,0,1),(2,0,0,1);",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(rc, SQLITE_OK);
    m_prompt.file = f.Path(QStringLiteral("up.txt"));
    QFile up(m_prompt.file);
    QVERIFY(up.open(QIODevice::WriteOnly) && up.write("uploaded") == 8);
}

void TestPanelListings::cleanupTestCase()
{
    m_pContainer.reset();
    f.Cleanup();
}

// Each folder holds "a", "b", the held "zz" (last in the device's order)
// and a sub-folder.
bool TestPanelListings::Restock()
{
    bool ok = m_image.AddFile(QStringLiteral("/Docs/a.txt"), "a") && m_image.AddFile(QStringLiteral("/Docs/b.txt"), "bb")
              && m_image.AddFile(QStringLiteral("/Docs/zz.txt"), "zzz")
              && m_image.AddFile(QStringLiteral("/Docs/sub/c.txt"), "cccc");
    for (const char* name : {"IMG_a.JPG", "IMG_b.JPG", "zz.JPG"})
        ok = ok && m_image.AddFile(QStringLiteral("/DCIM/100APPLE/") + QLatin1String(name), "jpg");
    for (const char* name : {"1.jpg", "2.jpg", "zz.jpg"})
        ok = ok && m_image.AddFile(QStringLiteral("/DCIM/.THMB/a/") + QLatin1String(name), "thumb");
    for (const char* folder : {"/tmp", "/Library/Caches", "/Documents"}) {
        const QString f = QString::fromLatin1(folder);
        for (const char* name : {"/a.bin", "/b.bin", "/zz.bin", "/sub/c.bin"})
            ok = ok && m_image.AddContainerFile(kApp, f + QLatin1String(name), "bin");
    }
    // The single files: a picture in each file system, a folder to add a
    // file to in each, a photo, an app's metadata and two songs.
    ok = ok && m_image.AddFile(QStringLiteral("/Pics/pic.jpg"), Picture())
         && m_image.AddContainerFile(kApp, QStringLiteral("/Pics/pic.jpg"), Picture())
         && m_image.AddFile(QStringLiteral("/Up/keep.txt"), "keep")
         && m_image.AddContainerFile(kApp, QStringLiteral("/Up/keep.txt"), "keep")
         && m_image.AddFile(QStringLiteral("/Meta/iTunesMetadata.plist"), kMetadata)
         && m_image.AddFile(QStringLiteral("/iTunes_Control/Music/F00/a.mp3"), "song")
         && m_image.AddFile(QStringLiteral("/iTunes_Control/Music/F00/zz.mp3"), "song");
    return ok && m_image.AddContainerFolder(kApp, QStringLiteral("/a.app"))
           && m_image.AddContainerFolder(kApp, QStringLiteral("/zz.app"));
}

void TestPanelListings::cleanup()
{
    m_pContainer.reset();
    m_image.SetSetting(QStringLiteral("Delays"), QVariantMap());
    m_image.SetLateAnswers(false);
    if (!m_image.IsAttached() || !W()->m_pAfcService || W()->m_nDeviceIndex < 0)
        QVERIFY(f.AttachAndWait(m_image, kPhone));
    // What an add left on the phone goes: the next row adds it afresh.
    m_image.RemovePath(QStringLiteral("/Up/up.txt"));
    QFile::remove(m_image.ContainerPath(kApp, QStringLiteral("/Up/up.txt")));
    QVERIFY(Restock());
    m_prompt.Clear();
}

void TestPanelListings::listing_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<QString>("mode");
    for (int i = 0; i < Paths().size(); ++i) {
        const ListingPath& p = Paths().at(i);
        for (const char* mode : {"held", "absent", "unplug"}) {
            if (QLatin1String(mode) == QLatin1String("absent") && !p.absentCase)
                continue;
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(p.name), QLatin1String(mode))))
                << i << QString::fromLatin1(mode);
        }
    }
}

void TestPanelListings::listing()
{
    QFETCH(int, path);
    QFETCH(QString, mode);
    const ListingPath& p = Paths().at(path);
    const QString name = QString::fromLatin1(p.name);
    const QString folder = QString::fromLatin1(p.folder);
    const QString held = QString::fromLatin1(p.held);

    QVERIFY2(Ready(name), "the action could not be prepared");
    if (mode == QLatin1String("absent")) {
        QVERIFY(p.container ? QDir(m_image.ContainerPath(kApp, folder)).removeRecursively()
                            : m_image.RemovePath(folder));
    } else {
        m_image.SetDelay(held, kNoAnswerMs);
    }
    const bool unplug = mode == QLatin1String("unplug");
    const HeldRun run = Hold(mode == QLatin1String("absent") ? QString() : held, unplug, [&] { Start(name); });
    const int ticks = run.ticks;
    const QString message = run.message;

    if (mode == QLatin1String("held")) {
        QVERIFY2(ticks >= kFewestTicks, qPrintable(QString::number(ticks)));
        // The held entry is a failure, named; the rest is listed.
        const QString named = p.allApps ? kAppName + QStringLiteral(": ") + held : held;
        QVERIFY2(message.contains(named), qPrintable(message));
        QCOMPARE(Listed(name), Sorted(p.listed));
    } else if (mode == QLatin1String("absent")) {
        // Nothing there is nothing to list, and no failure.
        QVERIFY2(message.isEmpty(), qPrintable(message));
        const bool sized = name == QLatin1String("folder size");
        QCOMPARE(Listed(name), sized ? QStringList{"0"} : QStringList());
    } else {
        // The window saw the phone go while the phone still held its
        // answer: it was not waiting on it.
        QVERIFY(run.unplugged && run.answered);
        // The late answer of the phone that left shows nowhere; the user is
        // told which folder of which phone was not read.
        QCOMPARE(Listed(name), Sorted(p.afterUnplug));
        QVERIFY2(message.contains(kPhone) && message.contains(folder), qPrintable(message));
    }
}

HeldRun TestPanelListings::Hold(const QString& held, bool unplug, const std::function<void()>& start)
{
    HeldRun run;
    if (!held.isEmpty())
        m_image.SetDelay(held, kNoAnswerMs);
    // Unplugged while it holds its answer, the phone answers late: only
    // once the window has seen it go.
    if (unplug)
        m_image.SetLateAnswers(true);
    const QString delayed = m_image.Path() + QStringLiteral("/delayed");
    QLabel* noPhone = f.W<QLabel>("label_12");
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        ++run.ticks;
        if (unplug && !run.unplugged && QFile::exists(delayed)) {
            run.unplugged = true;
            m_image.Detach();
        }
        if (run.unplugged && !run.answered && !noPhone->isHidden()) {
            run.answered = true;
            m_image.SetDelay(held, 0);
        }
    });
    m_prompt.warnings.clear();
    probe.start(10);
    {
        // A window that waits on the phone on its own thread never sees the
        // phone go, and the phone would hold its answer for good: past a
        // bound far above any machine's time the phone answers, and the
        // row fails rather than hangs.
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        twdev::DeviceImage image = m_image;
        std::thread bound([&, image]() mutable {
            std::unique_lock<std::mutex> guard(lock);
            if (!ended.wait_for(guard, std::chrono::seconds(180), [&] { return done; }) && !held.isEmpty())
                image.SetDelay(held, 0);
        });
        start();
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        ended.notify_all();
        bound.join();
    }
    probe.stop();
    run.message = m_prompt.warnings.join(QLatin1Char('\n'));
    return run;
}

void TestPanelListings::singleFile_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<QString>("mode");
    for (int i = 0; i < FilePaths().size(); ++i) {
        for (const char* mode : {"answered", "held", "unplug"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(FilePaths().at(i).name),
                                                                  QLatin1String(mode))))
                << i << QString::fromLatin1(mode);
        }
    }
}

void TestPanelListings::singleFile()
{
    QFETCH(int, path);
    QFETCH(QString, mode);
    const FilePath& p = FilePaths().at(path);
    const QString name = QString::fromLatin1(p.name);
    const QString held = QString::fromLatin1(p.held);

    QVERIFY2(ReadyFile(name), "the action could not be prepared");
    const bool answered = mode == QLatin1String("answered");
    const HeldRun run = Hold(answered ? QString() : held, mode == QLatin1String("unplug"), [&] { StartFile(name); });

    if (answered) {
        QVERIFY2(run.message.isEmpty(), qPrintable(run.message));
        QCOMPARE(FileOutcome(name), Sorted(p.answered));
        if (name.endsWith(QLatin1String("add file"))) {
            QFile copied(p.container ? m_image.ContainerPath(kApp, held) : m_image.HostPath(held));
            QVERIFY(copied.open(QIODevice::ReadOnly));
            QCOMPARE(copied.readAll(), QByteArray("uploaded"));
        }
    } else if (mode == QLatin1String("held")) {
        // The window answered while the phone held the file; the file is
        // given up, named, and nothing of it is shown.
        QVERIFY2(run.ticks >= kFewestTicks, qPrintable(QString::number(run.ticks)));
        QVERIFY2(run.message.contains(held), qPrintable(run.message));
        QCOMPARE(FileOutcome(name), Sorted(p.heldLeaves));
    } else {
        // The window saw the phone go while the phone still held its
        // answer; the late answer is dropped, and the phone is named.
        QVERIFY(run.unplugged && run.answered);
        const QString named = QString::fromLatin1(p.namedAfterUnplug);
        QVERIFY2(run.message.contains(kPhone) && run.message.contains(named), qPrintable(run.message));
        QCOMPARE(FileOutcome(name), Sorted(p.unplugLeaves));
    }
}

bool TestPanelListings::ReadyFile(const QString& path)
{
    m_pItem = nullptr;
    m_pRow = nullptr;
    const QString picture = QStringLiteral("/Pics/pic.jpg|") + QString::number(Picture().size()) + QStringLiteral("|pic.jpg");
    if (path == QLatin1String("System Library preview") || path == QLatin1String("System Library add file")) {
        W()->m_pSystemLibraryTree->clear();
        W()->m_mapUserDataItem->clear();
        const bool preview = path.endsWith(QLatin1String("preview"));
        m_pItem = AddItem(W()->m_pSystemLibraryTree, nullptr, preview ? QStringLiteral("Pics") : QStringLiteral("Up"),
                          preview ? QStringLiteral("/Pics") : QStringLiteral("/Up"));
        W()->m_pSystemLibraryTree->setCurrentItem(m_pItem);
        if (preview) {
            W()->FillPanelFileTable(W()->m_pSystemLibraryTable, {picture});
            m_pRow = W()->m_pSystemLibraryTable->item(0, 0);
        }
    } else if (path == QLatin1String("app preview") || path == QLatin1String("app add file")) {
        QTreeWidget* tree = W()->m_pAppTree;
        tree->clear();
        W()->m_pMapAppFiles->clear();
        const bool preview = path.endsWith(QLatin1String("preview"));
        QTreeWidgetItem* top = AddItem(tree, nullptr, kAppName, QStringLiteral("/"));
        m_pItem = AddItem(tree, top, preview ? QStringLiteral("Pics") : QStringLiteral("Up"),
                          preview ? QStringLiteral("/Pics") : QStringLiteral("/Up"));
        W()->m_pMapAppBundles->insert(top, m_bundle);
        W()->m_pMapAppBundles->insert(m_pItem, m_bundle);
        tree->setCurrentItem(m_pItem);
        if (preview) {
            W()->FillPanelFileTable(W()->m_pAppTable, {picture});
            m_pRow = W()->m_pAppTable->item(0, 0);
        }
    } else if (path == QLatin1String("photo export")) {
        m_strExports = f.Path(QStringLiteral("exports"));
        QDir(m_strExports).removeRecursively();
        if (!QDir().mkpath(m_strExports))
            return false;
    } else if (path == QLatin1String("media library")) {
        m_nBefore = W()->m_listMusic->size();
    }
    // Each preview starts from the logo's place and no copy.
    for (QLabel* logo : {W()->m_pSystemLibraryLogo, W()->m_pAppLogo}) {
        logo->setPixmap(QPixmap());
        logo->setGeometry(0, 0, 1, 1);
    }
    QFile::remove(W()->m_strTempPhotoDir + QStringLiteral("/pic.jpg"));
    return !path.contains(QLatin1String("preview")) || m_pRow;
}

void TestPanelListings::StartFile(const QString& path)
{
    if (path == QLatin1String("System Library preview")) {
        W()->ItemClicked_SystenLibrary(m_pRow);
    } else if (path == QLatin1String("app preview")) {
        W()->ItemClicked_App(m_pRow);
    } else if (path == QLatin1String("System Library add file")) {
        W()->AddFile_SystenLibrary(false);
    } else if (path == QLatin1String("app add file")) {
        W()->AddFile_App(false);
    } else if (path == QLatin1String("photo export")) {
        W()->ResponePhotoExportFile(QStringLiteral("/DCIM/100APPLE/zz.JPG"), m_strExports + QStringLiteral("/zz.JPG"));
    } else if (path == QLatin1String("app metadata")) {
        m_nMetadataSize = W()->GetAppSizeFromMetadata(QStringLiteral("/Meta"));
    } else if (path == QLatin1String("media library")) {
        W()->LoadMediaLibrary(m_strLibrary);
    }
}

QStringList TestPanelListings::FileOutcome(const QString& path)
{
    QStringList outcome;
    if (path.endsWith(QLatin1String("preview"))) {
        QLabel* logo = path.startsWith(QLatin1String("System")) ? W()->m_pSystemLibraryLogo : W()->m_pAppLogo;
        const QImage shown = logo->pixmap(Qt::ReturnByValue).toImage();
        const QImage mark = QPixmap(QStringLiteral(":/Skin/smalllogo.png")).toImage();
        // The logo (as the skin gives it) in its own place, or a picture
        // that is not the logo.
        if (shown == mark && logo->geometry() == QRect(500, 50, 128, 128))
            outcome << QStringLiteral("logo");
        else if (!shown.isNull() && shown != mark)
            outcome << QStringLiteral("picture");
        if (QFile::exists(W()->m_strTempPhotoDir + QStringLiteral("/pic.jpg")))
            outcome << QStringLiteral("copy");
        return Sorted(outcome);
    }
    if (path == QLatin1String("System Library add file"))
        return EntryNames(W()->m_mapUserDataItem->value(m_pItem));
    if (path == QLatin1String("app add file"))
        return EntryNames(W()->m_pMapAppFiles->value(m_pItem));
    if (path == QLatin1String("photo export"))
        return FilesBelow(m_strExports);
    if (path == QLatin1String("app metadata"))
        return {QString::number(m_nMetadataSize)};
    if (path == QLatin1String("media library")) {
        for (int i = m_nBefore; i < W()->m_listMusic->size(); ++i)
            outcome << W()->m_listMusic->at(i)->GetTitle();
        return Sorted(outcome);
    }
    return outcome;
}

bool TestPanelListings::Ready(const QString& path)
{
    m_pItem = nullptr;
    if (path == QLatin1String("System Library table")) {
        W()->m_pSystemLibraryTree->clear();
        W()->m_mapUserDataItem->clear();
        m_pItem = AddItem(W()->m_pSystemLibraryTree, nullptr, QStringLiteral("Docs"), QStringLiteral("/Docs"));
        return true;
    }
    if (path == QLatin1String("app folder load") || path == QLatin1String("app table")) {
        QTreeWidget* tree = W()->m_pAppTree;
        tree->clear();
        W()->m_pMapAppFiles->clear();
        QTreeWidgetItem* top = AddItem(tree, nullptr, kAppName, QStringLiteral("/"));
        m_pItem = AddItem(tree, top, QStringLiteral("tmp"), QStringLiteral("/tmp"));
        W()->m_pMapAppBundles->insert(top, m_bundle);
        W()->m_pMapAppBundles->insert(m_pItem, m_bundle);
        return true;
    }
    if (path == QLatin1String("Temp file clean")) {
        // The folder as a first listing showed it, its a.bin the current row.
        W()->LoadTempTree();
        QTreeWidget* tree = W()->m_pTempTree;
        QTreeWidgetItem* top = tree->topLevelItemCount() == 1 ? tree->topLevelItem(0) : nullptr;
        m_pItem = ChildNamed(top, QStringLiteral("tmp"));
        if (!m_pItem)
            return false;
        W()->TreeItemItemExpandItem_Temp(top);
        tree->setCurrentItem(m_pItem);
        W()->TreeItemItemClicked_TempFiles(m_pItem, 0);
        QTableWidget* table = W()->m_pTempTable;
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 0) && table->item(r, 0)->text() == QLatin1String("a.bin"))
                table->setCurrentCell(r, 0);
        }
        return table->currentRow() >= 0 && Listed(path) == QStringList({"a.bin", "b.bin", "zz.bin"});
    }
    if (path == QLatin1String("photo folders")) {
        m_nBefore = W()->m_listPhotoInfo->size();
        return true;
    }
    if (path == QLatin1String("app bundles") || path == QLatin1String("large app files")) {
        m_pContainer = std::make_unique<amd::AppDirService>();
        W()->m_nLargeFileMinMB = 0;
        m_nBefore = W()->m_listLargeApp2To100->size();
        return m_pContainer->Open(W()->m_nDeviceIndex, m_bundle) == 0;
    }
    return true;
}

void TestPanelListings::Start(const QString& path)
{
    if (path == QLatin1String("System Library table")) {
        W()->LoadSystemLibraryTable(m_pItem);
    } else if (path == QLatin1String("app folder load")) {
        W()->TreeItemItemExpandItem_App(m_pItem->parent());
    } else if (path == QLatin1String("app table")) {
        W()->LoadAppTable(m_pItem);
    } else if (path == QLatin1String("Temp tree")) {
        W()->LoadTempTree();
    } else if (path == QLatin1String("Caches tree")) {
        W()->LoadCachesTree();
    } else if (path == QLatin1String("Temp file clean")) {
        W()->Clean_TempFiles(false);
    } else if (path == QLatin1String("photo folders")) {
        W()->ScanPhotoFolders(QStringLiteral("/DCIM"), QStringLiteral("APPLE"), QStringLiteral("Camera Roll"));
    } else if (path == QLatin1String("folder size")) {
        m_nTotal = 0;
        W()->CalcDeviceDirSize(W()->m_pAfcService.get(), QStringLiteral("/Docs"), m_nTotal);
    } else if (path == QLatin1String("app bundles")) {
        m_strBundles = W()->ScanAppBundles(m_pContainer.get());
    } else if (path == QLatin1String("photo thumbnails")) {
        W()->CopyPhotoThumbs();
    } else if (path == QLatin1String("large app files")) {
        W()->ScanLargeAppDir(m_pContainer.get(), QStringLiteral("/Documents"), kAppName, m_bundle);
    }
}

QStringList TestPanelListings::Listed(const QString& path)
{
    QStringList names;
    if (path == QLatin1String("System Library table"))
        return EntryNames(W()->m_mapUserDataItem->value(m_pItem));
    if (path == QLatin1String("app folder load")) {
        for (int i = 0; i < m_pItem->childCount(); ++i)
            names << m_pItem->child(i)->text(0) + QLatin1Char('/');
        return Sorted(names + EntryNames(W()->m_pMapAppFiles->value(m_pItem)));
    }
    if (path == QLatin1String("app table"))
        return EntryNames(W()->m_pMapAppFiles->value(m_pItem));
    if (path == QLatin1String("Temp tree") || path == QLatin1String("Caches tree")) {
        QTreeWidget* tree = path.startsWith(QLatin1String("Temp")) ? static_cast<QTreeWidget*>(W()->m_pTempTree)
                                                                    : static_cast<QTreeWidget*>(W()->m_pCachesTree);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            names << tree->topLevelItem(i)->text(0);
        return Sorted(names);
    }
    if (path == QLatin1String("Temp file clean"))
        return EntryNames(W()->m_pMapTempFiles->value(m_pItem));
    if (path == QLatin1String("photo folders")) {
        for (int i = m_nBefore; i < W()->m_listPhotoInfo->size(); ++i)
            names << W()->m_listPhotoInfo->at(i)->m_strFileName;
        return Sorted(names);
    }
    if (path == QLatin1String("folder size"))
        return {QString::number(m_nTotal)};
    if (path == QLatin1String("app bundles"))
        return {m_strBundles};
    if (path == QLatin1String("photo thumbnails"))
        return Sorted(W()->m_listThumbNames);
    if (path == QLatin1String("large app files")) {
        for (int i = m_nBefore; i < W()->m_listLargeApp2To100->size(); ++i)
            names << W()->m_listLargeApp2To100->at(i)->m_strFileName;
        return Sorted(names);
    }
    return names;
}

QTEST_MAIN(TestPanelListings)
#include "tst_panel_listings.moc"
