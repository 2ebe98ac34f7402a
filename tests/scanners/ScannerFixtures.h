// Device content for the Disk Manager and One-Click Copy tests: a media
// library database whose newest rows sit in its write-ahead log, purchase
// lists, and the collection of what a scanner emits.
#pragma once

#include "tests/support/Waits.h"
#include "../workers/WorkerTestEnv.h"

#include "workers/ScanDiskManagerThread.h"

#include <QVariant>

#include <sqlite3.h>

namespace st {

// One library entry, which InsertItem splits over the item and item_extra tables. For the lookups
// to find names, artist, album and base must match rows that WriteMediaLibrary inserts itself:
// artists 501–503, albums 701–702 and base folders 1–2. The location is joined to that base
// folder's path, so item 1001 at base 1 with "QWER.mp3" points at
// iTunes_Control/Music/F00/QWER.mp3.
struct MediaItem {
    qint64 pid;
    QString title;
    QVariant kind;     // media_kind; null QVariant for NULL
    qint64 ms;         // total_time_ms
    QString location;  // file name inside the base folder
    int base;          // base_location_id
    qint64 artist;     // item_artist_pid
    qint64 album;      // album_pid
    qint64 size;       // file_size
};

// Runs one or more statements with no row callback. On failure it logs SQLite's message next to
// the statement, so a fixture that breaks shows which SQL was refused.
inline bool Exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK;
    if (!ok)
        qWarning("SQL failed: %s (%s)", err ? err : "?", sql);
    // Called on both paths: sqlite3_free does nothing with a null pointer, and on failure it frees
    // the message sqlite3_exec allocated.
    sqlite3_free(err);
    return ok;
}

// Writes one MediaItem as two rows sharing item_pid. The second insert runs only if the first
// succeeded, and the result is true only when both steps reached SQLITE_DONE.
inline bool InsertItem(sqlite3* db, const MediaItem& it)
{
    sqlite3_stmt* st = nullptr;
    // The fixed values fill media_type (8), genre_id, disc_number and track_number. The
    // placeholders are item_pid, item_artist_pid, album_pid, album_artist_pid and
    // base_location_id, so the artist pid is bound twice (binds 2 and 4).
    bool ok = sqlite3_prepare_v2(db, "INSERT INTO item VALUES (?, 8, ?, ?, ?, 1, ?, 1, 1)", -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int64(st, 1, it.pid);
        sqlite3_bind_int64(st, 2, it.artist);
        sqlite3_bind_int64(st, 3, it.album);
        sqlite3_bind_int64(st, 4, it.artist);
        sqlite3_bind_int64(st, 5, it.base);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    // sqlite3_finalize accepts a null handle, so this is also correct when prepare failed.
    // Resetting st keeps the next prepare from reusing a finalized handle.
    sqlite3_finalize(st);
    st = nullptr;
    // The `ok &&` keeps a failed item row from gaining an orphan item_extra row. The title goes to
    // both title and sort_title (binds 2 and 3); total_time_ms, location, file_size and media_kind
    // follow.
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO item_extra VALUES (?, ?, ?, 1, 10, ?, 2018, ?, ?, ?, 0)", -1, &st,
                                  nullptr) == SQLITE_OK;
    if (ok) {
        // Both byte arrays must outlive the binds. SQLITE_TRANSIENT makes SQLite copy the text
        // anyway, so they only need to live until the bind calls return.
        const QByteArray title = it.title.toUtf8();
        const QByteArray location = it.location.toUtf8();
        sqlite3_bind_int64(st, 1, it.pid);
        sqlite3_bind_text(st, 2, title.constData(), title.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, title.constData(), title.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 4, it.ms);
        // A null QString (as in the "No Location" item) converts to a null QByteArray and is
        // stored as SQL NULL. An empty but non-null location would be stored as ''.
        if (location.isNull())
            sqlite3_bind_null(st, 5);
        else
            sqlite3_bind_text(st, 5, location.constData(), location.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 6, it.size);
        // A default-constructed QVariant in kind stands for a NULL media_kind. Any other value is
        // stored through toLongLong.
        if (it.kind.isNull())
            sqlite3_bind_null(st, 7);
        else
            sqlite3_bind_int64(st, 7, it.kind.toLongLong());
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    return ok;
}

// Writes the media library of the device's schema into the image: the rows
// of `items` in the database file itself, those of `walItems` only in its
// write-ahead log (copied beside it while the writer still holds it open).
inline bool WriteMediaLibrary(twdev::DeviceImage& img, const QString& scratchDir, const QList<MediaItem>& items,
                              const QList<MediaItem>& walItems)
{
    const QString db = scratchDir + "/build.sqlitedb";
    // Leftovers of an earlier build, including its log and index, are removed so that sqlite3_open
    // starts a new database instead of replaying old rows.
    QFile::remove(db);
    QFile::remove(db + "-wal");
    QFile::remove(db + "-shm");
    sqlite3* h = nullptr;
    if (sqlite3_open(QFile::encodeName(db).constData(), &h) != SQLITE_OK)
        return false;
    // With automatic checkpoints off, every row written after the explicit checkpoint stays only
    // in the -wal file. The static rows are the artists and albums the tests look up by the pids
    // carried in MediaItem.
    bool ok = Exec(h, "PRAGMA journal_mode=WAL") && Exec(h, "PRAGMA wal_autocheckpoint=0")
              && Exec(h, "CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT)")
              && Exec(h, "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_type INTEGER, item_artist_pid INTEGER, "
                         "album_pid INTEGER, album_artist_pid INTEGER, genre_id INTEGER, base_location_id INTEGER, "
                         "disc_number INTEGER, track_number INTEGER)")
              && Exec(h, "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, sort_title TEXT, "
                         "disc_count INTEGER, track_count INTEGER, total_time_ms INTEGER, year INTEGER, location TEXT, "
                         "file_size INTEGER, media_kind INTEGER, date_modified INTEGER)")
              && Exec(h, "CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT, "
                         "sort_item_artist TEXT, series_name TEXT, representative_item_pid INTEGER)")
              && Exec(h, "CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT, sort_album TEXT, "
                         "album_artist_pid INTEGER, representative_item_pid INTEGER)")
              && Exec(h, "CREATE TABLE genre (genre_id INTEGER PRIMARY KEY, genre TEXT)")
              && Exec(h, "INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00'), "
                         "(2, 'iTunes_Control/Music/F01')")
              && Exec(h, "INSERT INTO item_artist VALUES (501, 'The Lanterns', NULL, NULL, 1001), "
                         "(502, 'Joined Name', NULL, NULL, 1003), (503, 'Own Artist', NULL, NULL, 9999)")
              && Exec(h, "INSERT INTO album VALUES (701, 'Tidewater', NULL, 501, 1001), (702, 'Maps', NULL, 502, 1003)");
    for (const MediaItem& it : items)
        ok = ok && InsertItem(h, it);
    // TRUNCATE moves everything so far (schema, fixed rows, `items`) into the main file and
    // empties the log. The `walItems` inserted next then exist only in the log.
    ok = ok && Exec(h, "PRAGMA wal_checkpoint(TRUNCATE)");
    for (const MediaItem& it : walItems)
        ok = ok && InsertItem(h, it);
    const QString target = img.HostPath("/iTunes_Control/iTunes/MediaLibrary.sqlitedb");
    QDir().mkpath(QFileInfo(target).absolutePath());
    // The copy happens while the handle is still open, because closing the last connection lets
    // SQLite checkpoint the log into the file and delete it. The empty suffix copies the database
    // file itself; any existing target file is removed first because QFile::copy will not
    // overwrite.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(target + suffix);
        ok = ok && QFile::copy(db + suffix, target + suffix);
    }
    sqlite3_close(h);
    return ok;
}

// A purchase list with the given book dictionaries.
inline QByteArray PurchaseList(const QVariantList& books)
{
    return twdev::ToPlist(QVariantMap{{"Books", books}});
}

// A metadata plist with a throwaway itemName and a book-info dictionary holding only the given
// size entry. Taking the key as a parameter lets the tests try spellings such as "file-size" and
// "File-Size".
inline QByteArray Metadata(const QString& sizeKey, const QVariant& size)
{
    return twdev::ToPlist(QVariantMap{{"itemName", "x"}, {"book-info", QVariantMap{{sizeKey, size}}}});
}

// Everything a Disk Manager run emits, collected on the GUI thread through
// queued connections. The records are kept (and freed) here.
struct DiskRun {
    QStringList order; // signal names in arrival order
    // Each record the scanner hands over is wrapped on arrival, so everything it emitted is freed
    // when the DiskRun is destroyed.
    QList<std::shared_ptr<DiskManagerPhotoInfo>> photos;
    // The bool is the flag the media signal passes with each record; the tests expect it true for
    // music and false for video.
    QList<std::pair<std::shared_ptr<PRTranMusicNode>, bool>> media;
    QList<std::shared_ptr<DiskManagerBooksInfo>> books;
    QList<std::shared_ptr<DiskManagerUserAppInfo>> userApps;
    QList<std::shared_ptr<DiskManagerSystemAppInfo>> systemApps;
    // Called after the record has been stored in `photos`, so the pointer stays valid for as long
    // as this DiskRun lives.
    std::function<void(DiskManagerPhotoInfo*)> onPhoto; // extra step per photo (GUI thread)

    int Count(const QString& name) const { return order.count(name); }

    // ctx is the receiver context. It lives on the calling thread while the scanner emits from its
    // own thread, so every lambda runs queued on the caller's thread, and all connections end when
    // ctx is destroyed.
    void Connect(amd::CScanDiskManagerThread& scan, QObject* ctx)
    {
        using T = amd::CScanDiskManagerThread;
        QObject::connect(&scan, &T::signalDiskManagerPhotoInfoNode, ctx, [this](DiskManagerPhotoInfo* r) {
            order << "photo";
            photos << std::shared_ptr<DiskManagerPhotoInfo>(r);
            if (onPhoto)
                onPhoto(r);
        });
        QObject::connect(&scan, &T::signalDiskManagerPhotoInfoFinish, ctx, [this] { order << "photoFinish"; });
        QObject::connect(&scan, &T::signalDiskManagerMusicVideoNode, ctx, [this](PRTranMusicNode* r, bool music) {
            order << "media";
            media << std::make_pair(std::shared_ptr<PRTranMusicNode>(r), music);
        });
        QObject::connect(&scan, &T::signalDiskManagerMusicVideoFinish, ctx, [this] { order << "mediaFinish"; });
        QObject::connect(&scan, &T::signalDiskManagerBookNode, ctx, [this](DiskManagerBooksInfo* r) {
            order << "book";
            books << std::shared_ptr<DiskManagerBooksInfo>(r);
        });
        QObject::connect(&scan, &T::signalDiskManagerBookFinish, ctx, [this] { order << "bookFinish"; });
        QObject::connect(&scan, &T::signalDiskManagerUserAppNode, ctx, [this](DiskManagerUserAppInfo* r) {
            order << "user";
            userApps << std::shared_ptr<DiskManagerUserAppInfo>(r);
        });
        QObject::connect(&scan, &T::signalDiskManagerSystemAppNode, ctx, [this](DiskManagerSystemAppInfo* r) {
            order << "system";
            systemApps << std::shared_ptr<DiskManagerSystemAppInfo>(r);
        });
        QObject::connect(&scan, &T::signalDiskManagerUserSystemAppFinish, ctx, [this] { order << "appFinish"; });
    }

    // Starts the scan with the given kind and waits until it has ended and
    // everything it queued has arrived.
    bool Run(amd::CScanDiskManagerThread& scan, int type)
    {
        // Because ctx is local, the connections last only for this run. A scanner that is started
        // again later does not write into a DiskRun that has gone away.
        QObject ctx;
        Connect(scan, &ctx);
        scan.SetScanType(type);
        scan.start(QThread::InheritPriority);
        // On timeout the queued records are never delivered. The early return still destroys ctx
        // and so disconnects.
        if (!scan.wait(twtest::kEventMs))
            return false;
        // After wait() the thread has finished and every signal it emitted is already posted.
        // sendPostedEvents delivers them in posting order, which is the order kept in `order`;
        // processEvents handles anything those deliveries caused.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return true;
    }
};

} // namespace st
