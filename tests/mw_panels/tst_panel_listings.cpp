// Every way the file-browser panels and the window's older scans list a
// device folder, each with a phone that holds its answer for one entry, a
// folder the phone does not have, and a phone unplugged while it holds its
// answer. The window keeps ticking while the phone holds it; the held entry
// is named to the user and the rest is listed; a folder the phone does not
// have is empty and no failure; what a phone that left answers late never
// reaches the panel, and the user is told which folder of which phone was
// not read.

#include "MainWindowFixture.h"

#include "TableView/AppTableWidget.h"
#include "TableView/FolderTreeWidgets.h"
#include "TableView/SystemLibraryTableWidget.h"
#include "device/AfcService.h"
#include "device/CFConvert.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <condition_variable>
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

private:
    bool Restock();
    // Before the phone holds its answer: the trees, items and services the
    // action needs. False when they could not be made.
    bool Ready(const QString& path);
    void Start(const QString& path);
    // What the action shows of the folder.
    QStringList Listed(const QString& path);

    amd::CMainForm* W() const { return f.window.get(); }

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
    CFStringRef m_bundle = nullptr;
    QTreeWidgetItem* m_pItem = nullptr;  // the item the action lists, where there is one
    std::unique_ptr<amd::AppDirService> m_pContainer;
    int m_nBefore = 0;  // records before the action, where it adds to a list
    qint64 m_nTotal = 0;
    QString m_strBundles;
};

void TestPanelListings::initTestCase()
{
    QVERIFY(f.Init());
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
    QVERIFY(Restock());
    f.prompt.Clear();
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
    // Unplugged while it holds its answer, the phone answers late: only
    // once the window has seen it go.
    if (unplug)
        m_image.SetLateAnswers(true);
    const QString delayed = m_image.Path() + QStringLiteral("/delayed");
    QLabel* noPhone = f.W<QLabel>("label_12");
    bool unplugged = false;
    bool answered = false;
    int ticks = 0;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        ++ticks;
        if (unplug && !unplugged && QFile::exists(delayed)) {
            unplugged = true;
            m_image.Detach();
        }
        if (unplugged && !answered && !noPhone->isHidden()) {
            answered = true;
            m_image.SetDelay(held, 0);
        }
    });
    f.prompt.warnings.clear();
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
            if (!ended.wait_for(guard, std::chrono::seconds(180), [&] { return done; }))
                image.SetDelay(held, 0);
        });
        Start(name);
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        ended.notify_all();
        bound.join();
    }
    probe.stop();
    const QString message = f.prompt.warnings.join(QLatin1Char('\n'));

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
        QVERIFY(unplugged && answered);
        // The late answer of the phone that left shows nowhere; the user is
        // told which folder of which phone was not read.
        QCOMPARE(Listed(name), Sorted(p.afterUnplug));
        QVERIFY2(message.contains(kPhone) && message.contains(folder), qPrintable(message));
    }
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
