// The record carvers on small databases made here: each finds the rows the
// database lists and the rows it deleted, and the files the writing carvers
// make are escaped and stay in their folder.

#include "tests/support/Waits.h"
#include "CarverTestSupport.h"

#include "app/AppHelper.h"
#include "backup/CarverBookMark.h"
#include "backup/CarverCalender.h"
#include "backup/CarverCallhistory.h"
#include "backup/CarverContact.h"
#include "backup/CarverMessages.h"
#include "backup/CarverNote.h"

#include <QDir>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace carvertest;

// Each test slot makes its own folder under one temporary directory, writes a database there under
// a fixed file name, runs one carver and compares what it emits or writes. fuzzMutatedDatabases
// reopens the databases the earlier slots left in their folders, so it depends on those slots
// having run first in this object's lifetime.
class TestCarvers : public QObject
{
    Q_OBJECT

private:
    // Holds every backup folder, the config.ini and the export folder. The whole tree is removed
    // when the test object is destroyed, so nothing carries over between runs.
    QTemporaryDir m_tmp;
    QString m_backup;   // backup folder of the current test
    // Written into config.ini by initTestCase. The contact and note tests expect their export
    // folders to lie under it, and the fuzz test expects every written .vcf and .html file to lie
    // there too.
    QString m_export;   // export folder of the settings

    // Must be called before Db(), which builds paths from m_backup. mkpath succeeds on an existing
    // folder and leaves its files in place, so calling it twice with one name reuses the folder.
    QString NewBackup(const QString& name)
    {
        // Every later Db() call resolves into this folder until the next NewBackup call replaces
        // it.
        m_backup = m_tmp.filePath(name);
        QDir().mkpath(m_backup);
        return m_backup;
    }
    // Plain concatenation with no existence check. Before any NewBackup call m_backup is empty,
    // and Db("x") gives "/x".
    QString Db(const char* name) const { return m_backup + QLatin1Char('/') + QLatin1String(name); }

private slots:
    // Runs once, before any slot, so every scanner made later finds the environment variable and
    // config.ini already in place.
    void initTestCase()
    {
        // Without a usable temporary directory every path below is meaningless, so the whole test
        // stops here.
        QVERIFY(m_tmp.isValid());
        m_export = m_tmp.filePath(QStringLiteral("export"));
        // The variable names the temporary directory as the config location. It is set before any
        // scanner is constructed.
        qputenv("TARNWICK_CONFIG_DIR", m_tmp.path().toUtf8());
        QSettings ini(m_tmp.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("/config/ExportPath"), m_export);
        // Flushes the ini to disk now rather than when ini goes out of scope, so the file exists
        // before the first slot runs.
        ini.sync();
    }

    // The layouts of system version 6 and later, for versions that sort
    // before "6.0" as text too.
    void callHistory_data() { LaterVersions(); }
    void callHistory();
    void bookmarks();
    void calendar();
    void messages_data() { LaterVersions(); }
    void messages();
    void contacts();
    void notes();
    void missingDatabase();
    // Must stay declared last. Qt runs private slots in declaration order, and this slot reads the
    // databases the slots above wrote.
    void fuzzMutatedDatabases();

private:
    // Example of the text-order trap: "10.2" and "12.4.1" both compare below "6.0" as strings,
    // because '1' < '6', while "6.1.3" compares above it.
    static void LaterVersions()
    {
        QTest::addColumn<QString>("version");
        for (const char* version : {"6.1.3", "10.2", "12.4.1"})
            QTest::newRow(version) << QString::fromLatin1(version);
    }
};

// Rows 1 and 2 have flags 5 and row 3 has flags 4. The test expects 5 to read as Outgoing and 4 as
// Incoming. A zero-duration outgoing call reads as "Cancelled" and a zero-duration incoming one as
// "Missed". Row 2 is deleted but must still be carved.
void TestCarvers::callHistory()
{
    NewBackup(QStringLiteral("calls"));
    QString error;
    const QStringList sql = {
        QStringLiteral("CREATE TABLE call (ROWID INTEGER PRIMARY KEY, address TEXT, date INTEGER, duration INTEGER,"
                       " flags INTEGER, id INTEGER, name TEXT, country_code TEXT, network_code TEXT, read INTEGER,"
                       " assisted INTEGER, face_time_data BLOB, originalAddress TEXT)"),
        QStringLiteral("INSERT INTO call VALUES (1, '+15550001', 400000000, 75, 5, -1, '', NULL, NULL, NULL, NULL, NULL, NULL)"),
        QStringLiteral("INSERT INTO call VALUES (2, '+15550002', 400000100, 0, 5, -1, '', NULL, NULL, NULL, NULL, NULL, NULL)"),
        QStringLiteral("INSERT INTO call VALUES (3, '+15550003', 400000200, 0, 4, -1, '', NULL, NULL, NULL, NULL, NULL, NULL)"),
        QStringLiteral("DELETE FROM call WHERE ROWID = 2"),
    };
    // The carver finds its database only by this file name inside the backup folder.
    // missingDatabase and the fuzz test reuse the same name.
    QVERIFY2(MakeDatabase(Db("2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca"), sql, &error), qPrintable(error));

    QFETCH(QString, version);
    // The scanner thread is never started. ScanCallHistory runs on the test's own thread, so each
    // signalCallHistory reaches the lambda before the call returns.
    CScanCallhistoryThread scanner;
    scanner.SetBackupFolder(m_backup, version);
    // The test owns every emitted node and frees them all at the end. Only the last node with a
    // matching address is compared.
    QList<PRCallHistoryNode*> found;
    connect(&scanner, &CScanCallhistoryThread::signalCallHistory, this,
            [&](PRCallHistoryNode* n) { found.append(n); }, Qt::DirectConnection);
    scanner.ScanCallHistory(m_backup);

    CAppHelper* h = CAppHelper::Instance();
    struct Want { QString address; qint64 date; QString direction; QString durationText; };
    const QList<Want> wants = {
        {QStringLiteral("+15550001"), 400000000, QStringLiteral("Outgoing"), h->DurationWords(75)},
        {QStringLiteral("+15550002"), 400000100, QStringLiteral("Outgoing"), QStringLiteral("Cancelled")},
        {QStringLiteral("+15550003"), 400000200, QStringLiteral("Incoming"), QStringLiteral("Missed")},
    };
    for (const Want& w : wants) {
        const PRCallHistoryNode* hit = nullptr;
        for (const PRCallHistoryNode* n : found)
            if (n->GetAddress() == w.address) hit = n;
        QVERIFY2(hit, qPrintable(w.address));
        // The stored date is compared through the same helper the carver's output is expected to
        // match, with the flag false. Row 1 must therefore show AppleTimeString(400000000, false).
        QCOMPARE(hit->GetDate(), h->AppleTimeString(w.date, false));
        QCOMPARE(hit->GetDirection(), w.direction);
        QCOMPARE(hit->GetDurationText(), w.durationText);
    }
    qDeleteAll(found);
}

// The id-3 row is deleted and must still be carved, because secure_delete is off. The title-only
// "Root" row must never come back as a bookmark.
void TestCarvers::bookmarks()
{
    NewBackup(QStringLiteral("bookmarks"));
    // Rows are kept between 128 and 143 payload bytes: the carver reads the
    // record's shape from the payload length's last byte.
    struct Row { int id; QString title; QString url; };
    const QList<Row> rows = {
        {1, QStringLiteral("Root"), QString()},
        {2, QStringLiteral("Tarnwick & <Friends>"), QStringLiteral("https://example.com/a?b=1&c=2")},
        {3, QStringLiteral("Deleted bookmark"), QStringLiteral("https://deleted.example.org/")},
        {4, QStringLiteral("News"), QStringLiteral("https://news.example.net/")},
    };
    QStringList sql = {QStringLiteral(
        "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, special_id BLOB, parent INTEGER, title TEXT, url TEXT,"
        " num_children INTEGER, editable INTEGER, deletable INTEGER, hidden INTEGER, external_uuid TEXT)")};
    for (const Row& r : rows) {
        const int rest = 114 - r.title.toUtf8().size() - r.url.toUtf8().size();
        const int pad = qMin(rest, 57);
        // Whatever padding cannot hold goes into a zeroblob. For "Root" with an empty url, rest is
        // 110, pad is 57 and blob is 53. A blob of 0 is written as NULL instead.
        const int blob = rest - pad;
        QVERIFY(blob <= 57);
        // The blob goes into special_id and the padding text into external_uuid. When rest is not
        // negative, these four columns together carry 114 bytes of content in every row.
        sql << QStringLiteral("INSERT INTO bookmarks VALUES (%1, %2, 3, %3, %4, 2, 2, 2, 2, %5)")
                   .arg(r.id)
                   .arg(blob ? QStringLiteral("zeroblob(%1)").arg(blob) : QStringLiteral("NULL"))
                   .arg(SqlText(r.title), SqlText(r.url), SqlText(QString(pad, QLatin1Char('p'))));
    }
    // The row is deleted only after every insert, so its bytes stay on the page as freed space for
    // the carver to recover.
    sql << QStringLiteral("DELETE FROM bookmarks WHERE id = 3");
    QString error;
    QVERIFY2(MakeDatabase(Db("d1f062e2da26192a6625d968274bfda8d07821e4"), sql, &error), qPrintable(error));

    CScanBookMarkThread scanner;
    QList<PRBookMarkNode*> found;
    connect(&scanner, &CScanBookMarkThread::signalBookMarkNode, this, [&](PRBookMarkNode* n) { found.append(n); },
            Qt::DirectConnection);
    scanner.ScanBookmarks(m_backup);
    for (const Row& r : rows) {
        const PRBookMarkNode* hit = nullptr;
        for (const PRBookMarkNode* n : found)
            if (n->GetTitle() == r.title) hit = n;
        if (r.title == QLatin1String("Root")) {
            QVERIFY2(!hit, "the root folder is no bookmark");
            continue;
        }
        QVERIFY2(hit, qPrintable(r.title));
        QCOMPARE(hit->GetUrl(), r.url);
    }
    // found is emptied because it is reused for the second scan. Otherwise the isEmpty check would
    // see the deleted nodes from the first scan.
    qDeleteAll(found);
    found.clear();
    // A backup with only the notes databases has no bookmarks to carve.
    NewBackup(QStringLiteral("notes-only"));
    // These two files hold the very same bookmarks table, under other names. The second name is
    // also the notes database name used in notes(). The carver must find no bookmarks in them.
    QVERIFY2(MakeDatabase(Db("740b7eaf93d6ea5d305e88bb349c8e9643f48c3b"), sql, &error), qPrintable(error));
    QVERIFY2(MakeDatabase(Db("ca3bc056d4da0bbf88b5fb3be254f3b7147e639c"), sql, &error), qPrintable(error));
    scanner.ScanBookmarks(m_backup);
    QVERIFY2(found.isEmpty(), "only the bookmarks database is carved for bookmarks");
}

// CalendarItem has 30 untyped columns named c1 to c30. The values are placed by position: title,
// location, note, start, 7, end, and so on. The test expects title as Text1, note as Text2 and
// location as Text3.
void TestCarvers::calendar()
{
    NewBackup(QStringLiteral("calendar"));
    QStringList columns;
    for (int i = 1; i <= 30; ++i) columns << QStringLiteral("c%1").arg(i);
    QStringList sql = {QStringLiteral("CREATE TABLE CalendarItem (%1)").arg(columns.join(QStringLiteral(", ")))};
    struct Row { QString title; QString location; QString note; qint64 start; qint64 end; };
    const QList<Row> rows = {
        {QStringLiteral("Dentist"), QStringLiteral("Main St"), QStringLiteral("bring card"), 400000000, 400003600},
        {QStringLiteral("Deleted meeting"), QStringLiteral("Room 4"), QStringLiteral("gone"), 400100000, 400103600},
        {QStringLiteral("Lunch"), QStringLiteral("Cafe"), QString(), 400200000, 400203600},
    };
    for (const Row& r : rows) {
        QStringList v = {SqlText(r.title), SqlText(r.location), SqlText(r.note), QString::number(r.start),
                         QStringLiteral("7"), QString::number(r.end)};
        v << QStringLiteral("NULL") << QStringLiteral("NULL") << QStringLiteral("NULL") << QStringLiteral("NULL");
        v << QStringLiteral("0") << QStringLiteral("0") << QStringLiteral("NULL") << QStringLiteral("0")
          << QStringLiteral("0") << QStringLiteral("0");
        // Two 50-character texts fill columns 17 and 18 and lengthen each record.
        v << SqlText(QString(50, QLatin1Char('q'))) << SqlText(QString(50, QLatin1Char('r')));
        while (v.size() < 30) v << QStringLiteral("NULL");
        sql << QStringLiteral("INSERT INTO CalendarItem VALUES (%1)").arg(v.join(QStringLiteral(", ")));
    }
    // Deletes by the title text in c1. The deleted meeting must still be found with all its
    // fields.
    sql << QStringLiteral("DELETE FROM CalendarItem WHERE c1 = 'Deleted meeting'");
    QString error;
    QVERIFY2(MakeDatabase(Db("2041457d5fe04d39d0ab481178355df6781e6858"), sql, &error), qPrintable(error));

    CScanCalenderThread scanner;
    scanner.SetBackupFolder(m_backup, QStringLiteral("6.1.3"));
    QList<PRCalenderNode*> found;
    connect(&scanner, &CScanCalenderThread::signalCalenderNode, this, [&](PRCalenderNode* n) { found.append(n); },
            Qt::DirectConnection);
    scanner.ScanCalendar(m_backup);
    CAppHelper* h = CAppHelper::Instance();
    for (const Row& r : rows) {
        const PRCalenderNode* hit = nullptr;
        for (const PRCalenderNode* n : found)
            if (n->GetText1() == r.title) hit = n;
        QVERIFY2(hit, qPrintable(r.title));
        QCOMPARE(hit->GetText3(), r.location);
        QCOMPARE(hit->GetText2(), r.note);
        // Start and end are compared with the flag true, unlike the call and message dates.
        QCOMPARE(hit->GetDate1(), h->AppleTimeString(r.start, true));
        QCOMPARE(hit->GetDate2(), h->AppleTimeString(r.end, true));
    }
    qDeleteAll(found);
}

// The message table has ROWID plus c1 to c37, 38 columns in all. Counted from 0 in v, position 10
// holds 10. The handle id at position 5 refers to the handle table rows 2 and 3.
void TestCarvers::messages()
{
    NewBackup(QStringLiteral("messages"));
    // The message table of system version 6 and later, cut to the columns
    // the carver reads: guid, text, replace, service_center, handle_id, ...,
    // service at 12, date at 16, is_from_me at 22.
    QStringList columns = {QStringLiteral("ROWID INTEGER PRIMARY KEY")};
    for (int i = 1; i <= 37; ++i) columns << QStringLiteral("c%1").arg(i);
    QStringList sql = {
        QStringLiteral("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, country TEXT, service TEXT,"
                       " uncanonicalized_id TEXT)"),
        QStringLiteral("CREATE TABLE message (%1)").arg(columns.join(QStringLiteral(", "))),
        QStringLiteral("INSERT INTO handle VALUES (2, '+15550100', NULL, NULL, NULL)"),
        QStringLiteral("INSERT INTO handle VALUES (3, 'friend@example.com', NULL, NULL, NULL)"),
    };
    struct Row { int rowid; QString text; int handle; QString service; qint64 date; };
    const QList<Row> rows = {
        {1, QStringLiteral("Hello <there> & you"), 2, QStringLiteral("SMS"), 400000000},
        {2, QStringLiteral("This one was deleted"), 3, QStringLiteral("iMessage"), 400000500},
        {3, QStringLiteral("Still here"), 3, QStringLiteral("iMessage"), 400001000},
    };
    for (const Row& r : rows) {
        // The guid embeds the row id, so the three rows' guids differ only in that digit.
        QStringList v = {QString::number(r.rowid), SqlText(QStringLiteral("0000000%1-AAAA-BBBB-CCCC-DDDDDDDDDDDD").arg(r.rowid)),
                         SqlText(r.text), QStringLiteral("0"), QStringLiteral("NULL"), QString::number(r.handle),
                         QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("NULL"),
                         QStringLiteral("10"), QStringLiteral("NULL"), SqlText(r.service), QStringLiteral("NULL"),
                         QStringLiteral("NULL"), QStringLiteral("NULL"), QString::number(r.date)};
        while (v.size() < 22) v << QStringLiteral("NULL");
        // Position 22 is 0 for every row, and the test expects the direction "Received" for all of
        // them.
        v << QStringLiteral("0");
        while (v.size() < 38) v << QStringLiteral("NULL");
        sql << QStringLiteral("INSERT INTO message VALUES (%1)").arg(v.join(QStringLiteral(", ")));
    }
    // Row 2 is deleted after all inserts. Its text must still be carved, together with its
    // handle's address.
    sql << QStringLiteral("DELETE FROM message WHERE ROWID = 2");
    QString error;
    QVERIFY2(MakeDatabase(Db("3d0d7e5fb2ce288813306e4d4636395e047a3d28"), sql, &error), qPrintable(error));

    QFETCH(QString, version);
    // What the scanner's thread adds to outlives the scanner.
    QList<PRMessageNode*> found;
    CScanMessagesThread scanner;
    // SetBackupFolder is expected to make the export folder already, since the next line checks
    // that the folder exists before the thread starts.
    scanner.SetBackupFolder(m_backup, version, {});
    QVERIFY(QFileInfo(scanner.ExportFolder()).isDir());
    connect(&scanner, &CScanMessagesThread::signalMessageNode, this, [&](PRMessageNode* n) { found.append(n); },
            Qt::DirectConnection);
    QSignalSpy finished(&scanner, &CScanMessagesThread::signalFinish);
    // Here the carver runs on its own thread. The lambda then appends to found on that thread, and
    // the test reads found only after wait() reports that the thread has ended.
    scanner.start();
    // wait returns false if the thread is still running after twtest::kEventMs. The test then
    // fails rather than read found while the thread may still be adding to it.
    QVERIFY(scanner.wait(twtest::kEventMs));
    // Exactly one finish signal per run. QSignalSpy records it on the emitting thread.
    QCOMPARE(finished.count(), 1);

    CAppHelper* h = CAppHelper::Instance();
    // Listed in the order of rows: handle 2 for row 1, and handle 3 for rows 2 and 3.
    const QString addresses[] = {QStringLiteral("+15550100"), QStringLiteral("friend@example.com"),
                                 QStringLiteral("friend@example.com")};
    for (int i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const PRMessageNode* hit = nullptr;
        for (const PRMessageNode* n : found)
            if (n->GetText() == r.text) hit = n;
        QVERIFY2(hit, qPrintable(r.text));
        // The node's row id is expected to be the handle id, not the message's ROWID. Row 1
        // carries handle 2.
        QCOMPARE(hit->GetRowId(), r.handle);
        QCOMPARE(hit->GetAddress(), addresses[i]);
        QCOMPARE(hit->GetName(), addresses[i]);
        // Any service other than "SMS" must read as true.
        QCOMPARE(hit->GetIMessage(), r.service != QLatin1String("SMS"));
        QCOMPARE(hit->GetDate(), h->AppleTimeString(r.date, false));
        QCOMPARE(hit->GetDirection(), QStringLiteral("Received"));
    }
    qDeleteAll(found);
}

// ABPerson has ROWID plus c1 to c33. Counted in v: 1 first name, 2 last name, 7 organization, and
// 33 set to 1. Person 2's fields hold path and separator characters for the escaping checks below.
void TestCarvers::contacts()
{
    NewBackup(QStringLiteral("contacts"));
    // The address-book person table: 34 columns, the sort sections at 27 and
    // 28, the language indexes at 29 and 30, the person link at 31 and the
    // preferred-name flag last.
    QStringList columns = {QStringLiteral("ROWID INTEGER PRIMARY KEY")};
    for (int i = 1; i <= 33; ++i) columns << QStringLiteral("c%1").arg(i);
    QStringList sql = {
        QStringLiteral("CREATE TABLE ABPerson (%1)").arg(columns.join(QStringLiteral(", "))),
        QStringLiteral("CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
                       " identifier INTEGER, label INTEGER, value TEXT)"),
    };
    struct Person { int rowid; QString first; QString last; QString org; QString phone; QString mail; };
    const QList<Person> people = {
        {1, QStringLiteral("Ann"), QStringLiteral("Archer"), QStringLiteral("Acme"), QStringLiteral("555-0101"),
         QStringLiteral("ann@example.com")},
        {2, QStringLiteral("../../evil"), QStringLiteral("x;y,z"), QStringLiteral("Org\\Name"), QStringLiteral("555-0102"),
         QString()},
        {3, QStringLiteral("Deleted"), QStringLiteral("Person"), QString(), QStringLiteral("555-0103"), QString()},
        {4, QStringLiteral("Dan"), QStringLiteral("Dole"), QString(), QStringLiteral("555-0104"), QString()},
    };
    int uid = 1;
    for (const Person& p : people) {
        QStringList v = {QString::number(p.rowid), SqlText(p.first), SqlText(p.last)};
        while (v.size() < 7) v << QStringLiteral("NULL");
        v << (p.org.isEmpty() ? QStringLiteral("NULL") : SqlText(p.org));
        while (v.size() < 27) v << QStringLiteral("NULL");
        v << QStringLiteral("'A'") << QStringLiteral("'B'") << QStringLiteral("0") << QStringLiteral("0")
          << QStringLiteral("-1") << QStringLiteral("NULL") << QStringLiteral("1");
        sql << QStringLiteral("INSERT INTO ABPerson VALUES (%1)").arg(v.join(QStringLiteral(", ")));
        // Property 3 holds a phone number and property 4 an email address. uid goes up once per
        // value row, so every multi-value row gets a distinct key.
        sql << QStringLiteral("INSERT INTO ABMultiValue VALUES (%1, %2, 3, 0, 1, %3)")
                   .arg(uid++).arg(p.rowid).arg(SqlText(p.phone));
        if (!p.mail.isEmpty())
            sql << QStringLiteral("INSERT INTO ABMultiValue VALUES (%1, %2, 4, 0, 1, %3)")
                       .arg(uid++).arg(p.rowid).arg(SqlText(p.mail));
    }
    // The person and their values are both deleted, yet "Deleted Person.vcf" must still be written
    // with the phone number.
    sql << QStringLiteral("DELETE FROM ABPerson WHERE ROWID = 3")
        << QStringLiteral("DELETE FROM ABMultiValue WHERE record_id = 3");
    QString error;
    QVERIFY2(MakeDatabase(Db("31bb7ba8914766d4ba40d6dfb6113c8b614be442"), sql, &error), qPrintable(error));

    CScanContactThread scanner;
    scanner.SetBackupFolder(m_backup, QStringLiteral("6.1.3"));
    // File names are appended to this path with no separator, so these checks expect the folder
    // path to end in one. cleanPath drops that separator for the comparison.
    const QString folder = scanner.ExportFolder();
    QCOMPARE(QDir::cleanPath(folder), QDir::cleanPath(m_export + QStringLiteral("/Tarnwick/OneClickCopy/Contact")));
    // An earlier export of the same name is kept.
    QVERIFY(WriteAll(folder + QStringLiteral("Ann Archer.vcf"), "earlier"));
    QSignalSpy finished(&scanner, &CScanContactThread::signalFinish);
    scanner.start();
    QVERIFY(scanner.wait(twtest::kEventMs));
    QCOMPARE(finished.count(), 1);

    QCOMPARE(ReadAll(folder + QStringLiteral("Ann Archer.vcf")), QByteArray("earlier"));
    const QByteArray ann = ReadAll(folder + QStringLiteral("Ann Archer_1.vcf"));
    // The exact card: CRLF line ends, the email before the phone, an empty URL line and no line
    // end after END:VCARD.
    QCOMPARE(ann, QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ann Archer\r\nORG:Acme\r\n"
                             "EMAIL;INTERNET;HOME;PREF:ann@example.com\r\nTEL;CELL;PREF:555-0101\r\nURL:\r\nEND:VCARD"));
    QVERIFY(ReadAll(folder + QStringLiteral("Deleted Person.vcf")).contains("TEL;CELL;PREF:555-0103\r\n"));
    QVERIFY(ReadAll(folder + QStringLiteral("Dan Dole.vcf")).contains("TEL;CELL;PREF:555-0104\r\n"));

    // The hostile name stays one file inside the folder, its text escaped.
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QByteArray evil;
    for (const QString& name : files)
        if (name.contains(QStringLiteral("evil"))) evil = ReadAll(folder + name);
    // The name's ';' and ',' get a backslash, while the "../" text stays as written inside the
    // field.
    QVERIFY2(evil.contains("N:../../evil x\\;y\\,z\r\n"), qPrintable(files.join(QLatin1Char('|'))));
    // A backslash in the organization is doubled.
    QVERIFY(evil.contains("ORG:Org\\\\Name\r\n"));
    for (const QString& name : files) QVERIFY2(name.endsWith(QLatin1String(".vcf")), qPrintable(name));
    // Five files: the earlier one, Ann Archer_1, the escaped name, Deleted Person and Dan Dole. A
    // sixth file or a missing one means a contact was written twice or lost.
    QCOMPARE(files.size(), 5);
}

// ZNOTE has Z_PK plus c1 to c18. Position 11 holds the note's id, 12 its date and 14 its title.
// Each body names its note through ZOWNER, which is set to that id (5, 6 or 7), not to Z_PK.
void TestCarvers::notes()
{
    NewBackup(QStringLiteral("notes"));
    QStringList noteColumns = {QStringLiteral("Z_PK INTEGER PRIMARY KEY")};
    for (int i = 1; i <= 18; ++i) noteColumns << QStringLiteral("c%1").arg(i);
    QStringList sql = {
        QStringLiteral("CREATE TABLE ZNOTE (%1)").arg(noteColumns.join(QStringLiteral(", "))),
        QStringLiteral("CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,"
                       " ZOWNER INTEGER, ZCONTENT TEXT, ZEXTERNALCONTENTREF TEXT, ZEXTERNALREPRESENTATION BLOB)"),
    };
    struct Note { int pk; int id; QString title; qint64 date; QString body; };
    const QList<Note> notes = {
        {1, 5, QStringLiteral("Shopping <list> & more"), 400000000, QStringLiteral("Milk & <b>eggs</b>")},
        {2, 6, QStringLiteral("Secret plan"), 400100000, QStringLiteral("Deleted body text")},
        {3, 7, QStringLiteral("Plain"), 400200000, QStringLiteral("\"quoted\" text")},
    };
    for (const Note& n : notes) {
        QStringList v = {QString::number(n.pk), QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("2"),
                         QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("1099511627776"),
                         QStringLiteral("7"), QStringLiteral("7"), QStringLiteral("7"), QString::number(n.id),
                         QString::number(n.date), QStringLiteral("7"), SqlText(n.title)};
        while (v.size() < 19) v << QStringLiteral("NULL");
        sql << QStringLiteral("INSERT INTO ZNOTE VALUES (%1)").arg(v.join(QStringLiteral(", ")));
        sql << QStringLiteral("INSERT INTO ZNOTEBODY VALUES (%1, 2, 2, %2, %3, NULL, NULL)")
                   .arg(n.pk).arg(n.id).arg(SqlText(n.body));
    }
    // The note and its body are both deleted. The "Secret plan" row with its body must still
    // appear on the page.
    sql << QStringLiteral("DELETE FROM ZNOTE WHERE Z_PK = 2") << QStringLiteral("DELETE FROM ZNOTEBODY WHERE Z_PK = 2");
    QString error;
    // Same file name as the second extra file in bookmarks(), but in this slot's own folder.
    QVERIFY2(MakeDatabase(Db("ca3bc056d4da0bbf88b5fb3be254f3b7147e639c"), sql, &error), qPrintable(error));

    CScanNoteThread scanner;
    scanner.SetBackupFolder(m_backup, QStringLiteral("6.1.3"));
    const QString folder = scanner.ExportFolder();
    QCOMPARE(QDir::cleanPath(folder), QDir::cleanPath(m_export + QStringLiteral("/Tarnwick/OneClickCopy/Note")));
    QSignalSpy finished(&scanner, &CScanNoteThread::signalFinish);
    scanner.start();
    QVERIFY(scanner.wait(twtest::kEventMs));
    QCOMPARE(finished.count(), 1);
    const QString first = folder + QStringLiteral("iPhone's Notes.html");
    // LastPageFile reports the page the run just wrote.
    QCOMPARE(scanner.LastPageFile(), first);
    const QString page = QString::fromUtf8(ReadAll(first));
    QVERIFY(page.startsWith(QStringLiteral("<html><body><p><table width=\"100%\"  border=\"0\"  cellspacing=\"1\"  "
                                           "bgcolor=\"#000000\"><caption><font size=\"10\">iPhone's Notes</font></caption>"
                                           "<tr><td bgcolor=\"#FFFFFF\">Title</td ><td bgcolor=\"#FFFFFF\">Date</td>"
                                           "<td bgcolor=\"#FFFFFF\">Date</td></tr>")));
    QVERIFY(page.endsWith(QStringLiteral("</tr></table></body>")));
    CAppHelper* h = CAppHelper::Instance();
    for (const Note& n : notes) {
        // Title and body are expected HTML-escaped, and the date is formatted with the flag false.
        const QString row = QStringLiteral("<tr><td bgcolor=\"#FFFFFF\">%1</td><td bgcolor=\"#FFFFFF\">%2</td>"
                                           "<td bgcolor=\"#FFFFFF\">%3</td></tr>")
                                .arg(n.title.toHtmlEscaped(), h->AppleTimeString(n.date, false), n.body.toHtmlEscaped());
        QVERIFY2(page.contains(row), qPrintable(row));
    }
    // No raw markup from the data may reach the page, only its escaped form.
    QVERIFY(!page.contains(QStringLiteral("<list>")));
    QVERIFY(!page.contains(QStringLiteral("<b>eggs")));

    // A second run keeps the first page and writes beside it.
    scanner.ScanNotes(m_backup);
    // The second page gets the "_1" suffix.
    QCOMPARE(scanner.LastPageFile(), folder + QStringLiteral("iPhone's Notes_1.html"));
    // The first page is unchanged byte for byte.
    QCOMPARE(QString::fromUtf8(ReadAll(first)), page);
}

// Without its database a carver makes nothing; the writing ones still
// finish. Nor does one whose database is a link.
void TestCarvers::missingDatabase()
{
    // An empty backup folder: no carver finds its database here.
    const QString empty = NewBackup(QStringLiteral("empty"));
    CScanNoteThread notes;
    notes.SetBackupFolder(empty, QStringLiteral("7.0"));
    notes.ScanNotes(empty);
    // No database means no page is written, and LastPageFile stays empty.
    QVERIFY(notes.LastPageFile().isEmpty());
    CScanContactThread contacts;
    contacts.SetBackupFolder(empty, QStringLiteral("7.0"));
    QSignalSpy finished(&contacts, &CScanContactThread::signalFinish);
    // The thread is run to the end even with nothing to carve, so the finish signal still arrives
    // exactly once.
    contacts.start();
    QVERIFY(contacts.wait(twtest::kEventMs));
    QCOMPARE(finished.count(), 1);
    CScanCallhistoryThread calls;
    QSignalSpy nodes(&calls, &CScanCallhistoryThread::signalCallHistory);
    calls.SetBackupFolder(empty, QStringLiteral("6.0"));
    calls.ScanCallHistory(empty);
    // No call record is emitted.
    QCOMPARE(nodes.count(), 0);

    // A link in place of the database is not followed: nothing is carved
    // from the database it leads to, which carves when it stands there
    // itself.
    const QString outside = NewBackup(QStringLiteral("outside"));
    QString error;
    // A smaller call table with seven columns, still enough for the carver to emit the row when
    // the file stands in the folder itself.
    QVERIFY2(MakeDatabase(Db("2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca"),
                          {QStringLiteral("CREATE TABLE call (ROWID INTEGER PRIMARY KEY, address TEXT, date INTEGER, "
                                          "duration INTEGER, flags INTEGER, id INTEGER, name TEXT)"),
                           QStringLiteral("INSERT INTO call VALUES (1, '+15550001', 400000000, 75, 5, -1, '')")},
                          &error),
             qPrintable(error));
    const QString linked = NewBackup(QStringLiteral("linked"));
    // The link in "linked" points at the real database in "outside", under the name the carver
    // looks for.
    QVERIFY(QFile::link(outside + "/2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca",
                        linked + "/2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca"));
    // Scanning "outside" must give at least one record, which shows the database is carvable.
    // Scanning "linked" must give none.
    for (const QString& folder : {outside, linked}) {
        QList<PRCallHistoryNode*> found;
        CScanCallhistoryThread scanner;
        connect(&scanner, &CScanCallhistoryThread::signalCallHistory, this,
                [&](PRCallHistoryNode* n) { found.append(n); }, Qt::DirectConnection);
        scanner.SetBackupFolder(folder, QStringLiteral("6.0"));
        scanner.ScanCallHistory(folder);
        QCOMPARE(found.isEmpty(), folder == linked);
        qDeleteAll(found);
    }
}

// Damaged databases (the ones the tests above made, with random bytes
// changed and some cut short) never crash a carver or hang it, and the files
// the writing carvers make stay in their folders. Everything the carvers make
// from them is summed up in one digest, taken from the carvers as they read
// a byte at a time: reading pages into memory must not change a single
// record.
void TestCarvers::fuzzMutatedDatabases()
{
    // Each source pairs a folder left by an earlier slot with its database name. "many" reuses the
    // messages name, so the message carver reads it.
    struct Source { QString folder; const char* name; };
    const QList<Source> sources = {
        {QStringLiteral("calls"), "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca"},
        {QStringLiteral("bookmarks"), "d1f062e2da26192a6625d968274bfda8d07821e4"},
        {QStringLiteral("calendar"), "2041457d5fe04d39d0ab481178355df6781e6858"},
        {QStringLiteral("messages"), "3d0d7e5fb2ce288813306e4d4636395e047a3d28"},
        {QStringLiteral("contacts"), "31bb7ba8914766d4ba40d6dfb6113c8b614be442"},
        {QStringLiteral("notes"), "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c"},
        {QStringLiteral("many"), "3d0d7e5fb2ce288813306e4d4636395e047a3d28"},
    };
    {
        // Many messages over many pages, some longer than a page: records
        // and fields that cross page ends.
        NewBackup(QStringLiteral("many"));
        QStringList columns = {QStringLiteral("ROWID INTEGER PRIMARY KEY")};
        for (int i = 1; i <= 37; ++i) columns << QStringLiteral("c%1").arg(i);
        QStringList sql = {QStringLiteral("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, country TEXT, "
                                          "service TEXT, uncanonicalized_id TEXT)"),
                           QStringLiteral("CREATE TABLE message (%1)").arg(columns.join(QStringLiteral(", ")))};
        // A fixed seed gives the same text lengths on every run, which the digest below depends
        // on.
        QRandomGenerator texts(99);
        for (int h = 1; h <= 30; ++h)
            sql << QStringLiteral("INSERT INTO handle VALUES (%1, '+1555%1', NULL, NULL, NULL)").arg(h);
        for (int r = 1; r <= 400; ++r) {
            // Every 40th row (10 rows) gets 5000 to 7999 characters, more than a 4096-byte page.
            // The rest get 5 to 304 characters.
            const int length = r % 40 == 0 ? 5000 + int(texts.bounded(3000)) : 5 + int(texts.bounded(300));
            // The text repeats one letter, 'a' plus r % 26, so row 1 is all 'b'.
            QStringList v = {QString::number(r), SqlText(QStringLiteral("GUID-%1").arg(r)),
                             SqlText(QString(length, QChar(0x61 + r % 26))), QStringLiteral("0"), QStringLiteral("NULL"),
                             QString::number(1 + r % 30)};
            while (v.size() < 12) v << QStringLiteral("NULL");
            // Every third row uses the other service and the rest are "SMS". Position 22
            // alternates between 0 and 1.
            v << SqlText(r % 3 ? QStringLiteral("SMS") : QStringLiteral("iMessage"));
            while (v.size() < 16) v << QStringLiteral("NULL");
            v << QString::number(400000000 + r * 61);
            while (v.size() < 22) v << QStringLiteral("NULL");
            v << QString::number(r % 2);
            while (v.size() < 38) v << QStringLiteral("NULL");
            sql << QStringLiteral("INSERT INTO message VALUES (%1)").arg(v.join(QStringLiteral(", ")));
        }
        // Deletes rows 3, 10, 17, … up to 395, which is 57 rows spread over many pages.
        sql << QStringLiteral("DELETE FROM message WHERE ROWID % 7 = 3");
        QString error;
        QVERIFY2(MakeDatabase(Db("3d0d7e5fb2ce288813306e4d4636395e047a3d28"), sql, &error), qPrintable(error));
    }
    const QString fuzz = NewBackup(QStringLiteral("fuzz"));
    const QStringList versions = {QStringLiteral("5.1.1"), QStringLiteral("6.1.3"), QStringLiteral("7.0")};
    // A fixed seed makes every mutation the same on every run, so records and the digest have
    // fixed expected values.
    QRandomGenerator rng(777);
    QCryptographicHash made(QCryptographicHash::Sha1);
    int records = 0;
    // Fields are joined with 0x1f and each record ends with 0x1e. {"ab","c"} and {"a","bc"}
    // therefore hash differently, and so do different record boundaries.
    auto add = [&made, &records](const QStringList& fields) {
        ++records;
        made.addData(fields.join(QChar(0x1f)).toUtf8());
        made.addData("\x1e", 1);
    };
    auto number = [](qint64 n) { return QString::number(n); };
    for (const Source& source : sources) {
        const QByteArray original = ReadAll(m_tmp.filePath(source.folder) + QLatin1Char('/') + QLatin1String(source.name));
        // Empty if the slot that makes this database did not run or failed to write it.
        QVERIFY2(!original.isEmpty(), source.name);
        // 25 rounds for each of the 7 sources: 175 damaged files in all.
        for (int round = 0; round < 25; ++round) {
            QByteArray bytes = original;
            // Each round changes 1 to 40 bytes.
            const int flips = 1 + int(rng.bounded(40));
            for (int i = 0; i < flips; ++i) {
                int at = int(rng.bounded(bytes.size()));
                // One change in three lands within the first 20 bytes of a 4096-byte page, where
                // page headers lie.
                if (rng.bounded(3) == 0) at = int(rng.bounded(bytes.size() / 4096)) * 4096 + int(rng.bounded(20));
                bytes[at] = char(rng.generate() & 0xff);
            }
            // Done in half the rounds, with 1 and 2 equally likely.
            if (rng.bounded(2)) bytes[18] = char(rng.bounded(2) ? 2 : 1);  // rollback or WAL layouts
            // One round in eight also cuts the file to a random shorter length.
            if (rng.bounded(8) == 0) bytes.truncate(int(rng.bounded(bytes.size())));
            // The folder is recreated each round, so only this round's damaged file is in it.
            QDir(fuzz).removeRecursively();
            QDir().mkpath(fuzz);
            QVERIFY(WriteAll(fuzz + QLatin1Char('/') + QLatin1String(source.name), bytes));
            // A random layout version per round, used by every carver that takes one.
            const QString version = versions[int(rng.bounded(versions.size()))];
            CScanCallhistoryThread calls;
            connect(&calls, &CScanCallhistoryThread::signalCallHistory, this, [&](PRCallHistoryNode* n) {
                add({n->GetAddress(), n->GetDate(), n->GetDirection(), n->GetDurationText(), number(n->GetCallType()),
                     number(n->GetDuration()), number(n->GetRowId())});
                // Each node is freed right after its fields are hashed. The scan runs on this
                // thread, so no node outlives its signal.
                delete n;
            }, Qt::DirectConnection);
            calls.SetBackupFolder(fuzz, version);
            calls.ScanCallHistory(fuzz);
            CScanBookMarkThread bookmarks;
            connect(&bookmarks, &CScanBookMarkThread::signalBookMarkNode, this, [&](PRBookMarkNode* n) {
                add({n->GetTitle(), n->GetUrl()});
                delete n;
            }, Qt::DirectConnection);
            bookmarks.ScanBookmarks(fuzz);
            CScanCalenderThread calendar;
            connect(&calendar, &CScanCalenderThread::signalCalenderNode, this, [&](PRCalenderNode* n) {
                add({n->GetText1(), n->GetText2(), n->GetText3(), n->GetDate1(), n->GetDate2()});
                delete n;
            }, Qt::DirectConnection);
            calendar.SetBackupFolder(fuzz, version);
            calendar.ScanCalendar(fuzz);
            CScanMessagesThread messages;
            connect(&messages, &CScanMessagesThread::signalMessageNode, this, [&](PRMessageNode* n) {
                add({n->GetName(), n->GetAddress(), n->GetText(), n->GetDate(), n->GetDirection(),
                     number(n->GetIMessage()), number(n->GetRowId())});
                delete n;
            }, Qt::DirectConnection);
            messages.SetBackupFolder(fuzz, version, {});
            // Called directly rather than through start(), so the scan stays on this thread.
            messages.ScanMessages(fuzz);
            CScanContactThread contacts;
            connect(&contacts, &CScanContactThread::signalContactNode, this, [&](PelloryContactNode* n) {
                add({n->GetName(), n->GetPhones(), n->GetEmails(), n->GetHomepages(), n->GetOrganization(),
                     n->GetBirthday(), n->GetNote(), n->GetAddresses(), number(n->GetRowId())});
                delete n;
            }, Qt::DirectConnection);
            contacts.SetBackupFolder(fuzz, version);
            contacts.ScanContacts(fuzz);
            CScanNoteThread notes;
            notes.SetBackupFolder(fuzz, version);
            notes.ScanNotes(fuzz);
            // The whole page text counts as one record.
            if (!notes.LastPageFile().isEmpty()) add({QString::fromUtf8(ReadAll(notes.LastPageFile()))});
        }
    }
    // Taken with the time zone of the test runs (UTC), with the texts'
    // line marks kept as line breaks.
    QCOMPARE(records, 7970);
    QCOMPARE(made.result().toHex(), QByteArray("ef990a4ba9811a638553420498130a6067f98cfb"));
    const QString exportRoot = QDir::cleanPath(m_export + QStringLiteral("/Tarnwick/OneClickCopy"));
    // Walks every file under the temporary directory, hidden ones included. That covers the export
    // files of the earlier slots as well as the fuzz rounds.
    QDirIterator it(m_tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Every written card or page must sit directly in the Contact or Note export folder, never
        // in a subfolder or elsewhere.
        if (path.endsWith(QLatin1String(".vcf")) || path.endsWith(QLatin1String(".html"))) {
            const QString dir = QFileInfo(path).absolutePath();
            QVERIFY2(dir == exportRoot + QStringLiteral("/Contact") || dir == exportRoot + QStringLiteral("/Note"),
                     qPrintable(path));
        }
    }
}

QTEST_MAIN(TestCarvers)
#include "tst_carvers.moc"
