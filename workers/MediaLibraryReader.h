#pragma once
// Reading the device's media library: the database
// "/iTunes_Control/iTunes/MediaLibrary.sqlitedb" and its "-shm" / "-wal"
// companions are copied into a PC folder, the copy is opened with SQLite (so
// what still sits in the write-ahead log is read too), and every catalogue
// row becomes a PRTranMusicNode whose file is looked up on the device.
//
// Used by the Disk Manager's music and video scan and by the One-Click Copy
// copier. The device's files are only read; SQLite writes only to the copies.
// Every value taken from the database goes into SQL as a bound parameter.

#include "workers/ScanRecords.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace twdb {
class Connection;
}

namespace amd {

class AfcService;

// What became of one file copied from the phone.
enum class PhoneCopy {
    kCopied,    // the whole file is at the target, fresh from the phone
    kAbsent,    // the phone answered that it has nothing at that path
    kTooLarge,  // a regular file larger than the most that is copied
    kFailed,    // anything else: a call given up or refused, the phone gone, no regular file, the PC side, a stop
};

// Copies one phone file to target, always from a fresh start: whatever
// is at target goes first, so after any outcome but kCopied nothing is
// there that a reader could take for the phone's answer (a copy of an
// earlier run, or of another phone). The file's information is asked
// first: only a regular file of at most maxBytes is copied, so that a huge
// file neither fills the PC's disk nor holds up the caller. A copy ended by
// stop (may be null) leaves nothing.
[[nodiscard]] PhoneCopy CopyFromPhone(AfcService* service, const QString& devicePath, const QString& target,
                                      qint64 maxBytes, const std::atomic<bool>* stop = nullptr);

// Largest picture copied for a preview in the window.
constexpr qint64 kMaxPreviewBytes = 32ll * 1024 * 1024;

// A device file copied to be shown in the window (a picture or a small
// list), as CopyFromPhone copies it: true when it was copied.
bool CopyDeviceFileForPreview(AfcService* service, const QString& devicePath, const QString& target,
                              qint64 maxBytes = kMaxPreviewBytes, const std::atomic<bool>* stop = nullptr);

namespace media {

extern const char* const kDeviceDatabase;  // "/iTunes_Control/iTunes/MediaLibrary.sqlitedb"
extern const char* const kCopyName;        // "MediaLibrary.sqlitedb"
// Largest database (and companion) copied; real libraries are far smaller.
constexpr qint64 kMaxDatabaseBytes = 1ll << 30;

// The copy of the database in folder.
QString DatabaseCopyPath(const QString& folder);

// Why CopyLibrary did not copy the database.
enum CopyStatus : int {
    kCopyOk = 0,
    kCopyNoLibrary = 1, // the phone answered that it has no media library
    kCopyTooLarge = 2,  // larger than kMaxDatabaseBytes
    kCopyFailed = 3,    // the phone or the PC failed, a call was given up, or stop came
};
// Copies the database, then "-shm", then "-wal" into folder, each as
// CopyFromPhone copies (so no copy of an earlier run stays to be read).
// The library is copied when the database and its write-ahead log (when
// the phone has one) came whole: without the log the copy would show an
// older state. "-shm" is only the log's index, which SQLite rebuilds from
// the log: one that could not be copied is left out. *failed (when given)
// gets the phone's path of the file that could not be copied (kCopyFailed,
// kCopyTooLarge). stop (may be null) ends a copy between two blocks.
[[nodiscard]] int CopyLibrary(AfcService* service, const QString& folder, const std::atomic<bool>* stop,
                              QString* failed = nullptr);

enum ReadStatus : int {
    kReadOk = 0,
    kReadNoDatabase = 1,  // no copy at the path
    kReadOpenFailed = 2,  // SQLite cannot open it
    kReadQueryFailed = 3, // not a media library, or a corrupt one
    kReadRowsFailed = 4,  // a damaged library: rows broke off or never end, a lookup failed, a view for a table
    kReadStopped = 5,     // the stop flag was set, or the device went away
};

// Called once per finished record; the callee owns it from then on.
using RecordSink = std::function<void(PRTranMusicNode* record)>;
// Called for a record whose file the phone gave no answer for (a call
// given up, the phone gone): devicePath is the file, with its leading "/".
// The record is then handed to the RecordSink too, without a path.
using UnreadSink = std::function<void(const PRTranMusicNode& record, const QByteArray& devicePath)>;

// Reads the copy at databasePath and hands every record to sink, in row
// order. With dropGenreRetry, a first failure to prepare the item query drops
// the table "genre" from the copy and tries once more. Returns a ReadStatus;
// *error (when given) gets a line for anything but kReadOk, naming the
// library. Records handed over before a failure stay handed over.
//
// The copy is outside input and read with the guards of every such
// database (platform/common/SqliteGuard.h): only real tables are read (a
// view in place of one is a damaged library), no step runs past its limit,
// a library whose item query or lookups give more rows or values than its
// files can hold (twdb::Statement) is damaged, and
// stop (may be null), a lost device or a phone that stopped answering end
// the reading within one step. The lookups run on a connection of their
// own: an error of theirs never touches the position of the item query.
// unread (may be empty) hears of every record whose file could not be
// asked about.
int ReadLibrary(AfcService* service, const QString& databasePath, bool dropGenreRetry, const RecordSink& sink,
                QString* error = nullptr, const std::atomic<bool>* stop = nullptr,
                const UnreadSink& unread = UnreadSink());

// The four lookups (each on the open connection, a reader's statement of
// its own under the guards of every reader; a pid that is empty gives
// nothing; where several rows match, the last non-empty value wins). A
// lookup whose rows broke off (a damaged library) sets *damaged when given.
void LookupItemPids(const twdb::Connection& db, const QString& itemPid, PRTranMusicNode* record, bool* damaged = nullptr);
QString LookupArtist(const twdb::Connection& db, const QString& artistPid, bool* damaged = nullptr);
QString LookupAlbum(const twdb::Connection& db, const QString& albumPid, bool* damaged = nullptr);
QString LookupBaseLocation(const twdb::Connection& db, const QString& itemPid, bool* damaged = nullptr);

// The leading decimal number of a column text, as the C library reads it
// (0 when there is none).
qint64 LeadingNumber(const char* text);

} // namespace media
} // namespace amd
