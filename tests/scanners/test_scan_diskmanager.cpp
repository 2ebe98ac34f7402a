// The Disk Manager scanner on simulated devices: photos, music and videos
// from a media library whose newest rows sit in its write-ahead log, books
// from the purchase list, user and system apps, and the sources that are
// missing, malformed or hostile.
#include "tests/support/Waits.h"
#include "tests/support/PeakMemory.h"
#include "ScannerFixtures.h"

#include "device/AppService.h"
#include "device/CFConvert.h"
#include "platform/common/SqliteGuard.h"
#include "workers/MediaLibraryReader.h"
#include "workers/PlistDocument.h"

#include <QScopeGuard>
#include <QTemporaryFile>

#include <unistd.h>

#include <memory>
#include <vector>

using namespace amd;
using st::MediaItem;

namespace {

// What the process writes to its standard error while work runs.
QByteArray StandardErrorOf(const std::function<void()>& work)
{
    // The temporary file is removed when the function returns, after its contents have been read.
    QTemporaryFile file;
    if (!file.open()) return "cannot open a file for standard error";
    // Flushes what stdio has buffered, so earlier output is not written into the capture file and
    // captured output is not left behind when the descriptor is switched back.
    std::fflush(stderr);
    // A copy of the real standard error, used to put descriptor 2 back after the work has run.
    const int kept = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(kept, STDERR_FILENO);
    ::close(kept);
    // The capture was written through descriptor 2, which shares the file offset with
    // file.handle(), so the file is rewound before reading.
    file.seek(0);
    return file.readAll();
}

struct Photo {
    QString album, path, name;
    quint64 size;
    // Sorting uses only album and path. Equality also checks name and size, so two entries with
    // the same place but different details still compare unequal.
    bool operator<(const Photo& o) const { return std::tie(album, path) < std::tie(o.album, o.path); }
    bool operator==(const Photo& o) const
    {
        return album == o.album && path == o.path && name == o.name && size == o.size;
    }
};

QList<Photo> Sorted(const st::DiskRun& run)
{
    QList<Photo> out;
    for (const auto& p : run.photos) {
        out.append({p->m_strAlbum, p->m_strPath, p->m_strFileName, p->m_nSize});
        // Wrong size text or a non-empty m_strExtra adds a marker entry instead of being checked
        // here, so the mismatch shows up in the diff of the final QCOMPARE.
        if (p->m_strSize != CAppHelper::Instance()->SizeText(p->m_nSize) || !p->m_strExtra.isEmpty())
            out.append({"bad size text or extra", p->m_strPath, {}, 0});
    }
    // Sorting makes the comparison independent of the order in which the scanner walked the
    // folders.
    std::sort(out.begin(), out.end());
    return out;
}


// A media library of kSmallLibraryItems items on 1 KiB pages, its item and
// item_extra rows written in turns (so each table spans several pages).
constexpr int kSmallLibraryItems = 200;
// The page size must be set before the first table is created, because SQLite fixes it when the
// file is first written. Items use pids 1000–1199, with titles like t1000 and files like
// f1000.mp3.
bool WriteSmallLibrary(const QString& path)
{
    QFile::remove(path);
    sqlite3* h = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &h) != SQLITE_OK)
        return false;
    bool ok = st::Exec(h, "PRAGMA page_size=1024")
              && st::Exec(h, "CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT)")
              && st::Exec(h, "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_type INTEGER, "
                             "item_artist_pid INTEGER, album_pid INTEGER, album_artist_pid INTEGER, genre_id INTEGER, "
                             "base_location_id INTEGER, disc_number INTEGER, track_number INTEGER)")
              && st::Exec(h, "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, sort_title TEXT, "
                             "disc_count INTEGER, track_count INTEGER, total_time_ms INTEGER, year INTEGER, "
                             "location TEXT, file_size INTEGER, media_kind INTEGER, date_modified INTEGER)")
              && st::Exec(h, "CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT, "
                             "sort_item_artist TEXT, series_name TEXT, representative_item_pid INTEGER)")
              && st::Exec(h, "CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT, sort_album TEXT, "
                             "album_artist_pid INTEGER, representative_item_pid INTEGER)")
              && st::Exec(h, "INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00')");
    // Inserting an item and its item_extra row in turn interleaves the two tables' pages, so each
    // table gets an interior root page over several leaves, as DamagePages needs.
    for (int i = 0; ok && i < kSmallLibraryItems; ++i) {
        const QByteArray pid = QByteArray::number(1000 + i);
        ok = st::Exec(h, "INSERT INTO item VALUES (" + pid + ", 1, 501, 701, 0, 0, 1, 0, 0)")
             && st::Exec(h, "INSERT INTO item_extra VALUES (" + pid + ", 't" + pid + "', NULL, 0, 0, 1000, 0, 'f"
                                + pid + ".mp3', 100, 1, 0)");
    }
    ok = ok && st::Exec(h, "INSERT INTO item_artist VALUES (501, 'A', NULL, NULL, 1000)")
         && st::Exec(h, "INSERT INTO album VALUES (701, 'Al', NULL, 501, 1000)");
    sqlite3_close(h);
    return ok;
}

// Reads size bytes from at, most significant first: the bytes 0x01 0x2C give 300.
int BigEndian(const QByteArray& bytes, int at, int size)
{
    int value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// Damaged as a copy of a phone's library may be: every divider key of
// item_extra's root page says more than any item holds, and the last leaf
// of item is broken, so the lookups of the last items fail.
bool DamagePages(const QString& path)
{
    // Root page numbers of the two tables, read from sqlite_master before the file is edited as
    // raw bytes.
    int extraRoot = 0, itemRoot = 0;
    {
        sqlite3* h = nullptr;
        sqlite3_stmt* st = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &h);
        sqlite3_prepare_v2(h, "select name, rootpage from sqlite_master", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QByteArray name(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            if (name == "item_extra")
                extraRoot = sqlite3_column_int(st, 1);
            else if (name == "item")
                itemRoot = sqlite3_column_int(st, 1);
        }
        sqlite3_finalize(st);
        sqlite3_close(h);
    }
    QFile f(path);
    // Page 1 holds the file header and sqlite_master, so a table root below 2 means the lookup
    // failed.
    if (extraRoot < 2 || itemRoot < 2 || !f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    // Pages are numbered from 1 and each is 1024 bytes: root page 3 starts at byte 2048.
    auto page = [](int n) { return (n - 1) * 1024; };
    const int extra = page(extraRoot), item = page(itemRoot);
    if (bytes.at(extra) != 5 || bytes.at(item) != 5) // interior table pages
        return false;
    // In an interior table page the cell count sits at offset 3 and the cell pointers start at 12.
    // Each cell is a 4-byte child page number followed by the key as a varint, so the key starts
    // at cell + 4.
    for (int k = 0; k < BigEndian(bytes, extra + 3, 2); ++k) {
        const int key = extra + BigEndian(bytes, extra + 12 + 2 * k, 2) + 4;
        // A first byte with the high bit set marks a varint of at least two bytes. Setting that
        // byte to 0xFF makes every divider larger than any pid while keeping the varint's length.
        if (!(quint8(bytes.at(key)) & 0x80)) // a key of two bytes
            return false;
        bytes[key] = char(0xFF);
    }
    // Offset 8 of an interior page holds its right-most child, the last leaf of item. A leaf table
    // page has type 13.
    const int leaf = page(BigEndian(bytes, item + 8, 4));
    if (bytes.at(leaf) != 13)
        return false;
    // Offsets 3 and 4 of the leaf are its cell count. 0xFFFF cells cannot fit in 1024 bytes, so
    // reading that leaf fails.
    bytes[leaf + 3] = bytes[leaf + 4] = char(0xFF);
    return f.seek(0) && f.write(bytes) == bytes.size();
}

// Thrown from a record sink that was handed more records than the library
// holds: the reading went round again.
struct ReadingRepeats {
};

} // namespace

class TestScanDiskManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { wt::Env::Get().DetachAll(); }

    void photos();
    void musicAndVideoWithWriteAheadLog();
    void books();
    void apps();
    void emptyDevice_data();
    void emptyDevice();
    void unreadableMediaLibrary_data();
    void unreadableMediaLibrary();
    void damagedMediaLibraryEnds_data();
    void damagedMediaLibraryEnds();
    void mediaLibraryReadingStops();
    void mediaLibraryRepeatedKeysAreRefused_data();
    void mediaLibraryRepeatedKeysAreRefused();
    void mediaLookupsAreReadersStatements_data();
    void mediaLookupsAreReadersStatements();
    void mediaLibraryCompanionHeld_data();
    void mediaLibraryCompanionHeld();
    void malformedPurchaseList_data();
    void malformedPurchaseList();
    void recordsWithoutReceiverAreFreed();
    void sampleDevice();
    void findAppBundle();

    void bookFolder_data();
    void bookFolder();
    void systemAppIcon_data();
    void systemAppIcon();

private:
    // Builds a heap scanner on the shared device with its own work folder and the common icon
    // folder.
    CScanDiskManagerThread& Scanner(const QString& work);
    // The shared device image: photos, a library with rows in its log, the purchase list and its
    // traps, apps.
    twdev::DeviceImage m_img;
    int m_index = -1;
    std::shared_ptr<AfcService> m_afc;
    QTemporaryDir m_tmp;
};

CScanDiskManagerThread& TestScanDiskManager::Scanner(const QString& work)
{
    // One per test, never deleted, as the window keeps its scanner.
    auto* scan = new CScanDiskManagerThread();
    QDir().mkpath(work);
    scan->SetWorkFolder(work);
    scan->SetIconFolder(m_tmp.filePath("icons"));
    // Every scanner from Scanner shares the one AfcService on m_index.
    scan->SetDevice(m_afc, m_index);
    return *scan;
}

void TestScanDiskManager::initTestCase()
{
    auto& env = wt::Env::Get();
    QVERIFY(env.ok());
    QVERIFY(m_tmp.isValid());
    m_img = env.NewImage("disk");
    // Photos: marker folders only, one level deep, movies and misc skipped.
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "abc"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0002.MOV", "mov"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0003.mov", "mov"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/data.misc", "misc"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/x.Misc", "misc"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0004", "1234"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/a.mov.jpg", "12345"));
    QVERIFY(m_img.AddFolder("/DCIM/100APPLE/sub"));
    QVERIFY(m_img.AddSparseFile("/DCIM/101APPLE/IMG_0101.JPG", 3LL << 30)); // beyond 32 bits
    QVERIFY(m_img.AddFile("/DCIM/MISC/no.jpg", "no"));
    QVERIFY(m_img.AddFile("/DCIM/100apple/no.jpg", "no"));
    QVERIFY(m_img.AddFile("/DCIM/top.jpg", "no"));
    // Only PhotoData/Sync folders with the expected names count: 100SYNCD does, "other" does not.
    QVERIFY(m_img.AddFile("/PhotoData/Sync/100SYNCD/s.jpg", "ss"));
    QVERIFY(m_img.AddFile("/PhotoData/Sync/other/no.jpg", "no"));
    // Listed under the album "Other" with a path that has no leading slash, as the expected list
    // in photos() records.
    QVERIFY(m_img.AddFile("/Photos/Sync/200SYNCD/o.png", "ooo"));

    // Media library: the files the rows point at.
    QVERIFY(m_img.AddFile("/iTunes_Control/Music/F00/QWER.mp3", QByteArray(100, 'q')));
    QVERIFY(m_img.AddFile("/iTunes_Control/Music/F01/V.mp4", QByteArray(100, 'v')));
    QVERIFY(m_img.AddFile("/iTunes_Control/Music/F01/ZX.m4a", QByteArray(100, 'z')));
    QVERIFY(m_img.AddFile("/iTunes_Control/Music/F00/NOKIND.mp3", "n"));
    QVERIFY(m_img.AddFile("/iTunes_Control/Music/F00/WAL.mp3", "w"));
    QVERIFY(m_img.AddFile("/outside.mp3", "o"));
    QVERIFY(m_img.AddFolder("/Zed.app"));
    QVERIFY(m_img.AddFolder("/Mid.appx"));
    // Item 1001's markup is stripped with the line break kept. 1002 is kind 2 (video). Items 1004
    // (missing file), 1005 (NULL kind), 1006 (no location) and 1007 (path climbing out of the base
    // folder) are all left out of the media listing.
    const QList<MediaItem> items = {
        {1001, "<div>Morning<br>Light</div>", 1, 215000, "QWER.mp3", 1, 501, 701, 5242880},
        {1002, "Concert", 2, 3723000, "V.mp4", 2, 502, 702, 100},
        {1004, "Not On Device", 4, 1500, "MISSING.mp3", 1, 501, 701, 10},
        {1005, "No Kind", QVariant(), 1000, "NOKIND.mp3", 1, 501, 701, 10},
        {1006, "No Location", 1, 1000, QString(), 1, 501, 701, 10},
        {1007, "Climbs Out", 1, 1000, "../../../outside.mp3", 1, 501, 701, 10},
    };
    // Only in the write-ahead log.
    const QList<MediaItem> walItems = {
        {1003, "Own Artist Song", 8, 61000, "ZX.m4a", 2, 503, 702, 100},
        {1008, "Wal Song", 32, 999, "WAL.mp3", 1, 501, 0, 1},
    };
    QVERIFY(st::WriteMediaLibrary(m_img, m_tmp.path(), items, walItems));
    // The log really holds rows the database file alone does not.
    {
        // A copy of the database file without its -wal. Opening it counts only the six rows
        // checkpointed into the file, so the two log items must come from the log.
        const QString alone = m_tmp.filePath("alone.sqlitedb");
        QVERIFY(QFile::copy(m_img.HostPath("/iTunes_Control/iTunes/MediaLibrary.sqlitedb"), alone));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(alone).constData(), &db), SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "select count(*) from item_extra", -1, &count, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(count), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(count, 0), items.size());
        sqlite3_finalize(count);
        sqlite3_close(db);
    }

    // Books.
    const QVariantList books = {
        QVariantMap{{"Name", "Moby-Dick"}, {"Artist", "Herman Melville"}, {"Genre", "Fiction"}, {"Path", "Moby.epub"}},
        QVariantMap{{"Name", "Upper Key"}, {"Path", "Upper.epub"}},
        QVariantMap{{"Name", "No Metadata"}, {"Path", "Bare.epub"}},
        QVariantMap{{"name", "Lower Keys"}, {"path", "Moby.epub"}},
        QVariantMap{{"Name", "Escapes"}, {"Path", "../../Evil"}},
        QVariantMap{{"Name", "Sibling"}, {"Path", "../Purchases2/Sib.epub"}},
        QVariantMap{{"Name", "Root"}, {"Path", "."}},
        QVariantMap{{"Name", "Zero"}, {"Path", "Zero.epub"}},
    };
    QVERIFY(m_img.AddFile("/Books/Purchases/Purchases.plist", st::PurchaseList(books)));
    QVERIFY(m_img.AddFile("/Books/Purchases/Moby.epub/iTunesMetadata.plist", st::Metadata("file-size", 1048576)));
    QVERIFY(m_img.AddFile("/Books/Purchases/Upper.epub/iTunesMetadata.plist", st::Metadata("File-Size", 2048)));
    QVERIFY(m_img.AddFile("/Books/Purchases/Bare.epub/content.xhtml", "x"));
    QVERIFY(m_img.AddFile("/Books/Purchases/Zero.epub/iTunesMetadata.plist", st::Metadata("file-size", 0)));
    // Traps: metadata lists outside "/Books/Purchases" that a refused path would reach.
    QVERIFY(m_img.AddFile("/Evil/iTunesMetadata.plist", st::Metadata("file-size", 666)));
    QVERIFY(m_img.AddFile("/Books/Purchases2/Sib.epub/iTunesMetadata.plist", st::Metadata("file-size", 666)));
    QVERIFY(m_img.AddFile("/Books/Purchases/iTunesMetadata.plist", st::Metadata("file-size", 666)));

    // Apps.
    twdev::App user;
    user.bundleId = "com.example.puzzle";
    user.displayName = "Word Puzzle";
    // With an empty bundle version the short version "3.2" is used instead.
    user.version = "";
    user.shortVersion = "3.2";
    user.staticDiskUsage = 50LL << 20;
    user.dynamicDiskUsage = 1LL << 20;
    QVERIFY(m_img.AddApp(user));
    twdev::App nameless;
    nameless.bundleId = "com.example.nameless";
    // -1 leaves the usage out of the app record, so the size reads 0 and both size texts are
    // empty.
    nameless.staticDiskUsage = -1; // left out
    nameless.dynamicDiskUsage = 0;
    nameless.path = "/var/containers/Bundle/Application/X/Nameless.app";
    QVERIFY(m_img.AddApp(nameless));
    // Bundle ids like com.apple.gamecenter. Calculator and Game Center have their own icons in
    // SystemAppIconPath; Calendar falls back to Others.png.
    for (const char* name : {"Calculator", "Game Center", "Calendar"}) {
        twdev::App sys;
        sys.bundleId = QString("com.apple.%1").arg(QString(name).remove(' ').toLower());
        sys.displayName = name;
        sys.user = false;
        sys.version = "2.0";
        sys.staticDiskUsage = -1;
        sys.dynamicDiskUsage = 0;
        QVERIFY(m_img.AddApp(sys));
    }
    // A system app without a display name is not listed: systemApps has 3 entries, not 4.
    twdev::App sysNoName;
    sysNoName.bundleId = "com.apple.hidden";
    sysNoName.user = false;
    QVERIFY(m_img.AddApp(sysNoName));

    m_index = env.Attach(m_img);
    QVERIFY(m_index >= 0);
    m_afc = std::make_shared<AfcService>();
    QCOMPARE(m_afc->Init(m_index), 0);
}

void TestScanDiskManager::photos()
{
    auto& scan = Scanner(m_tmp.filePath("photos"));
    // No photo scan has finished yet on this new scanner.
    QCOMPARE(scan.PhotoScanDone(), 0);
    st::DiskRun run;
    QVERIFY(run.Run(scan, CScanDiskManagerThread::kScanPhotos));

    QList<Photo> expected = {
        {"Camera Roll", "/DCIM/100APPLE/IMG_0001.JPG", "IMG_0001.JPG", 3},
        {"Camera Roll", "/DCIM/100APPLE/IMG_0004", "IMG_0004", 4},
        {"Camera Roll", "/DCIM/100APPLE/a.mov.jpg", "a.mov.jpg", 5},
        {"Camera Roll", "/DCIM/101APPLE/IMG_0101.JPG", "IMG_0101.JPG", 3ull << 30},
        {"Photo Libary", "/PhotoData/Sync/100SYNCD/s.jpg", "s.jpg", 2},
        {"Other", "Photos/Sync/200SYNCD/o.png", "o.png", 3},
    };
    std::sort(expected.begin(), expected.end());
    // IMG_0004 (no extension) and a.mov.jpg (only the last extension counts) are kept, while .MOV,
    // .mov, .misc and .Misc are skipped regardless of case.
    QCOMPARE(Sorted(run), expected);
    QCOMPARE(run.Count("photoFinish"), 1);
    QCOMPARE(run.order.last(), QString("photoFinish"));
    // Exactly one signal per photo plus one finish, with the finish last.
    QCOMPARE(run.order.size(), expected.size() + 1);
    QCOMPARE(scan.PhotoScanDone(), 1);
    QVERIFY(!scan.IsPhotoScanRunning());
}

void TestScanDiskManager::musicAndVideoWithWriteAheadLog()
{
    const QString work = m_tmp.filePath("media");
    auto& scan = Scanner(work);
    st::DiskRun run;
    QVERIFY(run.Run(scan, CScanDiskManagerThread::kScanMusicVideo));
    QCOMPARE(scan.LastResult(), int(CScanDiskManagerThread::kResultOk));
    QCOMPARE(run.order.last(), QString("mediaFinish"));
    QCOMPARE(run.Count("mediaFinish"), 1);

    struct Want {
        QString title, kind, duration, pid, artist, album, path, sizeText;
        quint64 size;
        bool music;
    };
    const QList<Want> want = {
        // The title's line break stays one.
        {"Morning\nLight", "Music", "00:03:35", "1001", "The Lanterns", "Tidewater", "iTunes_Control/Music/F00/QWER.mp3",
         "5.00 MB", 5242880, true},
        {"Concert", "Video", "01:02:03", "1002", "Joined Name", "Maps", "iTunes_Control/Music/F01/V.mp4", "100 byte",
         100, false},
        // From the log: the artist lookup by the item's own artist pid wins
        // over the name the join found.
        {"Own Artist Song", "Music", "00:01:01", "1003", "Own Artist", "Maps", "iTunes_Control/Music/F01/ZX.m4a",
         "100 byte", 100, true},
        {"Wal Song", "Music", "00:00:00", "1008", "The Lanterns", "", "iTunes_Control/Music/F00/WAL.mp3", "1 byte", 1,
         true},
    };
    // Four of the eight rows. The missing file, the NULL kind, the missing location and the
    // climbing path are all left out.
    QCOMPARE(run.media.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        const PRTranMusicNode& n = *run.media[i].first;
        const Want& w = want[i];
        QCOMPARE(n.GetTitle(), w.title);
        QCOMPARE(n.GetKind(), w.kind);
        QCOMPARE(n.GetDuration(), w.duration);
        QCOMPARE(n.GetItemPid(), w.pid);
        QCOMPARE(n.GetArtist(), w.artist);
        QCOMPARE(n.GetAlbum(), w.album);
        QCOMPARE(n.GetPath(), w.path);
        QCOMPARE(n.GetSizeText(), w.sizeText);
        QCOMPARE(n.GetSize(), w.size);
        QCOMPARE(run.media[i].second, w.music);
    }
    QCOMPARE(run.media[0].first->GetArtistPid(), QString("501"));
    QCOMPARE(run.media[0].first->GetAlbumPid(), QString("701"));
    // The device's files were only read.
    QVERIFY(QFileInfo(m_img.HostPath("/iTunes_Control/iTunes/MediaLibrary.sqlitedb-wal")).size() > 0);
}

void TestScanDiskManager::books()
{
    auto& scan = Scanner(m_tmp.filePath("books"));
    st::DiskRun run;
    QVERIFY(run.Run(scan, CScanDiskManagerThread::kScanBooks));
    // Only Moby-Dick and Upper Key are emitted, in purchase-list order, followed by the finish
    // signal.
    QCOMPARE(run.order, QStringList({"book", "book", "bookFinish"}));
    const DiskManagerBooksInfo& moby = *run.books[0];
    QCOMPARE(moby.m_strName, QString("Moby-Dick"));
    QCOMPARE(moby.m_strArtist, QString("Herman Melville"));
    QCOMPARE(moby.m_strGenre, QString("Fiction"));
    QCOMPARE(moby.m_strPath, QString("/Books/Purchases/Moby.epub"));
    QCOMPARE(moby.m_nSize, quint64(1048576));
    QCOMPARE(moby.m_strSize, QString("1.00 MB"));
    QCOMPARE(run.books[1]->m_strName, QString("Upper Key"));
    // Read under the key "File-Size", so the size key matches regardless of case.
    QCOMPARE(run.books[1]->m_nSize, quint64(2048));
    // The three paths that leave "/Books/Purchases" (or name it) are refused
    // and said so; their traps were never read.
    QCOMPARE(scan.LastResult(), int(CScanDiskManagerThread::kResultBadSource));
    // The refused entries are counted in the message: Escapes, Sibling and Root give "3 book".
    QVERIFY2(scan.LastError().contains("3 book"), qPrintable(scan.LastError()));
}

void TestScanDiskManager::apps()
{
    auto& scan = Scanner(m_tmp.filePath("apps"));
    st::DiskRun run;
    bool ran = false;
    // The system apps' icons are read once each, as the pictures they are:
    // no image plugin is tried on what is not its own, and none says so.
    const QByteArray said = StandardErrorOf([&] { ran = run.Run(scan, CScanDiskManagerThread::kScanApps); });
    QVERIFY(ran);
    QVERIFY2(!said.contains("TIFF"), said.constData());

    // The device's list order decides the interleaving.
    QStringList expected;
    {
        // Builds the expected order from the device's own list. The scanner's output depends on
        // that order, which the test does not fix.
        AppService service;
        QCOMPARE(service.Init(m_index), 0);
        AppRecord* head = service.AppList();
        // The list is circular with head as its sentinel: the walk starts after head and stops
        // when it comes back round.
        for (AppRecord* a = head->m_pNext; a != head; a = a->m_pNext) {
            // A user app always counts; a system app counts only with a display name, as for the
            // hidden one.
            if (CFToStdString(a->m_pApplicationType) == "User")
                expected << "user";
            else if (!CFToStdString(a->m_pDisplayName).empty())
                expected << "system";
        }
        FreeAppList(head);
    }
    expected << "appFinish";
    QCOMPARE(run.order, expected);
    QCOMPARE(run.userApps.size(), 2);
    QCOMPARE(run.systemApps.size(), 3);

    QMap<QString, DiskManagerUserAppInfo*> users;
    for (const auto& u : run.userApps)
        users.insert(QString::fromStdString(CFToStdString(u->m_bundleId)), u.get());
    // Indexed by bundle id, because the order of user apps follows the device's list.
    const DiskManagerUserAppInfo* puzzle = users.value("com.example.puzzle");
    QVERIFY(puzzle);
    QCOMPARE(puzzle->m_strName, QString("Word Puzzle"));
    QCOMPARE(puzzle->m_strVersion, QString("3.2")); // bundle version missing: the short one
    QCOMPARE(puzzle->m_nSize, quint64(50) << 20);
    QCOMPARE(puzzle->m_strSize, QString("50.00 MB"));
    QCOMPARE(puzzle->m_nDataSize, quint64(1) << 20);
    QCOMPARE(puzzle->m_strDataSize, QString("1.00 MB"));
    const DiskManagerUserAppInfo* nameless = users.value("com.example.nameless");
    QVERIFY(nameless);
    QCOMPARE(nameless->m_strName, QString());
    // A missing static usage yields 0 and empty texts, while a zero usage on a system app yields
    // "0 KB".
    QCOMPARE(nameless->m_nSize, quint64(0));
    QCOMPARE(nameless->m_strSize, QString());
    QCOMPARE(nameless->m_strDataSize, QString());
    QCOMPARE(nameless->m_strPath, QString("/var/containers/Bundle/Application/X/Nameless.app"));

    for (const auto& s : run.systemApps) {
        QCOMPARE(s->m_strType, QString("System"));
        QCOMPARE(s->m_strVersion, QString("2.0"));
        QCOMPARE(s->m_nSize, quint64(0));
        QCOMPARE(s->m_strSize, QString("0 KB"));
        QCOMPARE(s->m_strDataSize, QString("0 KB"));
        QVERIFY(s->m_bundleId);
        // Calculator's and Game Center's own pictures, Calendar's the
        // common one: each is shown.
        QCOMPARE(s->m_icon.actualSize(QSize(64, 64)), QSize(32, 32));
        QVERIFY(!s->m_icon.pixmap(QSize(32, 32)).isNull());
    }
    QCOMPARE(scan.LastResult(), int(CScanDiskManagerThread::kResultOk));
}

void TestScanDiskManager::emptyDevice_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("result");
    // Type 0 is photos, 1 music and video, 2 books, 3 apps, 4 all four in that order. Missing
    // photos or apps count as Ok; a missing media library or purchase list counts as NoSource.
    QTest::newRow("photos") << 0 << QStringList{"photoFinish"} << int(CScanDiskManagerThread::kResultOk);
    QTest::newRow("music") << 1 << QStringList{"mediaFinish"} << int(CScanDiskManagerThread::kResultNoSource);
    QTest::newRow("books") << 2 << QStringList{"bookFinish"} << int(CScanDiskManagerThread::kResultNoSource);
    QTest::newRow("apps") << 3 << QStringList{"appFinish"} << int(CScanDiskManagerThread::kResultOk);
    QTest::newRow("all") << 4 << QStringList{"photoFinish", "mediaFinish", "bookFinish", "appFinish"}
                         << int(CScanDiskManagerThread::kResultOk);
    // An unknown kind emits nothing and still reports Ok.
    QTest::newRow("unknown kind") << 5 << QStringList{} << int(CScanDiskManagerThread::kResultOk);
}

void TestScanDiskManager::emptyDevice()
{
    QFETCH(int, type);
    QFETCH(QStringList, expected);
    QFETCH(int, result);
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("empty");
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);

    // A new folder, so the scanner cannot read a library copy left behind by another test.
    QTemporaryDir work; // no copies of an earlier run
    CScanDiskManagerThread& scan = *new CScanDiskManagerThread();
    scan.SetWorkFolder(work.path());
    scan.SetDevice(afc, index);
    st::DiskRun run;
    QVERIFY(run.Run(scan, type));
    QCOMPARE(run.order, expected);
    QCOMPARE(scan.LastResult(), result);
    QVERIFY(env.Detach(img));
}

void TestScanDiskManager::unreadableMediaLibrary_data()
{
    QTest::addColumn<QByteArray>("database");
    // 8192 filler bytes without the SQLite header.
    QTest::newRow("not a database") << QByteArray(8192, '\x5a');
    // The 16-byte SQLite header string: the text plus its terminating NUL. It is followed by 4080
    // filler bytes, 4096 in all, so the file looks like a database but its header fields are
    // broken.
    QByteArray header("SQLite format 3");
    header.append('\0');
    QTest::newRow("broken header") << header + QByteArray(4080, '\xff');
    // A valid database with none of the library's tables. It needs a file on disk, so it is built
    // in the test body.
    QTest::newRow("no such tables") << QByteArray(); // filled in below: an empty database
}

void TestScanDiskManager::unreadableMediaLibrary()
{
    QFETCH(QByteArray, database);
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("badmedia");
    if (database.isEmpty()) {
        const QString path = m_tmp.filePath("empty.sqlitedb");
        QFile::remove(path);
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // One table, so the file is a real database and not an empty one.
        QVERIFY(st::Exec(db, "CREATE TABLE other (x)"));
        sqlite3_close(db);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        database = f.readAll();
    }
    QVERIFY(img.AddFile("/iTunes_Control/iTunes/MediaLibrary.sqlitedb", database));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);

    QTemporaryDir work;
    CScanDiskManagerThread& scan = *new CScanDiskManagerThread();
    scan.SetWorkFolder(work.path());
    scan.SetDevice(afc, index);
    st::DiskRun run;
    QVERIFY(run.Run(scan, CScanDiskManagerThread::kScanMusicVideo));
    QCOMPARE(run.order, QStringList{"mediaFinish"});
    QCOMPARE(scan.LastResult(), int(CScanDiskManagerThread::kResultBadSource));
    QVERIFY(!scan.LastError().isEmpty());
    QVERIFY(env.Detach(img));
}

void TestScanDiskManager::damagedMediaLibraryEnds_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::newRow("lookups meet a broken page") << QByteArray();
    // A recursive view with no limit yields rows forever, so the reader must either refuse views
    // or stop on its own.
    QTest::newRow("item_extra is an endless view")
        << QByteArray("DROP TABLE item_extra; CREATE VIEW item_extra AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                      "SELECT i + 1 FROM n) SELECT i AS item_pid, 't' AS title, 100 AS file_size, 1 AS media_kind, "
                      "1000 AS total_time_ms, 'f.mp3' AS location FROM n");
    QTest::newRow("item is an endless view")
        << QByteArray("DROP TABLE item; CREATE VIEW item AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                      "FROM n) SELECT i AS item_pid, 501 AS item_artist_pid, 701 AS album_pid, 1 AS base_location_id "
                      "FROM n");
}

// A damaged library, or a view in place of one of its tables, ends the
// reading with a message that names the library; no item comes twice.
void TestScanDiskManager::damagedMediaLibraryEnds()
{
    QFETCH(QByteArray, damage);
    QTemporaryDir work;
    // The library is written where the reader keeps its copy, so ReadLibrary and the scanner both
    // read this file.
    const QString path = media::DatabaseCopyPath(work.path());
    QVERIFY(WriteSmallLibrary(path));
    if (damage.isEmpty()) {
        QVERIFY(DamagePages(path));
    } else {
        sqlite3* h = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &h), SQLITE_OK);
        QVERIFY(st::Exec(h, damage.constData()));
        sqlite3_close(h);
    }
    int records = 0;
    QString error;
    int status = media::kReadOk;
    try {
        // The sink frees each record. It throws once more records arrive than the library has
        // items, so a reading that loops ends here instead of running forever.
        status = media::ReadLibrary(
            nullptr, path, true,
            [&records](PRTranMusicNode* record) {
                delete record;
                if (++records > kSmallLibraryItems)
                    throw ReadingRepeats();
            },
            &error);
    } catch (const ReadingRepeats&) {
        QFAIL("the reading went round again");
    }
    QVERIFY(records <= kSmallLibraryItems);
    // Either failure is accepted, depending on whether the damage appears while preparing or while
    // stepping.
    QVERIFY2(status == media::kReadRowsFailed || status == media::kReadQueryFailed, qPrintable(error));
    QVERIFY2(error.contains(QLatin1String(media::kDeviceDatabase)) && error.contains("damaged"), qPrintable(error));

    // The scan of the Disk Manager says the same.
    CScanDiskManagerThread& scan = Scanner(work.path());
    // The scanner's own entry point on the same file must give the same status and the same
    // message.
    QCOMPARE(scan.ReadMediaLibrary(path), status);
    QCOMPARE(scan.LastResult(), int(CScanDiskManagerThread::kResultBadSource));
    QCOMPARE(scan.MediaLibraryProblem(), error);
}

void TestScanDiskManager::mediaLookupsAreReadersStatements_data()
{
    QTest::addColumn<QByteArray>("shape");
    QTest::addColumn<QStringList>("found");  // item pids, artist, album, folder
    QTest::addColumn<bool>("damaged");
    QTest::newRow("the library as a phone keeps it")
        << QByteArray() << QStringList{"501/701", "A", "Al", "iTunes_Control/Music/F00"} << false;
    QTest::newRow("a view in place of the albums")
        << QByteArray("DROP TABLE album; CREATE VIEW album AS SELECT 701 AS album_pid, 'Al' AS album")
        << QStringList{"501/701", "A", "", "iTunes_Control/Music/F00"} << false;
    // An item's folder joined with 300 folders and 200 items of its pid:
    // 60,000 rows from a library of some 40 KB.
    QTest::newRow("folders and items repeating their keys")
        << QByteArray("DROP TABLE base_location; CREATE TABLE base_location (base_location_id INTEGER, path TEXT); "
                      "INSERT INTO base_location WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r "
                      "WHERE x < 300) SELECT 1, 'iTunes_Control/Music/F00' FROM r; "
                      "ALTER TABLE item RENAME TO items; CREATE TABLE item (item_pid INTEGER, item_artist_pid INTEGER, "
                      "album_pid INTEGER, base_location_id INTEGER); INSERT INTO item SELECT 1000, 501, 701, 1 FROM items")
        << QStringList{"501/701", "A", "Al", "iTunes_Control/Music/F00"} << true;
}

// The four lookups on the open library, as the scanners offer them: each a
// reader's statement, which reads no view and gives no more than the
// library's files can hold (a lookup past that tells it met damage).
void TestScanDiskManager::mediaLookupsAreReadersStatements()
{
    QFETCH(QByteArray, shape);
    QFETCH(QStringList, found);
    QFETCH(bool, damaged);
    QTemporaryDir work;
    const QString path = media::DatabaseCopyPath(work.path());
    QVERIFY(WriteSmallLibrary(path));
    if (!shape.isEmpty()) {
        sqlite3* h = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &h), SQLITE_OK);
        QVERIFY(st::Exec(h, shape.constData()));
        sqlite3_close(h);
    }
    // Opened read-write: the lookups themselves must refuse views and oversized results, not rely
    // on the connection's flags.
    const twdb::Connection library(QFile::encodeName(path).constData(), {SQLITE_OPEN_READWRITE});
    QVERIFY(library.IsOpen());
    // Set by any lookup that meets damage. It is never cleared, so a single damaged lookup makes
    // it true.
    bool met = false;
    PRTranMusicNode record;
    // Fills the record's artist and album pids from item, read back as "501/701".
    media::LookupItemPids(library, QStringLiteral("1000"), &record, &met);
    const QStringList read = {record.GetArtistPid() + "/" + record.GetAlbumPid(),
                              media::LookupArtist(library, QStringLiteral("501"), &met),
                              media::LookupAlbum(library, QStringLiteral("701"), &met),
                              media::LookupBaseLocation(library, QStringLiteral("1000"), &met)};
    QCOMPARE(read, found);
    QCOMPARE(met, damaged);
}

void TestScanDiskManager::mediaLibraryRepeatedKeysAreRefused_data()
{
    QTest::addColumn<QByteArray>("shape");
    // item_pid, a key on a phone, repeated: 200 items each with the same
    // pid as 199 artists give 40,000 rows.
    QTest::newRow("the item query's join")
        << QByteArray("DROP TABLE item_extra; CREATE TABLE item_extra (item_pid INTEGER, title TEXT, location TEXT, "
                      "file_size INTEGER, media_kind INTEGER, total_time_ms INTEGER); "
                      "INSERT INTO item_extra SELECT 1000, 't', 'f.mp3', 100, 1, 1000 FROM item; "
                      "INSERT INTO item_artist SELECT item_pid, 'A', NULL, NULL, 1000 FROM item WHERE item_pid > 1000");
    // One artist of 512 KiB named by every item: 100 MB looked up.
    QTest::newRow("a large artist looked up for every item")
        << QByteArray("UPDATE item_artist SET item_artist = printf('%.*c', 524288, 'a') WHERE item_artist_pid = 501");
}

// A library someone else shaped, whose query or lookups would give far
// more than its file holds, is a damaged library: the reading ends with a
// message that names it, without growing by what the join would give.
void TestScanDiskManager::mediaLibraryRepeatedKeysAreRefused()
{
    QFETCH(QByteArray, shape);
    QTemporaryDir work;
    const QString path = media::DatabaseCopyPath(work.path());
    QVERIFY(WriteSmallLibrary(path));
    {
        sqlite3* h = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &h), SQLITE_OK);
        QVERIFY(st::Exec(h, shape.constData()));
        sqlite3_close(h);
    }
    // Records are kept and not freed, so any that were emitted count toward the measured growth,
    // and all are freed when the vector is destroyed.
    std::vector<std::unique_ptr<PRTranMusicNode>> records;
    QString error;
    twtest::PeakMemory memory;
    const int status = media::ReadLibrary(
        nullptr, path, false, [&records](PRTranMusicNode* record) { records.emplace_back(record); }, &error);
    const qint64 growth = memory.Growth();
    QCOMPARE(status, int(media::kReadRowsFailed));
    QVERIFY2(error.contains(QLatin1String(media::kDeviceDatabase)) && error.contains("damaged"), qPrintable(error));
    // Peak memory can be measured in every build, except possibly in a sanitized one.
    QVERIFY(memory.Started() || twtest::kSanitized);
    // 64 << 20 is 64 MiB, well below the 100 MB the large-artist lookups would hold if each result
    // were kept.
    QVERIFY2(!memory.Started() || growth <= (64 << 20),
             qPrintable(QString("%1 MB for %2 records").arg(growth >> 20).arg(records.size())));
}

// The stop flag ends the reading between two rows.
void TestScanDiskManager::mediaLibraryReadingStops()
{
    QTemporaryDir work;
    const QString path = media::DatabaseCopyPath(work.path());
    QVERIFY(WriteSmallLibrary(path));
    std::atomic<bool> stop{false};
    int records = 0;
    QString error;
    const int status = media::ReadLibrary(
        nullptr, path, false,
        [&](PRTranMusicNode* record) {
            delete record;
            ++records;
            // Set during the first record, so the reader must check the flag before the next row:
            // exactly one record, and kReadStopped.
            stop.store(true);
        },
        &error, &stop);
    QCOMPARE(status, int(media::kReadStopped));
    QCOMPARE(records, 1);
}

void TestScanDiskManager::mediaLibraryCompanionHeld_data()
{
    QTest::addColumn<QString>("companion");
    QTest::addColumn<int>("records");  // what is listed, all read or none
    QTest::newRow("write-ahead log") << "-wal" << 0;
    // Without the index the four items of musicAndVideoWithWriteAheadLog are all listed.
    QTest::newRow("its index") << "-shm" << 4;
}

// A companion of the library the phone gives no answer for: without the
// log the copy would list an older library, so nothing is listed and the
// log is named; the log's index is rebuilt from the log, so the library is
// read in full without it.
void TestScanDiskManager::mediaLibraryCompanionHeld()
{
    QFETCH(QString, companion);
    QFETCH(int, records);
    const QString held = QLatin1String(media::kDeviceDatabase) + companion;
    // The companion must exist in the image, or the delay would hold a file the scanner never asks
    // for.
    QVERIFY(QFileInfo(m_img.HostPath(held)).isFile());
    m_img.SetDelay(held, 600000);
    // Clears every delay when the test ends, even after a failed check, so later tests get answers
    // at once.
    auto answer = qScopeGuard([this] { m_img.SetSetting("Delays", QVariantMap()); });
    auto& scan = Scanner(m_tmp.filePath("held" + companion));
    st::DiskRun run;
    QVERIFY(run.Run(scan, CScanDiskManagerThread::kScanMusicVideo));
    QCOMPARE(run.media.size(), records);
    for (const walk::Unread* unread : {&scan.MusicUnread(), &scan.VideoUnread()}) {
        QCOMPARE(unread->Complete(), records > 0);
        // Music and video report the same: both complete with no paths, or both incomplete naming
        // the held log.
        QCOMPARE(unread->Paths(), records > 0 ? QStringList() : QStringList{held});
    }
}

void TestScanDiskManager::malformedPurchaseList_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::newRow("not xml") << QByteArray("this is { not xml");
    QTest::newRow("unclosed") << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>Books</key><array>");
    QTest::newRow("empty file") << QByteArray();
    // 200000 unclosed dicts, deeper than any purchase list.
    QTest::newRow("nested deep") << QByteArray("<plist>") + QByteArray("<dict>").repeated(200000);
    // Nesting hidden from a careless count: each is read 100000 deep by
    // the XML parser.
    const QByteArray deep = QByteArray("<array>").repeated(100000);
    const QByteArray utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // Each "/>" sits inside an attribute value, so the array is not self-closing.
    QTest::newRow("quoted />") << QByteArray("<plist>") + QByteArray("<array a=\"/>\">").repeated(100000);
    QTest::newRow("quoted ?> in a declaration")
        << QByteArray("<?xml version=\"?>\" <!-- \"?><plist>") + deep + "-->";
    QTest::newRow("> in a doctype literal") << QByteArray("<!DOCTYPE plist SYSTEM \"x><plist>") + deep + "\">";
    QTest::newRow("entities of an internal subset")
        << QByteArray("<!DOCTYPE plist [<!ENTITY e \"") + deep + "\">]><plist>&e;</plist>";
    QTest::newRow("markup inside a character") << utf8 + "<plist>\xe0<!--" + deep + "-->";
}

void TestScanDiskManager::malformedPurchaseList()
{
    QFETCH(QByteArray, list);
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("badbooks");
    QVERIFY(img.AddFile("/Books/Purchases/Purchases.plist", list));
    // A metadata file that a wrongly accepted list could point at.
    QVERIFY(img.AddFile("/Books/Purchases/A.epub/iTunesMetadata.plist", st::Metadata("file-size", 10)));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);

    QTemporaryDir work;
    CScanDiskManagerThread& scan = *new CScanDiskManagerThread();
    scan.SetWorkFolder(work.path());
    scan.SetDevice(afc, index);
    st::DiskRun run;
    QVERIFY(run.Run(scan, CScanDiskManagerThread::kScanBooks));
    QCOMPARE(run.order, QStringList{"bookFinish"});
    // Only "not Ok" is required, since different malformed lists may end in different results.
    QVERIFY(scan.LastResult() != CScanDiskManagerThread::kResultOk);
    QVERIFY(!scan.LastError().isEmpty());
    QVERIFY(env.Detach(img));
}

void TestScanDiskManager::recordsWithoutReceiverAreFreed()
{
    // Only the finish signals are connected, as after the window's
    // user-data button: the records are the scanner's to free (the
    // sanitizer runs would report a leak).
    auto& scan = Scanner(m_tmp.filePath("unreceived"));
    int finishes = 0;
    QObject ctx;
    // No node signals are connected here. The scanner has to free each record itself, and a
    // sanitizer run would report a leak if it did not.
    connect(&scan, &CScanDiskManagerThread::signalDiskManagerUserSystemAppFinish, &ctx, [&] { ++finishes; });
    connect(&scan, &CScanDiskManagerThread::signalDiskManagerPhotoInfoFinish, &ctx, [&] { ++finishes; });
    scan.SetScanType(CScanDiskManagerThread::kScanAll);
    scan.start();
    // Both finish signals are posted from the thread. sendPostedEvents delivers them, so the count
    // is exactly 2 for the photo and app finishes.
    QVERIFY(scan.wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(finishes, 2);
}

void TestScanDiskManager::sampleDevice()
{
    // What the sample device generator writes is what the scans read.
    auto& env = wt::Env::Get();
    // The generator is expected next to the test binary. "--fresh" rebuilds the sample image in
    // the devices folder.
    const QString tool = QCoreApplication::applicationDirPath() + "/tw-make-sample-device";
    QCOMPARE(QProcess::execute(tool, {"--fresh", env.devicesDir()}), 0);
    twdev::DeviceImage img(QDir(env.devicesDir()).filePath("sample-iphone"));
    QVERIFY(img.IsValid());
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);
    QTemporaryDir work;
    CScanDiskManagerThread& scan = *new CScanDiskManagerThread();
    scan.SetWorkFolder(work.path());
    scan.SetDevice(afc, index);
    st::DiskRun run;
    QVERIFY(run.Run(scan, CScanDiskManagerThread::kScanAll));
    // These counts describe the sample image the generator writes, so they must change together
    // with it.
    QCOMPARE(run.photos.size(), 13);
    QStringList media;
    for (const auto& m : run.media)
        media << m.first->GetTitle() + "/" + m.first->GetKind();
    QCOMPARE(media, QStringList({"Morning Light/Music", "Harbour Lights/Music", "Northern Road/Music",
                                 "Concert Highlights/Video"}));
    // The fourth item, Concert Highlights: 3723 s.
    QCOMPARE(run.media[3].first->GetDuration(), QString("01:02:03"));
    QStringList books;
    for (const auto& b : run.books)
        books << b->m_strName + "/" + QString::number(b->m_nSize);
    QCOMPARE(books, QStringList({"Moby-Dick/1048576", "Pride and Prejudice/734003", "The Art of War/262144"}));
    QCOMPARE(run.userApps.size(), 3);
    QCOMPARE(run.systemApps.size(), 10);
    // kScanAll sends each of the four finish signals exactly once.
    QCOMPARE(run.Count("photoFinish") + run.Count("mediaFinish") + run.Count("bookFinish") + run.Count("appFinish"), 4);
    QVERIFY(env.Detach(img));
}

void TestScanDiskManager::findAppBundle()
{
    CScanDiskManagerThread& scan = Scanner(m_tmp.filePath("bundle"));
    QCOMPARE(scan.FindAppBundle(m_afc.get()), QString("/Mid.appx")); // first in the device's order
    AfcService closed;
    // An AfcService that was never initialised has no device to read.
    QCOMPARE(scan.FindAppBundle(&closed), QString("Unkown"));
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("noapp");
    QVERIFY(img.AddFolder("/Documents"));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    AfcService afc;
    QCOMPARE(afc.Init(index), 0);
    // A device with no bundle folder gives "/".
    QCOMPARE(scan.FindAppBundle(&afc), QString("/"));
    QVERIFY(env.Detach(img));
}

void TestScanDiskManager::bookFolder_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "Moby.epub" << "/Books/Purchases/Moby.epub";
    QTest::newRow("nested") << "a/b.epub" << "/Books/Purchases/a/b.epub";
    // "a/../b.epub" is resolved inside the root, so it stays accepted.
    QTest::newRow("inner dots stay inside") << "a/../b.epub" << "/Books/Purchases/b.epub";
    // A leading slash is read relative to "/Books/Purchases", not to the device root.
    QTest::newRow("leading slash") << "/x.epub" << "/Books/Purchases/x.epub";
    // Every value that leaves or names the root, and the empty value, gives an empty folder, which
    // the scanner takes as a refused path.
    QTest::newRow("parent") << ".." << "";
    QTest::newRow("escapes") << "../../etc" << "";
    // "Purchases2" shares the root's name as a prefix but is a sibling, so a plain prefix check
    // would have let it through.
    QTest::newRow("sibling prefix") << "../Purchases2/x" << "";
    QTest::newRow("the root itself") << "." << "";
    QTest::newRow("empty") << "" << "";
}

void TestScanDiskManager::bookFolder()
{
    QFETCH(QString, value);
    QFETCH(QString, folder);
    QCOMPARE(CScanDiskManagerThread::BookFolder(value), folder);
}

void TestScanDiskManager::systemAppIcon_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::newRow("calculator") << "Calculator" << ":/Skin/Calculatorapp.tiff";
    QTest::newRow("game center") << "Game Center" << ":/Skin/GameCenterapp.tiff";
    QTest::newRow("phone") << "Phone" << ":/Skin/Phoneapp.tiff";
    QTest::newRow("calendar") << "Calendar" << ":/Skin/Others.png";
    // A name that matches more than one row takes the first row's icon.
    QTest::newRow("first row wins") << "Music Videos" << ":/Skin/Musicapp.tiff";
    // An empty name falls back to the common icon, as an unknown name like Calendar does.
    QTest::newRow("nothing") << "" << ":/Skin/Others.png";
}

void TestScanDiskManager::systemAppIcon()
{
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QCOMPARE(CScanDiskManagerThread::SystemAppIconPath(name), icon);
}

// Slots run in declaration order, so later tests reuse the image from initTestCase, which they
// only read.
QTEST_MAIN(TestScanDiskManager)
#include "test_scan_diskmanager.moc"
