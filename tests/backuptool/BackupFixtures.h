// Shared by the backup tool and backup thread tests: a private devices
// folder and registry, SQLite helpers, and a device image whose contacts,
// messages and calls make a privacy clean-up worth checking. On the "_usb"
// variants the tool reaches the images through the test device server.
#pragma once

#include "tests/support/Waits.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/devimage/PhoneSchema.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestDevices.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twtest {

// Runs sql on the database at path as the phone's own apps would: with the
// function the message database's triggers call (doing nothing here).
inline bool ExecSql(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    ok = ok && sqlite3_create_function_v2(db, "delete_attachment_path", -1, SQLITE_UTF8, nullptr,
                                          [](sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_null(c); },
                                          nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The first column of every row, as text ("" for NULL); a failure gives {"<error>"}.
inline QStringList Column(const QString& path, const QString& sql)
{
    QStringList out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"<cannot open>"};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"<cannot prepare>"};
    }
    while (sqlite3_step(st) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every row of every table of every database of the device, as
// "file:table:values", sorted: what a clean-up may change.
inline QStringList DumpDatabases(const twdev::DeviceImage& img)
{
    QStringList out;
    QDirIterator it(img.DomainsDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!ReadAll(path).startsWith(QByteArray("SQLite format 3\0", 16)))
            continue;
        const QString name = QDir(img.DomainsDir()).relativeFilePath(path);
        for (const QString& table : Column(path, "select name from sqlite_master where type='table' order by name")) {
            sqlite3* db = nullptr;
            sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, ("select * from \"" + table + "\"").toUtf8().constData(), -1, &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW) {
                QStringList cells;
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    cells << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
                out << name + ":" + table + ":" + cells.join('|');
            }
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
    }
    out.sort();
    return out;
}

// Every folder at or below root that is not 0700 and every file that is not
// 0600, with its mode; links are listed as such and not followed.
inline QStringList NotPrivate(const QString& root)
{
    QStringList out;
    QList<QString> todo{root};
    while (!todo.isEmpty()) {
        const QString path = todo.takeFirst();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        const int mode = st.st_mode & 0777;
        if (S_ISLNK(st.st_mode)) {
            out << path + " (link)";
        } else if (S_ISDIR(st.st_mode)) {
            if (mode != 0700) out << path + QString(" %1").arg(mode, 0, 8);
            for (const QString& name : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                todo << path + "/" + name;
        } else if (mode != 0600) {
            out << path + QString(" %1").arg(mode, 0, 8);
        }
    }
    return out;
}

inline QString ToolPath()
{
    return QCoreApplication::applicationDirPath() + "/AppleMobileBackup";
}

// The same tool built for tests: TARNWICK_RESTORE_STOP_AT=n kills it just
// before the n-th change a restore or recovery makes (the shipping tool
// reads no such switch).
inline QString StoppableToolPath()
{
    return QCoreApplication::applicationDirPath() + "/AppleMobileBackupStoppable";
}

// A devices folder and a registry file of our own; backups go below
// DriveRoot() through the BackupDriveRoot override.
struct Env {
    QTemporaryDir tmp;
    QString devices = tmp.filePath("devices");
    QString registry = tmp.filePath("registry.ini");
    QString DriveRoot() const { return tmp.filePath("drive"); }

    Env() { Write(QString()); }
    // Rewrites the registry; extra is appended as further ini text.
    void Write(const QString& extra)
    {
        twtest::WriteTestRegistry(registry, devices);
        QFile f(registry);
        f.open(QIODevice::Append);
        f.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\nBackupDriveRoot=" + DriveRoot().toUtf8() + "\n");
        f.write(extra.toUtf8());
        f.close();
        QDir().mkpath(DriveRoot());
        qputenv("TARNWICK_REGISTRY", QFile::encodeName(registry));
        twreg::Reload();
    }
};

// Plugs an image in or out now: the tool reads image folders itself, the
// test device server notices them at its next scan unless told.
inline bool Attach(twdev::DeviceImage& img)
{
    const bool ok = img.Attach();
    if (const auto rescan = DeviceRescanner()) rescan();
    return ok;
}

inline bool Detach(twdev::DeviceImage& img)
{
    const bool ok = img.Detach();
    if (const auto rescan = DeviceRescanner()) rescan();
    return ok;
}

struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

inline ToolRun RunTool(const QStringList& args, const QString& tool = ToolPath())
{
    QProcess p;
    p.start(tool, args);
    ToolRun r;
    if (!p.waitForFinished(twtest::kEventMs)) return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Holds the backup tool at a point of its work: the image switch (key)
// names this FIFO, at which the tool waits for a writer and then for its
// end. Reached() is true once the tool waits there; Release() lets it go
// on (also done when the gate goes, so that no tool is left waiting).
struct Gate {
    QString path;
    int fd = -1;
    Gate(twdev::DeviceImage& img, const QString& folder, const char* key) : path(folder + "/" + key + ".fifo")
    {
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        img.SetSetting(key, path);
    }
    ~Gate()
    {
        Reached();
        Release();
        QFile::remove(path);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    bool Reached()
    {
        if (fd < 0) fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    }
    void Release()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The restores folder of the program's start-up recovery, as the program
// makes it (its owner's alone), holding a journal of the device with the
// given bytes; the journal's path, or "" when it could not be written.
inline QString WriteRestoreJournal(const QString& deviceId, const QByteArray& bytes)
{
    const QString journals = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tarnwick/restores";
    if (!QDir().mkpath(journals) ||
        !QFile::setPermissions(journals, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QString();
    const QString journal = journals + "/" + deviceId + ".journal";
    QFile file(journal);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QString();
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ? journal : QString();
}

inline QByteArray Sha1Of(const QString& path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result() : QByteArray();
}

// The backup file name of a file: the SHA-1 of "domain-relative path".
inline QString Sha1Name(const QString& domain, const QString& rel)
{
    return QString::fromLatin1(QCryptographicHash::hash((domain + "-" + rel).toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The backup's copy of a file, in either layout.
inline QString BackupCopy(const QString& folder, const QString& domain, const QString& rel)
{
    const QString name = Sha1Name(domain, rel);
    return QFileInfo::exists(folder + "/" + name) ? folder + "/" + name : folder + "/" + name.left(2) + "/" + name;
}

// Writes the restore list of a backup folder: (domain, relative path,
// digest) of the files to write back and of those to remove.
inline bool WriteRestoreList(const QString& folder, const QList<QStringList>& write, const QList<QStringList>& remove,
                      const QHash<QString, QByteArray>& digests)
{
    auto entries = [&](const QList<QStringList>& files) {
        QVariantList out;
        for (const QStringList& f : files)
            out << QVariantMap{{"Domain", f[0]}, {"RelativePath", f[1]}, {"Digest", digests.value(f[0] + "-" + f[1])}};
        return out;
    };
    QFile f(folder + "/RestoreOnly.plist");
    return f.open(QIODevice::WriteOnly)
        && f.write(twdev::ToPlist(QVariantMap{{"Write", entries(write)}, {"Remove", entries(remove)}})) > 0;
}

// Every file below dir (links listed, not followed), by its path in it.
inline QStringList FilesUnder(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// What lstat says of path (all zeros when nothing is there).
inline struct stat StatOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Every entry below root: folders by name and mode, files by name, mode,
// time and content (not by inode: a file put back is the same file).
inline QStringList ImageState(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const struct stat st = StatOf(path);
        QString line = QString("%1 %2").arg(QDir(root).relativeFilePath(path)).arg(st.st_mode, 0, 8);
        if (!S_ISDIR(st.st_mode))
            line += QString(" %1.%2 %3").arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec)
                        .arg(QString::fromLatin1(QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha1).toHex()));
        out << line;
    }
    out.sort();
    return out;
}

inline const char* const kSmsName = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
inline const char* const kAddressBookName = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
inline const char* const kCallsName = "5a4935c78a5255723f707230a451d79c540d2741";

// The tables of a phone's message database that the readers and the
// clean-up use.
inline const char* const kSmsTables =
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, service TEXT);"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, date INTEGER, "
    "handle_id INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0);"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, chat_identifier TEXT);"
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));"
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, filename TEXT);"
    "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, UNIQUE(message_id, attachment_id));";

// A trigger of the message database that never ends once a chat is
// removed: a seven-way join over a table of a hundred rows.
inline const char* const kEndlessTrigger =
    "CREATE TABLE pad (x INTEGER);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO pad SELECT i FROM n;"
    "CREATE TRIGGER endless AFTER DELETE ON chat BEGIN "
    "SELECT count(*) FROM pad a, pad b, pad c, pad d, pad e, pad f, pad g; END;";

// A clean-up is editing its own backup's message database (below drive):
// its connection keeps the database's log beside it while it is open.
inline bool EditUnderWay(const QString& drive)
{
    QDirIterator it(drive, {QLatin1String(kSmsName) + "-wal"}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext();
}

// Makes domain/relativePath in the image a database built by sql. With
// walSql, those statements stay in a "-wal" beside the database (not
// checkpointed), as on a device that is in use.
inline bool MakeDatabase(const twdev::DeviceImage& img, const QString& domain, const QString& rel, const QString& sql,
                         const QString& walSql = QString())
{
    const QString target = img.DomainFilePath(domain, rel);
    QDir().mkpath(QFileInfo(target).path());
    QTemporaryDir scratch;
    const QString path = scratch.filePath("db");
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) return false;
    auto exec = [db](const QString& s) { return sqlite3_exec(db, s.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK; };
    bool ok = exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;") && exec(sql)
           && exec("PRAGMA wal_checkpoint(TRUNCATE);");
    if (ok && !walSql.isEmpty()) ok = exec(walSql);
    QFile::remove(target);
    QFile::remove(target + "-wal");
    ok = ok && QFile::copy(path, target);
    if (ok && !walSql.isEmpty()) ok = QFile::copy(path + "-wal", target + "-wal");
    sqlite3_close(db);
    return ok;
}

// Three contacts, three conversations (handle 1 in its own chat 1 and in the
// group chat 3 with handle 2; handle 2 in chat 2; handle 3 without a chat)
// and four calls, two of them with the same address. The message database
// carries the triggers a phone's has: one calls a function only the phone's
// Messages app defines, the others cascade a deletion from a chat to its
// messages and on to their attachments (twdev::kPhoneMessageCascades).
inline bool MakePrivacyData(const twdev::DeviceImage& img)
{
    const bool contacts = MakeDatabase(img, "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb",
        "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT, "
        "Department TEXT, DisplayName TEXT, FirstPhonetic TEXT, JobTitle TEXT, Organization TEXT, MiddlePhonetic TEXT, "
        "CreationDate INTEGER, Note TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, Birthday TEXT);"
        "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER, "
        "label INTEGER, value TEXT);"
        "INSERT INTO ABPerson (ROWID, First, Last) VALUES (1, 'Anna', 'Berg'), (2, 'Carl', 'Dahl'), (3, 'Eva', 'Falk');"
        "INSERT INTO ABMultiValue (UID, record_id, property, value) VALUES (10, 1, 3, '555-0101'), (11, 2, 3, '555-0102'),"
        " (12, 2, 4, 'carl@example.com'), (13, 3, 3, '555-0103');");
    const bool messages = MakeDatabase(img, "HomeDomain", "Library/SMS/sms.db",
        QLatin1String(kSmsTables) +
        "CREATE TRIGGER delete_attachment_files AFTER DELETE ON attachment BEGIN "
        "SELECT delete_attachment_path(old.filename); END;" + QLatin1String(twdev::kPhoneMessageCascades) +
        "INSERT INTO handle VALUES (1, '+15550101', 'SMS'), (2, '+15550102', 'SMS'), (3, '+15550103', 'SMS');"
        "INSERT INTO chat VALUES (1, 'c1', '+15550101'), (2, 'c2', '+15550102'), (3, 'c3', 'group');"
        "INSERT INTO chat_handle_join VALUES (1, 1), (2, 2), (3, 1), (3, 2);"
        "INSERT INTO message (ROWID, guid, text, date, handle_id, is_from_me) VALUES "
        "(1, 'm1', 'hello Anna', 500000000, 1, 0), (2, 'm2', 'hi back', 500000100, 1, 1), (3, 'm3', 'to Carl', 500000200, 2, 1),"
        "(4, 'm4', 'group from Anna', 500000300, 1, 0), (5, 'm5', 'group from Carl', 500000400, 2, 0);"
        "INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (2, 3), (3, 4), (3, 5);",
        // The last message of Eva is still in the log.
        "INSERT INTO message (ROWID, guid, text, date, handle_id, is_from_me) VALUES (6, 'm6', 'from Eva', 500000500, 3, 0);");
    const bool calls = MakeDatabase(img, "HomeDomain", "Library/CallHistoryDB/CallHistory.storedata",
        "CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZANSWERED INTEGER, "
        "ZCALLTYPE INTEGER, ZORIGINATED INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, ZADDRESS VARCHAR, ZLOCATION VARCHAR);"
        "INSERT INTO ZCALLRECORD (Z_PK, ZCALLTYPE, ZORIGINATED, ZDATE, ZDURATION, ZADDRESS) VALUES "
        "(1, 1, 5, 500000000, 60, '+15550101'), (2, 1, 1, 500000100, 0, '+15550102'), (3, 1, 5, 500000200, 30, '+15550102'),"
        "(4, 1, 1, 500000300, 10, 'it''s me');");
    return contacts && messages && calls;
}

}  // namespace twtest
