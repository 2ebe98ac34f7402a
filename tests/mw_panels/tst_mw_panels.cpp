// The file-browser panels (System Library, app containers, Temp/Caches/
// Cookies, music and video, photo thumbnails) and the window's media-library
// reader and older scans, driven through their own operations on a simulated
// device: what they list, that exports stay inside the chosen folder and
// never overwrite, and that a file the device refuses to remove keeps its
// row and is reported once.

#include "MainWindowFixture.h"
#include "tests/support/FilesBelow.h"

#include "TableView/AppTableWidget.h"
#include "TableView/FolderTreeWidgets.h"
#include "TableView/MusicTableWidget.h"
#include "TableView/Pellory_abstractTableWidget.h"
#include "TableView/SystemLibraryTableWidget.h"
#include "TableView/VideoTableWidget.h"
#include "device/AfcService.h"
#include "device/CFConvert.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

#include <sqlite3.h>

namespace {

// Bundle id of the app that owns the container files; it names container paths, becomes the
// CFString in `bundle`, and is used again to re-add files that a test deleted.
const char* const kApp = "com.example.demo";

// A prompt whose file chooser returns whatever the test last put in `file`. The other answers and
// records the tests read (`folder`, `confirmAnswer`, `confirms`, `warnings`, `folderRequests`)
// come from CFakePrompt.
class CPanelPrompt : public CFakePrompt {
public:
    // Every argument is ignored; `init` empties `file` before each test, so only a test that sets
    // it gets a path back.
    QString ChooseFile(QWidget*, const QString&, const QString&, const QString&) override { return file; }
    QString file;
};

// Scans column 0 from the top and returns the first row whose text matches. Rows with no item in
// column 0 are skipped, and -1 comes back when nothing matches.
int RowOf(QTableWidget* table, const QString& name)
{
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == name)
            return r;
    return -1;
}

// Collects the column-0 text of rows that are not hidden, then sorts it so comparisons do not
// depend on row order. For example, rows "y.txt", hidden "z.txt" and "x.txt" give {"x.txt",
// "y.txt"}.
QStringList VisibleNames(QTableWidget* table)
{
    QStringList names;
    for (int r = 0; r < table->rowCount(); ++r)
        if (!table->isRowHidden(r) && table->item(r, 0))
            names << table->item(r, 0)->text();
    names.sort();
    return names;
}

// Selects every cell of each named row, so handlers see it whether they read selected items or
// selected rows. The current item is moved with NoUpdate so that earlier rows stay selected. A
// failed QVERIFY2 returns only from this helper; the failure is still recorded.
void SelectRows(QTableWidget* table, const QStringList& names)
{
    table->clearSelection();
    for (const QString& name : names) {
        const int row = RowOf(table, name);
        QVERIFY2(row >= 0, qPrintable(name));
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->item(row, c))
                table->item(row, c)->setSelected(true);
        table->setCurrentItem(table->item(row, 0), QItemSelectionModel::NoUpdate);
    }
}

// Returns the first direct child whose column-0 text matches. A null parent gives nullptr, so
// nested calls can be chained and the caller's QVERIFY catches whichever level is missing.
QTreeWidgetItem* ChildNamed(QTreeWidgetItem* item, const QString& text)
{
    for (int i = 0; item && i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text)
            return item->child(i);
    return nullptr;
}

// Same as ChildNamed, but it searches only the top-level items of the tree.
QTreeWidgetItem* TopNamed(QTreeWidget* tree, const QString& text)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text)
            return tree->topLevelItem(i);
    return nullptr;
}

// sqlite3_exec runs every semicolon-separated statement in turn with no row callback; the result
// is true only when all of them succeed, and the error text is dropped.
bool Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

// Qt runs these private slots in the order they are declared, and they all share one fixture,
// prompt and device image. Later slots therefore see what earlier ones changed, which is why some
// tests re-add files they deleted.
class TestMwPanels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs before each test function and resets the prompt, so the warnings and confirms a test
    // checks are its own.
    void init();

    void systemLibraryListExportDelete();
    void systemLibraryFolderExportMirrorsDevicePath();
    void appBrowserLoadExportDelete();
    void folderBrowsersTreeCleanExport();
    void mediaPanelsExportInsideFolderAndDelete();
    void photoExportRefusesEscapes();
    void mediaLibraryFillsMusicAndVideo();
    void olderScans();

private:
    // Makes a folder under the fixture's "out" directory. An existing folder is reused, and the
    // result of mkpath is not checked.
    QString NewFolder(const QString& name)
    {
        const QString path = f.Path(QStringLiteral("out/") + name);
        QDir().mkpath(path);
        return path;
    }
    amd::CMainForm* w() { return f.window.get(); }

    CMainWindowFixture f;
    CPanelPrompt prompt;
    twdev::DeviceImage image;
    // Set in initTestCase from kApp. It keys the hand-built app item in appBrowserLoadExportDelete
    // and opens the app-dir service in olderScans.
    CFStringRef bundle = nullptr;
};

void TestMwPanels::initTestCase()
{
    QVERIFY(f.Init());
    amd::SetPrompt(&prompt);
    image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("panels"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Panel Phone"));
    // "/Docs" holds two files plus a nested "sub" folder, so the system library can be tested both
    // flat and recursive. x.txt is one of the files the device will refuse to remove.
    QVERIFY(image.AddFile(QStringLiteral("/Docs/x.txt"), "refused"));
    QVERIFY(image.AddFile(QStringLiteral("/Docs/y.txt"), "yyy"));
    QVERIFY(image.AddFile(QStringLiteral("/Docs/sub/z.txt"), "zz"));
    QVERIFY(image.AddFile(QStringLiteral("/iTunes_Control/Music/F00/song.mp3"), "song"));
    QVERIFY(image.AddFile(QStringLiteral("/iTunes_Control/Music/F00/keep.mp3"), "keep"));
    QVERIFY(image.AddFile(QStringLiteral("/iTunes_Control/Music/F01/clip.mp4"), "clip"));
    // Four DCIM files with 4, 3, 1 and 5 bytes of content; CalcDeviceDirSize in olderScans expects
    // their sum of 13. The thumbnail sits under the hidden ".THMB" folder.
    QVERIFY(image.AddFile(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), "jpg1"));
    QVERIFY(image.AddFile(QStringLiteral("/DCIM/100APPLE/IMG_0002.MOV"), "mov"));
    QVERIFY(image.AddFile(QStringLiteral("/DCIM/100APPLE/NOTE"), "n"));
    QVERIFY(image.AddFile(QStringLiteral("/DCIM/.THMB/a/1.jpg"), "thumb"));
    // The file-size of 12345 sits in the nested "info" dictionary, and
    // GetAppSizeFromMetadata("/Meta") must return it.
    QVERIFY(image.AddFile(QStringLiteral("/Meta/iTunesMetadata.plist"),
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>x</key><true/>"
                          "<key>info</key><dict><key>flag</key><false/><key>file-size</key>"
                          "<integer>12345</integer></dict></dict></plist>"));

    // Demo has files under tmp, Library/Caches (one of them in subfolder X), Library/Cookies and
    // Documents, so each folder browser has something to list.
    twdev::App demo;
    demo.bundleId = QString::fromLatin1(kApp);
    demo.displayName = QStringLiteral("Demo");
    QVERIFY(image.AddApp(demo));
    QVERIFY(image.AddContainerFile(demo.bundleId, QStringLiteral("/tmp/t1.dat"), "t1"));
    QVERIFY(image.AddContainerFile(demo.bundleId, QStringLiteral("/tmp/t2.dat"), "t2"));
    QVERIFY(image.AddContainerFile(demo.bundleId, QStringLiteral("/Library/Caches/c1.bin"), "c1"));
    QVERIFY(image.AddContainerFile(demo.bundleId, QStringLiteral("/Library/Caches/X/c2.bin"), "c2"));
    QVERIFY(image.AddContainerFile(demo.bundleId, QStringLiteral("/Library/Cookies/k.cookies"), "k"));
    QVERIFY(image.AddContainerFile(demo.bundleId, QStringLiteral("/Documents/doc.txt"), "doc"));
    QVERIFY(image.AddContainerFile(demo.bundleId, QStringLiteral("/Documents/Demo.app/Info"), "i"));
    // A user app without any of the browsers' folders, and a system app.
    twdev::App bare;
    bare.bundleId = QStringLiteral("com.example.bare");
    bare.displayName = QStringLiteral("Bare");
    QVERIFY(image.AddApp(bare));
    twdev::App system;
    system.bundleId = QStringLiteral("com.apple.system");
    system.displayName = QStringLiteral("Settings");
    // With `user` false this counts as a system app: the Temp tree must not list it even though it
    // has a /tmp file.
    system.user = false;
    QVERIFY(image.AddApp(system));
    QVERIFY(image.AddContainerFile(system.bundleId, QStringLiteral("/tmp/s.dat"), "s"));

    // The device refuses to remove these three paths. Each delete or clean step below expects
    // exactly one of them to fail and a single warning about it.
    image.SetFailRemove({QStringLiteral("/Docs/x.txt"), QStringLiteral("/iTunes_Control/Music/F00/keep.mp3"),
                         QStringLiteral("/tmp/t2.dat")});
    // Waits until the window has attached to the device under the name set with SetValue above.
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Panel Phone")));
    bundle = amd::StdStringToCFString(kApp);
    QVERIFY(bundle);
    // Hiding before the panels exist passes over them.
    w()->ResponeMainLeftClick(0);
    // Creates the secondary panels; the hide that follows must leave them hidden, and the table,
    // tree and thumbnail pointers checked next must then be set.
    w()->InitSecondaryPanels();
    w()->HideSecondaryPanels();
    QVERIFY(w()->m_pSystemLibraryPanel->isHidden() && w()->m_pBackupPanel->isHidden());
    QVERIFY(w()->m_pSystemLibraryTable && w()->m_pMusicTable && w()->m_pCookiesTree && w()->m_pPhotoThumbWidget);
}

void TestMwPanels::cleanupTestCase()
{
    f.Cleanup();
}

void TestMwPanels::init()
{
    prompt.Clear();
    // `file` belongs to CPanelPrompt, so it is cleared here separately from Clear.
    prompt.file.clear();
}

void TestMwPanels::systemLibraryListExportDelete()
{
    // Loads the system library tree: a single top item "System" holding the device's folders, with
    // "sub" under "Docs".
    w()->TreeItemItemMenu2Item_SystenLibrary(false);
    QTreeWidget* tree = w()->m_pSystemLibraryTree;
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("System"));
    QTreeWidgetItem* docs = ChildNamed(root, QStringLiteral("Docs"));
    QVERIFY(docs);
    QVERIFY(ChildNamed(docs, QStringLiteral("sub")));
    tree->setCurrentItem(docs);

    QTableWidget* table = w()->m_pSystemLibraryTable;
    // Fills the table from the entries stored for the Docs item. Only files directly in Docs show
    // up (x.txt and y.txt); sub/z.txt does not.
    w()->FillPanelFileTable(table, w()->m_mapUserDataItem->value(docs));
    QCOMPARE(VisibleNames(table), (QStringList{"x.txt", "y.txt"}));
    // Column 2 holds the file's full device path.
    QCOMPARE(table->item(RowOf(table, "y.txt"), 2)->text(), QStringLiteral("/Docs/y.txt"));

    // Export all, twice: the second run finds both files in place.
    prompt.folder = NewFolder("syslib");
    w()->ExportAll_SystenLibrary(false);
    w()->ExportAll_SystenLibrary(false);
    // The second export left no renamed copies behind, so the folder still holds exactly two
    // names.
    QCOMPARE(FilesBelow(prompt.folder), (QStringList{"x.txt", "y.txt"}));
    QVERIFY(prompt.warnings.isEmpty());

    // Cancel removes nothing.
    SelectRows(table, {"x.txt", "y.txt"});
    // Answers the confirmation with No; exactly one question ("Delete ?") must be asked, and y.txt
    // must still be on the device.
    prompt.confirmAnswer = false;
    w()->Deleted_SystenLibrary(false);
    QCOMPARE(prompt.confirms, QStringList{"Delete ?"});
    QVERIFY(QFileInfo::exists(image.HostPath("/Docs/y.txt")));

    // The device refuses x.txt: its row stays, the user hears of it once.
    prompt.Clear();
    SelectRows(table, {"x.txt", "y.txt"});
    w()->Deleted_SystenLibrary(false);
    QVERIFY(!QFileInfo::exists(image.HostPath("/Docs/y.txt")));
    QVERIFY(QFileInfo::exists(image.HostPath("/Docs/x.txt")));
    QCOMPARE(VisibleNames(table), QStringList{"x.txt"});
    QCOMPARE(prompt.warnings, QStringList{"1 file(s) could not be removed from the device."});
    // Besides the table, the stored entries for Docs shrink from two to one, keeping only the
    // refused file.
    QCOMPARE(w()->m_mapUserDataItem->value(docs).size(), 1);

    // Add File uploads into the current folder and refreshes its entries.
    const QString pc = f.Path("upload.txt");
    QFile up(pc);
    QVERIFY(up.open(QIODevice::WriteOnly));
    up.write("up");
    up.close();
    prompt.file = pc;
    w()->AddFile_SystenLibrary(false);
    QVERIFY(QFileInfo::exists(image.HostPath("/Docs/upload.txt")));
    // The stored entries for Docs grow back from one to two after the upload.
    QCOMPARE(w()->m_mapUserDataItem->value(docs).size(), 2);
}

void TestMwPanels::systemLibraryFolderExportMirrorsDevicePath()
{
    w()->TreeItemItemMenu2Item_SystenLibrary(false);
    QTreeWidgetItem* docs = ChildNamed(w()->m_pSystemLibraryTree->topLevelItem(0), QStringLiteral("Docs"));
    QVERIFY(docs);
    w()->m_pSystemLibraryTree->setCurrentItem(docs);
    prompt.folder = NewFolder("syslib-folder");
    w()->TreeItemItemMenu1Item_SystenLibrary(false);
    // The chosen folder is remembered in m_strSystemLibraryExportDir.
    QCOMPARE(w()->m_strSystemLibraryExportDir, prompt.folder);
    const QStringList files = FilesBelow(prompt.folder);
    // The copy keeps the device path below the chosen folder, including the nested "sub" folder.
    QVERIFY2(files.contains("Docs/x.txt") && files.contains("Docs/sub/z.txt"), qPrintable(files.join(',')));
    QVERIFY(prompt.warnings.isEmpty());

    // A cancelled chooser copies nothing; a set stop flag (a detach) ends
    // the walk before its first file.
    prompt.folder.clear();
    w()->TreeItemItemMenu1Item_SystenLibrary(false);
    // The cancelled call still asked for a folder, which brings the count to two.
    QCOMPARE(prompt.folderRequests, 2);
    prompt.folder = NewFolder("syslib-stopped");
    // The stop flag is cleared straight after the call, so later exports are not cut short.
    w()->m_bStop = true;
    w()->TreeItemItemMenu1Item_SystenLibrary(false);
    w()->m_bStop = false;
    QCOMPARE(FilesBelow(prompt.folder), QStringList());
}

void TestMwPanels::appBrowserLoadExportDelete()
{
    QTreeWidget* tree = w()->m_pAppTree;
    // Builds the app tree by hand: the top item's status tip "/" is the container root, and
    // mapping the item to `bundle` tells LoadAppDir_AllDir which container to read.
    tree->clear();
    auto* top = new QTreeWidgetItem();
    top->setText(0, QStringLiteral("Demo"));
    top->setStatusTip(0, QStringLiteral("/"));
    tree->addTopLevelItem(top);
    w()->m_pMapAppBundles->insert(top, bundle);
    // Only the first level is loaded here (tmp and Library); deeper folders appear once a parent
    // is expanded.
    w()->LoadAppDir_AllDir(top, w()->m_pMapAppFiles.get(), w()->m_pMapAppBundles.get());
    QTreeWidgetItem* tmp = ChildNamed(top, QStringLiteral("tmp"));
    QVERIFY(tmp);
    QVERIFY(ChildNamed(top, QStringLiteral("Library")));

    // A folder not yet reached shows an empty table; expanding loads one
    // level ahead.
    w()->TreeItemItemClicked_App(tmp, 0);
    QCOMPARE(w()->m_pAppTable->rowCount(), 0);
    tree->expandItem(top);
    QVERIFY(ChildNamed(ChildNamed(top, QStringLiteral("Library")), QStringLiteral("Caches")));
    w()->TreeItemItemClicked_App(tmp, 0);
    QTableWidget* table = w()->m_pAppTable;
    QCOMPARE(VisibleNames(table), (QStringList{"t1.dat", "t2.dat"}));
    QCOMPARE(table->item(RowOf(table, "t1.dat"), 2)->text(), QStringLiteral("/tmp/t1.dat"));

    // Export of the selected file, twice: the same file once.
    tree->setCurrentItem(tmp);
    prompt.folder = NewFolder("app");
    SelectRows(table, {"t1.dat"});
    w()->ExportSelect_App(false);
    w()->ExportSelect_App(false);
    // Two exports of the same file still leave one file, with no numbered copy.
    QCOMPARE(FilesBelow(prompt.folder), (QStringList{"t1.dat"}));

    // Folder export mirrors the container path; again as it is, nothing new
    // is written; once a file of it changed, it goes whole into a new folder
    // beside the first.
    prompt.folder = NewFolder("app-folder");
    w()->TreeItemItemMenu1Item_App(false);
    QCOMPARE(FilesBelow(prompt.folder), (QStringList{"tmp/t1.dat", "tmp/t2.dat"}));
    w()->TreeItemItemMenu1Item_App(false);
    QCOMPARE(FilesBelow(prompt.folder), (QStringList{"tmp/t1.dat", "tmp/t2.dat"}));
    // Replaces the device's t1.dat with the content "T1". The next folder export must put the
    // whole folder, both files, into "tmp_1".
    QVERIFY(image.AddContainerFile(QString::fromLatin1(kApp), QStringLiteral("/tmp/t1.dat"), "T1"));
    w()->TreeItemItemMenu1Item_App(false);
    QCOMPARE(FilesBelow(prompt.folder), (QStringList{"tmp/t1.dat", "tmp/t2.dat", "tmp_1/t1.dat", "tmp_1/t2.dat"}));
    QFile changed(prompt.folder + QStringLiteral("/tmp_1/t1.dat"));
    QVERIFY(changed.open(QIODevice::ReadOnly));
    // The new folder holds the changed content, while tmp/t1.dat from the first export is left as
    // it was.
    QCOMPARE(changed.readAll(), QByteArray("T1"));

    // Delete both: the refused one is listed again after the reload.
    prompt.Clear();
    SelectRows(table, {"t1.dat", "t2.dat"});
    w()->Deleted_App(false);
    QCOMPARE(VisibleNames(table), QStringList{"t2.dat"});
    QCOMPARE(prompt.warnings, QStringList{"1 file(s) could not be removed from the device."});
    QVERIFY(!QFileInfo::exists(image.ContainerPath(kApp, "/tmp/t1.dat")));
    // Restores t1.dat so the Temp browser in the next test lists both files again.
    QVERIFY(image.AddContainerFile(kApp, QStringLiteral("/tmp/t1.dat"), "t1"));
}

void TestMwPanels::folderBrowsersTreeCleanExport()
{
    // Temp: one top item per user app that has the folder, with its chain.
    w()->LoadTempTree();
    QTreeWidget* temp = w()->m_pTempTree;
    QTreeWidgetItem* demo = TopNamed(temp, QStringLiteral("Demo"));
    QVERIFY(demo);
    QVERIFY(!TopNamed(temp, QStringLiteral("Bare")));
    QVERIFY(!TopNamed(temp, QStringLiteral("Settings")));
    QTreeWidgetItem* tmp = ChildNamed(demo, QStringLiteral("tmp"));
    QVERIFY(tmp);
    // The status tip of a folder item holds its path inside the container.
    QCOMPARE(tmp->statusTip(0), QStringLiteral("/tmp"));
    temp->expandItem(demo);
    temp->setCurrentItem(tmp);
    w()->TreeItemItemClicked_TempFiles(tmp, 0);
    QTableWidget* table = w()->m_pTempTable;
    QCOMPARE(VisibleNames(table), (QStringList{"t1.dat", "t2.dat"}));

    // Clean of a refused file keeps it, reported once; then a good one.
    table->setCurrentCell(RowOf(table, "t2.dat"), 0);
    w()->Clean_TempFiles(false);
    QCOMPARE(prompt.warnings, QStringList{"1 file(s) could not be removed from the device."});
    QCOMPARE(VisibleNames(table), (QStringList{"t1.dat", "t2.dat"}));
    prompt.Clear();
    table->setCurrentCell(RowOf(table, "t1.dat"), 0);
    prompt.folder = NewFolder("temp-file");
    w()->Export_TempFiles(false);
    QCOMPARE(FilesBelow(prompt.folder), QStringList{"t1.dat"});
    table->setCurrentCell(RowOf(table, "t1.dat"), 0);
    w()->Clean_TempFiles(false);
    QVERIFY(prompt.warnings.isEmpty());
    QCOMPARE(VisibleNames(table), QStringList{"t2.dat"});
    // t1.dat is not restored afterwards, so the media and photo tests below do not depend on it.
    QVERIFY(!QFileInfo::exists(image.ContainerPath(kApp, "/tmp/t1.dat")));

    // Caches: the chain "Library" / "Caches"; the folder export mirrors the
    // container path, and cleaning the app's top item covers the Caches
    // folder, removing files and keeping folders.
    w()->LoadCachesTree();
    QTreeWidgetItem* top = TopNamed(w()->m_pCachesTree, QStringLiteral("Demo"));
    QVERIFY(top);
    QTreeWidgetItem* caches = ChildNamed(ChildNamed(top, QStringLiteral("Library")), QStringLiteral("Caches"));
    QVERIFY(caches);
    QCOMPARE(caches->statusTip(0), QStringLiteral("/Library/Caches"));
    w()->m_pCachesTree->setCurrentItem(caches);
    prompt.folder = NewFolder("caches");
    w()->TreeItemItemMenu1Item_CachesFiles(false);
    // Both cache files are copied, including the one in subfolder X, under their full container
    // path.
    QCOMPARE(FilesBelow(prompt.folder), (QStringList{"Library/Caches/X/c2.bin", "Library/Caches/c1.bin"}));
    w()->m_pCachesTree->setCurrentItem(top);
    // Cleaning the top item empties Library/Caches but leaves folder X and the Cookies file in
    // place.
    w()->TreeItemItemMenu2Item_CachesFiles(false);
    QVERIFY(!QFileInfo::exists(image.ContainerPath(kApp, "/Library/Caches/c1.bin")));
    QVERIFY(!QFileInfo::exists(image.ContainerPath(kApp, "/Library/Caches/X/c2.bin")));
    QVERIFY(QFileInfo(image.ContainerPath(kApp, "/Library/Caches/X")).isDir());
    QVERIFY(QFileInfo::exists(image.ContainerPath(kApp, "/Library/Cookies/k.cookies")));

    // The Cookies tree lists Demo because it has Library/Cookies/k.cookies.
    w()->LoadCookiesTree();
    QVERIFY(TopNamed(w()->m_pCookiesTree, QStringLiteral("Demo")));
}

void TestMwPanels::mediaPanelsExportInsideFolderAndDelete()
{
    QTableWidget* music = w()->m_pMusicTable;
    // Clears any rows left from earlier loads, so only the two rows added here are exported.
    music->setRowCount(0);
    // Titles come from the device's library: a title that climbs is made
    // one harmless name.
    w()->AddMediaPanelRow(music, "../../escape", "A", "B", "00:01:00", "4 byte", "iTunes_Control/Music/F00/song.mp3");
    w()->AddMediaPanelRow(music, "Keep", "A", "B", "00:01:00", "4 byte", "iTunes_Control/Music/F00/keep.mp3");
    const QString out = NewFolder("music");
    prompt.folder = out;
    w()->TreeItemItemMenu3Item_Music(false);
    const QStringList files = FilesBelow(out);
    // Both files land directly in the chosen folder, with no subfolders, and the climbing title is
    // renamed.
    QCOMPARE(files.size(), 2);
    QVERIFY2(files.contains("Keep.mp3"), qPrintable(files.join(',')));
    for (const QString& file : files)
        QVERIFY2(!file.contains('/'), qPrintable(file));
    // Exactly one name under the whole "out" tree contains "escape", namely the copy inside the
    // music folder.
    QCOMPARE(FilesBelow(f.Path("out")).filter("escape").size(), 1);

    // Export Selected of one row, again: found in place, nothing added.
    SelectRows(music, {"Keep"});
    w()->TreeItemItemMenu2Item_Music(false);
    // The list is unchanged: the selected file was already there, so no second copy was written.
    QCOMPARE(FilesBelow(out), files);

    // Delete both rows: the refused file keeps its row.
    SelectRows(music, {"../../escape", "Keep"});
    // On this panel Menu1 deletes the selected rows; keep.mp3 is the refused one.
    w()->TreeItemItemMenu1Item_Music(false);
    QCOMPARE(VisibleNames(music), QStringList{"Keep"});
    QCOMPARE(prompt.warnings, QStringList{"1 file(s) could not be removed from the device."});
    QVERIFY(!QFileInfo::exists(image.HostPath("/iTunes_Control/Music/F00/song.mp3")));
    // Restores song.mp3, because the media-library test below expects it on the device.
    QVERIFY(image.AddFile(QStringLiteral("/iTunes_Control/Music/F00/song.mp3"), "song"));

    // The video panel: the title takes the file's extension.
    QTableWidget* video = w()->m_pVideoTable;
    // The title has no extension, and the file's ".mp4" is appended on export.
    w()->AddMediaPanelRow(video, "Clip", "", "", "", "", "iTunes_Control/Music/F01/clip.mp4");
    prompt.folder = NewFolder("video");
    w()->TreeItemItemMenu3Item_Video(false);
    QCOMPARE(FilesBelow(prompt.folder), QStringList{"Clip.mp4"});
}

void TestMwPanels::photoExportRefusesEscapes()
{
    const QString out = NewFolder("photos");
    // The same target twice leaves one file. The third target climbs out through ".." to
    // out/escaped.JPG and must not be written.
    w()->ResponePhotoExportFile("/DCIM/100APPLE/IMG_0001.JPG", out + "/IMG_0001.JPG");
    w()->ResponePhotoExportFile("/DCIM/100APPLE/IMG_0001.JPG", out + "/IMG_0001.JPG");
    w()->ResponePhotoExportFile("/DCIM/100APPLE/IMG_0001.JPG", out + "/../escaped.JPG");
    QCOMPARE(FilesBelow(out), (QStringList{"IMG_0001.JPG"}));
    QVERIFY(!QFileInfo::exists(f.Path("out/escaped.JPG")));
}

void TestMwPanels::mediaLibraryFillsMusicAndVideo()
{
    const QString path = f.Path("MediaLibrary.sqlitedb");
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // The item rows are chosen to test filtering. 11 is music (kind 1) with a size above the
    // 32-bit range; 12 is video (kind 2); 13 names gone.mp3, which is not on the device; 14's
    // location climbs to Docs/x.txt. Only 11 may be added to music.
    QVERIFY(Exec(db, "create table item_extra(item_pid integer, title text, file_size integer, media_kind integer,"
                     " total_time_ms integer, location text);"
                     "create table item_artist(item_artist_pid integer, item_artist text,"
                     " representative_item_pid integer);"
                     "create table item(item_pid integer, item_artist_pid integer, album_pid integer,"
                     " base_location_id integer);"
                     "create table album(album_pid integer, album text);"
                     "create table base_location(base_location_id integer, path text);"
                     "insert into base_location values(1,'iTunes_Control/Music/F00'),(2,'iTunes_Control/Music/F01');"
                     "insert into item_extra values(11,'Song',3000000000,1,61000,'song.mp3'),"
                     " (12,'Clip',4,2,1000,'clip.mp4'),(13,'Gone',4,1,1000,'gone.mp3'),"
                     " (14,'Climb',4,1,1000,'../../../Docs/x.txt');"
                     "insert into item_artist values(7,'Joined',11),(8,'Own',99);"
                     "insert into item values(11,8,5,1),(12,77,6,2),(13,8,5,1),(14,8,5,1);"
                     "insert into album values(5,'Album A'),(6,'Album B');"));
    sqlite3_close(db);

    const int musicBefore = w()->m_listMusic->size();
    w()->LoadMediaLibrary(path);
    QCOMPARE(w()->m_listMusic->size(), musicBefore + 1);
    const PRTranMusicNode* song = w()->m_listMusic->last();
    QCOMPARE(song->GetTitle(), QStringLiteral("Song"));
    QCOMPARE(song->GetArtist(), QStringLiteral("Own"));
    QCOMPARE(song->GetAlbum(), QStringLiteral("Album A"));
    // 3000000000 does not fit in a signed 32-bit int, so this checks that the size is kept in 64
    // bits.
    QCOMPARE(song->GetSize(), quint64(3000000000ULL));
    QCOMPARE(song->GetPath(), QStringLiteral("iTunes_Control/Music/F00/song.mp3"));
    // total_time_ms 61000 is 61 seconds, shown as 00:01:01.
    QCOMPARE(song->GetDuration(), QStringLiteral("00:01:01"));
    const PRTranMusicNode* clip = w()->m_listVideo->last();
    QCOMPARE(clip->GetTitle(), QStringLiteral("Clip"));
    // No artist row for id 77: the joined artist stays.
    QCOMPARE(clip->GetArtist(), QString());
    QTableWidget* table = w()->ui.frame_DiskManager_MusicTableWidget;
    QCOMPARE(table->rowCount(), w()->m_listMusic->size());
    qint64 sum = 0;
    for (const PRTranMusicNode* r : *w()->m_listMusic)
        sum += qint64(r->GetSize());
    // m_nMusicSize must equal the sum of the sizes of every node in the list, including ones added
    // before this test.
    QCOMPARE(w()->m_nMusicSize, sum);

    // A second read lists each record again; the total follows the table.
    w()->LoadMediaLibrary(path);
    sum = 0;
    for (const PRTranMusicNode* r : *w()->m_listMusic)
        sum += qint64(r->GetSize());
    QCOMPARE(w()->m_nMusicSize, sum);
    QCOMPARE(table->rowCount(), w()->m_listMusic->size());

    // A missing copy changes nothing.
    w()->LoadMediaLibrary(f.Path("none.sqlitedb"));
    QCOMPARE(table->rowCount(), w()->m_listMusic->size());
}

void TestMwPanels::olderScans()
{
    const int photosBefore = w()->m_listPhotoInfo->size();
    // The scan must add IMG_0001.JPG and NOTE, but not IMG_0002.MOV or the ".THMB" thumbnail.
    w()->ScanPhotoFolders("/DCIM", "APPLE", "Camera Roll");
    QStringList names;
    for (int i = photosBefore; i < w()->m_listPhotoInfo->size(); ++i)
        names << w()->m_listPhotoInfo->at(i)->m_strFileName;
    names.sort();
    QCOMPARE(names, (QStringList{"IMG_0001.JPG", "NOTE"}));
    // The first 15 characters are "/DCIM/100APPLE/" (6 + 8 + 1), so the last scanned entry came
    // from that folder.
    QCOMPARE(w()->m_listPhotoInfo->last()->m_strPath.left(15), QStringLiteral("/DCIM/100APPLE/"));

    QCOMPARE(w()->GetAppSizeFromMetadata("/Meta"), quint64(12345));
    // A folder with no metadata file gives a size of 0.
    QCOMPARE(w()->GetAppSizeFromMetadata("/Nowhere"), quint64(0));

    qint64 total = 0;
    w()->CalcDeviceDirSize(w()->m_pAfcService.get(), "/DCIM", total);
    // The walk covers every file under /DCIM, the hidden ".THMB" one included: 4 + 3 + 1 + 5 = 13
    // bytes.
    QCOMPARE(total, qint64(4 + 3 + 1 + 5));

    {
        // The service lives only inside this block, so it is closed before the thumbnails are
        // copied.
        amd::AppDirService service;
        QCOMPARE(service.Open(w()->m_nDeviceIndex, bundle), 0);
        // For the Demo container, ScanAppBundles must return "/".
        QCOMPARE(w()->ScanAppBundles(&service), QStringLiteral("/"));
    }

    w()->CopyPhotoThumbs();
    // Only the one thumbnail is named, and it must have been copied into the temporary photo
    // folder.
    QCOMPARE(w()->m_listThumbNames, QStringList{"1.jpg"});
    QVERIFY(QFileInfo::exists(w()->m_strTempPhotoDir + "/1.jpg"));
}

QTEST_MAIN(TestMwPanels)
#include "tst_mw_panels.moc"
