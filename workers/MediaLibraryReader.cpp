#include "workers/MediaLibraryReader.h"

#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "platform/common/ResolvedFolder.h"
#include "platform/common/SqliteGuard.h"
#include "workers/DeviceWalk.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <sqlite3.h>

namespace amd {

PhoneCopy CopyFromPhone(AfcService* service, const QString& devicePath, const QString& target, qint64 maxBytes,
                        const std::atomic<bool>* stop)
{
    if (target.isEmpty())
        return PhoneCopy::kFailed;
    // A fresh start: nothing of an earlier copy may stay to be read.
    QFile::remove(target);
    const QFileInfo left(target);
    if (left.exists() || left.isSymLink() || !service)
        return PhoneCopy::kFailed;
    const AnswerWatch asked(service);
    walk::EntryInfo info;
    if (!walk::Info(service, devicePath.toUtf8(), &info)) {
        // Only a phone that answered says there is nothing: a call given
        // up, or a phone gone meanwhile, says nothing of the file.
        return asked.GivenUp() == 0 && !service->IsDeviceLost() ? PhoneCopy::kAbsent : PhoneCopy::kFailed;
    }
    if (!info.IsRegular())
        return PhoneCopy::kFailed;
    if (walk::SizeU64(info.sizeText) > quint64(maxBytes))
        return PhoneCopy::kTooLarge;
    // The service puts the file in place only when it came whole; an empty
    // file, too, is then there (and is the phone's answer).
    const int rc = service->CopyToLocal(devicePath, target, stop);
    if ((rc == 0 || QFileInfo(target).isFile()) && !(stop && stop->load()))
        return PhoneCopy::kCopied;
    QFile::remove(target);
    return PhoneCopy::kFailed;
}

bool CopyDeviceFileForPreview(AfcService* service, const QString& devicePath, const QString& target, qint64 maxBytes,
                              const std::atomic<bool>* stop)
{
    return CopyFromPhone(service, devicePath, target, maxBytes, stop) == PhoneCopy::kCopied;
}

namespace media {

const char* const kDeviceDatabase = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";
const char* const kCopyName = "MediaLibrary.sqlitedb";

namespace {

const char* const kCompanions[] = {"-shm", "-wal"};

const char* const kItemQuery =
    "select item_extra.title,item_extra.file_size,item_extra.media_kind,item_extra.total_time_ms,"
    "item_extra.item_pid,item_artist.item_artist,item_extra.location from item_extra left join item_artist on "
    "item_extra.item_pid=item_artist.representative_item_pid";

const char* const kItemPidsQuery = "select item_artist_pid,album_pid from item where item_pid=?";
const char* const kArtistQuery = "select item_artist from item_artist where item_artist_pid=?";
const char* const kAlbumQuery = "select album from album where album_pid=?";
const char* const kBaseLocationQuery =
    "select base_location.path from base_location left join item on "
    "item.base_location_id=base_location.base_location_id where item.item_pid=?";

QString Plain(const QString& text)
{
    return CAppHelper::Instance()->HtmlToPlainText(text);
}

const char* ColumnText(sqlite3_stmt* st, int column)
{
    return reinterpret_cast<const char*>(sqlite3_column_text(st, column));
}

bool IsEmpty(const char* text)
{
    return !text || !*text;
}

// Binds the pid: one that reads as a whole number is bound as one, so it
// meets the integer pid columns exactly as a number written into the SQL
// would.
void BindPid(sqlite3_stmt* st, const QString& pid)
{
    bool isNumber = false;
    const qlonglong number = pid.toLongLong(&isNumber);
    if (isNumber) {
        sqlite3_bind_int64(st, 1, number);
    } else {
        const QByteArray text = pid.toUtf8();
        sqlite3_bind_text(st, 1, text.constData(), text.size(), SQLITE_TRANSIENT);
    }
}

// Runs a lookup statement with the pid bound and hands every row to onRow.
// Each lookup is a reader's statement: prepared only on real tables, every
// step under the statement's bounds and its time limit.
template <typename OnRow>
void QueryByPid(twdb::Statement& lookup, const QString& pid, bool* damaged, OnRow onRow)
{
    if (!lookup.IsPrepared() || pid.isEmpty())
        return;
    lookup.Reset();
    sqlite3_stmt* st = lookup.Handle();
    BindPid(st, pid);
    int rc = SQLITE_ROW;
    while ((rc = lookup.Step()) == SQLITE_ROW)
        onRow(st);
    if (rc != SQLITE_DONE && damaged)
        *damaged = true;
}

// One of the lookups, prepared for this one call.
template <typename OnRow>
void QueryByPid(const twdb::Connection& db, const char* sql, const QString& pid, bool* damaged, OnRow onRow)
{
    if (!db.IsOpen() || pid.isEmpty())
        return;
    twdb::Statement lookup(db, sql);
    QueryByPid(lookup, pid, damaged, onRow);
}

auto ItemPidsInto(PRTranMusicNode* record)
{
    return [record](sqlite3_stmt* st) {
        const char* artist = ColumnText(st, 0);
        if (!IsEmpty(artist))
            record->SetArtistPid(Plain(QString::fromUtf8(artist)));
        const char* album = ColumnText(st, 1);
        if (!IsEmpty(album))
            record->SetAlbumPid(Plain(QString::fromUtf8(album)));
    };
}

// The last non-empty value of the rows.
auto LastValueInto(QString* result)
{
    return [result](sqlite3_stmt* st) {
        const char* value = ColumnText(st, 0);
        if (!IsEmpty(value))
            *result = Plain(QString::fromUtf8(value));
    };
}

QString LookupOne(const twdb::Connection& db, const char* sql, const QString& pid, bool* damaged)
{
    QString result;
    QueryByPid(db, sql, pid, damaged, LastValueInto(&result));
    return result;
}

QString LookupOne(twdb::Statement& lookup, const QString& pid, bool* damaged)
{
    QString result;
    QueryByPid(lookup, pid, damaged, LastValueInto(&result));
    return result;
}

// The lookups of one read, on a connection of their own, each prepared once
// (only where its tables are real tables) and run again for every item:
// what each gives over the whole read is bounded as one statement's, so
// that a value the library repeats for every item (an artist of a megabyte
// named by every item's pid) costs no more than its file can hold.
struct Lookups {
    Lookups(const twdb::Connection& db, bool itemTable, bool albumTable, bool locationTable)
        : itemPids(db, itemTable ? kItemPidsQuery : nullptr),
          // item_artist is a real table: the item query reads it too.
          artist(db, kArtistQuery), album(db, albumTable ? kAlbumQuery : nullptr),
          baseLocation(db, locationTable ? kBaseLocationQuery : nullptr)
    {
    }
    twdb::Statement itemPids, artist, album, baseLocation;
};

// True when the database holds anything (table, view, index, trigger) of
// that name.
bool IsNamed(const twdb::Connection& db, const char* name)
{
    twdb::Statement named(db, "select 1 from sqlite_master where name=? collate nocase");
    if (!named.IsPrepared())
        return false;
    sqlite3_bind_text(named.Handle(), 1, name, -1, SQLITE_STATIC);
    return named.Step() == SQLITE_ROW;
}

// A media file's path must name a file below the device root: no empty,
// "." or ".." components (the device would resolve them, and the copier
// takes the last component as a PC file name).
bool IsPlainRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return !path.contains(QChar(0));
}

// The lookups run on their own connection, each step under a fresh limit.
PRTranMusicNode* BuildRecord(AfcService* service, Lookups* lookups, sqlite3_stmt* st, bool* damaged,
                             QByteArray* unreadPath)
{
    CAppHelper* helper = CAppHelper::Instance();
    auto* record = new PRTranMusicNode();

    if (const char* title = ColumnText(st, 0); !IsEmpty(title))
        record->SetTitle(Plain(QString::fromUtf8(title)));
    if (const char* size = ColumnText(st, 1); !IsEmpty(size)) {
        const qint64 bytes = LeadingNumber(size);
        record->SetSize(bytes > 0 ? quint64(bytes) : 0);
        record->SetSizeText(helper->SizeText(record->GetSize()));
    }
    if (const char* kind = ColumnText(st, 2); !IsEmpty(kind))
        record->SetKind(LeadingNumber(kind) == 2 ? QStringLiteral("Video") : QStringLiteral("Music"));
    if (const char* ms = ColumnText(st, 3); !IsEmpty(ms)) {
        const qint64 seconds = LeadingNumber(ms) / 1000; // whole seconds, toward zero
        record->SetDuration(helper->DurationText(seconds <= 0 ? 0u : seconds > qint64(UINT_MAX) ? UINT_MAX
                                                                                                  : quint32(seconds)));
    }
    if (const char* pid = ColumnText(st, 4); !IsEmpty(pid))
        record->SetItemPid(Plain(QString::fromUtf8(pid)));
    if (const char* artist = ColumnText(st, 5); !IsEmpty(artist))
        record->SetArtist(Plain(QString::fromUtf8(artist)));
    // Column 6 is read before the lookups step other statements.
    const char* locationText = ColumnText(st, 6);
    const QString location = IsEmpty(locationText) ? QString() : Plain(QString::fromUtf8(locationText));

    QueryByPid(lookups->itemPids, record->GetItemPid(), damaged, ItemPidsInto(record));
    const QString artist = LookupOne(lookups->artist, record->GetArtistPid(), damaged);
    if (!artist.isEmpty())
        record->SetArtist(artist);
    const QString album = LookupOne(lookups->album, record->GetAlbumPid(), damaged);
    if (!album.isEmpty())
        record->SetAlbum(album);
    const QString base = LookupOne(lookups->baseLocation, record->GetItemPid(), damaged);

    if (!location.isEmpty()) {
        const QString candidate = base.isEmpty() ? location : base + QLatin1Char('/') + location;
        const QByteArray devicePath = QByteArray("/") + candidate.toUtf8();
        const AnswerWatch asked(service);
        walk::EntryInfo info;
        if (!IsPlainRelativePath(candidate)) {
        } else if (walk::Info(service, devicePath, &info)) {
            if (!info.IsDir())
                record->SetPath(candidate);
        } else if (service && (asked.GivenUp() > 0 || service->IsDeviceLost())) {
            // No answer is no word that the file is missing.
            *unreadPath = devicePath;
        }
    }
    return record;
}

} // namespace

QString DatabaseCopyPath(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(kCopyName);
}

int CopyLibrary(AfcService* service, const QString& folder, const std::atomic<bool>* stop, QString* failed)
{
    const QString database = DatabaseCopyPath(folder);
    const QString onPhone = QString::fromUtf8(kDeviceDatabase);
    auto fail = [failed](int status, const QString& path) {
        if (failed)
            *failed = path;
        return status;
    };
    if (folder.isEmpty())
        return fail(kCopyFailed, onPhone);
    // The companions of an earlier copy go with it: none may be replayed
    // onto this one.
    for (const char* suffix : kCompanions)
        QFile::remove(database + QLatin1String(suffix));
    switch (CopyFromPhone(service, onPhone, database, kMaxDatabaseBytes, stop)) {
    case PhoneCopy::kCopied:
        break;
    case PhoneCopy::kAbsent:
        return kCopyNoLibrary;
    case PhoneCopy::kTooLarge:
        return fail(kCopyTooLarge, onPhone);
    case PhoneCopy::kFailed:
        return fail(kCopyFailed, onPhone);
    }
    for (const char* suffix : kCompanions) {
        const QString companion = onPhone + QLatin1String(suffix);
        const PhoneCopy copy =
            CopyFromPhone(service, companion, database + QLatin1String(suffix), kMaxDatabaseBytes, stop);
        // The index is rebuilt from the log; the log itself is part of the
        // library's present state.
        const bool log = QLatin1String(suffix) == QLatin1String("-wal");
        if (log && copy != PhoneCopy::kCopied && copy != PhoneCopy::kAbsent) {
            QFile::remove(database);
            return fail(kCopyFailed, companion);
        }
    }
    return stop && stop->load() ? fail(kCopyFailed, onPhone) : kCopyOk;
}

qint64 LeadingNumber(const char* text)
{
    if (!text)
        return 0;
    return std::strtoll(text, nullptr, 10);
}

void LookupItemPids(const twdb::Connection& db, const QString& itemPid, PRTranMusicNode* record, bool* damaged)
{
    QueryByPid(db, kItemPidsQuery, itemPid, damaged, ItemPidsInto(record));
}

QString LookupArtist(const twdb::Connection& db, const QString& artistPid, bool* damaged)
{
    return LookupOne(db, kArtistQuery, artistPid, damaged);
}

QString LookupAlbum(const twdb::Connection& db, const QString& albumPid, bool* damaged)
{
    return LookupOne(db, kAlbumQuery, albumPid, damaged);
}

QString LookupBaseLocation(const twdb::Connection& db, const QString& itemPid, bool* damaged)
{
    return LookupOne(db, kBaseLocationQuery, itemPid, damaged);
}

int ReadLibrary(AfcService* service, const QString& databasePath, bool dropGenreRetry, const RecordSink& sink,
                QString* error, const std::atomic<bool>* stop, const UnreadSink& unread)
{
    auto fail = [error, &databasePath](int status, const QString& why) {
        if (error)
            *error = QStringLiteral("The media library %1 (copied to %2) %3")
                         .arg(QLatin1String(kDeviceDatabase), databasePath, why);
        return status;
    };
    // Every item asks the phone about its file: one that stopped answering
    // would cost a bound per item.
    const AnswerWatch answers(service);
    auto stopped = [&] {
        return (stop && stop->load()) || (service && (service->IsDeviceLost() || answers.StoppedAnswering()));
    };
    if (databasePath.isEmpty() || !QFileInfo(databasePath).isFile())
        return fail(kReadNoDatabase, QStringLiteral("has no copy on this computer."));

    // The copy below its folder as that folder really is: only the copy
    // itself must not be a link.
    const QFileInfo copy(databasePath);
    const QByteArray path = QFile::encodeName(twfs::ResolvedFolder(copy.path()) + QLatin1Char('/') + copy.fileName());
    // Read-write (the write-ahead log is folded in through it), never create.
    const twdb::Connection library(path.constData(), {SQLITE_OPEN_READWRITE}, stop);
    if (!library.IsOpen())
        return fail(kReadOpenFailed, QStringLiteral("cannot be opened."));
    sqlite3* db = library.Handle();

    auto damaged = [&](int status, const QString& why) {
        if (!stopped())
            return fail(status, QStringLiteral("is damaged: %1").arg(why));
        return fail(kReadStopped, answers.StoppedAnswering()
                                      ? QStringLiteral("was not read to its end: the device stopped answering.")
                                      : QStringLiteral("was not read to its end: the reading was stopped."));
    };
    // The tables of the item query must be real tables; a lookup reads its
    // own only when they are.
    if (!library.IsTable({"item_extra", "item_artist"}))
        return damaged(kReadQueryFailed, QStringLiteral("item_extra or item_artist is not a table."));
    // What it gives is bounded by what its files can hold: every row is a
    // row of item_extra or of item_artist (item_pid is a key).
    auto items = std::make_unique<twdb::Statement>(library, kItemQuery);
    if (!items->IsPrepared() && dropGenreRetry) {
        library.Arm();
        sqlite3_exec(db, "DROP TABLE IF EXISTS genre", nullptr, nullptr, nullptr);
        items = std::make_unique<twdb::Statement>(library, kItemQuery);
    }
    if (!items->IsPrepared())
        return damaged(kReadQueryFailed, QStringLiteral("it is not a readable media library (%1).")
                                             .arg(QString::fromUtf8(sqlite3_errmsg(db))));
    const bool itemTable = library.IsTable({"item"});
    const bool albumTable = library.IsTable({"album"});
    const bool locationTable = library.IsTable({"item", "base_location"});
    // A lookup table that is missing gives nothing; one that is something
    // else than a table (a view) is a damaged library.
    bool lookupDamaged = false;
    for (const auto& table : {std::make_pair("item", itemTable), std::make_pair("album", albumTable),
                              std::make_pair("base_location", library.IsTable({"base_location"}))})
        lookupDamaged = lookupDamaged || (!table.second && IsNamed(library, table.first));

    const twdb::Connection lookupDatabase(path.constData(), {SQLITE_OPEN_READWRITE}, stop);
    Lookups lookups(lookupDatabase, itemTable, albumTable, locationTable);
    int rc = SQLITE_DONE;
    while (!stopped() && (rc = items->Step()) == SQLITE_ROW) {
        QByteArray unreadPath;
        PRTranMusicNode* record = BuildRecord(service, &lookups, items->Handle(), &lookupDamaged, &unreadPath);
        if (!unreadPath.isEmpty() && unread)
            unread(*record, unreadPath);
        if (sink)
            sink(record);
        else
            delete record;
    }
    QString why;
    if (items->Refused())
        why = QStringLiteral("it gives more than its files can hold.");
    else if (rc != SQLITE_DONE)
        why = QStringLiteral("its rows broke off (%1).").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    else if (lookupDamaged)
        why = QStringLiteral("the artists, albums or folders of its items cannot be read.");
    return why.isEmpty() && !stopped() ? kReadOk : damaged(kReadRowsFailed, why);
}

} // namespace media
} // namespace amd
