/*
 * Backup records each AddFile call as an entry and writes its data file at once; a later
 * WriteManifestDb or WriteManifestMbdb lists only the entries added before it. So files must be
 * added before the manifest is written. Db is the one writer of SQLite files: the manifest, and
 * the databases the schema helpers shape. The Typed* functions put a message body together in a
 * fixed order: prefix, count, words, suffix.
 */
#pragma once
// Builds small device backups for the reader tests: SHA-1-named files in
// the flat layout (system versions below 10) or in two-character
// sub-folders (10 to 21), a Manifest.mbdb or Manifest.db listing them, and
// SQLite databases created from SQL text.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <sqlite3.h>

#include <climits>

namespace testbackup {

// The 40 lowercase hex digits of the SHA-1 of UTF-8 "domain-path", used as the file ID. Example:
// ("HomeDomain", "Library/SMS/sms.db") hashes "HomeDomain-Library/SMS/sms.db".
inline QString Sha1Name(const QString& domain, const QString& relativePath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(domain.toUtf8() + '-' + relativePath.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// A database written with plain SQL and bound values.
class Db {
public:
    // Creates missing parent folders first, so a path under a sub-folder that is not there yet
    // still opens.
    explicit Db(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Each Db starts from an empty file, so reusing a path drops what an earlier case wrote
        // there.
        QFile::remove(path);
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK) m_ok = false;
    }
    // Runs whether or not the open succeeded; closing a null handle does nothing in SQLite.
    ~Db() { sqlite3_close(m_db); }
    // sqlite3_exec runs every ';'-separated statement in the text, so one call can build a whole
    // schema and its rows.
    Db& Exec(const QString& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            qWarning("sql failed: %s: %s", qPrintable(sql), err ? err : "");
            m_ok = false;
        }
        // The error text is SQLite's allocation, freed even when empty.
        sqlite3_free(err);
        return *this;
    }
    // Values: QString (text), qint64/int (integer), double, QByteArray (blob), null QVariant.
    Db& Insert(const QString& sql, const QVariantList& values)
    {
        sqlite3_stmt* st = nullptr;
        // Only the first statement of sql is prepared; any text after it is ignored.
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            qWarning("prepare failed: %s: %s", qPrintable(sql), sqlite3_errmsg(m_db));
            m_ok = false;
            return *this;
        }
        for (int i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            // Null is checked first, so a null QVariant of any type binds NULL. Types not named
            // below, such as bool, bind as their string form.
            if (v.isNull()) sqlite3_bind_null(st, i + 1);
            else if (v.type() == QVariant::ByteArray) {
                const QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, since b dies at the end of this
                // block.
                sqlite3_bind_blob(st, i + 1, b.constData(), b.size(), SQLITE_TRANSIENT);
            } else if (v.type() == QVariant::Double) sqlite3_bind_double(st, i + 1, v.toDouble());
            else if (v.type() == QVariant::Int || v.type() == QVariant::LongLong) sqlite3_bind_int64(st, i + 1, v.toLongLong());
            else {
                const QByteArray t = v.toString().toUtf8();
                sqlite3_bind_text(st, i + 1, t.constData(), t.size(), SQLITE_TRANSIENT);
            }
        }
        // Only a statement that ends without yielding a row counts as success; a SELECT that
        // returns one marks the database failed.
        if (sqlite3_step(st) != SQLITE_DONE) m_ok = false;
        sqlite3_finalize(st);
        return *this;
    }
    bool Ok() const { return m_ok; }

private:
    sqlite3* m_db = nullptr;
    // Once false it stays false: later calls still run, and Ok() reports whether any step failed.
    bool m_ok = true;
};

// One backup folder.
class Backup {
public:
    enum Layout { Flat, SubFolder };
    Backup(const QString& folder, Layout layout) : m_folder(folder), m_layout(layout) { QDir().mkpath(folder); }

    QString Folder() const { return m_folder; }

    // Where a backup file of this name lies; snapshot puts it in "Snapshot".
    QString PathOf(const QString& name, bool snapshot = false) const
    {
        // The snapshot folder comes before the two-character sub-folder. Example: a name starting
        // "5a" in SubFolder gives folder/Snapshot/5a/name.
        QString p = m_folder + (snapshot ? "/Snapshot" : "");
        if (m_layout == SubFolder) p += "/" + name.left(2);
        return p + "/" + name;
    }

    // A device file the manifest lists. A null data leaves the file out of
    // the folder (listed but missing).
    void AddFile(const QString& domain, const QString& relativePath, const QByteArray& data,
                 const QString& fileId = QString())
    {
        // The entry is listed even when no file is written, which lets a test describe a listed
        // but missing file.
        Entry e{domain, relativePath, fileId.isEmpty() ? Sha1Name(domain, relativePath) : fileId};
        m_entries.append(e);
        if (data.isNull()) return;
        // A given fileId is joined as it stands. An ID of two characters or fewer lies directly in
        // the folder, and "../evil" resolves above it.
        const QString path = m_layout == SubFolder ? m_folder + "/" + (e.fileId.size() > 2 ? e.fileId.left(2) : QString()) + "/" + e.fileId
                                                   : m_folder + "/" + e.fileId;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(data);
    }

    bool WriteManifestDb() const
    {
        Db db(m_folder + "/Manifest.db");
        // fileID is the primary key, so adding one ID twice makes the insert fail and
        // WriteManifestDb return false.
        db.Exec("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)");
        for (const Entry& e : m_entries)
            db.Insert("INSERT INTO Files VALUES (?, ?, ?, 1, NULL)", {e.fileId, e.domain, e.relativePath});
        return db.Ok();
    }

    // Absent (null) domain or path strings are written with the length 0xFFFF.
    static QByteArray MbdbString(const QString& s, bool absent = false)
    {
        QByteArray out;
        // 0xFFFF takes the place of the length, with no bytes after it.
        if (absent) return QByteArray("\xFF\xFF", 2);
        const QByteArray b = s.toUtf8();
        // The length is two bytes, high byte first. Example: "abc" becomes 00 03 'a' 'b' 'c'.
        out.append(char((b.size() >> 8) & 0xFF)).append(char(b.size() & 0xFF)).append(b);
        return out;
    }
    static QByteArray MbdbRecord(const QString& domain, const QString& path, int properties = 1, bool absentPath = false)
    {
        QByteArray r = MbdbString(domain) + MbdbString(path, absentPath);
        r += MbdbString(QString(), true);                  // link target
        r += MbdbString("0123456789abcdef0123");           // data hash
        r += MbdbString(QString(), true);                  // encryption key
        // 39 bytes set to 1 fill the fixed-width part of the record.
        r += QByteArray(39, '\x01');                       // fixed fields
        // The property count is a single byte, followed by that many name/value string pairs.
        r += char(properties);
        for (int i = 0; i < properties; ++i) r += MbdbString("name") + MbdbString("value");
        return r;
    }
    QByteArray MbdbBytes() const
    {
        // A six-byte header, then the records back to back with nothing between them.
        QByteArray out("mbdb\x05\x00", 6);
        for (const Entry& e : m_entries) out += MbdbRecord(e.domain, e.relativePath);
        return out;
    }
    bool WriteManifestMbdb(const QByteArray& bytes) const
    {
        QFile f(m_folder + "/Manifest.mbdb");
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    bool WriteManifestMbdb() const { return WriteManifestMbdb(MbdbBytes()); }

private:
    struct Entry {
        QString domain, relativePath, fileId;
    };
    QString m_folder;
    Layout m_layout;
    // Entries in the order they were added; both manifest writers list them in this order.
    QVector<Entry> m_entries;
};

// Apple-epoch seconds of a UTC time.
inline qint64 AppleSeconds(int y, int mo, int d, int h, int mi)
{
    // Subtracts the Apple epoch's offset from the Unix epoch, so a QDateTime built in UTC gives
    // seconds since that epoch.
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toSecsSinceEpoch() - 978307200LL;
}

// The schemas the readers query (as the sample device writes them).
inline void AddressBookSchema(Db& db)
{
    db.Exec("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT, "
            "FirstPhonetic TEXT, MiddlePhonetic TEXT, LastPhonetic TEXT, Organization TEXT, Department TEXT, Note TEXT, "
            "Kind INTEGER, Birthday TEXT, JobTitle TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, CreationDate INTEGER, "
            "DisplayName TEXT)");
    db.Exec("CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER, "
            "label INTEGER, value TEXT, guid TEXT)");
}

inline void SmsSchema(Db& db)
{
    db.Exec("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, service TEXT)");
    db.Exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, handle_id INTEGER DEFAULT 0, "
            "date INTEGER, is_from_me INTEGER DEFAULT 0)");
    db.Exec("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, chat_identifier TEXT)");
    db.Exec("CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id))");
    db.Exec("CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id))");
}

// A message's words as newer phones keep them (message.attributedBody): an
// attributed string archived as a typed stream, its string first. Written
// here part by part: the header and classes up to the string's count, the
// count, the bytes, and the attributes after them.
inline QByteArray TypedNumber(qint64 n)
{
    QByteArray out;
    // Chooses the narrowest width the value fits. Example: 300 falls outside -110..127 but inside
    // the 16-bit range, so width is 2.
    const int width = n >= -110 && n <= 127 ? 1 : n >= -32768 && n <= 32767 ? 2 : 4;
    // A one-byte value has no marker; wider ones are preceded by one of two fixed marker bytes.
    if (width > 1) out += char(width == 2 ? 0x81 : 0x82);
    // Bytes are written low byte first. Example: 300 gives 0x81, 0x2C, 0x01.
    for (int i = 0; i < width; ++i) out += char((n >> (8 * i)) & 0xff);
    return out;
}
inline QByteArray TypedText(const QByteArray& text)
{
    // A fixed byte, the length as a TypedNumber, then the raw bytes.
    return char(0x84) + TypedNumber(text.size()) + text;
}
inline QByteArray TypedStreamPrefix()
{
    // The first 13 bytes are the header, followed by fixed byte sequences the tests take apart
    // with left(13 + 3 + 3).
    return QByteArray("\x04\x0bstreamtyped", 13) + TypedNumber(1000) + TypedText("@") + char(0x84) + char(0x84) +
           TypedText("NSMutableAttributedString") + TypedNumber(0) + char(0x84) + TypedText("NSAttributedString") +
           TypedNumber(0) + char(0x84) + TypedText("NSObject") + TypedNumber(0) + char(0x85) + char(0x92) + char(0x84) +
           char(0x84) + TypedText("NSMutableString") + TypedNumber(1) + char(0x84) + TypedText("NSString") +
           TypedNumber(1) + char(0x95) + TypedText("+");
}
inline QByteArray TypedStreamSuffix()
{
    return char(0x86) + TypedText("iI") + TypedNumber(1) + TypedNumber(3) + char(0x92) + char(0x86) + char(0x86);
}
inline QByteArray TypedStreamOf(const QByteArray& words, qint64 declared = LLONG_MIN)
{
    // LLONG_MIN means "use the real length". Any other value is written as the count whatever the
    // words' size, so a test can make the count exceed the data or go negative.
    return TypedStreamPrefix() + TypedNumber(declared == LLONG_MIN ? words.size() : declared) + words +
           TypedStreamSuffix();
}

inline void CallSchema(Db& db)
{
    db.Exec("CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZANSWERED INTEGER, ZCALLTYPE INTEGER, "
            "ZORIGINATED INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, ZADDRESS VARCHAR, ZLOCATION VARCHAR)");
}

}  // namespace testbackup
