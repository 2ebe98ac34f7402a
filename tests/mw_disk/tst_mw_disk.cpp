// The Disk Manager end to end on simulated devices: every entry button of the
// Device Status page shows its page with the device's items; exports are
// byte-identical, stay inside "Tarnwick/DiskManager/<kind>" and never
// overwrite; removals take exactly the selected items, and a refused one
// keeps its row and is reported once; books go through the folder worker,
// user apps through the container copier and the installation service; a
// detach in the middle of a loop ends it.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"
#include "tests/support/PictureBomb.h"
#include "tests/support/FilesBelow.h"
#include "tests/support/SmallDisk.h"

#include "app/AppHelper.h"
#include "app/PrivateFolder.h"
#include "device/AfcService.h"
#include "TableView/Pellory_abstractTableWidget.h"
#include "workers/PreviewCopyThread.h"
#include "workers/ScanDiskManagerThread.h"
#include "workers/ScanRecords.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "device/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <limits>

namespace {

QByteArray Content(char c, int n)
{
    QByteArray data(n, c);
    for (int i = 0; i < n; ++i)
        data[i] = char(c + i % 11);
    return data;
}

QByteArray PngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int RowOf(QTableWidget* table, const QString& name, int column = 0)
{
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, column) && table->item(r, column)->text() == name)
            return r;
    return -1;
}

QStringList Column(QTableWidget* table, int column)
{
    QStringList texts;
    for (int r = 0; r < table->rowCount(); ++r)
        texts << (table->item(r, column) ? table->item(r, column)->text() : QString());
    texts.sort();
    return texts;
}

void SelectRows(QTableWidget* table, const QList<int>& rows)
{
    table->clearSelection();
    for (int row : rows) {
        QVERIFY(row >= 0);
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->item(row, c))
                table->item(row, c)->setSelected(true);
        table->setCurrentItem(table->item(row, 0), QItemSelectionModel::NoUpdate);
    }
}

bool Exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK;
    if (!ok)
        qWarning("SQL failed: %s (%s)", err ? err : "?", sql);
    sqlite3_free(err);
    return ok;
}

struct MediaItem {
    qint64 pid;
    QString title;
    int kind;  // 1 music, 2 video
    QString location;
    qint64 size;
};

// A media library of the device's schema with the given items, all in the
// base folder "iTunes_Control/Music/F00".
bool WriteMediaLibrary(twdev::DeviceImage& image, const QString& scratch, const QList<MediaItem>& items)
{
    const QString path = scratch + QStringLiteral("/media.sqlitedb");
    QFile::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    bool ok = Exec(db, "CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT)")
              && Exec(db, "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_type INTEGER, item_artist_pid INTEGER, "
                          "album_pid INTEGER, album_artist_pid INTEGER, genre_id INTEGER, base_location_id INTEGER, "
                          "disc_number INTEGER, track_number INTEGER)")
              && Exec(db, "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, sort_title TEXT, "
                          "disc_count INTEGER, track_count INTEGER, total_time_ms INTEGER, year INTEGER, location TEXT, "
                          "file_size INTEGER, media_kind INTEGER, date_modified INTEGER)")
              && Exec(db, "CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT, "
                          "sort_item_artist TEXT, series_name TEXT, representative_item_pid INTEGER)")
              && Exec(db, "CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT, sort_album TEXT, "
                          "album_artist_pid INTEGER, representative_item_pid INTEGER)")
              && Exec(db, "CREATE TABLE genre (genre_id INTEGER PRIMARY KEY, genre TEXT)")
              && Exec(db, "INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00')")
              && Exec(db, "INSERT INTO item_artist VALUES (501, 'The Lanterns', NULL, NULL, 0)")
              && Exec(db, "INSERT INTO album VALUES (701, 'Tidewater', NULL, 501, 0)");
    for (const MediaItem& it : items) {
        sqlite3_stmt* st = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO item VALUES (?, 8, 501, 701, 501, 1, 1, 1, 1)", -1, &st,
                                      nullptr) == SQLITE_OK;
        if (st) {
            sqlite3_bind_int64(st, 1, it.pid);
            ok = ok && sqlite3_step(st) == SQLITE_DONE;
            sqlite3_finalize(st);
            st = nullptr;
        }
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO item_extra VALUES (?, ?, ?, 1, 10, 61000, 2018, ?, ?, ?, 0)", -1,
                                      &st, nullptr) == SQLITE_OK;
        if (st) {
            const QByteArray title = it.title.toUtf8();
            const QByteArray location = it.location.toUtf8();
            sqlite3_bind_int64(st, 1, it.pid);
            sqlite3_bind_text(st, 2, title.constData(), title.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, title.constData(), title.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, location.constData(), location.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 5, it.size);
            sqlite3_bind_int64(st, 6, it.kind);
            ok = ok && sqlite3_step(st) == SQLITE_DONE;
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return ok && image.AddFile(QStringLiteral("/iTunes_Control/iTunes/MediaLibrary.sqlitedb"), ReadAll(path));
}

} // namespace

class TestMwDisk : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void entryButtonsShowTheirPages_data();
    void entryButtonsShowTheirPages();
    void repeatedAndFullScansListEachItemOnce();
    void photoPreviewExportRemove();
    void hugePhotoPreviewCopiesNothing();
    void photoWithoutPreviewSaysSo();
    void cameraPhotosArePreviewed_data();
    void cameraPhotosArePreviewed();
    void slowPreviewLeavesWindowAnswering();
    void photoTableSortsBySize();
    void reattachShowsNoOldTotals();
    void musicAndVideoExportRemove();
    void userDataTreeExportRemove();
    void bookExportRemove();
    void userAppExportAndUninstall();
    void refusedAppContainerSaysWhy();
    void markupNamesShowAsText();
    void detachDuringExportEndsLoop_data();
    void detachDuringExportEndsLoop();
    void detachDuringFolderChoiceMakesNoFolder();
    void stalledDeviceEndsExportAtFirstFile();
    void attachDuringScanDropsOldRecords();
    void kindScanKeepsOtherTilesOpen();
    void smallDiskTakesWhatFits_data();
    void smallDiskTakesWhatFits();
    void unwritableFolderIsNamedBeforeAnyFile_data();
    void unwritableFolderIsNamedBeforeAnyFile();
    void unreadableAppFileIsNamedNotPlaced();
    void phoneFailuresAreToldByTheirCause();
    void closeDuringExportAsksAndStops_data();
    void closeDuringExportAsksAndStops();

private:
    // A device with photos, music, videos, books, apps and user files.
    void MakeDevice(const QString& name);
    // Clicks a Device Status entry button and waits for the scan's end.
    void Scan(const char* button);
    amd::CMainForm* W() const { return f.window.get(); }
    QString ExportRoot(const QString& name)
    {
        const QString root = f.Path(QStringLiteral("export-") + name);
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        f.prompt.folder = root;
        return root;
    }

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
    QMap<QString, QByteArray> m_files;  // device path -> content
    int m_nDevice = 0;
};

void TestMwDisk::initTestCase()
{
    QVERIFY(f.Init());
}

void TestMwDisk::cleanupTestCase()
{
    f.Cleanup();
}

void TestMwDisk::init()
{
    f.prompt.Clear();
    MakeDevice(QStringLiteral("disk%1").arg(++m_nDevice));
}

void TestMwDisk::cleanup()
{
    if (m_image.IsAttached())
        QVERIFY(f.DetachAndWait(m_image));
}

void TestMwDisk::MakeDevice(const QString& name)
{
    m_files.clear();
    m_image = twdev::DeviceImage::Create(f.DevicesDir(), name);
    m_image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Disk ") + name);
    auto add = [this](const QString& path, const QByteArray& data) {
        m_files.insert(path, data);
        QVERIFY2(m_image.AddFile(path, data), qPrintable(path));
    };
    // Photos: two files of one name in two folders; movies are no photos.
    add(QStringLiteral("/DCIM/100APPLE/IMG_0001.PNG"), PngBytes(400, 300));
    add(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"), Content('p', 2000));
    add(QStringLiteral("/DCIM/101APPLE/IMG_0001.PNG"), Content('q', 3000));
    add(QStringLiteral("/DCIM/100APPLE/IMG_0003.MOV"), Content('m', 100));
    // Music and videos.
    add(QStringLiteral("/iTunes_Control/Music/F00/AAAA.m4a"), Content('a', 4000));
    add(QStringLiteral("/iTunes_Control/Music/F00/BBBB.mp3"), Content('b', 5000));
    add(QStringLiteral("/iTunes_Control/Music/F00/ABCD.MOV"), Content('v', 6000));
    QVERIFY(WriteMediaLibrary(m_image, f.Path(QString()),
                              {{1001, QStringLiteral("Harbour Song"), 1, QStringLiteral("AAAA.m4a"), 4000},
                               {1002, QStringLiteral("../../Escape/Me"), 1, QStringLiteral("BBBB.mp3"), 5000},
                               {1003, QStringLiteral("Holiday Clip"), 2, QStringLiteral("ABCD.MOV"), 6000}}));
    // Books: one good book; a list entry that climbs out is never listed.
    const QVariantList books{
        QVariantMap{{"Name", "Moby Dick"}, {"Artist", "Melville"}, {"Genre", "Novel"}, {"Path", "Moby.epub"}},
        QVariantMap{{"Name", "Small Tales"}, {"Artist", "Anon"}, {"Genre", "Short"}, {"Path", "Tales.epub"}},
        QVariantMap{{"Name", "Escape"}, {"Path", "../../DCIM"}},
    };
    add(QStringLiteral("/Books/Purchases/Purchases.plist"), twdev::ToPlist(QVariantMap{{"Books", books}}));
    for (const QString& book : {QStringLiteral("Moby.epub"), QStringLiteral("Tales.epub")}) {
        add(QStringLiteral("/Books/Purchases/") + book + QStringLiteral("/iTunesMetadata.plist"),
            twdev::ToPlist(QVariantMap{{"book-info", QVariantMap{{"file-size", 7000}}}}));
        add(QStringLiteral("/Books/Purchases/") + book + QStringLiteral("/OPS/chapter1.xhtml"), Content('c', 700));
    }
    add(QStringLiteral("/Books/Purchases/Moby.epub/iTunesArtwork"), PngBytes(60, 90));
    // Apps: two user apps (one with a name that is no file name) and one system app.
    twdev::App notes;
    notes.bundleId = QStringLiteral("com.example.notes");
    notes.displayName = QStringLiteral("Notes Plus");
    notes.version = QStringLiteral("2.1");
    notes.staticDiskUsage = 50LL << 20;
    QVERIFY(m_image.AddApp(notes));
    QVERIFY(m_image.AddContainerFile(notes.bundleId, QStringLiteral("/Documents/n.txt"), Content('n', 1234)));
    QVERIFY(m_image.AddContainerFile(notes.bundleId, QStringLiteral("/Library/Prefs/p.plist"), Content('l', 321)));
    twdev::App dots;
    dots.bundleId = QStringLiteral("com.example.dots");
    dots.displayName = QStringLiteral("..");
    dots.staticDiskUsage = 10LL << 20;
    QVERIFY(m_image.AddApp(dots));
    QVERIFY(m_image.AddContainerFile(dots.bundleId, QStringLiteral("/Documents/d.txt"), Content('d', 55)));
    twdev::App settings;
    settings.bundleId = QStringLiteral("com.apple.Preferences");
    settings.displayName = QStringLiteral("Settings");
    settings.user = false;
    settings.staticDiskUsage = 3LL << 20;
    settings.dynamicDiskUsage = 2048;
    QVERIFY(m_image.AddApp(settings));
    // User files.
    add(QStringLiteral("/Media/a.txt"), Content('x', 1200));
    add(QStringLiteral("/Media/sub/b.bin"), Content('y', 800));
    QVERIFY(m_image.AddFolder(QStringLiteral("/Empty")));
    QVERIFY(f.AttachAndWait(m_image, QStringLiteral("Disk ") + name));
}

void TestMwDisk::Scan(const char* button)
{
    QVERIFY(!W()->IsLoopRunning());
    f.W<QPushButton>(button)->click();
    QVERIFY(QTest::qWaitFor([this] { return !W()->m_bDiskScanRunning; }, twtest::kEventMs));
    QCoreApplication::processEvents();
    QVERIFY(!f.W<QFrame>("frame_DiskManager_Scan")->isHidden());
}

void TestMwDisk::entryButtonsShowTheirPages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("arrow");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("photos") << "Frame_Device_PhotoButton"
                            << "frame_DiskManager_PhotoButton"
                            << "frame_DiskManager_Photo"
                            << "frame_DiskManager_PhotoTableWidget"
                            << QStringList{"IMG_0001.PNG", "IMG_0001.PNG", "IMG_0002.JPG"};
    QTest::newRow("music") << "Frame_Device_MusicButton"
                           << "frame_DiskManager_MusicButton"
                           << "frame_DiskManager_Music"
                           << "frame_DiskManager_MusicTableWidget" << QStringList{"../../Escape/Me", "Harbour Song"};
    QTest::newRow("videos") << "Frame_Device_VideoButton"
                            << "frame_DiskManager_VideosButton"
                            << "frame_DiskManager_Videos"
                            << "frame_DiskManager_VideosTableWidget" << QStringList{"Holiday Clip"};
    QTest::newRow("books") << "Frame_Device_BookButton"
                           << "frame_DiskManager_BooksButton"
                           << "frame_DiskManager_Books"
                           << "frame_DiskManager_BooksTableWidget" << QStringList{"Moby Dick", "Small Tales"};
    QTest::newRow("user apps") << "Frame_Device_UserAppButton"
                               << "frame_DiskManager_UserAppsButton"
                               << "frame_DiskManager_UserApp"
                               << "frame_DiskManager_UserAppTableWidget" << QStringList{"..", "Notes Plus"};
    QTest::newRow("system apps") << "Frame_Device_SystemAppButton"
                                 << "frame_DiskManager_SystemAppsButton"
                                 << "frame_DiskManager_SystemApp"
                                 << "frame_DiskManager_SystemAppTableWidget" << QStringList{"Settings"};
    QTest::newRow("user data") << "Frame_Device_UserDataButton"
                               << "frame_DiskManager_UserDataButton"
                               << "frame_DiskManager_UserData"
                               << "frame_DiskManager_UserDataTableWidget" << QStringList{"a.txt"};
}

void TestMwDisk::entryButtonsShowTheirPages()
{
    QFETCH(QString, button);
    QFETCH(QString, arrow);
    QFETCH(QString, frame);
    QFETCH(QString, table);
    QFETCH(QStringList, names);

    Scan(button.toLatin1().constData());
    QPushButton* arrowButton = f.W<QPushButton>(arrow.toLatin1().constData());
    QVERIFY(arrowButton->isEnabled());
    arrowButton->click();
    QVERIFY(!f.W<QFrame>(frame.toLatin1().constData())->isHidden());
    QVERIFY(f.W<QFrame>("frame_DiskManager_Scan")->isHidden());

    QTableWidget* t = f.W<QTableWidget>(table.toLatin1().constData());
    if (button == QLatin1String("Frame_Device_UserDataButton")) {
        // The tree of the device's folders; a folder lists its own files.
        QTreeWidget* tree = f.W<QTreeWidget>("frame_DiskManager_UserDataTreeWidget");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("System"));
        QVERIFY(root->isExpanded());
        QTreeWidgetItem* media = nullptr;
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == QLatin1String("Media"))
                media = root->child(i);
        QVERIFY(media);
        QCOMPARE(media->statusTip(0), QStringLiteral("/Media"));
        tree->setCurrentItem(media);
        emit tree->itemClicked(media, 0);
        QCOMPARE(t->item(0, 2)->text(), QStringLiteral("/Media/a.txt"));
        QCOMPARE(t->item(0, 3)->text(), QStringLiteral("1200"));
        QCOMPARE(t->item(0, 1)->text(), CAppHelper::Instance()->SizeText(1200));
        // Every byte of every file on the device is counted once.
        qint64 total = 0;
        QDirIterator it(m_image.FsRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            total += QFileInfo(it.next()).size();
        QCOMPARE(W()->m_nUserDataSize, total);
        // The size shown is the whole of it, once the walk has ended.
        QCOMPARE(f.W<QLabel>("frame_DiskManager_UserDataLabel")->text(), CAppHelper::Instance()->SizeText(total));
    }
    QCOMPARE(Column(t, 0), names);
    // Each row's hidden Index names the record the row shows.
    if (button == QLatin1String("Frame_Device_PhotoButton")) {
        for (int r = 0; r < t->rowCount(); ++r)
            QCOMPARE(W()->m_listPhotoInfo->at(t->item(r, 5)->text().toInt())->m_strPath, t->item(r, 4)->text());
    }
    f.W<QPushButton>("frame_DiskManager_PhotoBackButton")->click();
    QVERIFY(!f.W<QFrame>("frame_DiskManager_Scan")->isHidden());
}

void TestMwDisk::repeatedAndFullScansListEachItemOnce()
{
    // A second request while a scan runs waits for it; both are served.
    f.W<QPushButton>("Frame_Device_PhotoButton")->click();
    Scan("Frame_Device_MusicButton");
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_MusicTableWidget")->rowCount(), 2);
    Scan("Frame_Device_PhotoButton");
    QTableWidget* photos = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    QCOMPARE(photos->rowCount(), 3);
    QCOMPARE(W()->m_nPhotoSize, qint64(m_files.value("/DCIM/100APPLE/IMG_0001.PNG").size() + 2000 + 3000));
    QCOMPARE(f.W<QProgressBar>("frame_DiskManager_PhotoProgress")->value(), 100);
    QCOMPARE(f.W<QLabel>("frame_DiskManager_PhotoLabel")->text(), CAppHelper::Instance()->SizeText(W()->m_nPhotoSize));

    // The full scan after a kind scan lists every kind, each item once, and
    // ends with the user data.
    Scan("Frame_Device_UserAppButton");
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_UserAppTableWidget")->rowCount(), 2);
    QCOMPARE(W()->m_nUserAppSize, qint64(60LL << 20));

    Scan("frame_DiskManager_BtnScan");
    QCOMPARE(photos->rowCount(), 3);
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_MusicTableWidget")->rowCount(), 2);
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_VideosTableWidget")->rowCount(), 1);
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_BooksTableWidget")->rowCount(), 2);
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_UserAppTableWidget")->rowCount(), 2);
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_SystemAppTableWidget")->rowCount(), 1);
    QCOMPARE(W()->m_nUserAppSize, qint64(60LL << 20));
    // What the system apps take, as for the user apps (not their data alone).
    QCOMPARE(W()->m_nSystemAppSize, qint64(3LL << 20));
    QCOMPARE(f.W<QLabel>("frame_DiskManager_SystemAppsLabel")->text(), CAppHelper::Instance()->SizeText(3LL << 20));
    QCOMPARE(f.W<QLabel>("frame_DiskManager_BooksLabel")->text(), CAppHelper::Instance()->SizeText(14000));
    QVERIFY(f.W<QPushButton>("frame_DiskManager_UserDataButton")->isEnabled());
    for (const char* arrow : {"frame_DiskManager_PhotoButton", "frame_DiskManager_MusicButton",
                              "frame_DiskManager_VideosButton", "frame_DiskManager_BooksButton",
                              "frame_DiskManager_UserAppsButton", "frame_DiskManager_SystemAppsButton"})
        QVERIFY2(f.W<QPushButton>(arrow)->isEnabled(), arrow);
}

void TestMwDisk::photoPreviewExportRemove()
{
    Scan("Frame_Device_PhotoButton");
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    const int png = RowOf(table, QStringLiteral("/DCIM/100APPLE/IMG_0001.PNG"), 4);
    const int jpg = RowOf(table, QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"), 4);
    const int other = RowOf(table, QStringLiteral("/DCIM/101APPLE/IMG_0001.PNG"), 4);

    // Preview: the picture scaled into 110 x 80, its name and size.
    emit table->itemClicked(table->item(png, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!f.W<QLabel>("frame_DiskManager_PhotoPreview")->pixmap(Qt::ReturnByValue).isNull(), twtest::kEventMs);
    const QPixmap preview = f.W<QLabel>("frame_DiskManager_PhotoPreview")->pixmap(Qt::ReturnByValue);
    QCOMPARE(preview.height(), 80);
    QVERIFY(preview.width() >= 106 && preview.width() <= 107);
    QCOMPARE(f.W<QLabel>("frame_DiskManager_PhotoDisplayName")->text(), QStringLiteral("IMG_0001.PNG"));

    // Export of the two photos named alike: the second gets "_1"; exported
    // again, both are found in place and nothing is added.
    const QString root = ExportRoot(QStringLiteral("photo"));
    const QString folder = root + QStringLiteral("/Tarnwick/DiskManager/Photo/");
    SelectRows(table, {png, other});
    f.W<QPushButton>("frame_DiskManager_PhotoExportButton")->click();
    f.W<QPushButton>("frame_DiskManager_PhotoExportButton")->click();
    QCOMPARE(FilesBelow(folder), (QStringList{"IMG_0001.PNG", "IMG_0001_1.PNG"}));
    QSet<QByteArray> exported;
    for (const QString& name : FilesBelow(folder))
        exported << ReadAll(folder + name);
    QCOMPARE(exported, (QSet<QByteArray>{m_files.value("/DCIM/100APPLE/IMG_0001.PNG"),
                                         m_files.value("/DCIM/101APPLE/IMG_0001.PNG")}));
    QCOMPARE(FilesBelow(root).size(), 2);
    QVERIFY(f.prompt.warnings.isEmpty());

    // Removal: the device refuses one of the two; it keeps its row and its
    // size, and the user hears of it once.
    m_image.AddFailRemove(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"));
    const qint64 before = W()->m_nPhotoSize;
    SelectRows(table, {jpg, other});
    f.W<QPushButton>("frame_DiskManager_PhotoRemoveButton")->click();
    // The question names the photos it removes, as they are listed.
    QStringList rows = {table->item(jpg, 0)->text(), table->item(other, 0)->text()};
    if (jpg > other)
        rows.swapItemsAt(0, 1);
    QCOMPARE(f.prompt.confirms,
             QStringList{QStringLiteral("Are you sure you want to remove these 2 files?\n") + rows.join('\n')});
    QVERIFY(!QFileInfo::exists(m_image.HostPath(QStringLiteral("/DCIM/101APPLE/IMG_0001.PNG"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/DCIM/100APPLE/IMG_0001.PNG"))));
    QVERIFY(table->isRowHidden(other));
    QVERIFY(!table->isRowHidden(jpg));
    QVERIFY(!table->isRowHidden(png));
    QCOMPARE(W()->m_nPhotoSize, before - 3000);
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY(f.prompt.warnings.first().startsWith(QLatin1String("1 ")));

    // Export All skips the removed row.
    f.prompt.Clear();
    const QString all = ExportRoot(QStringLiteral("photo-all"));
    f.W<QPushButton>("frame_DiskManager_PhotoExportAllButton")->click();
    QCOMPARE(FilesBelow(all + QStringLiteral("/Tarnwick/DiskManager/Photo")),
             (QStringList{"IMG_0001.PNG", "IMG_0002.JPG"}));
}

// A photo of 2^40 bytes (sparse on the device) is not fetched for its
// preview: the click returns at once, shows no picture (not the previous
// one) and writes nothing big on the PC.
void TestMwDisk::hugePhotoPreviewCopiesNothing()
{
    QVERIFY(m_image.AddSparseFile(QStringLiteral("/DCIM/102APPLE/IMG_9999.JPG"), 1LL << 40));
    Scan("Frame_Device_PhotoButton");
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    QLabel* preview = f.W<QLabel>("frame_DiskManager_PhotoPreview");
    emit table->itemClicked(table->item(RowOf(table, QStringLiteral("/DCIM/100APPLE/IMG_0001.PNG"), 4), 0));
    QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull(), twtest::kEventMs);

    QElapsedTimer clock;
    clock.start();
    emit table->itemClicked(table->item(RowOf(table, QStringLiteral("/DCIM/102APPLE/IMG_9999.JPG"), 4), 0));
    // Reading 1 TiB takes hours: a minute, however loaded the machine, is
    // not a copy.
    QVERIFY2(clock.elapsed() < 60000, "the window waited for the copy");
    QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(f.W<QLabel>("frame_DiskManager_PhotoDisplayName")->text(), QStringLiteral("IMG_9999.JPG"));
    const QString temp = amd::PrivateTempRoot() + QLatin1Char('/') + m_image.UniqueDeviceId();
    for (const QString& name : FilesBelow(temp))
        QVERIFY2(QFileInfo(temp + QLatin1Char('/') + name).size() < (1 << 20), qPrintable(name));
}

// A HEIC photo, and one refused for what it holds, show a word in place of
// a preview; a picture clicked after them shows again.
void TestMwDisk::photoWithoutPreviewSaysSo()
{
    QVERIFY(m_image.AddFile(QStringLiteral("/DCIM/105APPLE/IMG_0001.HEIC"), twtest::Heic()));
    QVERIFY(m_image.AddFile(QStringLiteral("/DCIM/105APPLE/IMG_0002.JPG"),
                            twtest::JpegWithScans(twtest::Jpeg(QSize(64, 48), true), 2000, true)));
    Scan("Frame_Device_PhotoButton");
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    QLabel* preview = f.W<QLabel>("frame_DiskManager_PhotoPreview");
    const struct {
        const char* path;
        const char* text;
    } kCases[] = {{"/DCIM/105APPLE/IMG_0001.HEIC", "No preview is available for this HEIC picture."},
                  {"/DCIM/105APPLE/IMG_0002.JPG", "No preview is available for this picture."}};
    for (const auto& c : kCases) {
        emit table->itemClicked(table->item(RowOf(table, QString::fromLatin1(c.path), 4), 0));
        QTRY_COMPARE_WITH_TIMEOUT(preview->text(), QString::fromLatin1(c.text), twtest::kEventMs);
        QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());
        emit table->itemClicked(table->item(RowOf(table, QStringLiteral("/DCIM/100APPLE/IMG_0001.PNG"), 4), 0));
        QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull(), twtest::kEventMs);
        QCOMPARE(preview->text(), QString());
    }
    QVERIFY(m_image.RemovePath(QStringLiteral("/DCIM/105APPLE")));
}

// A phone camera's photo is previewed however it is coded: progressive,
// with its colour halved or whole, grey, a lossy WebP, 48 megapixels.
void TestMwDisk::cameraPhotosArePreviewed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<QSize>("shown");
    const QSize camera(4032, 3024);
    QTest::newRow("progressive JPEG, 4:2:0") << "/DCIM/106APPLE/IMG_0001.JPG" << twtest::CameraJpeg(camera, true, false)
                                             << QSize(106, 80);
    QTest::newRow("progressive JPEG, 4:4:4") << "/DCIM/106APPLE/IMG_0002.JPG" << twtest::CameraJpeg(camera, true, true)
                                             << QSize(106, 80);
    QTest::newRow("grey PNG") << "/DCIM/106APPLE/IMG_0003.PNG"
                              << twtest::Written(camera, QImage::Format_Grayscale8, "png") << QSize(106, 80);
    QTest::newRow("WebP") << "/DCIM/106APPLE/IMG_0004.WEBP" << twtest::Written(camera, QImage::Format_RGB32, "webp")
                          << QSize(106, 80);
    QTest::newRow("JPEG, 48 megapixels upright") << "/DCIM/106APPLE/IMG_0005.JPG"
                                                 << twtest::CameraJpeg(QSize(6048, 8064), false, false) << QSize(60, 80);
}

void TestMwDisk::cameraPhotosArePreviewed()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, photo);
    QFETCH(QSize, shown);
    QVERIFY(m_image.AddFile(path, photo));
    struct Remove {
        twdev::DeviceImage& image;
        ~Remove() { image.RemovePath(QStringLiteral("/DCIM/106APPLE")); }
    } remove{m_image};
    Scan("Frame_Device_PhotoButton");
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    QLabel* preview = f.W<QLabel>("frame_DiskManager_PhotoPreview");
    const int row = RowOf(table, path, 4);
    QVERIFY(row >= 0);
    emit table->itemClicked(table->item(row, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull() || !preview->text().isEmpty(), twtest::kEventMs);
    QCOMPARE(preview->text(), QString());
    QCOMPARE(preview->pixmap(Qt::ReturnByValue).size(), shown);
}

// A photo that takes seconds to come over a slow connection: the click is
// answered at once and the window's events keep flowing while it is
// copied; a click on another photo meanwhile wins, and the slow picture is
// never shown over it.
void TestMwDisk::slowPreviewLeavesWindowAnswering()
{
    // Wide and slow (a picture followed by 30 MiB the decoder passes over),
    // tall and quick.
    QVERIFY(m_image.AddFile(QStringLiteral("/DCIM/104APPLE/SLOW.PNG"), PngBytes(200, 100) + QByteArray(30 << 20, '\0')));
    QVERIFY(m_image.AddFile(QStringLiteral("/DCIM/104APPLE/QUICK.PNG"), PngBytes(100, 200)));
    Scan("Frame_Device_PhotoButton");
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    QLabel* preview = f.W<QLabel>("frame_DiskManager_PhotoPreview");
    QLabel* name = f.W<QLabel>("frame_DiskManager_PhotoDisplayName");
    m_image.SetReadDelay(40); // about 6 MB/s: the slow photo takes seconds
    struct Restore {
        twdev::DeviceImage& image;
        ~Restore() { image.SetReadDelay(0); }
    } restore{m_image};

    // An event posted before the click is handled while the copy still runs.
    bool answeredDuringCopy = false;
    QObject scope;
    QTimer::singleShot(0, &scope, [&] { answeredDuringCopy = W()->m_pPreviewCopyThread->isRunning(); });
    emit table->itemClicked(table->item(RowOf(table, QStringLiteral("/DCIM/104APPLE/SLOW.PNG"), 4), 0));
    QCOMPARE(name->text(), QStringLiteral("SLOW.PNG"));
    QTRY_VERIFY_WITH_TIMEOUT(answeredDuringCopy, twtest::kEventMs);
    QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());

    // Another photo meanwhile: its picture comes, the slow one never does.
    emit table->itemClicked(table->item(RowOf(table, QStringLiteral("/DCIM/104APPLE/QUICK.PNG"), 4), 0));
    QCOMPARE(name->text(), QStringLiteral("QUICK.PNG"));
    QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull(), twtest::kEventMs);
    QTRY_VERIFY_WITH_TIMEOUT(!W()->m_pPreviewCopyThread->isRunning(), twtest::kEventMs);
    QCoreApplication::processEvents();
    const QPixmap shown = preview->pixmap(Qt::ReturnByValue);
    QCOMPARE(shown.height(), 80);
    QVERIFY2(shown.width() < shown.height(), "the slow photo's picture replaced the one selected");
    QVERIFY(m_image.RemovePath(QStringLiteral("/DCIM/104APPLE")));
}

// "File Size" sorts by bytes, not by its text (where "210.16 KB" would come
// before "36.46 KB"), and a removal after the sort takes the row's own file.
void TestMwDisk::photoTableSortsBySize()
{
    const QList<QPair<QString, int>> sized = {{"/DCIM/103APPLE/A.JPG", 10516},
                                              {"/DCIM/103APPLE/B.JPG", 18565},
                                              {"/DCIM/103APPLE/C.JPG", 215204},
                                              {"/DCIM/103APPLE/D.JPG", 37335}};
    for (const auto& file : sized)
        QVERIFY(m_image.AddFile(file.first, Content('s', file.second)));
    Scan("Frame_Device_PhotoButton");
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        table->sortByColumn(2, order);
        qint64 last = order == Qt::AscendingOrder ? -1 : std::numeric_limits<qint64>::max();
        for (int r = 0; r < table->rowCount(); ++r) {
            const qint64 size = QFileInfo(m_image.HostPath(table->item(r, 4)->text())).size();
            QVERIFY2(order == Qt::AscendingOrder ? size >= last : size <= last, qPrintable(table->item(r, 2)->text()));
            last = size;
        }
    }
    const int c = RowOf(table, QStringLiteral("/DCIM/103APPLE/C.JPG"), 4);
    SelectRows(table, {c});
    f.W<QPushButton>("frame_DiskManager_PhotoRemoveButton")->click();
    QVERIFY(!QFileInfo::exists(m_image.HostPath(QStringLiteral("/DCIM/103APPLE/C.JPG"))));
    for (const char* kept : {"/DCIM/103APPLE/A.JPG", "/DCIM/103APPLE/B.JPG", "/DCIM/103APPLE/D.JPG"})
        QVERIFY2(QFileInfo::exists(m_image.HostPath(QLatin1String(kept))), kept);
    QVERIFY(table->isRowHidden(c));
}

// After a re-attach the overview shows what was scanned since, nothing of
// the device as it was before.
void TestMwDisk::reattachShowsNoOldTotals()
{
    Scan("Frame_Device_PhotoButton");
    QVERIFY(W()->m_nPhotoSize > 0);
    QVERIFY(f.DetachAndWait(m_image));
    QVERIFY(f.AttachAndWait(m_image, QStringLiteral("Disk disk%1").arg(m_nDevice)));
    Scan("Frame_Device_MusicButton");
    QCOMPARE(f.W<QLabel>("frame_DiskManager_PhotoLabel")->text(), QString());
    QCOMPARE(W()->m_nPhotoSize, qint64(0));
    QVERIFY(W()->m_listPhotoInfo->isEmpty());
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget")->rowCount(), 0);
    QVERIFY(!f.W<QLabel>("frame_DiskManager_MusicLabel")->text().isEmpty());
}

void TestMwDisk::musicAndVideoExportRemove()
{
    Scan("Frame_Device_MusicButton");
    QTableWidget* music = f.W<QTableWidget>("frame_DiskManager_MusicTableWidget");
    QTableWidget* videos = f.W<QTableWidget>("frame_DiskManager_VideosTableWidget");

    // Export with nothing selected asks for a selection, not for a folder.
    music->clearSelection();
    f.W<QPushButton>("frame_DiskManager_MusicExportButton")->click();
    QCOMPARE(f.prompt.warnings, QStringList{QStringLiteral("Please select desired file(s) to export.")});
    QCOMPARE(f.prompt.folderRequests, 0);
    f.prompt.Clear();

    // A song is written as its title with its own file's extension (an
    // ".m4a" stays ".m4a"); a title with slashes stays one file name inside
    // the export folder.
    const QString root = ExportRoot(QStringLiteral("music"));
    f.W<QPushButton>("frame_DiskManager_MusicExportAllButton")->click();
    const QString musicFolder = root + QStringLiteral("/Tarnwick/DiskManager/Music/");
    const QStringList written = FilesBelow(root);
    QCOMPARE(written.size(), 2);
    for (const QString& file : written)
        QVERIFY2(file.startsWith(QLatin1String("Tarnwick/DiskManager/Music/")) && file.count(QLatin1Char('/')) == 3,
                 qPrintable(file));
    QCOMPARE(ReadAll(musicFolder + QStringLiteral("Harbour Song.m4a")),
             m_files.value("/iTunes_Control/Music/F00/AAAA.m4a"));
    const QString escaped = QDir(musicFolder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("Escape")).value(0);
    QVERIFY(escaped.endsWith(QLatin1String(".mp3")));
    QCOMPARE(ReadAll(musicFolder + escaped), m_files.value("/iTunes_Control/Music/F00/BBBB.mp3"));
    QVERIFY(!QFileInfo::exists(f.Path(QStringLiteral("Escape"))));

    // A video keeps its device file name.
    SelectRows(videos, {0});
    f.W<QPushButton>("frame_DiskManager_VideosExportButton")->click();
    QCOMPARE(ReadAll(root + QStringLiteral("/Tarnwick/DiskManager/Videos/ABCD.MOV")),
             m_files.value("/iTunes_Control/Music/F00/ABCD.MOV"));

    // A link planted where the export makes its folder is not followed:
    // nothing is written through it, and the user hears why.
    const QString planted = ExportRoot(QStringLiteral("planted"));
    const QString elsewhere = f.Path(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere) && QDir().mkpath(planted + QStringLiteral("/Tarnwick/DiskManager")));
    QVERIFY(QFile::link(elsewhere, planted + QStringLiteral("/Tarnwick/DiskManager/Videos")));
    f.W<QPushButton>("frame_DiskManager_VideosExportButton")->click();
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(f.prompt.warnings.size(), 1);
    f.prompt.Clear();

    // Removing one music item removes exactly that file.
    const int harbour = RowOf(music, QStringLiteral("Harbour Song"));
    SelectRows(music, {harbour});
    f.W<QPushButton>("frame_DiskManager_MusicRemoveButton")->click();
    QVERIFY(!QFileInfo::exists(m_image.HostPath(QStringLiteral("/iTunes_Control/Music/F00/AAAA.m4a"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/iTunes_Control/Music/F00/BBBB.mp3"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/iTunes_Control/Music/F00/ABCD.MOV"))));
    QVERIFY(music->isRowHidden(harbour));
    QCOMPARE(W()->m_nMusicSize, qint64(5000));
    QVERIFY(f.prompt.warnings.isEmpty());
}

void TestMwDisk::userDataTreeExportRemove()
{
    Scan("Frame_Device_UserDataButton");
    f.W<QPushButton>("frame_DiskManager_UserDataButton")->click();
    QTreeWidget* tree = f.W<QTreeWidget>("frame_DiskManager_UserDataTreeWidget");
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QTreeWidgetItem* photos = nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == QLatin1String("DCIM"))
            photos = root->child(i);
    QVERIFY(photos && photos->childCount() == 2);
    QTreeWidgetItem* folder100 = photos->child(0)->text(0) == QLatin1String("100APPLE") ? photos->child(0)
                                                                                          : photos->child(1);
    emit tree->itemClicked(folder100, 0);
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_UserDataTableWidget");
    QCOMPARE(Column(table, 0), (QStringList{"IMG_0001.PNG", "IMG_0002.JPG", "IMG_0003.MOV"}));

    // Export with no file chosen in the list: with no folder chosen in the
    // tree either, it says where files are chosen and asks for nothing;
    // with a folder of no files of its own, it says so; with a folder
    // chosen, its files go, as its list shows them.
    table->setCurrentItem(nullptr);
    table->clearSelection();
    tree->setCurrentItem(nullptr);
    tree->clearSelection();
    f.W<QPushButton>("frame_DiskManager_UserDataExportButton")->click();
    QCOMPARE(f.prompt.folderRequests, 0);
    QCOMPARE(f.prompt.warnings,
             QStringList{QStringLiteral("Choose a folder in the tree to export its files, or choose files in its list.")});
    f.prompt.Clear();
    tree->setCurrentItem(photos);
    f.W<QPushButton>("frame_DiskManager_UserDataExportButton")->click();
    QCOMPARE(f.prompt.folderRequests, 0);
    QCOMPARE(f.prompt.warnings, QStringList{QStringLiteral("The folder /DCIM holds no files of its own; choose one of "
                                                           "its folders in the tree.")});
    f.prompt.Clear();
    const QString folderRoot = ExportRoot(QStringLiteral("userdata-folder"));
    tree->setCurrentItem(folder100);
    f.W<QPushButton>("frame_DiskManager_UserDataExportButton")->click();
    QCOMPARE(FilesBelow(folderRoot), (QStringList{"Tarnwick/DiskManager/UserData/IMG_0001.PNG",
                                                  "Tarnwick/DiskManager/UserData/IMG_0002.JPG",
                                                  "Tarnwick/DiskManager/UserData/IMG_0003.MOV"}));
    QCOMPARE(Column(table, 0), (QStringList{"IMG_0001.PNG", "IMG_0002.JPG", "IMG_0003.MOV"}));
    QVERIFY(f.prompt.warnings.isEmpty());
    f.prompt.Clear();

    const QString exportRoot = ExportRoot(QStringLiteral("userdata"));
    const int mov = RowOf(table, QStringLiteral("IMG_0003.MOV"));
    const int jpg = RowOf(table, QStringLiteral("IMG_0002.JPG"));
    SelectRows(table, {mov, jpg});
    f.W<QPushButton>("frame_DiskManager_UserDataExportButton")->click();
    f.W<QPushButton>("frame_DiskManager_UserDataExportButton")->click();
    const QString target = exportRoot + QStringLiteral("/Tarnwick/DiskManager/UserData/");
    QCOMPARE(FilesBelow(exportRoot + QStringLiteral("/Tarnwick/DiskManager/UserData")),
             (QStringList{"IMG_0002.JPG", "IMG_0003.MOV"}));
    QCOMPARE(ReadAll(target + QStringLiteral("IMG_0003.MOV")), m_files.value("/DCIM/100APPLE/IMG_0003.MOV"));
    QCOMPARE(ReadAll(target + QStringLiteral("IMG_0002.JPG")), m_files.value("/DCIM/100APPLE/IMG_0002.JPG"));

    // Removal: one refused, one removed; the removed file leaves its folder's list.
    m_image.AddFailRemove(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"));
    const qint64 before = W()->m_nUserDataSize;
    SelectRows(table, {mov, jpg});
    f.W<QPushButton>("frame_DiskManager_UserDataRemoveButton")->click();
    QVERIFY(!QFileInfo::exists(m_image.HostPath(QStringLiteral("/DCIM/100APPLE/IMG_0003.MOV"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/DCIM/100APPLE/IMG_0001.PNG"))));
    QVERIFY(table->isRowHidden(mov));
    QVERIFY(!table->isRowHidden(jpg));
    QCOMPARE(W()->m_nUserDataSize, before - 100);
    QCOMPARE(f.prompt.warnings.size(), 1);
    emit tree->itemClicked(folder100, 0);
    QCOMPARE(Column(table, 0), (QStringList{"IMG_0001.PNG", "IMG_0002.JPG"}));
    for (int r = 0; r < table->rowCount(); ++r)
        QVERIFY(!table->isRowHidden(r));

    // Another folder starts with no row selected: a row picked in the last
    // one does not carry over, and Remove right after it removes nothing.
    SelectRows(table, {RowOf(table, QStringLiteral("IMG_0001.PNG"))});
    QTreeWidgetItem* folder101 = photos->child(0) == folder100 ? photos->child(1) : photos->child(0);
    emit tree->itemClicked(folder101, 0);
    QCOMPARE(Column(table, 0), QStringList{"IMG_0001.PNG"});
    QVERIFY(table->selectedItems().isEmpty());
    QVERIFY(!table->currentItem());
    f.prompt.Clear();
    f.W<QPushButton>("frame_DiskManager_UserDataRemoveButton")->click();
    QCOMPARE(f.prompt.warnings, QStringList{QStringLiteral("Please select desired file to remove.")});
    QVERIFY(f.prompt.confirms.isEmpty());
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/DCIM/100APPLE/IMG_0001.PNG"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/DCIM/101APPLE/IMG_0001.PNG"))));
}

void TestMwDisk::bookExportRemove()
{
    Scan("Frame_Device_BookButton");
    f.W<QPushButton>("frame_DiskManager_BooksButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_BooksTableWidget");
    const int moby = RowOf(table, QStringLiteral("Moby Dick"));
    const int tales = RowOf(table, QStringLiteral("Small Tales"));
    QCOMPARE(table->item(moby, 4)->text(), QStringLiteral("/Books/Purchases/Moby.epub"));

    // Cover preview.
    emit table->itemClicked(table->item(moby, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!f.W<QLabel>("frame_DiskManager_BooksPreview")->pixmap(Qt::ReturnByValue).isNull(), twtest::kEventMs);
    emit table->itemClicked(table->item(tales, 0));
    QVERIFY(f.W<QLabel>("frame_DiskManager_BooksPreview")->pixmap(Qt::ReturnByValue).isNull());

    // Export: the whole book folder, its device path recreated below the root.
    const QString root = ExportRoot(QStringLiteral("books"));
    SelectRows(table, {moby});
    f.W<QPushButton>("frame_DiskManager_BooksExportButton")->click();
    const QString book = root + QStringLiteral("/Tarnwick/DiskManager/Books/Purchases/Moby.epub/");
    QCOMPARE(FilesBelow(root + QStringLiteral("/Tarnwick/DiskManager")),
             (QStringList{"Books/Purchases/Moby.epub/OPS/chapter1.xhtml", "Books/Purchases/Moby.epub/iTunesArtwork",
                          "Books/Purchases/Moby.epub/iTunesMetadata.plist"}));
    QCOMPARE(ReadAll(book + QStringLiteral("OPS/chapter1.xhtml")),
             m_files.value("/Books/Purchases/Moby.epub/OPS/chapter1.xhtml"));
    QCOMPARE(ReadAll(book + QStringLiteral("iTunesArtwork")), m_files.value("/Books/Purchases/Moby.epub/iTunesArtwork"));

    // A record whose folder leaves "/Books/Purchases" is refused: nothing
    // outside the purchases is deleted, its row stays and the user is told.
    auto* evil = new DiskManagerBooksInfo();
    evil->m_strName = QStringLiteral("Evil");
    evil->m_nSize = 1;
    evil->m_strPath = QStringLiteral("/Books/Purchases/../../Media");
    W()->m_listBooks->append(evil);
    const int evilIndex = W()->m_listBooks->size() - 1;
    {
        TableFillGuard guard(table);
        table->setRowCount(table->rowCount() + 1);
        const int evilRow = table->rowCount() - 1;
        table->setItem(evilRow, 0, new QTableWidgetItem(evil->m_strName));
        table->setItem(evilRow, 5, new QTableWidgetItem(QString::number(evilIndex)));
    }

    // Removal: Moby goes whole; Small Tales cannot be emptied and stays listed.
    m_image.AddFailRemove(QStringLiteral("/Books/Purchases/Tales.epub/OPS/chapter1.xhtml"));
    SelectRows(table, {RowOf(table, QStringLiteral("Moby Dick")), RowOf(table, QStringLiteral("Small Tales")),
                       RowOf(table, QStringLiteral("Evil"))});
    f.W<QPushButton>("frame_DiskManager_BooksRemoveButton")->click();
    QVERIFY(!QFileInfo::exists(m_image.HostPath(QStringLiteral("/Books/Purchases/Moby.epub"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/Books/Purchases/Tales.epub/OPS/chapter1.xhtml"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/Media/a.txt"))));
    QVERIFY(QFileInfo::exists(m_image.HostPath(QStringLiteral("/Books/Purchases/Purchases.plist"))));
    QVERIFY(table->isRowHidden(RowOf(table, QStringLiteral("Moby Dick"))));
    QVERIFY(!table->isRowHidden(RowOf(table, QStringLiteral("Small Tales"))));
    QVERIFY(!table->isRowHidden(RowOf(table, QStringLiteral("Evil"))));
    QCOMPARE(W()->m_nBooksSize, qint64(7000));
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings.first().startsWith(QLatin1String("2 ")), qPrintable(f.prompt.warnings.first()));
}

// Phones open the containers of few apps (those under development) and
// refuse the rest: the export says that the phone does not share those
// apps' files, not only that they failed.
void TestMwDisk::refusedAppContainerSaysWhy()
{
    m_image.SetSetting(QStringLiteral("RefuseContainers"), QStringList{QStringLiteral("com.example.notes")});
    Scan("Frame_Device_UserAppButton");
    f.W<QPushButton>("frame_DiskManager_UserAppsButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_UserAppTableWidget");
    const QString root = ExportRoot(QStringLiteral("refused"));
    SelectRows(table, {RowOf(table, QStringLiteral("Notes Plus")), RowOf(table, QStringLiteral(".."))});
    f.W<QPushButton>("frame_DiskManager_UserAppExportButton")->click();
    m_image.SetSetting(QStringLiteral("RefuseContainers"), QStringList());
    QCOMPARE(f.prompt.warnings,
             QStringList{QStringLiteral("1 app(s) could not be exported.\n"
                                        "The iPhone does not share the files of Notes Plus with a computer.")});
    QCOMPARE(FilesBelow(root).filter(QStringLiteral("d.txt")).size(), 1);
}

// Names, titles and versions from the device are drawn as they are: a
// name that looks like markup is not drawn bold or underlined.
void TestMwDisk::markupNamesShowAsText()
{
    const QString photo = QStringLiteral("<u>P.JPG");
    QVERIFY(m_image.AddFile(QStringLiteral("/DCIM/100APPLE/") + photo, Content('u', 100)));
    twdev::App app;
    app.bundleId = QStringLiteral("com.example.markup");
    app.displayName = QStringLiteral("<b>Bold App</b>");
    app.version = QStringLiteral("<i>9</i>");
    app.staticDiskUsage = 1 << 20;
    QVERIFY(m_image.AddApp(app));

    Scan("Frame_Device_PhotoButton");
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    QTableWidget* photos = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    emit photos->itemClicked(photos->item(RowOf(photos, QStringLiteral("/DCIM/100APPLE/") + photo, 4), 0));
    QCOMPARE(f.W<QLabel>("frame_DiskManager_PhotoDisplayName")->text(), photo);
    QCOMPARE(f.LabelsReadingMarkup(), QStringList());

    Scan("Frame_Device_UserAppButton");
    f.W<QPushButton>("frame_DiskManager_UserAppsButton")->click();
    QTableWidget* apps = f.W<QTableWidget>("frame_DiskManager_UserAppTableWidget");
    emit apps->itemClicked(apps->item(RowOf(apps, app.displayName), 0));
    QCOMPARE(f.W<QLabel>("frame_DiskManager_UserAppDisplayName")->text(), app.displayName);
    QCOMPARE(f.W<QLabel>("frame_DiskManager_UserAppDisplayFileSize")->text(), app.version);
    QCOMPARE(f.LabelsReadingMarkup(), QStringList());
}

void TestMwDisk::userAppExportAndUninstall()
{
    Scan("Frame_Device_UserAppButton");
    f.W<QPushButton>("frame_DiskManager_UserAppsButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_UserAppTableWidget");
    const int notes = RowOf(table, QStringLiteral("Notes Plus"));
    const int dots = RowOf(table, QStringLiteral(".."));

    emit table->itemClicked(table->item(notes, 0));
    QCOMPARE(f.W<QLabel>("frame_DiskManager_UserAppDisplayFileSize")->text(), QStringLiteral("2.1"));

    // Export: each app's container below "UserApp/<name>"; a name that is no
    // file name still stays inside the export folder.
    const QString root = ExportRoot(QStringLiteral("apps"));
    SelectRows(table, {notes, dots});
    f.W<QPushButton>("frame_DiskManager_UserAppExportButton")->click();
    const QString apps = root + QStringLiteral("/Tarnwick/DiskManager/UserApp/");
    QCOMPARE(ReadAll(apps + QStringLiteral("Notes Plus/Documents/n.txt")),
             ReadAll(m_image.ContainerPath(QStringLiteral("com.example.notes"), QStringLiteral("/Documents/n.txt"))));
    QCOMPARE(ReadAll(apps + QStringLiteral("Notes Plus/Library/Prefs/p.plist")), Content('l', 321));
    for (const QString& file : FilesBelow(root))
        QVERIFY2(file.startsWith(QLatin1String("Tarnwick/DiskManager/UserApp/")), qPrintable(file));
    QCOMPARE(FilesBelow(root).filter(QStringLiteral("d.txt")).size(), 1);
    QVERIFY(f.prompt.warnings.isEmpty());
    // Exported again as it is, nothing new is written; once a file of it
    // changed, the container goes whole into a new folder beside the first,
    // never into its tree.
    const QStringList once = FilesBelow(root);
    SelectRows(table, {notes});
    f.W<QPushButton>("frame_DiskManager_UserAppExportButton")->click();
    QCOMPARE(FilesBelow(root), once);
    QVERIFY(m_image.AddContainerFile(QStringLiteral("com.example.notes"), QStringLiteral("/Documents/n.txt"),
                                     Content('N', 1234)));
    f.W<QPushButton>("frame_DiskManager_UserAppExportButton")->click();
    QCOMPARE(ReadAll(apps + QStringLiteral("Notes Plus_1/Library/Prefs/p.plist")), Content('l', 321));
    QCOMPARE(ReadAll(apps + QStringLiteral("Notes Plus_1/Documents/n.txt")), Content('N', 1234));
    QCOMPARE(ReadAll(apps + QStringLiteral("Notes Plus/Documents/n.txt")), Content('n', 1234));
    QCOMPARE(FilesBelow(apps + QStringLiteral("Notes Plus_1")), FilesBelow(apps + QStringLiteral("Notes Plus")));

    // Uninstall: the device refuses one app, which keeps its row and size.
    m_image.SetFailUninstall({QStringLiteral("com.example.dots")});
    SelectRows(table, {notes, dots});
    f.W<QPushButton>("frame_DiskManager_UserAppRemoveButton")->click();
    // The question names the apps it uninstalls.
    QCOMPARE(f.prompt.confirms.size(), 1);
    QVERIFY2(f.prompt.confirms.first().startsWith(QLatin1String("Uninstall ")), qPrintable(f.prompt.confirms.first()));
    QVERIFY(f.prompt.confirms.first().contains(QLatin1String("Notes Plus")));
    QVERIFY(f.prompt.confirms.first().endsWith(QLatin1String(" and their data?")));
    QVERIFY(!m_image.HasApp(QStringLiteral("com.example.notes")));
    QVERIFY(m_image.HasApp(QStringLiteral("com.example.dots")));
    QVERIFY(m_image.HasApp(QStringLiteral("com.apple.Preferences")));
    QVERIFY(table->isRowHidden(notes));
    QVERIFY(!table->isRowHidden(dots));
    QCOMPARE(W()->m_nUserAppSize, qint64(10LL << 20));
    QCOMPARE(f.prompt.warnings, QStringList{QStringLiteral("1 app(s) could not be removed from the device.")});
}

// Unplugged while an export runs: every item not exported is counted, in
// what the rows are (a book is a folder of files, and counts as one book).
void TestMwDisk::detachDuringExportEndsLoop_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("photos") << QStringLiteral("photos");
    QTest::newRow("books") << QStringLiteral("books");
}

void TestMwDisk::detachDuringExportEndsLoop()
{
    QFETCH(QString, kind);
    const bool photos = kind == QLatin1String("photos");
    Scan(photos ? "Frame_Device_PhotoButton" : "Frame_Device_BookButton");
    f.W<QPushButton>(photos ? "frame_DiskManager_PhotoButton" : "frame_DiskManager_BooksButton")->click();
    const QString listed = photos ? QStringLiteral("/DCIM/") : QStringLiteral("/Books/Purchases/");
    for (const QString& path : m_files.keys())
        if (path.startsWith(listed))
            m_image.SetDelay(path, 400);
    const QString root = ExportRoot(QStringLiteral("detach-") + kind);
    const QString phone = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName")->text();
    // Unplugged once the export loop runs.
    QObject watch;
    twtest::WhenTrue(&watch, [this] { return W()->IsLoopRunning(); }, [this] { m_image.Detach(); });
    f.W<QPushButton>(photos ? "frame_DiskManager_PhotoExportAllButton" : "frame_DiskManager_BooksExportAllButton")
        ->click();

    // The loop has returned (we are here) and the window shows no device.
    QVERIFY(QTest::qWaitFor([&] { return !f.W<QLabel>("label_12")->isHidden(); }, twtest::kEventMs));
    QVERIFY(!W()->IsLoopRunning());
    // Every item not exported is counted, in one message.
    const int items = photos ? 3 : 2;
    const int exported = photos ? FilesBelow(root).size()
                                : QDir(root + QStringLiteral("/Tarnwick/DiskManager/Books/Purchases"))
                                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                      .size();
    QVERIFY(exported < items);
    QCOMPARE(f.prompt.warnings.size(), 1);
    // The phone is named: another one may be shown by then.
    QCOMPARE(f.prompt.warnings.first().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("%1 was unplugged; %2 %3(s) were not exported.")
                 .arg(phone)
                 .arg(items - exported)
                 .arg(photos ? QStringLiteral("file") : QStringLiteral("book")));
}

// The phone leaves while the export's folder dialog is open: its page is
// empty by the time a folder is chosen, and nothing is made in it.
void TestMwDisk::detachDuringFolderChoiceMakesNoFolder()
{
    Scan("Frame_Device_PhotoButton");
    const QString root = ExportRoot(QStringLiteral("left-during-choice"));
    f.prompt.onChooseFolder = [this] {
        m_image.Detach();
        QVERIFY(QTest::qWaitFor([&] { return !f.W<QLabel>("label_12")->isHidden(); }, twtest::kEventMs));
    };
    f.W<QPushButton>("frame_DiskManager_PhotoExportAllButton")->click();
    QCOMPARE(f.prompt.folderRequests, 1);
    QVERIFY(!W()->IsLoopRunning());
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(f.prompt.warnings, QStringList());
}

// A device that stops answering ends an export once it has given up a few
// calls running (not one bound per file of a long list), and one message
// says why and how many were not exported. The next export asks the device
// anew.
void TestMwDisk::stalledDeviceEndsExportAtFirstFile()
{
    Scan("Frame_Device_PhotoButton");
    const QString root = ExportRoot(QStringLiteral("stalled"));
    const unsigned givenUpBefore = W()->m_pAfcService->GivenUpCalls();
    m_image.SetStallReads(true);
    f.W<QPushButton>("frame_DiskManager_PhotoExportAllButton")->click();
    m_image.SetStallReads(false);
    QVERIFY(!W()->IsLoopRunning());
    // A few running, at most one per photo here.
    QVERIFY(W()->m_pAfcService->GivenUpCalls() - givenUpBefore <= 3u);
    QCOMPARE(f.prompt.warnings,
             QStringList{QStringLiteral("The device stopped answering; 3 file(s) were not exported.")});
    QCOMPARE(FilesBelow(root), QStringList());
    f.prompt.Clear();

    f.W<QPushButton>("frame_DiskManager_PhotoExportAllButton")->click();
    QVERIFY(f.prompt.warnings.isEmpty());
    QCOMPARE(FilesBelow(root).size(), 3);
}

void TestMwDisk::attachDuringScanDropsOldRecords()
{
    if (twtest::UsbDevices())
        QSKIP("the test device's usbmuxd ends a device's connections as it leaves: no answer comes late there");
    // The first device answers slowly, and the host hears late that it
    // went: its photo scan outlives its leave and the showing of a second
    // device. Nothing of the first device shows up afterwards.
    const QString held = QStringLiteral("/DCIM/101APPLE/IMG_0001.PNG");
    m_image.SetDelay(held, 120000);
    m_image.SetLateAnswers(true);
    f.W<QPushButton>("Frame_Device_PhotoButton")->click();
    const QString delayed = m_image.Path() + QStringLiteral("/delayed");
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(delayed); }, twtest::kEventMs));
    twdev::DeviceImage first = m_image;
    first.Detach();
    MakeDevice(QStringLiteral("disk%1").arg(++m_nDevice));
    QVERIFY2(W()->m_bDiskScanRunning, "the first device's scan ended before the second device was shown");
    // What the old run found just before it saw its stop comes now, to the
    // page of the new device, as the run reports every photo.
    auto* late = new DiskManagerPhotoInfo();
    late->m_strFileName = QStringLiteral("OLD.PNG");
    late->m_strPath = QStringLiteral("/DCIM/101APPLE/OLD.PNG");
    late->m_nSize = 1000;
    emit W()->m_pScanDiskManagerThread->signalDiskManagerPhotoInfoNode(late);
    QVERIFY(m_image.RemovePath(QStringLiteral("/DCIM/101APPLE")));
    QVERIFY(m_image.AddFile(QStringLiteral("/DCIM/100APPLE/NEW.JPG"), "new"));
    // The first device's answer comes; the old run ends without filling
    // the page of the new device.
    first.SetDelay(held, 0);
    QVERIFY(QTest::qWaitFor([this] { return !W()->m_bDiskScanRunning; }, twtest::kEventMs));
    QTableWidget* photos = f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    QCOMPARE(photos->rowCount(), 0);
    QVERIFY(W()->m_listPhotoInfo->isEmpty());
    QVERIFY(!f.W<QPushButton>("frame_DiskManager_PhotoButton")->isEnabled());
    QCOMPARE(f.W<QLabel>("frame_DiskManager_PhotoLabel")->text(), QString());

    Scan("Frame_Device_PhotoButton");
    QCOMPARE(Column(photos, 0), (QStringList{"IMG_0001.PNG", "IMG_0002.JPG", "NEW.JPG"}));
    QCOMPARE(W()->m_listPhotoInfo->size(), 3);
    first.Detach();
}

// The window system's way in for a close from the window manager: what the
// platform plugin calls for the close button of a window's frame, before
// any modal rule of the application applies. Qt exports it but Debian
// ships no header for it.
class QWindowSystemInterface {
public:
    class SynchronousDelivery;
    template <typename Delivery>
    static bool handleCloseEvent(QWindow* window);
};


// Scanning one kind leaves the others as they were: their totals, and the
// way into their lists.
void TestMwDisk::kindScanKeepsOtherTilesOpen()
{
    Scan("Frame_Device_PhotoButton");
    Scan("Frame_Device_MusicButton");
    const QString photos = f.W<QLabel>("frame_DiskManager_PhotoLabel")->text();
    QVERIFY(!photos.isEmpty());
    Scan("Frame_Device_UserAppButton");
    QCOMPARE(f.W<QLabel>("frame_DiskManager_PhotoLabel")->text(), photos);
    for (const char* arrow : {"frame_DiskManager_PhotoButton", "frame_DiskManager_MusicButton",
                              "frame_DiskManager_VideosButton", "frame_DiskManager_UserAppsButton"})
        QVERIFY2(f.W<QPushButton>(arrow)->isEnabled(), arrow);
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget")->rowCount(), 3);
}

// Export All onto a disk where only part fits: what fits is written whole,
// in the table's order (a photo, or a book's whole folder, that does not fit
// is left out and the next may still fit), nothing of the rest is left, and
// the one message says how much the rest needs and how much is free, never
// that the disk is full.
void TestMwDisk::smallDiskTakesWhatFits_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("capacity");  // -1: room for the smaller items only; -2: see below
    QTest::addColumn<qint64>("fragment");  // the disk's fragment size: a file takes its size rounded up to it
    QTest::newRow("photos, none fits") << "photos" << qint64(1000) << qint64(1);
    QTest::newRow("photos, part fits") << "photos" << qint64(3500) << qint64(1);
    QTest::newRow("books, the second fits") << "books" << qint64(-1) << qint64(1);
    QTest::newRow("photos, the bytes fit, the 4 KiB fragments do not") << "photos" << qint64(-2) << qint64(4096);
    QTest::newRow("books, the bytes fit, the 4 KiB fragments do not") << "books" << qint64(-2) << qint64(4096);
}

void TestMwDisk::smallDiskTakesWhatFits()
{
    QFETCH(QString, kind);
    QFETCH(qint64, capacity);
    QFETCH(qint64, fragment);
    const bool photos = kind == QLatin1String("photos");
    Scan(photos ? "Frame_Device_PhotoButton" : "Frame_Device_BookButton");
    f.W<QPushButton>(photos ? "frame_DiskManager_PhotoButton" : "frame_DiskManager_BooksButton")->click();
    QTableWidget* table = f.W<QTableWidget>(photos ? "frame_DiskManager_PhotoTableWidget" : "frame_DiskManager_BooksTableWidget");
    const QString root = ExportRoot(QStringLiteral("small"));
    // Each item in the table's order: its files below the root and their bytes.
    struct Item {
        QMap<QString, QByteArray> files;
        qint64 bytes = 0;
        qint64 room = 0;  // as the disk takes them
    };
    QList<Item> items;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString device = table->item(row, 4)->text();
        Item item;
        for (auto it = m_files.begin(); it != m_files.end(); ++it) {
            if (photos ? it.key() != device : !it.key().startsWith(device + QLatin1Char('/')))
                continue;
            const QString local = photos ? QStringLiteral("Tarnwick/DiskManager/Photo/") + QFileInfo(device).fileName()
                                         : QStringLiteral("Tarnwick/DiskManager") + it.key();
            item.files.insert(local, it.value());
            item.bytes += it.value().size();
            item.room += (it.value().size() + fragment - 1) / fragment * fragment;
        }
        items << item;
    }
    QCOMPARE(items.size(), photos ? 3 : 2);
    if (capacity == -1)
        capacity = qMin(items[0].room, items[1].room) + 100;
    if (capacity == -2) {
        // The first item's room, and the others' bytes: counted in bytes,
        // all would fit.
        capacity = items[0].room;
        for (int i = 1; i < items.size(); ++i)
            capacity += items[i].bytes;
    }
    // Two photos of one name: the second is numbered.
    QSet<QString> names;
    for (Item& item : items) {
        if (!photos || !names.contains(item.files.firstKey())) {
            names.insert(item.files.firstKey());
            continue;
        }
        const QString numbered = QString(item.files.firstKey()).replace(QStringLiteral(".PNG"), QStringLiteral("_1.PNG"));
        item.files = {{numbered, item.files.first()}};
    }
    QMap<QString, QByteArray> expected;
    qint64 free = capacity;
    qint64 needed = 0;
    int left = 0;
    int leftItems = 0;
    // A book left out is left out whole: it counts as a book, each of its
    // files is named, and what the rest needs is the room its files would
    // take.
    for (const Item& item : items) {
        if (item.room <= free) {
            free -= item.room;
            for (auto it = item.files.begin(); it != item.files.end(); ++it)
                expected.insert(it.key(), it.value());
        } else {
            left += item.files.size();
            ++leftItems;
            needed += item.room;
        }
    }
    int files = 0;
    for (const Item& item : qAsConst(items))
        files += item.files.size();
    QVERIFY2(left > 0 && (capacity == 1000 || left < files), qPrintable(QStringLiteral("the row's capacity must leave part out: %1 of %2 left, %3 of %4 bytes").arg(left).arg(files).arg(needed).arg(capacity)));

    {
        const twtest::SmallDisk disk(root, capacity, fragment);
        f.W<QPushButton>(photos ? "frame_DiskManager_PhotoExportAllButton" : "frame_DiskManager_BooksExportAllButton")
            ->click();
    }
    QMap<QString, QByteArray> written;
    for (const QString& file : FilesBelow(root))
        written.insert(file, ReadAll(root + QLatin1Char('/') + file));
    QCOMPARE(written, expected);
    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString message = f.prompt.warnings.first();
    const QString target = root + (photos ? QStringLiteral("/Tarnwick/DiskManager/Photo") : QStringLiteral("/Tarnwick/DiskManager"));
    QVERIFY2(message.startsWith(QStringLiteral("Not enough room in %1: ").arg(target)), qPrintable(message));
    QVERIFY2(message.contains((photos ? QStringLiteral(" free.\n%1 file(s) could not be exported.")
                                      : QStringLiteral(" free.\n%1 book(s) could not be exported."))
                                  .arg(photos ? left : leftItems)),
             qPrintable(message));
    QVERIFY2(message.contains(CAppHelper::Instance()->SizeText(quint64(needed)) + QStringLiteral(" needed, ") +
                              CAppHelper::Instance()->SizeText(quint64(free)) + QStringLiteral(" free.")),
             qPrintable(message));
    QCOMPARE(message.count(QStringLiteral("(not enough room)")), left);
    QVERIFY2(!message.contains(QStringLiteral(" is full")), qPrintable(message));
}

// A chosen folder that can take no file, or a folder of ours below it that
// is no folder, is named with the reason before any file is tried: the
// message blames the PC folder, never the phone's files.
void TestMwDisk::unwritableFolderIsNamedBeforeAnyFile_data()
{
    QTest::addColumn<QString>("scan");
    QTest::addColumn<QString>("arrow");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("exportButton");
    QTest::addColumn<QString>("relative");
    // At fault: the chosen folder ("chosen file"), or a folder of ours
    // below it: a file ("ours file") or the user's own link ("ours link").
    QTest::addColumn<QString>("shape");
    const struct {
        const char* tag;
        const char* scan;
        const char* kind;  // the page's name in its widgets
        const char* arrow;
        const char* relative;
    } kinds[] = {
        {"photos", "Frame_Device_PhotoButton", "Photo", "PhotoButton", "Tarnwick/DiskManager/Photo"},
        {"music", "Frame_Device_MusicButton", "Music", "MusicButton", "Tarnwick/DiskManager/Music"},
        {"videos", "Frame_Device_VideoButton", "Videos", "VideosButton", "Tarnwick/DiskManager/Videos"},
        {"books", "Frame_Device_BookButton", "Books", "BooksButton", "Tarnwick/DiskManager"},
        {"user apps", "Frame_Device_UserAppButton", "UserApp", "UserAppsButton", "Tarnwick/DiskManager/UserApp"},
    };
    for (const auto& k : kinds) {
        for (const char* shape : {"chosen file", "ours file", "ours link"}) {
            QTest::addRow("%s, %s", k.tag, shape)
                << k.scan << QStringLiteral("frame_DiskManager_") + k.arrow
                << QStringLiteral("frame_DiskManager_%1TableWidget").arg(k.kind)
                << QStringLiteral("frame_DiskManager_%1ExportButton").arg(k.kind) << k.relative << QString(shape);
        }
    }
}

void TestMwDisk::unwritableFolderIsNamedBeforeAnyFile()
{
    QFETCH(QString, scan);
    QFETCH(QString, arrow);
    QFETCH(QString, table);
    QFETCH(QString, exportButton);
    QFETCH(QString, relative);
    QFETCH(QString, shape);
    const bool ours = shape != QLatin1String("chosen file");
    const bool link = shape == QLatin1String("ours link");
    Scan(scan.toLatin1().constData());
    f.W<QPushButton>(arrow.toLatin1().constData())->click();
    QTableWidget* rows = f.W<QTableWidget>(table.toLatin1().constData());
    QList<int> all;
    for (int r = 0; r < rows->rowCount(); ++r)
        all << r;
    QVERIFY(!all.isEmpty());
    SelectRows(rows, all);

    const QString root = f.Path(QStringLiteral("unwritable"));
    QDir(root).removeRecursively();
    QFile::remove(root);
    const QString blamed = ours ? root + QLatin1Char('/') + relative : root;
    QVERIFY(QDir().mkpath(QFileInfo(blamed).path()));
    // A folder moved to a larger disk, a link left in its place: refused,
    // and told as the link it is.
    const QString moved = f.Path(QStringLiteral("moved"));
    QDir(moved).removeRecursively();
    QVERIFY(QDir().mkpath(moved));
    QFile file(blamed);
    if (link) {
        QVERIFY(QFile::link(moved, blamed));
    } else {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
    }
    f.prompt.folder = root;
    f.W<QPushButton>(exportButton.toLatin1().constData())->click();
    const QString reason = link ? QStringLiteral("it is a symbolic link, and links inside the export folder are not followed")
                                : QStringLiteral("Not a directory");
    QCOMPARE(f.prompt.warnings, QStringList{QStringLiteral("Cannot write to the folder %1: %2").arg(blamed, reason)});
    // Nothing was written: the file or link in the way is all there is.
    if (ours && !link)
        QCOMPARE(FilesBelow(root), QStringList{relative});
    QVERIFY(!link || (QFileInfo(blamed).isSymLink() && FilesBelow(root).isEmpty()));
    QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    if (!link)
        QCOMPARE(QFileInfo(blamed).size(), qint64(0));
    QVERIFY(!W()->IsLoopRunning());
}

// An app whose container holds an entry that cannot be read is not placed
// as if whole; the message names what is missing.
void TestMwDisk::unreadableAppFileIsNamedNotPlaced()
{
    const QByteArray bad = QFile::encodeName(m_image.ContainerPath(QStringLiteral("com.example.notes"),
                                                                   QStringLiteral("/Documents"))) + "/odd\xff.txt";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);
    struct Unlink {
        QByteArray path;
        ~Unlink() { ::unlink(path.constData()); }
    } unlinkBad{bad};
    Scan("Frame_Device_UserAppButton");
    f.W<QPushButton>("frame_DiskManager_UserAppsButton")->click();
    QTableWidget* table = f.W<QTableWidget>("frame_DiskManager_UserAppTableWidget");
    const QString root = ExportRoot(QStringLiteral("unreadable"));
    SelectRows(table, {RowOf(table, QStringLiteral("Notes Plus"))});
    f.W<QPushButton>("frame_DiskManager_UserAppExportButton")->click();
    QCOMPARE(FilesBelow(root), QStringList());
    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString message = f.prompt.warnings.first();
    QVERIFY2(message.startsWith(QStringLiteral("1 app(s) could not be exported.")), qPrintable(message));
    // Named with the app it belongs to.
    // The phone has it: it is not called missing.
    QVERIFY2(message.contains(QString::fromUtf8("Could not be read from the phone:\nNotes Plus: /Documents/odd\xff.txt")),
             qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("Missing:")), qPrintable(message));
}

// Files the phone did not give are named under the words of their cause:
// "Missing:" only for one the phone says is gone; one it refuses (here a
// FIFO in its place) is told as refused, not as missing.
void TestMwDisk::phoneFailuresAreToldByTheirCause()
{
    Scan("Frame_Device_PhotoButton");
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    const QString root = ExportRoot(QStringLiteral("causes"));
    QVERIFY(m_image.RemovePath(QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG")));
    const QString refused = m_image.HostPath(QStringLiteral("/DCIM/101APPLE/IMG_0001.PNG"));
    QVERIFY(QFile::remove(refused));
    QCOMPARE(::mkfifo(QFile::encodeName(refused).constData(), 0600), 0);
    f.W<QPushButton>("frame_DiskManager_PhotoExportAllButton")->click();
    QCOMPARE(FilesBelow(root), QStringList{"Tarnwick/DiskManager/Photo/IMG_0001.PNG"});
    QCOMPARE(f.prompt.warnings, QStringList{QStringLiteral("2 file(s) could not be exported.\n"
                                                           "Missing:\n/DCIM/100APPLE/IMG_0002.JPG\n"
                                                           "Refused by the phone:\n/DCIM/101APPLE/IMG_0001.PNG")});
}

void TestMwDisk::closeDuringExportAsksAndStops_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the window manager closes the window") << "window";
    QTest::newRow("the window manager closes the wait dialog") << "dialog";
    // The window has no frame: its own button is the user's way.
    QTest::newRow("the window's own close button") << "button";
}

// A close during an export, from the window manager (of the window or of
// the wait dialog) or by the window's own close button, which the wait
// dialog lets through, asks as any close during long work does; staying
// lets the export go on, closing ends it between two blocks, leaves no
// part and ends the program (the application's loop is told to quit).
void TestMwDisk::closeDuringExportAsksAndStops()
{
    QFETCH(QString, how);
    const QString big = QStringLiteral("/DCIM/100APPLE/IMG_0999.JPG");
    if (!QFileInfo::exists(m_image.HostPath(big)))
        QVERIFY(m_image.AddSparseFile(big, 64LL << 20));
    Scan("Frame_Device_PhotoButton");
    f.W<QPushButton>("frame_DiskManager_PhotoButton")->click();
    const QString root = ExportRoot(QStringLiteral("close-") + how);
    const QString folder = root + QStringLiteral("/Tarnwick/DiskManager/Photo");
    m_image.SetReadDelay(30);
    struct Restore {
        twdev::DeviceImage& image;
        ~Restore() { image.SetReadDelay(0); }
    } restore{m_image};
    auto largestPart = [&] {
        qint64 largest = 0;
        for (const QFileInfo& part : QDir(folder).entryInfoList({".tarnwick-*"}, QDir::Files | QDir::Hidden))
            largest = qMax(largest, part.size());
        return largest;
    };
    QWidget* wait = nullptr;
    for (QDialog* dialog : W()->findChildren<QDialog*>())
        if (dialog->inherits("CWaitOper"))
            wait = dialog;
    QVERIFY(wait);
    QWidget* closeButton = nullptr;
    for (QPushButton* button : W()->findChildren<QPushButton*>())
        if (button->toolTip() == QLatin1String("Close"))
            closeButton = button;
    QVERIFY(closeButton);
    auto closeBy = [&] {
        if (how == QLatin1String("button"))
            QTest::mouseClick(closeButton, Qt::LeftButton);
        else
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                (how == QLatin1String("window") ? static_cast<QWidget*>(W()) : wait)->windowHandle());
    };
    // The application is told to quit once its last window has closed.
    struct QuitSeen : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == qApp && event->type() == QEvent::Quit)
                ++count;
            return false;
        }
    } quits;
    qApp->installEventFilter(&quits);
    int step = 0;
    bool stillRunning = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (step == 0 && largestPart() > (1 << 20)) {
            step = 1;
            f.prompt.confirmAnswer = false;
            closeBy();
            stillRunning = W()->isVisible() && wait->isVisible();
        } else if (step == 1) {
            step = 2;
            f.prompt.confirmAnswer = true;
            closeBy();
        }
    });
    // Inside the application's loop, as the program runs: the close ends it.
    QObject scope;
    QTimer::singleShot(0, &scope, [&] {
        poll.start();
        f.W<QPushButton>("frame_DiskManager_PhotoExportAllButton")->click();
        poll.stop();
        // After whatever the close posted: a loop that goes on ends here.
        QMetaObject::invokeMethod(&scope, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QVERIFY(twtest::ExecUntilQuit());
    qApp->removeEventFilter(&quits);
    QCOMPARE(step, 2);
    QCOMPARE(f.prompt.confirms.size(), 2);
    // Asked inside the export's own loop, which waits while it is up: the
    // question says so.
    QVERIFY2(f.prompt.confirms.first().contains(QStringLiteral("export")) &&
                 f.prompt.confirms.first().contains(QStringLiteral("waits")),
             qPrintable(f.prompt.confirms.first()));
    QVERIFY(stillRunning);
    QVERIFY(!W()->isVisible());
    QVERIFY(!wait->isVisible());
    QVERIFY2(quits.count > 0, "the close did not end the program");
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/IMG_0999.JPG")));
    QCOMPARE(QDir(folder).entryList({".tarnwick-*"}, QDir::Files | QDir::Hidden), QStringList());
    // The window is the fixture's for the rows and tests after this one: the
    // program never shows a closed window again, the fixture does.
    W()->m_bStop = false;
    W()->m_bCloseAgreed = false;
    W()->show();
}

QTEST_MAIN(TestMwDisk)
#include "tst_mw_disk.moc"
