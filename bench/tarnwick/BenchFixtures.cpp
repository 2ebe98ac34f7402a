/*
 * Builds the bench's fixtures below one root folder: sqlite databases shaped as a phone keeps its
 * contacts, messages, calls, calendar, notes and bookmarks, backup folders that list them in a
 * manifest, device images filled with sparse or generated files, and a message database with
 * deleted rows for the carver. MakeFixtures makes each part in turn and skips any part whose
 * folder already holds a .made file equal to the current size stamp. A part is stamped only once
 * it is fully made. Every generated value derives from Mix over counters, so the same sizes give
 * the same files. Parts that copy from another part's folder rely on the order MakeFixtures keeps.
 */
#include "bench/tarnwick/BenchFixtures.h"

#include "backup/BackupReader.h"
#include "backup/SHAH.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/devimage/PhoneSchema.h"
#include "workers/ScanSystemCleanThread.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QTextStream>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

namespace {

void Say(const QString& text)
{
    // The bench prefix and the flush keep these progress lines visible and in order while long
    // parts run.
    std::fprintf(stderr, "bench: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// A small deterministic generator: the same sizes give the same bytes.
quint32 Mix(quint32 x)
{
    // Shifts and multiplications spread each input bit over the whole word; the function keeps no
    // state, so equal inputs always give equal outputs.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

QByteArray Bytes(quint32 seed, int size)
{
    // Every byte is written below, so the buffer needs no clearing.
    QByteArray data(size, Qt::Uninitialized);
    // The seed is offset by one before mixing, so seed 0 still yields a non-trivial first word.
    quint32 x = Mix(seed + 1);
    for (int i = 0; i < size; ++i) {
        // One mixed word gives four bytes: at i = 0, 4, 8, … a new word is made from the previous
        // one plus i. With size 6, bytes 0–3 come from the first word and bytes 4–5 from the
        // second.
        if ((i & 3) == 0) x = Mix(x + quint32(i));
        // Byte i takes byte (i & 3) of the current word, lowest byte first.
        data[i] = char((x >> (8 * (i & 3))) & 0xff);
    }
    return data;
}

bool WriteBytes(const QString& path, const QByteArray& data)
{
    const QByteArray name = QFile::encodeName(path);
    // Plain POSIX calls with O_TRUNC: an existing file is replaced, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qint64 done = 0;
    // write may store fewer bytes than asked, so the loop resumes from the count done so far until
    // all of data is out.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        // A return of zero is treated as a failure too, which prevents an endless loop; the
        // descriptor is closed before returning.
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += n;
    }
    // A failing close also counts as a failed write.
    return ::close(fd) == 0;
}

// Makes a file of the given size with no data written: ftruncate extends it, so on file systems
// that keep holes it takes almost no disk space.
bool SparseFile(const QString& path, qint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    // The descriptor is closed even when the truncate failed; the result is true only if both
    // steps succeeded.
    return ::close(fd) == 0 && ok;
}

// Wraps one sqlite connection for building fixtures. The first failure clears m_ok, reports once
// through Say, and turns every later Exec, Prepare and Run into a no-op, so a caller can chain
// many steps and check Ok once at the end.
class Db {
public:
    explicit Db(const QString& path)
    {
        // The parent folder is made first, and any older file is removed, so each build starts
        // from an empty database rather than adding to an old one.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        // m_ok is true only if the open succeeded; otherwise every later call is skipped.
        m_ok = sqlite3_open(QFile::encodeName(path).constData(), &m_db) == SQLITE_OK;
    }
    ~Db()
    {
        // Every statement handed out by Prepare is finalized here, before the connection closes,
        // because sqlite will not close a connection that still has live statements.
        for (sqlite3_stmt* s : m_statements)
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }
    void Exec(const char* sql)
    {
        char* error = nullptr;
        if (m_ok && sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            Say(QStringLiteral("sql failed: %1: %2").arg(QLatin1String(sql), QString::fromUtf8(error ? error : "")));
            m_ok = false;
        }
        // sqlite3_free accepts a null pointer, so this runs whether or not an error text was set.
        sqlite3_free(error);
    }
    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (m_ok && sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) {
            Say(QStringLiteral("prepare failed: %1").arg(QLatin1String(sql)));
            m_ok = false;
        }
        // Kept so the destructor can finalize it; callers never finalize statements themselves.
        if (s)
            m_statements.push_back(s);
        return s;
    }
    // Binds and runs one insert: QString text, qint64 integers, QByteArray
    // blobs, null for a null QVariant.
    void Run(sqlite3_stmt* s, const QVariantList& values)
    {
        // A null statement means Prepare failed, and m_ok is already false in that case.
        if (!m_ok || !s)
            return;
        for (int i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            if (v.isNull()) {
                // sqlite numbers its placeholders from 1, so value i binds to placeholder i + 1.
                sqlite3_bind_null(s, i + 1);
            } else if (v.type() == QVariant::LongLong || v.type() == QVariant::Int) {
                sqlite3_bind_int64(s, i + 1, v.toLongLong());
            } else if (v.type() == QVariant::ByteArray) {
                const QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes sqlite copy the bytes, because b is destroyed at the end
                // of this branch, before the step runs.
                sqlite3_bind_blob(s, i + 1, b.constData(), b.size(), SQLITE_TRANSIENT);
            } else {
                // Any other type, such as a double, is bound as its text form; a column with REAL
                // affinity converts that text back to a number.
                const QByteArray t = v.toString().toUtf8();
                sqlite3_bind_text(s, i + 1, t.constData(), t.size(), SQLITE_TRANSIENT);
            }
        }
        // An insert that completes returns SQLITE_DONE; anything else (a constraint, a full disk)
        // stops the whole build.
        if (sqlite3_step(s) != SQLITE_DONE) {
            Say(QStringLiteral("insert failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
            m_ok = false;
        }
        // The reset lets the same statement run again for the next row; each call rebinds every
        // placeholder it is given.
        sqlite3_reset(s);
    }
    bool Ok() const { return m_ok; }

private:
    sqlite3* m_db = nullptr;
    bool m_ok = false;
    std::vector<sqlite3_stmt*> m_statements;
};

// ---- the readers' backup

QString Phone(int person) { return QStringLiteral("+44 7700 9%1").arg(person, 5, 10, QLatin1Char('0')); }
// Like Phone, five zero-padded digits of the person number follow a fixed prefix, so each person's
// numbers are distinct.
QString SecondPhone(int person) { return QStringLiteral("020 79%1").arg(person, 5, 10, QLatin1Char('0')); }
QString Mail(int person) { return QStringLiteral("person%1@example.com").arg(person); }

// The address a conversation or call has: most belong to a contact (phone
// numbers written without blanks, as the device stores them), some to
// nobody in the address book, some are e-mail addresses.
QString AddressOf(int n, int contacts)
{
    // The unknown case is checked first: n = 10 gives an unknown number (10 % 7 == 3), n = 20 an
    // e-mail address, and n = 5 the contact's phone without blanks. Any n above contacts never
    // matches a contact.
    if (n % 7 == 3 || n > contacts)
        return QStringLiteral("+1555%1").arg(n, 6, 10, QLatin1Char('0'));
    if (n % 10 == 0)
        return Mail(n);
    return Phone(n).remove(QLatin1Char(' '));
}

bool MakeAddressBook(const QString& path, const Sizes& s)
{
    Db db(path);
    // Only the columns the readers use are filled; the others stay null.
    db.Exec("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT, "
            "FirstPhonetic TEXT, MiddlePhonetic TEXT, LastPhonetic TEXT, Organization TEXT, Department TEXT, Note TEXT, "
            "Kind INTEGER, Birthday TEXT, JobTitle TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, CreationDate INTEGER, "
            "ModificationDate INTEGER, DisplayName TEXT, guid TEXT)");
    db.Exec("CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER, "
            "label INTEGER, value TEXT, guid TEXT)");
    // One transaction around every insert, so sqlite does not commit each row on its own.
    db.Exec("BEGIN");
    sqlite3_stmt* person = db.Prepare(
        "INSERT INTO ABPerson (ROWID, First, Last, Organization, JobTitle, Note, Birthday, Kind, CreationDate, guid) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)");
    sqlite3_stmt* value = db.Prepare("INSERT INTO ABMultiValue VALUES (?, ?, ?, 0, ?, ?, ?)");
    // Multi-value ids are shared by all persons and grow by one per value, so each value has a
    // distinct UID.
    qint64 uid = 1;
    for (int p = 1; p <= s.contacts; ++p) {
        // Optional fields vary with p: organization and job title when p % 3 == 0, a note when p %
        // 5 == 0, and a birthday when p % 4 == 0 whose day is 1 + p % 28. Person 12, for example,
        // gets all three except the note, born on the 13th.
        db.Run(person, {qint64(p), QStringLiteral("First%1").arg(p), QStringLiteral("Last%1").arg(p),
                        p % 3 == 0 ? QVariant(QStringLiteral("Company %1").arg(p % 97)) : QVariant(),
                        p % 3 == 0 ? QVariant(QStringLiteral("Engineer")) : QVariant(),
                        p % 5 == 0 ? QVariant(QStringLiteral("Met at event %1").arg(p)) : QVariant(),
                        p % 4 == 0 ? QVariant(QStringLiteral("1980-01-%1").arg(1 + p % 28, 2, 10, QLatin1Char('0')))
                                   : QVariant(),
                        qint64(500000000 + p), QStringLiteral("person-%1").arg(p)});
        // Property 4 (the e-mail) gets label 2; every other value gets label 1.
        auto add = [&](int property, const QString& text) {
            db.Run(value, {uid, qint64(p), qint64(property), qint64(property == 4 ? 2 : 1), text,
                           QStringLiteral("mv-%1").arg(uid)});
            ++uid;
        };
        // Person 18 gets four values: a phone, a second phone (even), an e-mail, and a street
        // address (18 % 9 == 0).
        add(3, Phone(p));
        if (p % 2 == 0)
            add(3, SecondPhone(p));
        add(4, Mail(p));
        if (p % 9 == 0)
            add(5, QStringLiteral("%1 High Street").arg(p));
    }
    db.Exec("COMMIT");
    return db.Ok();
}

// messages sets how many message rows are made; the handles, chats and their address mix come from
// s.
bool MakeMessages(const QString& path, int messages, const Sizes& s)
{
    Db db(path);
    db.Exec("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, "
            "service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service))");
    db.Exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, "
            "handle_id INTEGER DEFAULT 0, service TEXT, date INTEGER, date_read INTEGER, is_from_me INTEGER DEFAULT 0, "
            "is_read INTEGER DEFAULT 0)");
    db.Exec("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, "
            "chat_identifier TEXT, service_name TEXT)");
    db.Exec("CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id))");
    db.Exec("CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, message_date INTEGER DEFAULT 0, "
            "PRIMARY KEY (chat_id, message_id))");
    db.Exec("CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, filename TEXT, "
            "mime_type TEXT, transfer_name TEXT, total_bytes INTEGER DEFAULT 0)");
    db.Exec("CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, "
            "UNIQUE(message_id, attachment_id))");
    // As a phone keeps it: deletions cascade from chats to messages to
    // attachments, which every deletion of the clean-up sets off.
    db.Exec(twdev::kPhoneMessageCascades);
    db.Exec("BEGIN");
    sqlite3_stmt* handle = db.Prepare("INSERT INTO handle (ROWID, id, country, service) VALUES (?, ?, 'gb', ?)");
    sqlite3_stmt* chat = db.Prepare("INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name) VALUES (?, ?, 45, ?, ?)");
    sqlite3_stmt* chatHandle = db.Prepare("INSERT INTO chat_handle_join VALUES (?, ?)");
    sqlite3_stmt* message = db.Prepare(
        "INSERT INTO message (ROWID, guid, text, handle_id, service, date, date_read, is_from_me, is_read) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)");
    sqlite3_stmt* chatMessage = db.Prepare("INSERT INTO chat_message_join VALUES (?, ?, ?)");
    // At least one conversation, so the modulo in the message loop below never divides by zero.
    const int conversations = qMax(1, s.conversations);
    // Chat c, handle c and their join share one number, so a one-to-one chat's handle id equals
    // its chat id.
    for (int c = 1; c <= conversations; ++c) {
        const QString id = AddressOf(c, s.contacts);
        // The handle's service follows its address: e-mail addresses are iMessage and phone
        // numbers SMS.
        const QString service = id.contains(QLatin1Char('@')) ? QStringLiteral("iMessage") : QStringLiteral("SMS");
        db.Run(handle, {qint64(c), id, service});
        db.Run(chat, {qint64(c), service + QStringLiteral(";-;") + id, id, service});
        db.Run(chatHandle, {qint64(c), qint64(c)});
    }
    // Group chats of kMembers each, one for every hundred chats, whose
    // members have handles of their own (after the chats'): the last tenth
    // of the messages is theirs, so the one-to-one chats are listed first.
    constexpr int kMembers = 20;
    // With 300 conversations, for example, there are 3 groups, chats 301 to 303; group 2 (chat
    // 302) gets member handles 321 to 340.
    const int groups = qMax(1, conversations / 100);
    sqlite3_stmt* group = db.Prepare("INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name) VALUES (?, ?, 43, ?, 'SMS')");
    for (int g = 1; g <= groups; ++g) {
        const qint64 chatId = conversations + g;
        db.Run(group, {chatId, QStringLiteral("SMS;+;chat%1").arg(chatId), QStringLiteral("chat%1").arg(chatId)});
        for (int k = 1; k <= kMembers; ++k) {
            const int member = conversations + (g - 1) * kMembers + k;
            const QString id = AddressOf(member, s.contacts);
            db.Run(handle, {qint64(member), id, id.contains(QLatin1Char('@')) ? QStringLiteral("iMessage") : QStringLiteral("SMS")});
            db.Run(chatHandle, {chatId, qint64(member)});
        }
    }
    // With 1000 messages, messages 901 to 1000 go to the groups. Below 10 messages, messages / 10
    // is 0, so no message belongs to a group.
    const int firstGroupMessage = messages - messages / 10 + 1;
    static const char* const words[] = {"lunch", "tomorrow", "parcel", "meeting", "photo", "train", "late",
                                        "thanks", "call", "later", "weekend", "dinner", "ok", "see you"};
    for (int m = 1; m <= messages; ++m) {
        const bool inGroup = m >= firstGroupMessage;
        // Group messages take turns over the groups; one-to-one messages take turns over the
        // conversations from chat 2 on, with chat 1 taking every multiple of conversations.
        const int c = inGroup ? conversations + 1 + m % groups : 1 + (m % conversations);
        // In a group a third are the owner's (no handle), the rest a member's.
        const bool fromMe = inGroup ? m % 3 == 0 : m % 2 == 1;
        // In a one-to-one chat the handle is the chat's own, even for the owner's messages.
        // Example: with 300 conversations and 3 groups, m = 950 is in chat 303 (950 % 3 == 2), is
        // not the owner's (950 % 3 != 0), and its sender is 300 + 2 * 20 + 1 + 10 = 351, one of
        // that group's members 341 to 360.
        const int sender = !inGroup ? c : fromMe ? 0 : conversations + (c - conversations - 1) * kMembers + 1 + m % kMembers;
        QString text = QStringLiteral("Message %1:").arg(m);
        // Each text has 3 to 11 words after its number, picked by Mix from the 14 in the list.
        for (int w = 0; w < 3 + int(Mix(quint32(m)) % 9); ++w)
            text += QLatin1Char(' ') + QLatin1String(words[Mix(quint32(m * 31 + w)) % 14]);
        // Messages are 37 seconds apart, and each is read a minute after it is sent.
        const qint64 date = 500000000LL + qint64(m) * 37;
        db.Run(message, {qint64(m), QStringLiteral("MSG-%1").arg(m), text, qint64(sender),
                         c % 10 == 0 ? QStringLiteral("iMessage") : QStringLiteral("SMS"), date, date + 60,
                         qint64(fromMe ? 1 : 0)});
        // The join row repeats the message date, so the join table can be ordered by date on its
        // own.
        db.Run(chatMessage, {qint64(c), qint64(m), date});
    }
    db.Exec("COMMIT");
    return db.Ok();
}

bool MakeCalls(const QString& path, const Sizes& s)
{
    Db db(path);
    db.Exec("CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZANSWERED INTEGER, "
            "ZCALLTYPE INTEGER, ZORIGINATED INTEGER, ZREAD INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, ZADDRESS VARCHAR, "
            "ZLOCATION VARCHAR, ZNAME VARCHAR, ZUNIQUE_ID VARCHAR)");
    db.Exec("BEGIN");
    sqlite3_stmt* call = db.Prepare(
        "INSERT INTO ZCALLRECORD (Z_PK, Z_ENT, Z_OPT, ZANSWERED, ZCALLTYPE, ZORIGINATED, ZREAD, ZDATE, ZDURATION, "
        "ZADDRESS, ZLOCATION, ZUNIQUE_ID) VALUES (?, 2, 1, ?, 1, ?, 1, ?, ?, ?, ?, ?)");
    for (int k = 1; k <= s.calls; ++k) {
        // The caller is drawn from about a tenth more than the contacts, so some calls come from
        // numbers that AddressOf leaves unknown; the qMax keeps the modulus at least 1 when there
        // are no contacts.
        const int who = 1 + int(Mix(quint32(k)) % quint32(qMax(1, s.contacts + s.contacts / 10)));
        // Every fourth call is unanswered and has a duration of 0; answered calls last 10 to 3609
        // seconds.
        const bool answered = k % 4 != 0;
        // Calls are ten minutes apart; every third call gets 5 in ZORIGINATED, and every fifth a
        // location.
        db.Run(call, {qint64(k), qint64(answered ? 1 : 0), qint64(k % 3 == 0 ? 5 : 0), 500000000LL + qint64(k) * 600,
                      qint64(answered ? 10 + int(Mix(quint32(k + 7)) % 3600) : 0), AddressOf(who, s.contacts),
                      k % 5 == 0 ? QVariant(QStringLiteral("United Kingdom")) : QVariant(),
                      QStringLiteral("CALL-%1").arg(k)});
    }
    db.Exec("COMMIT");
    return db.Ok();
}

// Lists each (domain, relative path) pair in a Files table, keyed by the name BackupFileName gives
// it; the file blob stays null. The three-row tables need no transaction.
bool WriteManifest(const QString& folder, const QList<QPair<QString, QString>>& files)
{
    Db db(folder + QStringLiteral("/Manifest.db"));
    db.Exec("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)");
    sqlite3_stmt* row = db.Prepare("INSERT INTO Files VALUES (?, ?, ?, 1, NULL)");
    for (const auto& f : files)
        db.Run(row, {BackupFileName(f.first, f.second), f.first, f.second});
    return db.Ok();
}

bool MakeReaderBackup(const Layout& l, const QString& folder, int messages, const Sizes& s, const QString& shareFrom)
{
    // Starting from an empty folder also removes any old .made stamp, so an interrupted build is
    // never taken as made.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    bool ok = WriteManifest(folder, {{QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb")},
                                     {QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db")},
                                     {QStringLiteral("HomeDomain"), QStringLiteral("Library/CallHistoryDB/CallHistory.storedata")}});
    // Without shareFrom the address book and calls are made here; with it they are copied from
    // that folder, which must already hold them. The other reader backups differ only in their
    // message count.
    if (shareFrom.isEmpty()) {
        ok = ok && MakeAddressBook(l.BackupFile(folder, CBackupReader::kAddressBookDb), s) &&
             MakeCalls(l.BackupFile(folder, CBackupReader::kCallHistoryDb), s);
    } else {
        for (const char* name : {CBackupReader::kAddressBookDb, CBackupReader::kCallHistoryDb}) {
            // Copying needs the two-letter folder, which the removal above deleted; the Db
            // constructor makes it only when the file is built here.
            QDir().mkpath(QFileInfo(l.BackupFile(folder, name)).absolutePath());
            ok = ok && CopyPlainFile(l.BackupFile(shareFrom, name), l.BackupFile(folder, name));
        }
    }
    // The message database is always made anew, with this backup's own count.
    return ok && MakeMessages(l.BackupFile(folder, CBackupReader::kSmsDb), messages, s);
}

// The address book alone, for the contacts reader at its own size.
bool MakeContactsBackup(const Layout& l, const QString& folder, const Sizes& s)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // A copy of the sizes with only the contact count changed, so the other fields MakeAddressBook
    // reads stay as given.
    Sizes big = s;
    big.contacts = s.bigContacts;
    const QString book = l.BackupFile(folder, CBackupReader::kAddressBookDb);
    return WriteManifest(folder, {{QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb")}}) &&
           QDir().mkpath(QFileInfo(book).absolutePath()) && MakeAddressBook(book, big);
}

// The calendar as the system keeps it from version 7 on: items with a
// place now and then, in a few calendars, one of them the reminders' list
// (whose items the calendar reader leaves out).
bool MakeCalendarBackup(const Layout& l, const QString& folder, int items)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString path = l.BackupFile(folder, CBackupReader::kCalendarDb);
    if (!WriteManifest(folder, {{QStringLiteral("HomeDomain"), QStringLiteral("Library/Calendar/Calendar.sqlitedb")}}) ||
        !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    Db db(path);
    db.Exec("CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY, title TEXT, supported_entity_types INTEGER)");
    db.Exec("CREATE TABLE Location (ROWID INTEGER PRIMARY KEY, title TEXT, address TEXT)");
    db.Exec("CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, summary TEXT, location_id INTEGER, description TEXT, "
            "start_date REAL, start_tz TEXT, end_date REAL, all_day INTEGER, calendar_id INTEGER, entity_type INTEGER, "
            "priority INTEGER, due_date REAL, completion_date REAL, UUID TEXT)");
    db.Exec("BEGIN");
    // Calendars 1 to 3 take events; calendar 4, the reminders' list, has a different
    // supported_entity_types value.
    db.Exec("INSERT INTO Calendar VALUES (1, 'Home', 4), (2, 'Work', 4), (3, 'Family', 4), (4, 'Reminders', 8)");
    sqlite3_stmt* location = db.Prepare("INSERT INTO Location VALUES (?, ?, ?)");
    // One place per twenty items, at least one, so the modulo below always has a non-zero divisor.
    const int places = qMax(1, items / 20);
    for (int p = 1; p <= places; ++p)
        db.Run(location, {qint64(p), QStringLiteral("Place %1").arg(p), QStringLiteral("%1 Market Street").arg(p)});
    sqlite3_stmt* item = db.Prepare("INSERT INTO CalendarItem (ROWID, summary, location_id, description, start_date, "
                                    "start_tz, end_date, all_day, calendar_id, entity_type, UUID) "
                                    "VALUES (?, ?, ?, ?, ?, 'Europe/London', ?, ?, ?, ?, ?)");
    static const char* const what[] = {"Dentist", "Team meeting", "Lunch with Sam", "Gym", "Flight to Oslo",
                                       "Birthday party", "School run", "Car service", "Call the bank", "Book club"};
    for (int n = 1; n <= items; ++n) {
        // Every tenth item goes to calendar 4 with entity_type 3; the rest go to calendars 1 to 3
        // in turn with entity_type 2.
        const bool reminder = n % 10 == 0;
        // Items start half an hour apart and last an hour; the doubles are stored through Run's
        // text branch into the REAL columns.
        const double start = 500000000.0 + n * 1800.0;
        // Item 30, for example, is a reminder with a place (30 % 3 == 0) and no description (30 %
        // 4 != 0); every eleventh item is all day.
        db.Run(item, {qint64(n), QStringLiteral("%1 %2").arg(QLatin1String(what[Mix(quint32(n)) % 10])).arg(n),
                      n % 3 == 0 ? QVariant(qint64(1 + Mix(quint32(n * 5)) % quint32(places))) : QVariant(),
                      n % 4 == 0 ? QVariant(QStringLiteral("Bring the papers for item %1").arg(n)) : QVariant(), start,
                      start + 3600, qint64(n % 11 == 0 ? 1 : 0), qint64(reminder ? 4 : 1 + n % 3),
                      qint64(reminder ? 3 : 2), QStringLiteral("ITEM-%1").arg(n)});
    }
    db.Exec("COMMIT");
    return db.Ok();
}

// ---- the notes and bookmarks readers' backup

// Notes as the system keeps them from version 5 on: a title and summary in
// the note, the body as markup in its own table, Apple-epoch dates.
bool MakeNotes(const QString& path, int notes)
{
    Db db(path);
    db.Exec("CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCONTAINS_CJK INTEGER, "
            "ZCONTENTTYPE INTEGER, ZDELETEDFLAG INTEGER, ZBODY INTEGER, ZSTORE INTEGER, ZCREATIONDATE TIMESTAMP, "
            "ZMODIFICATIONDATE TIMESTAMP, ZAUTHOR VARCHAR, ZTITLE VARCHAR, ZSUMMARY VARCHAR, ZGUID VARCHAR)");
    db.Exec("CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZOWNER INTEGER, "
            "ZCONTENT VARCHAR, ZEXTERNALCONTENTREF VARCHAR, ZEXTERNALREPRESENTATION BLOB)");
    db.Exec("BEGIN");
    sqlite3_stmt* note = db.Prepare(
        "INSERT INTO ZNOTE (Z_PK, Z_ENT, Z_OPT, ZCONTENTTYPE, ZDELETEDFLAG, ZBODY, ZSTORE, ZCREATIONDATE, "
        "ZMODIFICATIONDATE, ZTITLE, ZSUMMARY, ZGUID) VALUES (?, 9, 1, 0, 0, ?, 1, ?, ?, ?, ?, ?)");
    // Each body shares its note's number: ZNOTE.ZBODY and ZNOTEBODY.ZOWNER both point the pair at
    // each other.
    sqlite3_stmt* body = db.Prepare("INSERT INTO ZNOTEBODY (Z_PK, Z_ENT, Z_OPT, ZOWNER, ZCONTENT) VALUES (?, 8, 1, ?, ?)");
    static const char* const words[] = {"milk", "bread", "call the bank", "dentist", "passport", "gift ideas",
                                        "wifi code", "recipe", "books to read", "train times", "garden", "keys"};
    for (int n = 1; n <= notes; ++n) {
        const QString title = QStringLiteral("Note %1 %2").arg(n).arg(QLatin1String(words[Mix(quint32(n)) % 12]));
        QString text = QStringLiteral("<div>%1</div>").arg(title);
        // After the title's div come 2 to 7 lines of two words each; the &amp; keeps an escaped
        // character in every line of markup.
        for (int line = 0; line < 2 + int(Mix(quint32(n * 7)) % 6); ++line)
            text += QStringLiteral("<div>%1 &amp; %2</div>")
                        .arg(QLatin1String(words[Mix(quint32(n * 13 + line)) % 12]),
                             QLatin1String(words[Mix(quint32(n * 17 + line)) % 12]));
        // Notes are 61.5 seconds apart and modified an hour after creation; the dates are bound as
        // text with one decimal.
        const double date = 400000000.0 + n * 61.5;
        db.Run(note, {qint64(n), qint64(n), QString::number(date, 'f', 1), QString::number(date + 3600, 'f', 1), title,
                      QLatin1String(words[Mix(quint32(n * 3)) % 12]), QStringLiteral("NOTE-%1").arg(n)});
        db.Run(body, {qint64(n), qint64(n), text});
    }
    db.Exec("COMMIT");
    return db.Ok();
}

// Safari's bookmarks: the top folder, the reading list, folders of a
// hundred bookmarks each.
bool MakeBookmarks(const QString& path, int bookmarks)
{
    Db db(path);
    db.Exec("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER DEFAULT 0, parent INTEGER, "
            "type INTEGER, title TEXT, url TEXT COLLATE NOCASE DEFAULT '', num_children INTEGER DEFAULT 0, "
            "editable INTEGER DEFAULT 1, deletable INTEGER DEFAULT 1, hidden INTEGER DEFAULT 0, "
            "order_index INTEGER NOT NULL, external_uuid TEXT UNIQUE)");
    db.Exec("BEGIN");
    sqlite3_stmt* row = db.Prepare(
        "INSERT INTO bookmarks (id, parent, type, title, url, order_index, external_uuid) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // The root is id 0 with a null parent; the reading list is id 1 under it with order 0, so the
    // folders take orders from 1.
    db.Run(row, {qint64(0), QVariant(), qint64(1), QStringLiteral("Root"), QString(), qint64(0), QStringLiteral("root")});
    db.Run(row, {qint64(1), qint64(0), qint64(1), QStringLiteral("com.apple.ReadingList"), QString(), qint64(0),
                 QStringLiteral("reading-list")});
    // folder holds the id of the folder receiving bookmarks; it is set at n = 0, before the first
    // bookmark.
    qint64 id = 2, folder = 0;
    for (int n = 0; n < bookmarks; ++n) {
        // A new folder under the root opens for every hundred bookmarks. With 250 bookmarks the
        // folders are ids 2, 103 and 204, and bookmark 100 is id 104.
        if (n % 100 == 0) {
            folder = id;
            db.Run(row, {id++, qint64(0), qint64(1), QStringLiteral("Folder %1").arg(n / 100), QString(), qint64(n / 100 + 1),
                         QStringLiteral("folder-%1").arg(n / 100)});
        }
        // order_index counts within the folder, from 0 to 99.
        db.Run(row, {id++, folder, qint64(0), QStringLiteral("Page %1 - Example site").arg(n),
                     QStringLiteral("https://www.example%1.com/articles/%2.html").arg(n % 997).arg(n), qint64(n % 100),
                     QStringLiteral("bookmark-%1").arg(n)});
    }
    db.Exec("COMMIT");
    return db.Ok();
}

bool MakeDocumentBackup(const Layout& l, const QString& folder, int notes, int bookmarks)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    bool ok = WriteManifest(folder, {{QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/notes.sqlite")},
                                     {QStringLiteral("HomeDomain"), QStringLiteral("Library/Safari/Bookmarks.db")}});
    // Both databases need their two-letter folder before they are made; the && skips the rest
    // after the first failure.
    for (const char* name : {CBackupReader::kNotesDb, CBackupReader::kBookmarksDb})
        ok = ok && QDir().mkpath(QFileInfo(l.BackupFile(folder, name)).absolutePath());
    return ok && MakeNotes(l.BackupFile(folder, CBackupReader::kNotesDb), notes) &&
           MakeBookmarks(l.BackupFile(folder, CBackupReader::kBookmarksDb), bookmarks);
}

// ---- device images

bool MakeTree(const QString& base, int count, const std::function<bool(const QString& path, int n)>& make)
{
    // Files go into folders of a hundred, named from the index: n = 250 goes into d0002. A folder
    // is made when its first file is due, and make gets the folder and the index within this tree.
    for (int n = 0; n < count; ++n) {
        const QString dir = base + QStringLiteral("/d%1").arg(n / 100, 4, 10, QLatin1Char('0'));
        if (n % 100 == 0 && !QDir().mkpath(dir))
            return false;
        if (!make(dir, n))
            return false;
    }
    return true;
}

bool MakeWalkDevice(const Layout& l, const Sizes& s)
{
    // The device's files are all sizes only, so the image stays small on disk whatever walkFiles
    // is.
    twdev::DeviceImage image = twdev::DeviceImage::Create(l.devices, QStringLiteral("walk"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Walk Phone"));
    // A tenth in the downloads, most in the user's storage, the rest in
    // the two caches; sizes only (sparse), every 97th file above the large
    // file threshold.
    const int shares[4] = {s.walkFiles / 10, s.walkFiles * 6 / 10, s.walkFiles * 15 / 100, 0};
    // The last share takes the remainder, so the four counts always add up to walkFiles: 1000
    // files give 100, 600, 150 and 150.
    const int counts[4] = {shares[0], shares[1], shares[2], s.walkFiles - shares[0] - shares[1] - shares[2]};
    int serial = 0;
    for (int k = 0; k < 4; ++k) {
        // The scan's category folders 2 to 5 receive the four shares, in order.
        const QString base = image.HostPath(QLatin1String(amd::CScanSystemCleanThread::CategoryFolder(k + 2)));
        const bool ok = MakeTree(base, counts[k], [&](const QString& dir, int n) {
            // serial runs over all four trees, so the size pattern continues from one folder to
            // the next; i = 0, 97, 194 … get 3 MiB, the rest 1 to 40000 bytes.
            const int i = serial++;
            const qint64 size = i % 97 == 0 ? (3LL << 20) : 1 + (qint64(i) * 37) % 40000;
            return SparseFile(dir + QStringLiteral("/file%1.dat").arg(n), size);
        });
        if (!ok)
            return false;
    }
    return true;
}

bool MakeExportDevice(const Layout& l, const Sizes& s)
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(l.devices, QStringLiteral("export"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Export Phone"));
    // One file of bigMiB MiB of generated bytes, written a MiB at a time with the MiB's index as
    // seed, so memory stays at one chunk.
    const QString big = image.HostPath(QStringLiteral("/Downloads/big.bin"));
    QDir().mkpath(QFileInfo(big).absolutePath());
    QFile file(big);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (int m = 0; m < s.bigMiB; ++m)
        if (file.write(Bytes(quint32(m), 1 << 20)) != (1 << 20))
            return false;
    file.close();
    // Then smallFiles files of 1024 to 8191 bytes in folders of a hundred, each seeded by its
    // index.
    return MakeTree(image.HostPath(QStringLiteral("/general_storage")), s.smallFiles, [](const QString& dir, int n) {
        return WriteBytes(dir + QStringLiteral("/small%1.dat").arg(n), Bytes(quint32(n), 1024 + int(Mix(quint32(n)) % 7168)));
    });
}

// The contacts, messages and calls of the readers' backup with a fifth of
// the messages, as the phone keeps them.
bool AddReaderDatabases(const Layout& l, const twdev::DeviceImage& image)
{
    // Pairs the path in the device's home domain with the file name the backup folder uses.
    const struct {
        const char* path;
        const char* backupName;
    } databases[] = {{"Library/SMS/sms.db", CBackupReader::kSmsDb},
                     {"Library/AddressBook/AddressBook.sqlitedb", CBackupReader::kAddressBookDb},
                     {"Library/CallHistoryDB/CallHistory.storedata", CBackupReader::kCallHistoryDb}};
    for (const auto& db : databases) {
        const QString path = image.DomainFilePath(QStringLiteral("HomeDomain"), QLatin1String(db.path));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The source is the readers' backup with a fifth of the messages, so that part must be
        // made before any device that calls this.
        if (!CopyPlainFile(l.BackupFile(l.readersFifth, db.backupName), path))
            return false;
    }
    return true;
}

bool MakeBackupDevice(const Layout& l, const Sizes& s, bool small)
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(l.devices, QLatin1String(small ? "small" : "backup"));
    image.SetValue(QStringLiteral("DeviceName"), small ? QStringLiteral("Small Phone") : QStringLiteral("Backup Phone"));
    // The databases of the readers' backup (a fifth of the messages) ride
    // along: the Privacy scan lists them, the clean-up edits the message
    // database and the restore of an edited backup writes it back.
    if (!AddReaderDatabases(l, image))
        return false;
    static const char* const domains[] = {"HomeDomain/Library/Caches", "MediaDomain/Media/Recordings",
                                          "AppDomain-com.example.notes/Documents", "AppDomain-com.example.game/Library",
                                          "HomeDomain/Library/Mail"};
    // The small device holds the databases only: what its clean-up costs is
    // the deletion, not the copy of other files.
    const int files = small ? 0 : qMax(0, s.backupFiles - 3);
    int serial = 0;
    for (int k = 0; k < 5; ++k) {
        // The files spread over the five domains, with the first files % 5 domains taking one
        // extra: 12 files give 3, 3, 2, 2, 2.
        const int count = files / 5 + (k < files % 5 ? 1 : 0);
        const QString base = image.DomainsDir() + QLatin1Char('/') + QLatin1String(domains[k]);
        const bool ok = MakeTree(base, count, [&](const QString& dir, int n) {
            const int i = serial++;
            // The running serial keeps seeds distinct over all domains; sizes run from 512 to
            // 33279 bytes.
            return WriteBytes(dir + QStringLiteral("/item%1.bin").arg(n), Bytes(quint32(i) + 77, 512 + int(Mix(quint32(i)) % 32768)));
        });
        if (!ok)
            return false;
    }
    return true;
}

// The camera roll of the Disk Manager scan: photos in folders of 500 as a
// camera makes them, a tenth of them synced from a computer; sizes only.
bool MakePhotoDevice(const Layout& l, int photos, const QString& name, const QString& deviceName)
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(l.devices, name);
    image.SetValue(QStringLiteral("DeviceName"), deviceName);
    // The first tenth of the indices are synced photos, the rest camera photos; k counts within
    // each group, so each group's folders and names start again from 100 and 0.
    const int synced = photos / 10;
    for (int n = 0; n < photos; ++n) {
        const bool camera = n >= synced;
        const int k = camera ? n - synced : n;
        // 500 photos per folder: with 2000 photos, n = 1234 is camera photo k = 1034 in
        // DCIM/102APPLE.
        const QString dir = camera ? QStringLiteral("/DCIM/%1APPLE").arg(100 + k / 500)
                                   : QStringLiteral("/PhotoData/Sync/%1SYNCD").arg(100 + k / 500);
        const QString folder = image.HostPath(dir);
        if (k % 500 == 0 && !QDir().mkpath(folder))
            return false;
        // Names wrap at 10000, and every 25th index is a movie. In the example, n = 1234 is
        // IMG_1034.JPG.
        const QString name = QStringLiteral("IMG_%1.%2").arg(k % 10000, 4, 10, QLatin1Char('0'))
                                 .arg(n % 25 == 0 ? QStringLiteral("MOV") : QStringLiteral("JPG"));
        // Sizes run from 1.5 to 4.5 million bytes: n = 1234 gives 1500000 + 9772046 % 3000000 =
        // 2272046.
        if (!SparseFile(folder + QLatin1Char('/') + name, 1500000 + (qint64(n) * 7919) % 3000000))
            return false;
    }
    // One app: the scan lists the apps last, and their arrow opens once they
    // are listed.
    twdev::App app;
    app.bundleId = QStringLiteral("com.example.camera");
    app.displayName = QStringLiteral("Camera Plus");
    // The app reports 5 MiB of static disk usage.
    app.staticDiskUsage = 5 << 20;
    return image.AddApp(app);
}

// A picture as a camera makes it, of width x height pixels, coded as a
// JPEG: a grain over soft gradients, so that it codes to what such a
// picture takes.
QByteArray CameraPicture(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The grain is a value from 0 to 22 drawn by Mix from the pixel's position, so the
            // same seed always gives the same picture.
            const int grain = int(Mix(seed ^ quint32(x * 7919 + y * 104729)) % 23);
            // Each channel is a slow gradient over x, y or their sum, plus the grain, kept to a
            // byte; the seed also shifts the red channel, so pictures of different seeds differ.
            image.setPixel(x, y, qRgb((x / 3 + grain + int(seed)) & 0xff, (y / 3 + grain) & 0xff, ((x + y) / 6 + 2 * grain) & 0xff));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    // A failed encode gives an empty array, which every caller checks before going on.
    return writer.write(image) ? bytes : QByteArray();
}

// The camera roll of a Disk Manager kind shown again and a row clicked:
// photos in folders of 500, each a small picture the preview shows.
bool MakeKindPhotoDevice(const Layout& l, int photos)
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(l.devices, QStringLiteral("photos-kind"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Kind Phone"));
    // A few pictures of some 3 KB, taken in turn.
    QList<QByteArray> pictures;
    // Eight small pictures are made once and reused in turn, so photo n gets picture n % 8.
    for (quint32 k = 0; k < 8; ++k)
        pictures << CameraPicture(96, 72, k);
    // Any picture that failed to encode stops the build before a file is written.
    for (const QByteArray& p : pictures)
        if (p.isEmpty())
            return false;
    for (int n = 0; n < photos; ++n) {
        const QString folder = image.HostPath(QStringLiteral("/DCIM/%1APPLE").arg(100 + n / 500));
        if (n % 500 == 0 && !QDir().mkpath(folder))
            return false;
        if (!WriteBytes(folder + QStringLiteral("/IMG_%1.JPG").arg(n % 10000, 4, 10, QLatin1Char('0')),
                        pictures[n % pictures.size()]))
            return false;
    }
    return true;
}

// The Privacy scan pressed: an address book of that many contacts, each
// with a picture of 640 x 640 pixels as a phone's camera gives it, and the
// messages and calls of the readers' backup with a fifth of the messages.
bool MakePictureDevice(const Layout& l, const Sizes& s)
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(l.devices, QStringLiteral("pictures"));
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("Picture Phone"));
    image.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("12.4"));
    // The copied address book is replaced just below: the Db constructor removes the copied file
    // before MakeAddressBook builds the one with pictureContacts contacts.
    if (!AddReaderDatabases(l, image))
        return false;
    Sizes book = s;
    book.contacts = s.pictureContacts;
    // The path of a file in the device's home domain.
    auto path = [&](const char* relative) {
        return image.DomainFilePath(QStringLiteral("HomeDomain"), QLatin1String(relative));
    };
    if (!MakeAddressBook(path("Library/AddressBook/AddressBook.sqlitedb"), book))
        return false;
    Db pictures(path("Library/AddressBook/AddressBookImages.sqlitedb"));
    pictures.Exec("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB)");
    pictures.Exec("BEGIN");
    sqlite3_stmt* insert = pictures.Prepare("INSERT INTO ABFullSizeImage (record_id, data) VALUES (?, ?)");
    // A few pictures, taken in turn: a picture of this size takes long to make.
    QList<QByteArray> made;
    for (quint32 k = 0; k < 4; ++k)
        made << CameraPicture(640, 640, k);
    // Contact p gets picture p % 4; the ROWID is left to sqlite.
    for (int p = 1; p <= s.pictureContacts; ++p)
        pictures.Run(insert, {qint64(p), made[p % made.size()]});
    pictures.Exec("COMMIT");
    // The result is false if any picture failed to encode, even though the rows were inserted.
    return pictures.Ok() && !made.contains(QByteArray());
}

// ---- the carver's database: the message table of system version 6 and
// later (text at column 2, handle at 5, service at 12, date at 16,
// is_from_me at 22), grown to the asked size, a tenth of it deleted
// without wiping.

bool MakeCarverDatabase(const Layout& l, const Sizes& s)
{
    QDir(l.carver).removeRecursively();
    QDir().mkpath(l.carver);
    const QString path = l.carver + QLatin1Char('/') + QLatin1String(CBackupReader::kSmsDb);
    Db db(path);
    // The page size takes effect only when set before the first table is made.
    db.Exec("PRAGMA page_size=4096");
    // With secure_delete off the deleted rows keep their bytes in the pages, and with auto_vacuum
    // off their freed pages stay in the file, so the carver has something left to find.
    db.Exec("PRAGMA secure_delete=OFF");
    db.Exec("PRAGMA auto_vacuum=NONE");
    db.Exec("PRAGMA journal_mode=DELETE");
    db.Exec("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, country TEXT, service TEXT, uncanonicalized_id TEXT)");
    // ROWID plus c1 to c37, thirty-eight columns in all, matching the thirty-eight placeholders
    // built below.
    QString columns = QStringLiteral("ROWID INTEGER PRIMARY KEY");
    for (int i = 1; i <= 37; ++i)
        columns += QStringLiteral(", c%1").arg(i);
    db.Exec(QStringLiteral("CREATE TABLE message (%1)").arg(columns).toUtf8().constData());
    db.Exec("BEGIN");
    sqlite3_stmt* handle = db.Prepare("INSERT INTO handle VALUES (?, ?, NULL, NULL, NULL)");
    // Two hundred handles against a book of a hundred contacts, so handles above 100 are unknown
    // numbers.
    for (int h = 1; h <= 200; ++h)
        db.Run(handle, {qint64(h), AddressOf(h, 100)});
    QString placeholders = QStringLiteral("?");
    for (int i = 1; i <= 37; ++i)
        placeholders += QStringLiteral(", ?");
    sqlite3_stmt* message =
        db.Prepare(QStringLiteral("INSERT INTO message VALUES (%1)").arg(placeholders).toUtf8().constData());
    // Rows are added until the estimate of bytes written reaches carverMiB MiB, or stop early once
    // the database fails.
    const qint64 want = qint64(s.carverMiB) << 20;
    qint64 written = 0;
    int row = 0;
    while (written < want && db.Ok()) {
        ++row;
        QVariantList v;
        // A text of 40 to 239 x's after the number makes the rows vary in length.
        const QString text = QStringLiteral("Carved message %1 ").arg(row) + QString(40 + int(Mix(quint32(row)) % 200), QLatin1Char('x'));
        // Value i goes to column i: the guid at 1, the text at 2, the handle at 5 (1 to 200), 10
        // at 10, the service at 12 (iMessage for every third row), and the date at 16.
        v << qint64(row) << QStringLiteral("%1-AAAA-BBBB-CCCC-DDDDDDDDDDDD").arg(row, 8, 10, QLatin1Char('0')) << text
          << qint64(0) << QVariant() << qint64(1 + row % 200) << QVariant() << QVariant() << QVariant() << QVariant()
          << qint64(10) << QVariant() << (row % 3 ? QStringLiteral("SMS") : QStringLiteral("iMessage")) << QVariant()
          << QVariant() << QVariant() << qint64(400000000 + row);
        // Nulls pad the row up to column 22, which gets is_from_me, and then up to all 38 values.
        while (v.size() < 22)
            v << QVariant();
        v << qint64(row % 2);
        while (v.size() < 38)
            v << QVariant();
        db.Run(message, v);
        // Each row is counted at 120 bytes plus its text length; this estimate decides when the
        // loop ends, not the file's real size.
        written += 120 + text.size();
    }
    db.Exec("COMMIT");
    // Run after the commit: rows 3, 13, 23 … lose their rows but, as set above, not their bytes.
    db.Exec("DELETE FROM message WHERE ROWID % 10 = 3");
    return db.Ok();
}

bool Marked(const QString& folder, const QString& stamp)
{
    QFile f(folder + QStringLiteral("/.made"));
    // A missing or unreadable stamp, or one from other sizes, means the part is made again.
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()) == stamp;
}

bool Mark(const QString& folder, const QString& stamp)
{
    QSaveFile f(folder + QStringLiteral("/.made"));
    // QSaveFile writes the stamp to the final name only at commit, so a failed write leaves no
    // stamp.
    return f.open(QIODevice::WriteOnly) && f.write(stamp.toUtf8()) >= 0 && f.commit();
}

}  // namespace

QString Sizes::Stamp() const
{
    // The leading number changes whenever what is made for the same sizes does.
    return QStringLiteral("8: messages=%1 conversations=%2 contacts=%3 calls=%4 walk=%5 backup=%6 big=%7 small=%8 carver=%9")
               .arg(messages).arg(conversations).arg(contacts).arg(calls).arg(walkFiles).arg(backupFiles).arg(bigMiB)
               .arg(smallFiles).arg(carverMiB) +
           QStringLiteral(" photos=%1 notes=%2 bookmarks=%3").arg(photos).arg(notes).arg(bookmarks) +
           QStringLiteral(" big-contacts=%1 calendar=%2 million=%3 many-photos=%4 copy-photos=%5")
               .arg(bigContacts).arg(calendarItems).arg(millionMessages).arg(manyPhotos).arg(copyPhotos) +
           QStringLiteral(" kind-photos=%1 picture-contacts=%2").arg(kindPhotos).arg(pictureContacts);
}

Layout::Layout(const QString& r)
    : root(QDir(r).absolutePath())
    , devices(root + QStringLiteral("/devices"))
    , registry(root + QStringLiteral("/registry.ini"))
    , config(root + QStringLiteral("/config"))
    , readers(root + QStringLiteral("/readers"))
    , readersFifth(root + QStringLiteral("/readers-fifth"))
    , carver(root + QStringLiteral("/carver"))
    , documents(root + QStringLiteral("/documents-backup"))
    , documentsTenth(root + QStringLiteral("/documents-backup-tenth"))
    , contactsBig(root + QStringLiteral("/contacts-backup"))
    , calendar(root + QStringLiteral("/calendar-backup"))
    , readersMillion(root + QStringLiteral("/readers-million"))
    , sql(root + QStringLiteral("/sql"))
    , out(root + QStringLiteral("/out"))
    , tmp(root + QStringLiteral("/tmp"))
{
}

QString Layout::BackupFile(const QString& folder, const char* name) const
{
    const QString n = QLatin1String(name);
    // The file lives in a subfolder named by its first two characters: name "ab1234" gives
    // folder/ab/ab1234.
    return folder + QLatin1Char('/') + n.left(2) + QLatin1Char('/') + n;
}

bool CopyPlainFile(const QString& from, const QString& to)
{
    // QFile::copy does not overwrite an existing file, so the target is removed first.
    QFile::remove(to);
    return QFile::copy(from, to);
}

bool MakeLeavingPhone(const Layout& l, int photos, int contacts)
{
    // A photo device named leaving, with an address book of the given contacts added afterwards;
    // all other sizes stay at their defaults.
    if (!QDir().mkpath(l.devices) || !MakePhotoDevice(l, photos, QStringLiteral("leaving"), QStringLiteral("Leaving Phone")))
        return false;
    Sizes s;
    s.contacts = contacts;
    const QString book = twdev::DeviceImage(l.Image("leaving"))
                             .DomainFilePath(QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"));
    return QDir().mkpath(QFileInfo(book).absolutePath()) && MakeAddressBook(book, s);
}

bool MakeFixtures(const Layout& l, const Sizes& s)
{
    const QString stamp = s.Stamp();
    // The folders of the parts are made by the parts themselves; these are the shared ones.
    for (const QString& dir : {l.root, l.devices, l.config, l.sql, l.out, l.tmp})
        if (!QDir().mkpath(dir))
            return false;
    // Written on every run, whether or not the parts are already made.
    twdev::WriteRegistryFile(l.registry, l.devices, l.root + QStringLiteral("/MobileSync"));
    {
        // Exports of the carvers go below the bench folder, never into the
        // user's documents.
        QSaveFile config(l.config + QStringLiteral("/config.ini"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // QTextStream writes through to the save file and flushes when the temporary stream is
        // destroyed at the end of this statement, so the text is there before commit.
        QTextStream(&config) << "[config]\nExportPath=" << l.root << "/documents\nSlider=2\n";
        if (!config.commit())
            return false;
    }

    struct Part {
        QString folder;
        QString what;
        std::function<bool()> make;
    };
    // The order matters: the fifth and the million reader backups copy the address book and calls
    // from the readers' backup, and the backup, small, one-click and pictures devices copy
    // databases from the fifth, so both readers' backups come first.
    const QList<Part> parts = {
        {l.readers, QStringLiteral("reader backup"), [&] { return MakeReaderBackup(l, l.readers, s.messages, s, QString()); }},
        {l.readersFifth, QStringLiteral("reader backup with a fifth of the messages"),
         [&] { return MakeReaderBackup(l, l.readersFifth, s.messages / 5, s, l.readers); }},
        {l.Image("walk"), QStringLiteral("walk device"), [&] { return MakeWalkDevice(l, s); }},
        {l.Image("export"), QStringLiteral("export device"), [&] { return MakeExportDevice(l, s); }},
        {l.Image("backup"), QStringLiteral("backup device"), [&] { return MakeBackupDevice(l, s, false); }},
        {l.Image("small"), QStringLiteral("small device"), [&] { return MakeBackupDevice(l, s, true); }},
        {l.Image("photos"), QStringLiteral("photo device"),
         [&] { return MakePhotoDevice(l, s.photos, QStringLiteral("photos"), QStringLiteral("Photo Phone")); }},
        {l.Image("photos-many"), QStringLiteral("photo device with many photos"),
         [&] { return MakePhotoDevice(l, s.manyPhotos, QStringLiteral("photos-many"), QStringLiteral("Many Photos Phone")); }},
        {l.Image("one-click"), QStringLiteral("One-Click Copy device"),
         [&] {
             // AddReaderDatabases runs only after the photo device is made, because it writes into
             // that image.
             return MakePhotoDevice(l, s.copyPhotos, QStringLiteral("one-click"), QStringLiteral("One-Click Phone")) &&
                    AddReaderDatabases(l, twdev::DeviceImage(l.Image("one-click")));
         }},
        {l.Image("photos-kind"), QStringLiteral("photo device of small pictures"),
         [&] { return MakeKindPhotoDevice(l, s.kindPhotos); }},
        {l.Image("pictures"), QStringLiteral("device of contacts with pictures"), [&] { return MakePictureDevice(l, s); }},
        {l.contactsBig, QStringLiteral("address book backup"), [&] { return MakeContactsBackup(l, l.contactsBig, s); }},
        {l.calendar, QStringLiteral("calendar backup"), [&] { return MakeCalendarBackup(l, l.calendar, s.calendarItems); }},
        {l.readersMillion, QStringLiteral("reader backup with the most messages"),
         [&] { return MakeReaderBackup(l, l.readersMillion, s.millionMessages, s, l.readers); }},
        {l.carver, QStringLiteral("carver database"), [&] { return MakeCarverDatabase(l, s); }},
        {l.documents, QStringLiteral("notes and bookmarks backup"),
         [&] { return MakeDocumentBackup(l, l.documents, s.notes, s.bookmarks); }},
        {l.documentsTenth, QStringLiteral("notes and bookmarks backup with a tenth of each"),
         [&] { return MakeDocumentBackup(l, l.documentsTenth, qMax(1, s.notes / 10), qMax(1, s.bookmarks / 10)); }},
    };
    for (const Part& p : parts) {
        // Every part shares one stamp, so when the sizes change no part is skipped.
        if (Marked(p.folder, stamp))
            continue;
        Say(QStringLiteral("making the %1 (%2)").arg(p.what, stamp));
        // The first failing part stops the build; parts already stamped in this run stay stamped
        // and are skipped next time.
        if (!p.make() || !Mark(p.folder, stamp)) {
            Say(QStringLiteral("cannot make the %1").arg(p.what));
            return false;
        }
    }
    return true;
}

}  // namespace bench
