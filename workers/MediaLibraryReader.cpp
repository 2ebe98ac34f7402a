#include "workers/MediaLibraryReader.h"

#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "workers/DeviceWalk.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <sqlite3.h>

namespace amd {

bool CopyDeviceFileWhole(AfcService* service, const QString& devicePath, const QString& target, qint64 maxBytes,
                         const std::atomic<bool>* stop)
{
    if (!service || target.isEmpty())
        return false;
    walk::EntryInfo info;
    if (!walk::Info(service, devicePath.toUtf8(), &info) || !info.IsRegular()
        || walk::SizeU64(info.sizeText) > quint64(maxBytes))
        return false;
    // The service replaces the target only with a complete copy.
    return service->CopyToLocal(devicePath, target, stop) == 0;
}

bool CopyDeviceFileForPreview(AfcService* service, const QString& devicePath, const QString& target, qint64 maxBytes,
                              const std::atomic<bool>* stop)
{
    if (target.isEmpty())
        return false;
    QFile::remove(target);
    return CopyDeviceFileWhole(service, devicePath, target, maxBytes, stop);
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

// Runs one of the lookup statements with the pid bound and hands every row
// to onRow. A pid that reads as a whole number is bound as one, so it meets
// the integer pid columns exactly as a number written into the SQL would.
template <typename OnRow>
void QueryByPid(sqlite3* db, const char* sql, const QString& pid, OnRow onRow)
{
    if (!db || pid.isEmpty())
        return;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return;
    }
    bool isNumber = false;
    const qlonglong number = pid.toLongLong(&isNumber);
    if (isNumber) {
        sqlite3_bind_int64(st, 1, number);
    } else {
        const QByteArray text = pid.toUtf8();
        sqlite3_bind_text(st, 1, text.constData(), text.size(), SQLITE_TRANSIENT);
    }
    while (sqlite3_step(st) == SQLITE_ROW)
        onRow(st);
    sqlite3_finalize(st);
}

QString LookupOne(sqlite3* db, const char* sql, const QString& pid)
{
    QString result;
    QueryByPid(db, sql, pid, [&result](sqlite3_stmt* st) {
        const char* value = ColumnText(st, 0);
        if (!IsEmpty(value))
            result = Plain(QString::fromUtf8(value));
    });
    return result;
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

PRTranMusicNode* BuildRecord(AfcService* service, sqlite3* db, sqlite3_stmt* st)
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

    LookupItemPids(db, record->GetItemPid(), record);
    const QString artist = LookupArtist(db, record->GetArtistPid());
    if (!artist.isEmpty())
        record->SetArtist(artist);
    const QString album = LookupAlbum(db, record->GetAlbumPid());
    if (!album.isEmpty())
        record->SetAlbum(album);
    const QString base = LookupBaseLocation(db, record->GetItemPid());

    if (!location.isEmpty()) {
        const QString candidate = base.isEmpty() ? location : base + QLatin1Char('/') + location;
        walk::EntryInfo info;
        if (IsPlainRelativePath(candidate)
            && walk::Info(service, QByteArray("/") + candidate.toUtf8(), &info) && !info.IsDir())
            record->SetPath(candidate);
    }
    return record;
}

} // namespace

QString DatabaseCopyPath(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(kCopyName);
}

bool CopyLibrary(AfcService* service, const QString& folder)
{
    return CopyLibraryFrom(service, folder, nullptr) == kCopyOk;
}

int CopyLibraryFrom(AfcService* service, const QString& folder, const std::atomic<bool>* stop)
{
    if (!service || folder.isEmpty())
        return kCopyFailed;
    const QString database = DatabaseCopyPath(folder);
    walk::EntryInfo info;
    if (!walk::Info(service, QByteArray(kDeviceDatabase), &info))
        return service->IsDeviceLost() ? kCopyFailed : kCopyNoLibrary;
    if (info.IsRegular() && walk::SizeU64(info.sizeText) > quint64(kMaxDatabaseBytes))
        return kCopyTooLarge;
    if (!CopyDeviceFileWhole(service, QString::fromUtf8(kDeviceDatabase), database, kMaxDatabaseBytes, stop))
        return kCopyFailed;
    for (const char* suffix : kCompanions) {
        const QString local = database + QLatin1String(suffix);
        if (!CopyDeviceFileWhole(service, QString::fromUtf8(kDeviceDatabase) + QLatin1String(suffix), local,
                                 kMaxDatabaseBytes, stop))
            QFile::remove(local);
    }
    // A companion cut short by a stop is missing; the database without it
    // would be read as an older state.
    return stop && stop->load() ? kCopyFailed : kCopyOk;
}

qint64 LeadingNumber(const char* text)
{
    if (!text)
        return 0;
    return std::strtoll(text, nullptr, 10);
}

void LookupItemPids(sqlite3* db, const QString& itemPid, PRTranMusicNode* record)
{
    QueryByPid(db, kItemPidsQuery, itemPid, [record](sqlite3_stmt* st) {
        const char* artist = ColumnText(st, 0);
        if (!IsEmpty(artist))
            record->SetArtistPid(Plain(QString::fromUtf8(artist)));
        const char* album = ColumnText(st, 1);
        if (!IsEmpty(album))
            record->SetAlbumPid(Plain(QString::fromUtf8(album)));
    });
}

QString LookupArtist(sqlite3* db, const QString& artistPid)
{
    return LookupOne(db, kArtistQuery, artistPid);
}

QString LookupAlbum(sqlite3* db, const QString& albumPid)
{
    return LookupOne(db, kAlbumQuery, albumPid);
}

QString LookupBaseLocation(sqlite3* db, const QString& itemPid)
{
    return LookupOne(db, kBaseLocationQuery, itemPid);
}

int ReadLibrary(AfcService* service, const QString& databasePath, bool dropGenreRetry, const RecordSink& sink,
                QString* error)
{
    auto fail = [error, &databasePath](int status, const QString& why) {
        if (error)
            *error = databasePath + QStringLiteral(": ") + why;
        return status;
    };
    if (databasePath.isEmpty() || !QFileInfo(databasePath).isFile())
        return fail(kReadNoDatabase, QStringLiteral("no media library copy"));

    sqlite3* db = nullptr;
    // Read-write (the write-ahead log is folded in through it), never create.
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        const QString why = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return fail(kReadOpenFailed, why);
    }

    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, kItemQuery, -1, &st, nullptr);
    if (rc != SQLITE_OK && dropGenreRetry) {
        sqlite3_finalize(st);
        st = nullptr;
        sqlite3_exec(db, "DROP TABLE IF EXISTS genre", nullptr, nullptr, nullptr);
        rc = sqlite3_prepare_v2(db, kItemQuery, -1, &st, nullptr);
    }
    if (rc != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return fail(kReadQueryFailed, QStringLiteral("not a readable media library (%1)").arg(why));
    }

    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        PRTranMusicNode* record = BuildRecord(service, db, st);
        if (sink)
            sink(record);
        else
            delete record;
    }
    int status = kReadOk;
    QString why;
    if (rc != SQLITE_DONE) {
        status = kReadRowsFailed;
        why = QStringLiteral("rows broke off (%1)").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return status == kReadOk ? kReadOk : fail(status, why);
}

} // namespace media
} // namespace amd
