// A phone that holds its answer to one call during a walk of the window:
// the window's own timer keeps ticking all along, the walk names what it
// could not read or do, and what it reached before the held call is done.
// Every walk the window starts is here: the user-data tree, each folder
// export and clean of the file-browser panels, and the fix of the apps'
// caches. A close meanwhile asks first and stops the walk. The phone's
// silence ends only when the call is given up (the test counts the window's
// ticks while the action runs, and waits for no time of its own).

#include "MainWindowFixture.h"
#include "tests/support/FilesBelow.h"

#include "TableView/AppTableWidget.h"
#include "TableView/FolderTreeWidgets.h"
#include "TableView/SystemLibraryTableWidget.h"
#include "device/CFConvert.h"
#include "workers/FileOperThreads.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Longer than any test runs: only the caller giving the call up ends it.
constexpr int kNoAnswerMs = 600000;
// Ticks of the window's 10 ms timer that show it was never held up for
// the length of a given-up call; a window that waits on the phone gets
// none while the call is held.
constexpr int kFewestTicks = 5;
const QString kDeviceName = QStringLiteral("Held Phone");
const QString kApp = QStringLiteral("com.example.held");
const QString kAppName = QStringLiteral("Held");
// The container folders of the three folder browsers (and of the fix).
const char* const kBrowserFolders[] = {"/tmp", "/Library/Caches", "/Library/Cookies"};

QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& statusTip)
{
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        items << tree->topLevelItem(i);
    while (!items.isEmpty()) {
        QTreeWidgetItem* item = items.takeFirst();
        if (item->statusTip(0) == statusTip)
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            items << item->child(i);
    }
    return nullptr;
}

} // namespace

class TestHeldAnswers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void windowTicksWhileWalkWaits_data();
    void windowTicksWhileWalkWaits();
    // Last: it closes the window.
    void closeWhileWalkWaitsAsksAndStops();

private:
    // What an action leaves for the checks.
    struct Outcome {
        int ticks = 0;    // of the window's timer while the action ran
        QString message;  // what the user was told
    };
    // Runs the action the row names: ready() before the phone holds its
    // answer (tree loads, the current item), then the action under the
    // hold of held.
    Outcome Run(const QString& action, const QString& held);
    bool Ready(const QString& action);
    void Start(const QString& action);
    bool Restock();

    amd::CMainForm* W() const { return f.window.get(); }

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
    CFStringRef m_bundle = nullptr;
};

void TestHeldAnswers::initTestCase()
{
    QVERIFY(f.Init());
    m_image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("held"));
    m_image.SetValue(QStringLiteral("DeviceName"), kDeviceName);
    twdev::App app;
    app.bundleId = kApp;
    app.displayName = kAppName;
    QVERIFY(m_image.AddApp(app));
    QVERIFY(Restock());
    QVERIFY(f.AttachAndWait(m_image, kDeviceName));
    m_bundle = amd::StdStringToCFString(kApp.toStdString());
    QVERIFY(m_bundle);
    W()->InitSecondaryPanels();
    W()->HideSecondaryPanels();
}

void TestHeldAnswers::cleanupTestCase()
{
    f.Cleanup();
}

// What a walk reaches first and what it meets last: "a..." before "zz" in
// the device's byte order, in every folder the walks take.
bool TestHeldAnswers::Restock()
{
    bool ok = m_image.AddFile(QStringLiteral("/Docs/a.txt"), "a") && m_image.AddFile(QStringLiteral("/Docs/zz/b.txt"), "b")
              && m_image.AddFile(QStringLiteral("/AAA/first.txt"), "first");
    for (const char* folder : kBrowserFolders) {
        const QString f = QString::fromLatin1(folder);
        ok = ok && m_image.AddContainerFile(kApp, f + QStringLiteral("/a.bin"), "a")
             && m_image.AddContainerFile(kApp, f + QStringLiteral("/zz/b.bin"), "b");
    }
    return ok;
}

void TestHeldAnswers::init()
{
    f.prompt.Clear();
    f.prompt.folder = f.Path(QStringLiteral("out/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(QDir().mkpath(f.prompt.folder));
}

void TestHeldAnswers::cleanup()
{
    m_image.SetSetting(QStringLiteral("Delays"), QVariantMap());
    QVERIFY(Restock());
}

void TestHeldAnswers::windowTicksWhileWalkWaits_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("held");       // the path whose calls get no answer
    QTest::addColumn<QString>("named");      // what the message names as not done
    QTest::addColumn<QStringList>("done");   // container files gone by the end (cleans)

    QTest::newRow("user-data tree") << "user data" << "/Docs/zz" << "/Docs" << QStringList();
    QTest::newRow("System Library folder export")
        << "system library export" << "/Docs/zz" << "/Docs/zz" << QStringList();
    QTest::newRow("app folder export")
        << "app export" << "/Library/Caches/zz" << "/Library/Caches/zz" << QStringList();
    for (const char* folder : kBrowserFolders) {
        const QString f = QString::fromLatin1(folder);
        QTest::newRow(qPrintable(f + " browser folder export"))
            << "browser export " + f << f + "/zz" << f + "/zz" << QStringList();
        QTest::newRow(qPrintable(f + " browser folder clean"))
            << "browser clean " + f << f + "/zz" << f + "/zz" << QStringList{f + "/a.bin"};
    }
    // The fix empties Cookies, then Caches, then tmp of every user app.
    QTest::newRow("fix") << "fix" << "/Library/Caches/zz" << kAppName + ": /Library/Caches/zz"
                         << QStringList{"/Library/Cookies/a.bin", "/Library/Cookies/zz/b.bin",
                                        "/Library/Caches/a.bin"};
}

void TestHeldAnswers::windowTicksWhileWalkWaits()
{
    QFETCH(QString, action);
    QFETCH(QString, held);
    QFETCH(QString, named);
    QFETCH(QStringList, done);

    const Outcome outcome = Run(action, held);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(outcome.ticks >= kFewestTicks, qPrintable(QString::number(outcome.ticks)));
    // The held call is a failure of the walk, named by what it held.
    QVERIFY2(outcome.message.contains(named), qPrintable(outcome.message));
    for (const QString& path : done)
        QVERIFY2(!QFileInfo::exists(m_image.ContainerPath(kApp, path)), qPrintable(path));

    if (action == QLatin1String("user data")) {
        // Its total says that it misses a part; what came before is there.
        QVERIFY2(f.W<QLabel>("frame_DiskManager_UserDataLabel")->text().endsWith(QLatin1String(" (not all read)")),
                 qPrintable(f.W<QLabel>("frame_DiskManager_UserDataLabel")->text()));
        QTreeWidgetItem* first = FindItem(f.W<QTreeWidget>("frame_DiskManager_UserDataTreeWidget"), "/AAA");
        QVERIFY(first);
        QCOMPARE(W()->m_mapUserDataItem->value(first).size(), 1);
    }
    if (action.contains(QLatin1String("export"))) {
        // A folder export that missed a part leaves nothing half done.
        QCOMPARE(FilesBelow(f.prompt.folder), QStringList());
    }
    if (action.startsWith(QLatin1String("browser clean")) || action == QLatin1String("fix")) {
        // Cleaning keeps the folders.
        QVERIFY(QFileInfo(m_image.ContainerPath(kApp, held)).isDir());
    }
}

// A close while the fix waits on the phone asks first; agreed to, the fix
// stops there, says nothing more, and its worker is done when it returns.
void TestHeldAnswers::closeWhileWalkWaitsAsksAndStops()
{
    m_image.SetDelay(QStringLiteral("/Library/Cookies/zz"), kNoAnswerMs);
    QTimer closer;
    closer.setSingleShot(true);
    connect(&closer, &QTimer::timeout, W(), [this] { W()->close(); });
    closer.start(0);
    f.Invoke("ResponeFix");
    QCOMPARE(f.prompt.confirms.size(), 1);
    QVERIFY2(f.prompt.confirms.first().contains(QLatin1String("removed")), qPrintable(f.prompt.confirms.first()));
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join('\n')));
    QVERIFY(W()->m_pAppFolderCleanThread && W()->m_pAppFolderCleanThread->IsIdle());
    // Nothing after the held folder was touched.
    for (const char* path : {"/Library/Caches/a.bin", "/tmp/a.bin"})
        QVERIFY2(QFileInfo::exists(m_image.ContainerPath(kApp, QString::fromLatin1(path))), path);
}

TestHeldAnswers::Outcome TestHeldAnswers::Run(const QString& action, const QString& held)
{
    Outcome outcome;
    if (!Ready(action)) {
        QTest::qFail("the action could not be prepared", __FILE__, __LINE__);
        return outcome;
    }
    f.prompt.warnings.clear();
    m_image.SetDelay(held, kNoAnswerMs);
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] { ++outcome.ticks; });
    probe.start(10);
    Start(action);
    probe.stop();
    outcome.message = f.prompt.warnings.join(QLatin1Char('\n'));
    return outcome;
}

bool TestHeldAnswers::Ready(const QString& action)
{
    if (action == QLatin1String("system library export")) {
        W()->TreeItemItemMenu2Item_SystenLibrary(false);
        QTreeWidgetItem* docs = FindItem(W()->m_pSystemLibraryTree, QStringLiteral("/Docs"));
        W()->m_pSystemLibraryTree->setCurrentItem(docs);
        return docs != nullptr;
    }
    if (action == QLatin1String("app export")) {
        QTreeWidget* tree = W()->m_pAppTree;
        tree->clear();
        auto* top = new QTreeWidgetItem();
        top->setText(0, kAppName);
        top->setStatusTip(0, QStringLiteral("/Library/Caches"));
        tree->addTopLevelItem(top);
        W()->m_pMapAppBundles->insert(top, m_bundle);
        tree->setCurrentItem(top);
        return true;
    }
    if (action.startsWith(QLatin1String("browser"))) {
        const QString folder = action.section(QLatin1Char(' '), 2);
        QTreeWidget* tree = nullptr;
        if (folder == QLatin1String("/tmp")) {
            W()->LoadTempTree();
            tree = W()->m_pTempTree;
        } else if (folder == QLatin1String("/Library/Caches")) {
            W()->LoadCachesTree();
            tree = W()->m_pCachesTree;
        } else {
            W()->LoadCookiesTree();
            tree = W()->m_pCookiesTree;
        }
        QTreeWidgetItem* item = FindItem(tree, folder);
        tree->setCurrentItem(item);
        return item != nullptr;
    }
    return action == QLatin1String("user data") || action == QLatin1String("fix");
}

void TestHeldAnswers::Start(const QString& action)
{
    if (action == QLatin1String("user data")) {
        f.W<QPushButton>("Frame_Device_UserDataButton")->click();
    } else if (action == QLatin1String("system library export")) {
        W()->TreeItemItemMenu1Item_SystenLibrary(false);
    } else if (action == QLatin1String("app export")) {
        W()->TreeItemItemMenu1Item_App(false);
    } else if (action == QLatin1String("fix")) {
        f.Invoke("ResponeFix");
    } else {
        const bool clean = action.startsWith(QLatin1String("browser clean"));
        const QString folder = action.section(QLatin1Char(' '), 2);
        if (folder == QLatin1String("/tmp"))
            clean ? W()->TreeItemItemMenu2Item_TempFiles(false) : W()->TreeItemItemMenu1Item_TempFiles(false);
        else if (folder == QLatin1String("/Library/Caches"))
            clean ? W()->TreeItemItemMenu2Item_CachesFiles(false) : W()->TreeItemItemMenu1Item_CachesFiles(false);
        else
            clean ? W()->TreeItemItemMenu2Item_CookieFiles(false) : W()->TreeItemItemMenu1Item_CookieFiles(false);
    }
}

QTEST_MAIN(TestHeldAnswers)
#include "tst_held_answers.moc"
