// tw-make-sample-device [--fresh] [--attach] <devices-dir>
//
// Makes the demo iPhone image "sample-iphone" in <devices-dir>: lockdown
// values and disk usage, camera roll and photo library, a file in every
// System Cleaner folder, large files, books, the media library with its
// music and videos, user and system apps with containers, and the
// databases that a backup carries (contacts, messages, calls, notes,
// bookmarks, calendar). Without --fresh an existing image is kept and only
// its attached state changes; --attach marks it attached.
#include "platform/devimage/DeviceImage.h"
#include "platform/devimage/PhoneSchema.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTextStream>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>

namespace {

// The image folder's name inside <devices-dir>; main uses it both to find an existing image and to
// create a new one.
const char* const kImageName = "sample-iphone";
// A qint64 so that products such as 150 * kMiB = 157286400 stay exact.
const qint64 kMiB = 1024 * 1024;

// Seconds since 2001-01-01 UTC of a UTC date and time.
qint64 AppleTime(int y, int mo, int d, int h = 12, int mi = 0)
{
    // Built as UTC, so the result does not depend on the machine's time zone.
    QDateTime t(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
    // The constant is the Unix time of the epoch named above, so a time at that epoch gives 0 and
    // an hour later gives 3600.
    return t.toSecsSinceEpoch() - 978307200LL;
}

// A small picture drawn pixel by pixel (no fonts needed), as JPEG or PNG bytes.
QByteArray Picture(int seed, int w, int h, const char* format = "JPG")
{
    QImage img(w, h, QImage::Format_RGB32);
    // Two colours derived from the seed: seed 1 gives hues 47 and 197, seed 2 gives 94 and 244, so
    // neighbouring seeds look different.
    const QColor a = QColor::fromHsv((seed * 47) % 360, 160, 230);
    const QColor b = QColor::fromHsv((seed * 47 + 150) % 360, 200, 120);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // t runs from 0 at the top-left corner to 1 at the bottom-right; the ring term adds up
            // to ±0.15 of sine bands around (w/2, h/3) whose spacing depends on the seed, and the
            // sum is clamped to 0..1.
            double t = (double(x) / w + double(y) / h) / 2;
            double ring = std::sin((x - w / 2.0) * (x - w / 2.0) / (400.0 + seed * 30) + (y - h / 3.0) * (y - h / 3.0) / 500.0);
            t = std::min(1.0, std::max(0.0, t + 0.15 * ring));
            // Each channel is a linear blend of the two colours by t.
            line[x] = qRgb(int(a.red() * (1 - t) + b.red() * t), int(a.green() * (1 - t) + b.green() * t),
                           int(a.blue() * (1 - t) + b.blue() * t));
        }
    }
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // Encoded into memory at quality 85; the same seed, size and format draw the same pixels
    // again, so a repeat call can be used to learn a picture's byte size.
    img.save(&buf, format, 85);
    return bytes;
}

// Deterministic filler bytes (so copies can be compared).
QByteArray Filler(int seed, int size)
{
    QByteArray b(size, '\0');
    // A 32-bit xorshift generator (shifts 13, 17, 5) started from a fixed state with the seed
    // XORed in; each step keeps only its low byte, so equal seeds and sizes always give equal
    // bytes.
    quint32 x = 2463534242u ^ static_cast<quint32>(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<char>(x);
    }
    return b;
}

// Wraps one SQLite connection on a newly created file. Errors are printed and clear m_ok instead
// of stopping, so a part keeps going and reports one failure through Check(db.Ok()); the
// destructor closes the connection.
class Db {
public:
    explicit Db(const QString& file)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        // Any earlier file is removed so that a --fresh run starts from an empty database instead
        // of failing on CREATE TABLE for tables that exist.
        QFile::remove(file);
        if (sqlite3_open(QFile::encodeName(file).constData(), &m_db) != SQLITE_OK) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(file));
            m_ok = false;
        }
        // DELETE journal mode leaves no -wal or -shm files beside the database once it is closed;
        // synchronous=OFF skips disk syncs while the image is written.
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=OFF");
    }
    ~Db() { sqlite3_close(m_db); }
    bool Ok() const { return m_ok; }

    void Exec(const QString& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            // Shows at most 200 characters of the statement; sqlite3_free below accepts the null
            // err of a success.
            std::fprintf(stderr, "SQL error: %s\n  in: %s\n", err ? err : "?", qPrintable(sql.left(200)));
            m_ok = false;
        }
        sqlite3_free(err);
    }

    // Inserts one row; values bound in order (QString, integers, doubles, QByteArray, null QVariant).
    void Insert(const QString& sql, const QVariantList& values)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "SQL error: %s\n  in: %s\n", sqlite3_errmsg(m_db), qPrintable(sql));
            m_ok = false;
            return;
        }
        // SQLite parameters are 1-based, so list entry i binds to ?(i+1).
        for (int i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            // Dispatches on the stored type: integers and bools as int64, doubles as REAL,
            // QByteArray as BLOB; a null QVariant binds NULL and anything else, e.g. QString or
            // const char*, binds as UTF-8 text.
            switch (static_cast<int>(v.userType())) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::Bool: sqlite3_bind_int64(st, i + 1, v.toLongLong()); break;
            case QMetaType::Double: sqlite3_bind_double(st, i + 1, v.toDouble()); break;
            case QMetaType::QByteArray: {
                QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, since b is destroyed at the end of
                // this case.
                sqlite3_bind_blob(st, i + 1, b.constData(), b.size(), SQLITE_TRANSIENT);
                break;
            }
            default:
                if (v.isNull()) sqlite3_bind_null(st, i + 1);
                else {
                    QByteArray t = v.toString().toUtf8();
                    sqlite3_bind_text(st, i + 1, t.constData(), t.size(), SQLITE_TRANSIENT);
                }
            }
        }
        // Every statement here inserts exactly one row, so anything but SQLITE_DONE counts as
        // failure.
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::fprintf(stderr, "SQL error: %s\n", sqlite3_errmsg(m_db));
            m_ok = false;
        }
        // Finalised on every path after a successful prepare, so no statement outlives the call.
        sqlite3_finalize(st);
    }

private:
    sqlite3* m_db = nullptr;
    bool m_ok = true;
};

// Set false by any failed write; main still runs every part and only then exits with 1, so all
// failures are printed in one run.
bool g_ok = true;
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "tw-make-sample-device: failed to write %s\n", what);
        g_ok = false;
    }
}

// ------------------------------------------------------------------ parts

void Lockdown(twdev::DeviceImage& img)
{
    img.SetValue("DeviceName", "Rowan's iPhone");
    img.SetValue("ProductType", "iPhone10,4");
    img.SetValue("ProductVersion", "12.4.1");
    img.SetValue("BuildVersion", "16G102");
    img.SetValue("HardwareModel", "D201AP");
    img.SetValue("SerialNumber", "F4GVK2XHJC67");
    img.SetValue("UniqueDeviceID", "3f1c9a07e25b4d86a0b9c1d2e3f405162738495a");
    img.SetValue("PhoneNumber", "+44 7700 900123");
    img.SetValue("TimeZone", "Europe/London");
    img.SetValue("TimeZoneOffsetFromUTC", 0.0);
    img.SetValue("ModelNumber", "MQ6K2");
    img.SetValue("RegionInfo", "B/A");
    // Data capacity is derived rather than given: 64000000000 − 5368709120 = 58631290880 bytes.
    twdev::DiskUsage u;
    u.totalDiskCapacity = 64000000000LL;
    u.totalSystemCapacity = 5368709120LL;
    u.totalDataCapacity = u.totalDiskCapacity - u.totalSystemCapacity;
    u.totalSystemAvailable = 1288490188LL;
    u.totalDataAvailable = 31138512896LL;
    u.amountDataAvailable = 30601641984LL;
    img.SetDiskUsage(u);
    // Goes into a lockdown domain rather than the top-level values, as an integer.
    img.SetDomainValue("com.apple.mobile.battery", "BatteryCurrentCapacity", 76);
}

void Photos(twdev::DeviceImage& img)
{
    // Camera roll photos IMG_0001 to IMG_0006 get modification times base + 3i days, so IMG_0001
    // is 3 days after base and IMG_0006 is 18.
    const QDateTime base(QDate(2019, 6, 1), QTime(9, 30), Qt::UTC);
    int seed = 1;
    for (int i = 1; i <= 6; ++i, ++seed) {
        // arg(i, 4, 10, '0') pads to four digits: i = 1 gives IMG_0001.JPG.
        QString p = QString("/DCIM/100APPLE/IMG_%1.JPG").arg(i, 4, 10, QChar('0'));
        Check(img.AddFile(p, Picture(seed, 640, 480)), "photo");
        img.SetModified(p, base.addDays(i * 3));
    }
    // The post-increment passes seed 7 and leaves 8 for the 101APPLE photos, which use 8, 9 and
    // 10.
    Check(img.AddFile("/DCIM/100APPLE/IMG_0008.PNG", Picture(seed++, 320, 568, "PNG")), "screenshot");
    for (int i = 101; i <= 103; ++i, ++seed) Check(img.AddFile(QString("/DCIM/101APPLE/IMG_%1.JPG").arg(i, 4, 10, QChar('0')), Picture(seed, 480, 640)), "photo");
    // A video of the camera roll, large enough for Find Large Files.
    Check(img.AddSparseFile("/DCIM/100APPLE/IMG_0007.MOV", 150 * kMiB), "video");
    // LastIndex 103 is the highest photo number used in the DCIM folders.
    Check(img.AddFile("/DCIM/.MISC/Info.plist", twdev::ToPlist(QVariantMap{{"LastIndex", 103}})), "misc");
    // Photo library synced from a computer, and a shared photo stream.
    for (int i = 1; i <= 3; ++i, ++seed)
        Check(img.AddFile(QString("/PhotoData/Sync/100SYNCD/IMG_%1.JPG").arg(200 + i, 4, 10, QChar('0')), Picture(seed, 400, 300)), "synced photo");
    // The synced photos above used seeds 11 to 13 for IMG_0201 to IMG_0203; the stream photos
    // continue with 14 and 15 as IMG_0301 and IMG_0302.
    for (int i = 1; i <= 2; ++i, ++seed)
        Check(img.AddFile(QString("/PhotoStreamsData/1234567890/100APPLE/IMG_%1.JPG").arg(300 + i, 4, 10, QChar('0')), Picture(seed, 300, 300)),
              "stream photo");
    // Photos.sqlite holds 48 KiB of filler bytes, not a database.
    Check(img.AddFile("/PhotoData/Photos.sqlite", Filler(7, 48 * 1024)), "photo db");
}

void SystemCleaner(twdev::DeviceImage& img)
{
    // Downloaded temporary files.
    Check(img.AddFile("/Downloads/downloads.28.sqlitedb", Filler(11, 40 * 1024)), "downloads");
    // Filler seeds 11 to 16 across this function keep every file's bytes different from the
    // others.
    Check(img.AddFile("/Downloads/fa9e2c1b.tmp", Filler(12, 120 * 1024)), "downloads");
    Check(img.AddFile("/Downloads/Cache/asset-7781.partial", Filler(13, 300 * 1024)), "downloads");
    // User storage.
    Check(img.AddFile("/general_storage/com.apple.itunesstored/cache.db", Filler(14, 64 * 1024)), "storage");
    // Sparse, so 5 MiB is reported without that much being written.
    Check(img.AddSparseFile("/general_storage/Podcast-Episode-12.m4a", 5 * kMiB), "storage");
    // Sync-failed files of the sync software.
    Check(img.AddFile("/iTunes_Control/Sync/Media/Sync_00000001.plist", twdev::ToPlist(QVariantMap{{"Failed", true}})), "sync");
    Check(img.AddFile("/iTunes_Control/Sync/Media/Failed/track-0042.mp3", Filler(15, 200 * 1024)), "sync");
    // Photo caches (edited renders).
    Check(img.AddFile("/PhotoData/Mutations/DCIM/100APPLE/IMG_0002/Adjustments/FullSizeRender.jpg", Picture(40, 640, 480)), "render");
    // The render files sit under paths named after camera roll photos written by Photos: IMG_0002
    // here and IMG_0102 below.
    Check(img.AddFile("/PhotoData/Mutations/DCIM/100APPLE/IMG_0002/Adjustments/Adjustments.plist",
                      twdev::ToPlist(QVariantMap{{"adjustmentFormatIdentifier", "com.apple.photo"}})),
          "render");
    Check(img.AddFile("/PhotoData/Mutations/DCIM/101APPLE/IMG_0102/Adjustments/FullSizeRender.jpg", Picture(41, 480, 640)), "render");
    // Plain user data elsewhere.
    Check(img.AddFile("/Recordings/Voice Memo 1.m4a", Filler(16, 90 * 1024)), "memo");
    Check(img.AddFile("/Documents/Rezept für Käsekuchen.txt", "Quark, Eier, Zucker.\n"), "document");
}

void Books(twdev::DeviceImage& img)
{
    // folder is the book's folder name under /Books/Purchases and also its Path entry in
    // Purchases.plist; size is the size the metadata declares.
    struct Book {
        const char* name;
        const char* artist;
        const char* genre;
        const char* folder;
        qint64 size;
    };
    const Book books[] = {
        {"Moby-Dick", "Herman Melville", "Fiction", "Moby-Dick.epub", 1048576},
        {"Pride and Prejudice", "Jane Austen", "Romance", "Pride and Prejudice.epub", 734003},
        {"The Art of War", "Sun Tzu", "History", "The Art of War.epub", 262144},
    };
    QVariantList list;
    int seed = 60;
    for (const Book& b : books) {
        QVariantMap entry;
        entry["Name"] = b.name;
        entry["Artist"] = b.artist;
        entry["Genre"] = b.genre;
        entry["Path"] = b.folder;
        entry["Kind"] = "epub";
        list << entry;
        const QString dir = QString("/Books/Purchases/") + b.folder;
        Check(img.AddFile(dir + "/mimetype", "application/epub+zip"), "book");
        Check(img.AddFile(dir + "/META-INF/container.xml", "<?xml version=\"1.0\"?><container/>\n"), "book");
        // The content file is 1024 bytes short of the declared size: 1048576 gives 1047552 bytes.
        // Seeds run 60, 61, 62.
        Check(img.AddFile(dir + "/OEBPS/content.xhtml", Filler(seed++, int(b.size - 1024))), "book");
        QVariantMap meta;
        meta["itemName"] = b.name;
        meta["artistName"] = b.artist;
        meta["genre"] = b.genre;
        // file-size records the declared size b.size, not the bytes actually written for the book.
        meta["book-info"] = QVariantMap{{"file-size", b.size}, {"package-file-hash", QString("A1B2C3")}};
        Check(img.AddFile(dir + "/iTunesMetadata.plist", twdev::ToPlist(meta)), "book metadata");
    }
    // One list with an entry for each book, written after the loop has filled it.
    Check(img.AddFile("/Books/Purchases/Purchases.plist", twdev::ToPlist(QVariantMap{{"Books", list}})), "purchases");
}

void MediaLibrary(twdev::DeviceImage& img)
{
    // folder is the base_location id (1 to 3); size 0 marks the video, whose file size is set
    // below.
    struct Item {
        qint64 pid;
        const char* title;
        int kind;  // 1 music, 2 video
        int ms;
        const char* file;
        int folder;
        qint64 artist;
        qint64 album;
        int size;
    };
    const Item items[] = {
        {1001, "Morning Light", 1, 215000, "QWER.mp3", 1, 501, 701, 420 * 1024},
        {1002, "Harbour Lights", 1, 187000, "ASDF.mp3", 1, 501, 701, 380 * 1024},
        {1003, "Northern Road", 1, 241000, "ZXCV.m4a", 2, 502, 702, 460 * 1024},
        {1004, "Concert Highlights", 2, 3723000, "POIU.mp4", 3, 503, 703, 0},
        {1005, "Not On Device", 1, 200000, "MISS.mp3", 2, 502, 702, 300 * 1024},
    };
    // The database is written to the host file that HostPath gives for this device path.
    const QString dbPath = img.HostPath("/iTunes_Control/iTunes/MediaLibrary.sqlitedb");
    Db db(dbPath);
    db.Exec("CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT)");
    db.Exec("CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_type INTEGER, item_artist_pid INTEGER, album_pid INTEGER, "
            "album_artist_pid INTEGER, genre_id INTEGER, base_location_id INTEGER, disc_number INTEGER, track_number INTEGER)");
    db.Exec("CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, sort_title TEXT, disc_count INTEGER, "
            "track_count INTEGER, total_time_ms INTEGER, year INTEGER, location TEXT, file_size INTEGER, media_kind INTEGER, "
            "date_modified INTEGER)");
    db.Exec("CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT, sort_item_artist TEXT, "
            "series_name TEXT, representative_item_pid INTEGER)");
    db.Exec("CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT, sort_album TEXT, album_artist_pid INTEGER, "
            "representative_item_pid INTEGER)");
    db.Exec("CREATE TABLE genre (genre_id INTEGER PRIMARY KEY, genre TEXT)");
    db.Exec("INSERT INTO genre VALUES (1, 'Pop'), (2, 'Live')");
    // Base location ids 1, 2, 3 name the folders F00, F01, F02 that the loop below builds from
    // it.folder.
    db.Exec("INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00'), (2, 'iTunes_Control/Music/F01'), "
            "(3, 'iTunes_Control/Music/F02')");
    db.Exec("INSERT INTO item_artist VALUES (501, 'The Lanterns', 'Lanterns', NULL, 1001), (502, 'Mara Quill', 'Quill', NULL, 1003), "
            "(503, 'The Lanterns & Friends', 'Lanterns', NULL, 1004)");
    db.Exec("INSERT INTO album VALUES (701, 'Tidewater', 'Tidewater', 501, 1001), (702, 'Maps', 'Maps', 502, 1003), "
            "(703, 'Live at the Pier', 'Live', 503, 1004)");
    int seed = 80;
    for (const Item& it : items) {
        // it.folder − 1 padded to two digits: folder 1 gives "iTunes_Control/Music/F00", matching
        // base location 1.
        const QString folder = QString("iTunes_Control/Music/F%1").arg(it.folder - 1, 2, 10, QChar('0'));
        qint64 size = it.size;
        // Item 1005 gets its database rows but no file, so the library lists a track that is
        // missing on the device.
        if (it.pid != 1005) {
            const QString device = "/" + folder + "/" + it.file;
            if (it.kind == 2) {
                // The video's size is replaced by 5 MiB; that figure goes both into the sparse
                // file and into item_extra.file_size.
                size = 5 * kMiB;
                Check(img.AddSparseFile(device, size), "video file");
            } else {
                // Only the three music files draw seeds, so they get 80, 81 and 82.
                Check(img.AddFile(device, Filler(seed++, int(size))), "music file");
            }
        }
        // it.artist fills both item_artist_pid and album_artist_pid; genre 2 is the 'Live' row for
        // the video and 1 the 'Pop' row otherwise.
        db.Insert("INSERT INTO item VALUES (?, ?, ?, ?, ?, ?, ?, 1, 1)",
                  {it.pid, it.kind == 2 ? 1024 : 8, it.artist, it.album, it.artist, it.kind == 2 ? 2 : 1, it.folder});
        // location holds only the file name; the folder comes from the item's base location.
        db.Insert("INSERT INTO item_extra VALUES (?, ?, ?, 1, 10, ?, 2018, ?, ?, ?, 0)",
                  {it.pid, QString(it.title), QString(it.title), it.ms, QString(it.file), size, it.kind});
    }
    // The Db destructor closes the database only when the function returns, after this check.
    Check(db.Ok(), "media library");
    // The sync preferences the AirTraffic host identifier is made from.
    Check(img.AddFile("/iTunes_Control/iTunes/iTunesPrefs", Filler(90, 512)), "iTunesPrefs");
}

void Apps(twdev::DeviceImage& img)
{
    struct AppDef {
        const char* id;
        const char* name;
        bool user;
        const char* version;
        qint64 staticSize;
    };
    // user marks the apps given documents, caches, temporary files and entitlements below; the
    // rest get only a preferences file.
    const AppDef apps[] = {
        {"com.example.wordpuzzle", "Word Puzzle", true, "3.2.1", 50 * kMiB},
        {"com.example.photoeditor", "Photo Editor Pro", true, "7.0", 180 * kMiB},
        {"com.example.runtracker", "Run Tracker", true, "1.4", 8 * kMiB},
        {"com.apple.calculator", "Calculator", false, "1.0", 2 * kMiB},
        {"com.apple.mobilecal", "Calendar", false, "1.0", 12 * kMiB},
        {"com.apple.camera", "Camera", false, "1.0", 9 * kMiB},
        {"com.apple.gamecenter", "Game Center", false, "1.0", 15 * kMiB},
        {"com.apple.MobileSMS", "Messages", false, "5.0", 20 * kMiB},
        {"com.apple.mobilephone", "Phone", false, "1.0", 6 * kMiB},
        {"com.apple.mobilesafari", "Safari", false, "12.1.2", 30 * kMiB},
        {"com.apple.Preferences", "Settings", false, "1.0", 25 * kMiB},
        {"com.apple.weather", "Weather", false, "1.0", 7 * kMiB},
        {"com.apple.mobilenotes", "Notes", false, "1.0", 11 * kMiB},
    };
    int seed = 120;
    for (const AppDef& a : apps) {
        twdev::App app;
        app.bundleId = a.id;
        app.displayName = a.name;
        app.user = a.user;
        app.version = a.version;
        app.shortVersion = a.version;
        app.staticDiskUsage = a.staticSize;
        // Of the user apps only com.example.photoeditor ends in "editor", so it is the one with
        // file sharing.
        app.fileSharing = a.user && QByteArray(a.id).endsWith("editor");
        if (a.user) {
            // Both entitlement values are the bundle id prefixed with one team id.
            app.extra["Entitlements"] = QVariantMap{{"application-identifier", QString("ABCDE12345.") + a.id},
                                                    {"com.apple.developer.ubiquity-kvstore-identifier", QString("ABCDE12345.") + a.id}};
        }
        Check(img.AddApp(app), "app");
        // Every app, user or not, gets a preferences plist in its container.
        Check(img.AddContainerFile(a.id, "/Library/Preferences/" + QString(a.id) + ".plist",
                                   twdev::ToPlist(QVariantMap{{"LaunchCount", 12}})),
              "app prefs");
        if (a.user) {
            // Three user apps times three files take seeds 120 to 128.
            Check(img.AddContainerFile(a.id, "/Documents/save-1.dat", Filler(seed++, 64 * 1024)), "app file");
            Check(img.AddContainerFile(a.id, "/Library/Caches/images/thumb-1.jpg", Picture(seed++, 160, 160)), "app cache");
            Check(img.AddContainerFile(a.id, "/tmp/upload.part", Filler(seed++, 16 * 1024)), "app tmp");
        }
    }
    // The extra project file takes seed 129, the value the loop left.
    Check(img.AddContainerFile("com.example.photoeditor", "/Documents/Projects/Holiday.pep", Filler(seed++, 512 * 1024)), "project");
}

// ---- databases a backup carries (domains/<domain>/<relative path>)

void Contacts(twdev::DeviceImage& img)
{
    // Backup databases are written under their domain via DomainFilePath rather than as device
    // paths.
    Db db(img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"));
    db.Exec("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT, "
            "FirstPhonetic TEXT, MiddlePhonetic TEXT, LastPhonetic TEXT, Organization TEXT, Department TEXT, Note TEXT, "
            "Kind INTEGER, Birthday TEXT, JobTitle TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, FirstSort TEXT, LastSort TEXT, "
            "CreationDate INTEGER, ModificationDate INTEGER, CompositeNameFallback TEXT, ExternalIdentifier TEXT, "
            "StoreID INTEGER, DisplayName TEXT, ExternalRepresentation BLOB, FirstSortSection TEXT, LastSortSection TEXT, "
            "FirstSortLanguageIndex INTEGER, LastSortLanguageIndex INTEGER, PersonLink INTEGER, ImageURI TEXT, "
            "IsPreferredName INTEGER, guid TEXT, PhonemeData TEXT)");
    db.Exec("CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER, "
            "label INTEGER, value TEXT, guid TEXT)");
    db.Exec("CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value))");
    db.Exec("CREATE TABLE ABMultiValueEntry (parent_id INTEGER, key INTEGER, value TEXT)");
    db.Exec("CREATE TABLE ABGroup (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT)");
    db.Exec("INSERT INTO ABMultiValueLabel VALUES ('_$!<Mobile>!$_'), ('_$!<Home>!$_'), ('_$!<Work>!$_')");
    struct Person {
        const char* first;
        const char* last;
        const char* org;
        const char* job;
        const char* note;
        const char* birthday;
        QStringList phones, emails, urls;
    };
    const QList<Person> people = {
        {"Alice", "Hargreaves", "Acme Ltd", "Manager", "Met at the conference", "1985-04-12", {"+44 7700 900001"}, {"alice@example.com"}, {"https://alice.example.com"}},
        {"Bruno", "Souza", "", "", "", "", {"+44 7700 900002", "020 7946 0002"}, {}, {}},
        {"Chloé", "Dubois", "Boulangerie Dubois", "Owner", "Croissants on Fridays", "1990-11-02", {"+33 6 12 34 56 78"}, {"chloe@example.fr"}, {}},
        {"Dmitri", "Ivanov", "", "", "", "", {}, {"dmitri@example.org"}, {}},
        {"Emma", "Lind", "Lind & Co", "Engineer", "", "", {"+46 70 123 45 67"}, {"emma.lind@example.se"}, {"https://lind.example.se"}},
    };
    int uid = 1;
    qint64 rowid = 1;
    // rowid runs 1 to 5 in list order, and ABMultiValue rows point back to it through record_id.
    for (const Person& p : people) {
        db.Insert("INSERT INTO ABPerson (ROWID, First, Last, Organization, JobTitle, Note, Birthday, Kind, CreationDate, "
                  "ModificationDate, DisplayName, guid) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)",
                  {rowid, QString(p.first), QString(p.last), *p.org ? QVariant(QString(p.org)) : QVariant(),
                   *p.job ? QVariant(QString(p.job)) : QVariant(), *p.note ? QVariant(QString(p.note)) : QVariant(),
                   *p.birthday ? QVariant(QString(p.birthday)) : QVariant(), AppleTime(2018, 3, 1), AppleTime(2019, 5, 2),
                   QVariant(), QString("person-%1").arg(rowid)});
        // A braced list evaluates left to right, so uid++ runs before arg(uid): the first phone
        // gets UID 1 and guid "mv-2". Across the five people the UIDs run 1 to 11.
        for (const QString& v : p.phones) db.Insert("INSERT INTO ABMultiValue VALUES (?, ?, 3, 0, 1, ?, ?)", {uid++, rowid, v, QString("mv-%1").arg(uid)});
        for (const QString& v : p.emails) db.Insert("INSERT INTO ABMultiValue VALUES (?, ?, 4, 0, 2, ?, ?)", {uid++, rowid, v, QString("mv-%1").arg(uid)});
        for (const QString& v : p.urls) db.Insert("INSERT INTO ABMultiValue VALUES (?, ?, 22, 0, 3, ?, ?)", {uid++, rowid, v, QString("mv-%1").arg(uid)});
        ++rowid;
    }
    // One address row for record 1, taking UID 12.
    db.Insert("INSERT INTO ABMultiValue VALUES (?, 1, 5, 0, 2, ?, 'mv-addr')", {uid++, QString("12 High Street, Bristol")});
    Check(db.Ok(), "address book");

    // A second database holds pictures for records 1 and 4 only.
    Db images(img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb"));
    images.Exec("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, crop_x INTEGER, "
                "crop_y INTEGER, crop_width INTEGER, data BLOB)");
    images.Exec("CREATE TABLE ABThumbnailImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, format INTEGER, "
                "derived_from_format INTEGER, data BLOB)");
    images.Insert("INSERT INTO ABFullSizeImage (record_id, crop_x, crop_y, crop_width, data) VALUES (1, 0, 0, 120, ?)", {Picture(200, 120, 120)});
    images.Insert("INSERT INTO ABFullSizeImage (record_id, crop_x, crop_y, crop_width, data) VALUES (4, 0, 0, 120, ?)", {Picture(201, 120, 120)});
    Check(images.Ok(), "address book images");
}

void Messages(twdev::DeviceImage& img)
{
    Db db(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"));
    db.Exec("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, "
            "service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service))");
    db.Exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, "
            "replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, "
            "attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, "
            "account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
            "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, "
            "is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
            "cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT)");
    db.Exec("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, "
            "state INTEGER, account_id TEXT, chat_identifier TEXT, service_name TEXT, room_name TEXT, display_name TEXT)");
    db.Exec("CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
            "handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id))");
    db.Exec("CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
            "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0, "
            "PRIMARY KEY (chat_id, message_id))");
    db.Exec("CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, created_date INTEGER, "
            "filename TEXT, uti TEXT, mime_type TEXT, transfer_state INTEGER, is_outgoing INTEGER, transfer_name TEXT, "
            "total_bytes INTEGER)");
    db.Exec("CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, "
            "attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id))");
    // As on a phone: the trigger calls a function only its Messages app
    // defines, and deletions cascade from chats to messages to attachments.
    db.Exec("CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment BEGIN "
            "SELECT delete_attachment_path(OLD.filename); END");
    db.Exec(QLatin1String(twdev::kPhoneMessageCascades));
    const QStringList handles = {"+44 7700 900001", "+44 7700 900002", "chloe@example.fr"};
    // Handle, chat and join row all get ROWID i + 1, which lets the message loop below use a
    // handle number as its chat id.
    for (int i = 0; i < handles.size(); ++i) {
        db.Insert("INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES (?, ?, 'gb', ?, ?)",
                  {i + 1, handles[i], handles[i].contains('@') ? "iMessage" : "SMS", handles[i]});
        db.Insert("INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name) VALUES (?, ?, 45, 3, ?, 'SMS')",
                  {i + 1, "SMS;-;" + handles[i], handles[i]});
        db.Insert("INSERT INTO chat_handle_join VALUES (?, ?)", {i + 1, i + 1});
    }
    struct Msg {
        int handle;
        bool fromMe;
        const char* text;
        int day, hour, minute;
    };
    const Msg msgs[] = {
        {1, false, "Are we still on for lunch tomorrow?", 3, 11, 2},
        {1, true, "Yes! 12:30 at the usual place.", 3, 11, 5},
        {1, false, "Great, see you there <3", 3, 11, 6},
        {2, false, "Your parcel is at the front desk", 5, 16, 40},
        {2, true, "Thanks Bruno, I'll pick it up tonight", 5, 17, 1},
        {3, false, "Les croissants sont prêts ! 🥐", 7, 8, 15},
        {3, true, "J'arrive dans 10 minutes", 7, 8, 20},
        {3, false, "Photo of the new shop window", 7, 9, 0},
    };
    // The one-to-one messages take ROWIDs 1 to 8; only message 8 sets cache_has_attachments.
    int rowid = 1;
    for (const Msg& m : msgs) {
        // Read 60 seconds and delivered 1 second after being sent.
        qint64 when = AppleTime(2019, 6, m.day, m.hour, m.minute);
        db.Insert("INSERT INTO message (ROWID, guid, text, handle_id, service, date, date_read, date_delivered, is_delivered, "
                  "is_finished, is_from_me, is_read, cache_has_attachments) VALUES (?, ?, ?, ?, 'SMS', ?, ?, ?, 1, 1, ?, 1, ?)",
                  {rowid, QString("MSG-%1").arg(rowid), QString::fromUtf8(m.text), m.handle, when, when + 60, when + 1,
                   m.fromMe ? 1 : 0, rowid == 8 ? 1 : 0});
        db.Insert("INSERT INTO chat_message_join VALUES (?, ?, ?)", {m.handle, rowid, when});
        ++rowid;
    }
    // Two group chats: "Lunch crew" (Alice, Bruno and a number no contact
    // has) and one without a name (Chloé and Emma). The owner's messages to
    // a group name no handle.
    db.Exec("INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES "
            "(4, '+46 70 123 45 67', 'se', 'SMS', '+46 70 123 45 67'), (5, '+44 7700 900456', 'gb', 'SMS', "
            "'+44 7700 900456')");
    db.Exec("INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, display_name) VALUES "
            "(4, 'SMS;+;chat318273645', 43, 3, 'chat318273645', 'SMS', 'Lunch crew'), "
            "(5, 'SMS;+;chat902817364', 43, 3, 'chat902817364', 'SMS', '')");
    // Chat 4 joins handles 1, 2 and 5; chat 5 joins handles 3 and 4.
    db.Exec("INSERT INTO chat_handle_join VALUES (4, 1), (4, 2), (4, 5), (5, 3), (5, 4)");
    struct GroupMsg {
        int chat;
        int handle;  // 0: the owner's
        const char* text;
        int day, hour, minute;
    };
    const GroupMsg groupMsgs[] = {
        {4, 1, "Who's in for lunch on Friday?", 10, 9, 30},
        {4, 5, "Count me in, it's Sam by the way", 10, 9, 41},
        {4, 0, "Me too! The usual place?", 10, 9, 45},
        {4, 2, "Sure, 12:30 works", 10, 10, 2},
        {5, 0, "Happy birthday Emma!", 12, 8, 0},
        {5, 3, "Joyeux anniversaire ! 🎂", 12, 8, 12},
        {5, 4, "Thank you both!", 12, 9, 3},
    };
    // ROWIDs continue from 9 to 15 after the one-to-one messages; handle 0 marks the owner's
    // messages and sets is_from_me.
    for (const GroupMsg& m : groupMsgs) {
        qint64 when = AppleTime(2019, 6, m.day, m.hour, m.minute);
        db.Insert("INSERT INTO message (ROWID, guid, text, handle_id, service, date, date_read, date_delivered, is_delivered, "
                  "is_finished, is_from_me, is_read) VALUES (?, ?, ?, ?, 'SMS', ?, ?, ?, 1, 1, ?, 1)",
                  {rowid, QString("MSG-%1").arg(rowid), QString::fromUtf8(m.text), m.handle, when, when + 60, when + 1,
                   m.handle == 0 ? 1 : 0});
        db.Insert("INSERT INTO chat_message_join VALUES (?, ?, ?)", {m.chat, rowid, when});
        ++rowid;
    }
    // total_bytes comes from drawing the same picture with the same arguments as the file written
    // at the end, so the row and the file agree.
    db.Insert("INSERT INTO attachment (ROWID, guid, created_date, filename, uti, mime_type, transfer_state, is_outgoing, "
              "transfer_name, total_bytes) VALUES (1, 'AT-1', ?, '~/Library/SMS/Attachments/4f/15/AT-1/IMG_4521.JPG', "
              "'public.jpeg', 'image/jpeg', 5, 0, 'IMG_4521.JPG', ?)",
              {AppleTime(2019, 6, 7, 9, 0), Picture(300, 320, 240).size()});
    // Links message 8 to attachment 1; the empty list binds no parameters.
    db.Insert("INSERT INTO message_attachment_join VALUES (8, 1)", {});
    Check(db.Ok(), "messages");
    // The relative path under MediaDomain is the attachment's filename without its "~/" prefix.
    Check(img.AddDomainFile("MediaDomain", "Library/SMS/Attachments/4f/15/AT-1/IMG_4521.JPG", Picture(300, 320, 240)), "attachment");
    // This part file has no attachment row referring to it.
    Check(img.AddDomainFile("MediaDomain", "Library/SMS/Parts/2a/07/2/IMG_0099.JPG", Picture(301, 200, 200)), "attachment part");
}

void Calls(twdev::DeviceImage& img)
{
    Db db(img.DomainFilePath("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"));
    db.Exec("CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZANSWERED INTEGER, "
            "ZCALLTYPE INTEGER, ZDISCONNECTED_CAUSE INTEGER, ZFACE_TIME_DATA INTEGER, ZNUMBER_AVAILABILITY INTEGER, "
            "ZORIGINATED INTEGER, ZREAD INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, ZADDRESS VARCHAR, ZDEVICE_ID VARCHAR, "
            "ZISO_COUNTRY_CODE VARCHAR, ZLOCATION VARCHAR, ZNAME VARCHAR, ZSERVICE_PROVIDER VARCHAR, ZUNIQUE_ID VARCHAR)");
    db.Exec("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)");
    // Z_MAX is 5, the number of call records inserted below.
    db.Exec("INSERT INTO Z_PRIMARYKEY VALUES (1, 'CallRecord', 0, 5)");
    struct Call {
        const char* address;
        int originated;  // 5: outgoing
        int answered;
        double duration;
        int day, hour;
    };
    const Call calls[] = {
        {"+44 7700 900001", 5, 1, 312, 2, 18},
        {"+44 7700 900002", 0, 1, 65, 4, 9},
        {"+44 20 7946 0999", 0, 0, 0, 4, 13},
        {"alice@example.com", 5, 0, 0, 6, 20},
        {"+33 6 12 34 56 78", 0, 1, 3725, 8, 21},
    };
    // Call records take Z_PK 1 to 5 in list order, with unique ids CALL-1 to CALL-5.
    int pk = 1;
    for (const Call& c : calls) {
        // ZDATE is stored as a floating number of seconds from AppleTime; the first call is day 2
        // at 18:00 of the month used.
        db.Insert("INSERT INTO ZCALLRECORD (Z_PK, Z_ENT, Z_OPT, ZANSWERED, ZCALLTYPE, ZORIGINATED, ZREAD, ZDATE, ZDURATION, "
                  "ZADDRESS, ZISO_COUNTRY_CODE, ZLOCATION, ZSERVICE_PROVIDER, ZUNIQUE_ID) VALUES (?, 1, 1, ?, 1, ?, 1, ?, ?, ?, "
                  "'gb', 'United Kingdom', 'com.apple.Telephony', ?)",
                  {pk, c.answered, c.originated, double(AppleTime(2019, 6, c.day, c.hour)), c.duration, QString(c.address),
                   QString("CALL-%1").arg(pk)});
        ++pk;
    }
    Check(db.Ok(), "call history");
}

void Notes(twdev::DeviceImage& img)
{
    Db db(img.DomainFilePath("HomeDomain", "Library/Notes/notes.sqlite"));
    db.Exec("CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCONTAINSCJK INTEGER, "
            "ZCONTENTTYPE INTEGER, ZDELETEDFLAG INTEGER, ZEXTERNALFLAGS INTEGER, ZEXTERNALSERVERINTID INTEGER, "
            "ZINTEGERID INTEGER, ZISBOOKKEEPINGENTRY INTEGER, ZBODY INTEGER, ZSTORE INTEGER, ZCREATIONDATE TIMESTAMP, "
            "ZMODIFICATIONDATE TIMESTAMP, ZAUTHOR VARCHAR, ZGUID VARCHAR, ZSERVERID VARCHAR, ZSUMMARY VARCHAR, ZTITLE VARCHAR)");
    db.Exec("CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZOWNER INTEGER, "
            "ZCONTENT VARCHAR, ZEXTERNALCONTENTREF VARCHAR, ZEXTERNALREPRESENTATION BLOB)");
    struct Note {
        const char* title;
        const char* summary;
        const char* body;
        int day;
    };
    const Note notes[] = {
        {"Shopping", "Milk, eggs", "<div>Shopping</div><div>Milk</div><div>Eggs</div><div>Bread&nbsp;(brown)</div>", 1},
        {"Holiday ideas", "Lisbon in May", "<div>Holiday ideas</div><div>Lisbon in May</div><br><div>Porto by train</div>", 9},
        {"Wi-Fi at Mum's", "Network: Garden", "<div>Wi-Fi at Mum's</div><div>Network: Garden</div>", 14},
    };
    // Each note and its body share one primary key: ZNOTE.ZBODY and ZNOTEBODY.ZOWNER both hold pk.
    int pk = 1;
    for (const Note& n : notes) {
        // Created on day n of one month and modified on day n of the next at 10:00.
        db.Insert("INSERT INTO ZNOTE (Z_PK, Z_ENT, Z_OPT, ZCONTENTTYPE, ZDELETEDFLAG, ZINTEGERID, ZBODY, ZSTORE, ZCREATIONDATE, "
                  "ZMODIFICATIONDATE, ZGUID, ZSUMMARY, ZTITLE) VALUES (?, 8, 2, 0, 0, ?, ?, 1, ?, ?, ?, ?, ?)",
                  {pk, pk, pk, double(AppleTime(2019, 5, n.day)), double(AppleTime(2019, 6, n.day, 10)), QString("NOTE-%1").arg(pk),
                   QString(n.summary), QString(n.title)});
        db.Insert("INSERT INTO ZNOTEBODY (Z_PK, Z_ENT, Z_OPT, ZOWNER, ZCONTENT) VALUES (?, 7, 1, ?, ?)", {pk, pk, QString(n.body)});
        ++pk;
    }
    Check(db.Ok(), "notes");
}

void Bookmarks(twdev::DeviceImage& img)
{
    Db db(img.DomainFilePath("HomeDomain", "Library/Safari/Bookmarks.db"));
    db.Exec("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER DEFAULT 0, parent INTEGER, "
            "type INTEGER, title TEXT, url TEXT COLLATE NOCASE, num_children INTEGER DEFAULT 0, editable INTEGER DEFAULT 1, "
            "deletable INTEGER DEFAULT 1, hidden INTEGER DEFAULT 0, hidden_ancestor_count INTEGER DEFAULT 0, "
            "order_index INTEGER NOT NULL, external_uuid TEXT, read INTEGER DEFAULT NULL, last_modified REAL DEFAULT NULL, "
            "server_id TEXT, sync_key TEXT, sync_data BLOB, added INTEGER DEFAULT 1, deleted INTEGER DEFAULT 0, extra_attributes BLOB)");
    // Rows with type 1 are folders without a URL: root 0 holds 1, 2 and 6; folder 1 holds 3 and 4;
    // folder 2 holds 5. num_children matches these counts and order_index orders siblings.
    db.Exec("INSERT INTO bookmarks (id, special_id, parent, type, title, url, num_children, order_index) VALUES "
            "(0, 0, NULL, 1, 'Root', NULL, 3, 0), "
            "(1, 1, 0, 1, 'BookmarksBar', NULL, 2, 0), "
            "(2, 2, 0, 1, 'com.apple.ReadingList', NULL, 1, 1), "
            "(3, 0, 1, 0, 'Debian — The Universal Operating System', 'https://www.debian.org/', 0, 0), "
            "(4, 0, 1, 0, 'Qt Documentation', 'https://doc.qt.io/qt-5/', 0, 1), "
            "(5, 0, 2, 0, 'SQLite Home Page', 'https://sqlite.org/', 0, 0), "
            "(6, 0, 0, 0, 'BBC Weather', 'https://www.bbc.co.uk/weather', 0, 2)");
    Check(db.Ok(), "bookmarks");
    // The thumbnail goes into the browser's app domain, not HomeDomain like its database.
    Check(img.AddDomainFile("AppDomain-com.apple.mobilesafari", "Library/Safari/Thumbnails/5B0E9D5C-1C2A-4E0B-9A61-2F5D3C8E7A10.png",
                            Picture(400, 160, 120, "PNG")),
          "safari thumbnail");
}

void Calendar(twdev::DeviceImage& img)
{
    Db db(img.DomainFilePath("HomeDomain", "Library/Calendar/Calendar.sqlitedb"));
    db.Exec("CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER, title TEXT, flags INTEGER, "
            "color TEXT, type TEXT, supported_entity_types INTEGER, external_id TEXT, display_order INTEGER)");
    db.Exec("CREATE TABLE Location (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, address TEXT, latitude REAL, "
            "longitude REAL, item_owner_id INTEGER)");
    db.Exec("CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT, location_id INTEGER, "
            "description TEXT, start_date REAL, start_tz TEXT, end_date REAL, all_day INTEGER, calendar_id INTEGER, "
            "orig_item_id INTEGER, orig_date REAL, organizer_id INTEGER, self_attendee_id INTEGER, status INTEGER, "
            "availability INTEGER, privacy_level INTEGER, url TEXT, last_modified REAL, due_date REAL, due_tz TEXT, "
            "due_all_day INTEGER, priority INTEGER, completion_date REAL, unique_identifier TEXT, entity_type INTEGER)");
    db.Exec("INSERT INTO Calendar (ROWID, store_id, title, supported_entity_types, display_order) VALUES "
            "(1, 1, 'Home', 4, 0), (2, 1, 'Work', 4, 1), (3, 1, 'Reminders', 8, 2)");
    // Location ROWIDs are 1 and 2, so an item's location 0 refers to no row.
    db.Exec("INSERT INTO Location (ROWID, title, address) VALUES (1, 'Cafe Nero', 'Broad Street'), (2, 'Dentist', '3 Mill Lane')");
    struct Item {
        const char* summary;
        int location;
        const char* description;
        int day, hour, hours;
        int allDay;
        int calendar;
    };
    const Item items[] = {
        {"Lunch with Alice", 1, "Bring the holiday photos", 4, 12, 1, 0, 1},
        {"Dentist", 2, "", 11, 9, 1, 0, 1},
        {"Quarterly review", 0, "Room 4.12", 13, 14, 2, 0, 2},
        {"Mum's birthday", 0, "", 20, 0, 24, 1, 1},
        {"Pay the gas bill", 0, "", 15, 9, 0, 0, 3},
    };
    int rowid = 1;
    for (const Item& it : items) {
        // The end time adds hours * 3600 seconds: a 2-hour event ends 7200 seconds after it
        // starts; the reminder with 0 hours ends when it starts.
        double start = double(AppleTime(2019, 6, it.day, it.hour));
        // Items of calendar 3 get entity_type 3, the others 2; an empty description binds NULL.
        db.Insert("INSERT INTO CalendarItem (ROWID, summary, location_id, description, start_date, start_tz, end_date, all_day, "
                  "calendar_id, unique_identifier, entity_type) VALUES (?, ?, ?, ?, ?, 'Europe/London', ?, ?, ?, ?, ?)",
                  {rowid, QString(it.summary), it.location, *it.description ? QVariant(QString(it.description)) : QVariant(), start,
                   start + it.hours * 3600.0, it.allDay, it.calendar, QString("EVT-%1").arg(rowid), it.calendar == 3 ? 3 : 2});
        ++rowid;
    }
    Check(db.Ok(), "calendar");
}

void OtherDomains(twdev::DeviceImage& img)
{
    QVariantList networks;
    // lastAutoJoined is stored as a date value, not as text.
    networks << QVariantMap{{"SSID_STR", "Garden"}, {"BSSID", "a4:2b:b0:11:22:33"}, {"lastAutoJoined", QDateTime(QDate(2019, 6, 14), QTime(18, 0), Qt::UTC)}};
    networks << QVariantMap{{"SSID_STR", "Cafe Nero Guest"}, {"BSSID", "00:1a:2b:3c:4d:5e"}, {"lastAutoJoined", QDateTime(QDate(2019, 6, 4), QTime(12, 5), Qt::UTC)}};
    Check(img.AddDomainFile("SystemPreferencesDomain", "SystemConfiguration/com.apple.wifi.plist",
                            twdev::ToPlist(QVariantMap{{"List of known networks", networks}})),
          "wifi");
}

int Usage()
{
    // Returns 2 for any wrong command line, distinct from 1 for a failed write.
    std::fprintf(stderr, "usage: tw-make-sample-device [--fresh] [--attach] <devices-dir>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool fresh = false, attach = false;
    QString devices;
    // Every argument apart from the two flags must be the one devices folder; an unknown option or
    // a second folder ends the run with the usage text.
    const QStringList args = app.arguments().mid(1);
    for (const QString& a : args) {
        if (a == "--fresh") fresh = true;
        else if (a == "--attach") attach = true;
        else if (a.startsWith("-") || !devices.isEmpty()) return Usage();
        else devices = a;
    }
    if (devices.isEmpty()) return Usage();
    if (!QDir().mkpath(devices)) {
        std::fprintf(stderr, "tw-make-sample-device: cannot create %s\n", qPrintable(devices));
        return 1;
    }
    // An absolute path, so the image and the printed path do not depend on the current folder
    // later.
    twdev::DeviceImage img(QDir(devices).absoluteFilePath(kImageName));
    // An existing valid image is kept unless --fresh is given; a new one is filled by every part
    // in turn.
    if (fresh || !img.IsValid()) {
        img = twdev::DeviceImage::Create(devices, kImageName);
        Lockdown(img);
        Photos(img);
        SystemCleaner(img);
        Books(img);
        MediaLibrary(img);
        Apps(img);
        Contacts(img);
        Messages(img);
        Calls(img);
        Notes(img);
        Bookmarks(img);
        Calendar(img);
        OtherDomains(img);
        // Failures were recorded by Check during all parts; the image is left as written and not
        // attached.
        if (!g_ok) return 1;
    }
    // Runs both for a kept and for a newly made image.
    if (attach && !img.Attach()) {
        std::fprintf(stderr, "tw-make-sample-device: cannot attach %s\n", qPrintable(img.Path()));
        return 1;
    }
    // On success the image path is the only output on stdout.
    std::printf("%s\n", qPrintable(img.Path()));
    return 0;
}
