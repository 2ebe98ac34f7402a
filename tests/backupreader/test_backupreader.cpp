// The backup reader: layout and lookup, both manifest formats, every
// database reader against small backups built here, corrupt inputs, and
// the databases the sample device generator writes.
#include "tests/support/Waits.h"
#include "app/AppHelper.h"
#include "backup/BackupReader.h"
#include "backup/ReaderSupport.h"
#include "platform/registry/Registry.h"
#include "TableView/Pellory_abstractTableWidget.h"
#include "TestBackup.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PictureBomb.h"
#include "tests/support/StepHook.h"

#include <QBuffer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QHeaderView>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>

#include <unistd.h>

using namespace testbackup;

namespace {

QString Text(QTableWidget* t, int r, int c)
{
    QTableWidgetItem* it = t->item(r, c);
    return it ? it->text() : QStringLiteral("<none>");
}

// Column 0 of a reader's row: unchecked check box, status tip "0", height 23.
void CheckFirstCell(QTableWidget* t, int r)
{
    QTableWidgetItem* it = t->item(r, 0);
    QVERIFY2(it, qPrintable(QString("row %1 has no first cell").arg(r)));
    QVERIFY(it->flags() & Qt::ItemIsUserCheckable);
    QCOMPARE(it->checkState(), Qt::Unchecked);
    QCOMPARE(it->statusTip(), QStringLiteral("0"));
    QCOMPARE(t->rowHeight(r), 23);
}

QByteArray Png(int w, int h, QRgb color)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

QString DateText(qint64 appleSeconds)
{
    return QDateTime::fromSecsSinceEpoch(appleSeconds + 978307200LL, Qt::UTC).toString("MM-dd-yyyy HH:mm");
}

// A plain table as the window's layout makes them (rows may be 23 high).
struct PlainTable : QTableWidget {
    PlainTable(int rows, int columns) : QTableWidget(rows, columns) { verticalHeader()->setMinimumSectionSize(1); }
};

void FillRows(QTableWidget* t, int n)
{
    t->setRowCount(n);
    for (int i = 0; i < n; ++i) t->setItem(i, 0, new QTableWidgetItem("old"));
}

// An address book with three persons and a picture for the first.
void WriteAddressBook(const QString& path)
{
    Db db(path);
    AddressBookSchema(db);
    db.Insert("INSERT INTO ABPerson (ROWID, First, Last, Department, JobTitle, Organization, Note, Birthday) "
              "VALUES (1, 'Anna', 'Berg', 'Sales', 'Manager', 'Acme', '<div>Met at</div> the fair&nbsp;', '1985-04-12')",
              {});
    db.Insert("INSERT INTO ABPerson (ROWID, Last) VALUES (2, ?)", {QString::fromUtf8("Øster")});
    db.Insert("INSERT INTO ABPerson (ROWID, First) VALUES (3, ?)", {QString::fromUtf8("Zoë <b>Bo</b> & co")});
    db.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (1, 3, '+46 70-123 45 67')", {});
    db.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (1, 3, '070 111')", {});
    db.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (1, 4, 'anna@example.se')", {});
    db.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (1, 22, 'https://berg.example')", {});
    db.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (1, 5, 'Storgatan 1')", {});
    db.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (1, 7, 'ignored')", {});
    db.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (3, 4, 'bo@example.com')", {});
    QVERIFY(db.Ok());
}

// A backup of made-up size: contacts whose numbers are written in every
// way people write them, and messages and calls from those numbers written
// differently again, from unknown numbers and from e-mail addresses in
// either letter case. Several contacts share a number, so the first-match
// rule matters.
void WriteGeneratedBackup(const Backup& backup, int contacts, int addresses, int messages, int calls)
{
    QRandomGenerator random(20240611);
    auto national = [](int n) { return QString("7700 9%1").arg(n % 100000, 5, 10, QChar('0')); };
    // One number in one of several spellings; the same number for every spelling.
    auto spelled = [&](int n, int form) {
        const QString digits = national(n);
        switch (form % 6) {
        case 0: return "+44 " + digits;
        case 1: return "0" + digits;
        case 2: return QString(digits).replace(' ', '-');
        case 3: return "0044 (" + digits.left(4) + ") " + digits.mid(5);
        case 4: return "+44" + QString(digits).remove(' ');
        default: return "+46 " + digits;  // another country: another number
        }
    };
    {
        Db db(backup.PathOf(CBackupReader::kAddressBookDb));
        AddressBookSchema(db);
        db.Exec("BEGIN");
        for (int c = 1; c <= contacts; ++c) {
            db.Insert("INSERT INTO ABPerson (ROWID, First, Last) VALUES (?, ?, ?)", {c, QString("First%1").arg(c), QString("Last%1").arg(c)});
            const int numbers = random.bounded(3);
            for (int k = 0; k < numbers; ++k)
                db.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (?, 3, ?)",
                          {c, spelled(random.bounded(addresses), random.bounded(6))});
            if (random.bounded(3) == 0)
                db.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (?, 4, ?)",
                          {c, QString("person%1@example.com").arg(random.bounded(addresses))});
        }
        db.Exec("COMMIT");
        QVERIFY(db.Ok());
    }
    // Each handle an address: a number in some spelling, or an e-mail address.
    QStringList handles;
    for (int a = 0; a < addresses; ++a)
        handles << (a % 7 == 0 ? QString("Person%1@Example.com").arg(a) : spelled(a, random.bounded(6) + a));
    {
        Db db(backup.PathOf(CBackupReader::kSmsDb));
        SmsSchema(db);
        db.Exec("BEGIN");
        for (int a = 0; a < handles.size(); ++a)
            db.Insert("INSERT INTO handle VALUES (?, ?, 'SMS')", {a + 1, handles[a]});
        for (int m = 1; m <= messages; ++m)
            db.Insert("INSERT INTO message VALUES (?, ?, ?, ?, ?, ?)",
                      {m, QString("g%1").arg(m), QString("text %1").arg(m), random.bounded(addresses + 1),
                       qint64(500000000 + m), random.bounded(2)});
        db.Exec("COMMIT");
        QVERIFY(db.Ok());
    }
    {
        Db db(backup.PathOf(CBackupReader::kCallHistoryDb));
        CallSchema(db);
        db.Exec("BEGIN");
        for (int k = 1; k <= calls; ++k)
            db.Insert("INSERT INTO ZCALLRECORD (Z_PK, ZANSWERED, ZCALLTYPE, ZORIGINATED, ZDATE, ZDURATION, ZADDRESS) "
                      "VALUES (?, ?, 1, ?, ?, ?, ?)",
                      {k, random.bounded(2), random.bounded(2) ? 5 : 1, double(500000000 + k), double(random.bounded(100)),
                       random.bounded(10) == 0 ? spelled(random.bounded(addresses * 2), 1) : handles[random.bounded(addresses)]});
        db.Exec("COMMIT");
        QVERIFY(db.Ok());
    }
}

// The contact of an address the plain way: every contact's every number,
// then every contact's every e-mail address, first match wins.
int PlainWalk(const QVector<PelloryContactNode*>& contacts, const QString& address, bool* byEmail)
{
    *byEmail = false;
    const twbackup::PhoneNumber number = twbackup::ParsePhoneNumber(address);
    for (int i = 0; i < contacts.size(); ++i)
        for (const QString& phone : contacts[i]->GetPhoneList())
            if (twbackup::SamePhoneNumber(number, twbackup::ParsePhoneNumber(phone))) return i;
    *byEmail = true;
    for (int i = 0; i < contacts.size(); ++i)
        for (const QString& email : contacts[i]->GetEmailList())
            if (!address.trimmed().isEmpty() && email.trimmed().compare(address.trimmed(), Qt::CaseInsensitive) == 0)
                return i;
    return -1;
}

// Ends the test process when a read runs past its bound: a reader that
// takes a growing view for a table never ends, and grows by tens of MB a
// second until it is ended.
class Watchdog {
public:
    explicit Watchdog(int ms)
        : m_thread([this, ms] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; })) return;
              std::fprintf(stderr, "FAIL: the read ran past %d ms\n", ms);
              std::_Exit(3);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_ended = false;
    std::thread m_thread;
};

// Rows of a plain query, each row's columns joined by "|".
QStringList Rows(const QString& path, const char* sql)
{
    QStringList out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cells;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                cells << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            out << cells.join('|');
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

}  // namespace

class TestBackupReader : public QObject {
    Q_OBJECT
private slots:
    void checkIosVersion_data();
    void checkIosVersion();
    void backupFilePath();
    void formatSize_data();
    void formatSize();
    void manifest_data();
    void manifest();
    void manifestCorrupt_data();
    void manifestCorrupt();
    void manifestListsEachFileOfItsOwnRecord_data();
    void manifestListsEachFileOfItsOwnRecord();
    void backupRootPath();
    void databaseLookup_data();
    void databaseLookup();
    void contacts_data();
    void contacts();
    void contactsSharingARowId();
    void contactPictures_data();
    void contactPictures();
    void contactPicturesAreReadOneByOne();
    void contactPicturesKeptTogetherAreBounded();
    void damagedPictureTableKeepsWhatCanBeRead_data();
    void damagedPictureTableKeepsWhatCanBeRead();
    void messages();
    void wordsFromAttributedStrings_data();
    void wordsFromAttributedStrings();
    void conversationsAreToldApart();
    void callHistory();
    void olderCallHistory();
    void phoneNumbersMatch_data();
    void phoneNumbersMatch();
    void generatedBackupMatchesPlainWalk();
    void fillTellsTheViewOfEveryCell_data();
    void fillTellsTheViewOfEveryCell();
    void endlessViewEndsWithMessage_data();
    void endlessViewEndsWithMessage();
    void viewIsRefusedByEveryReader_data();
    void viewIsRefusedByEveryReader();
    void noStatementReadsAView_data();
    void noStatementReadsAView();
    void noReadRunsAFunctionTheSchemaNames_data();
    void noReadRunsAFunctionTheSchemaNames();
    void realShapesAreReadAndRepeatedKeysRefused_data();
    void realShapesAreReadAndRepeatedKeysRefused();
    void endlessStepEndsAtItsLimit();
    void storedRealsReadAsTheirIntegerPart();
    void scanMemoryComesBackWhenCleared();
    void droppedRecordsGoWhereTheyAreDropped_data();
    void droppedRecordsGoWhereTheyAreDropped();
    void linksAreNotFollowed();
    void notes_data();
    void notes();
    void bookmarks();
    void calendar_data();
    void calendar();
    void corruptDatabases_data();
    void corruptDatabases();
    void nestedReadIsRefused();
    void infoPlistAndWifi();
    void compass();
    void breakOffPartWayIsNamed_data();
    void breakOffPartWayIsNamed();
    void readGivenUpEndsAtItsNextStep_data();
    void readGivenUpEndsAtItsNextStep();
    void whatStandsInPlaceOfADatabaseIsNamed_data();
    void whatStandsInPlaceOfADatabaseIsNamed();
    void readBesideTheWindowGivesTheSameRows();
    void sampleDevice();
};

void TestBackupReader::checkIosVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("newLayout");
    QTest::newRow("10.3.1") << "10.3.1" << true << true;
    QTest::newRow("21") << "21" << true << true;
    QTest::newRow("9.3.5") << "9.3.5" << true << false;
    QTest::newRow("8.4.1") << "8.4.1" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("22.0") << "22.0" << false << false;
    QTest::newRow("09.1") << "09.1" << false << false;
}

void TestBackupReader::checkIosVersion()
{
    QFETCH(QString, version);
    QFETCH(bool, result);
    QFETCH(bool, newLayout);
    CBackupReader reader;
    reader.CheckIosVersion("11.2");  // an earlier device's layout never sticks
    QCOMPARE(reader.CheckIosVersion(version), result);
    QCOMPARE(reader.IsNewLayout(), newLayout);
}

void TestBackupReader::backupFilePath()
{
    CBackupReader reader;
    const QString name = "5a4935c78a5255723f707230a451d79c540d2741";
    QCOMPARE(reader.BackupFilePath(name, false), "/" + name);
    QCOMPARE(reader.BackupFilePath(name, true), "/Snapshot/" + name);
    reader.CheckIosVersion("12.0");
    QCOMPARE(reader.BackupFilePath(name, false), "/5a/" + name);
    QCOMPARE(reader.BackupFilePath(name, true), "/Snapshot/5a/" + name);
    QTemporaryDir tmp;
    QCOMPARE(reader.FindDatabase(tmp.path(), {"/a", "/b"}), QString());
}

void TestBackupReader::formatSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("999") << quint64(999) << "999.00bytes";
    QTest::newRow("1000") << quint64(1000) << "1.00KB";
    QTest::newRow("1536") << quint64(1536) << "1.54KB";
    QTest::newRow("999999") << quint64(999999) << "1000.00KB";
    QTest::newRow("1048576") << quint64(1048576) << "1.05MB";
    QTest::newRow("3GB") << quint64(3000000000ULL) << "3.00GB";
    QTest::newRow("1TB") << quint64(1000000000000ULL) << "1.00TB";
}

void TestBackupReader::formatSize()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    char buf[100];
    QCOMPARE(QString::fromLatin1(CBackupReader::FormatSize(bytes, buf)), text);
}

void TestBackupReader::manifest_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("Manifest.mbdb, flat") << "8.4";
    QTest::newRow("Manifest.db, sub-folders") << "12.1";
}

void TestBackupReader::manifest()
{
    QFETCH(QString, version);
    QTemporaryDir tmp;
    CBackupReader reader;
    reader.CheckIosVersion(version);
    Backup backup(tmp.filePath("b"), reader.IsNewLayout() ? Backup::SubFolder : Backup::Flat);
    const QString longDir = "Library/SMS/Attachments/" + QString(270, QLatin1Char('d'));
    const QString longPath = longDir + "/long.jpg";
    QVERIFY(longPath.toUtf8().size() > 259);
    const QString accented = QString::fromUtf8("Library/SMS/Attachments/ab/Photo é & <i>1.jpg");
    backup.AddFile("AppDomain-com.apple.mobilesafari", "Library/Safari/thumbnails/x.png", QByteArray(1536, 'x'));
    backup.AddFile("appdomain-com.apple.mobilesafari", "Library/Safari/Thumbnails/y.png", QByteArray(10, 'y'));
    backup.AddFile("MediaDomain", "Library/SMS/Parts/12/abc.jpg", QByteArray(999, 'a'));
    backup.AddFile("MediaDomain", accented, QByteArray(10, 'p'));
    backup.AddFile("MediaDomain", "Library/SMS/Attachments/cd/missing.jpg", QByteArray());
    backup.AddFile("HomeDomain", "Library/SMS/Attachments/ef/home.jpg", QByteArray(10, 'h'));
    backup.AddFile("MediaDomain", longPath, QByteArray(5, 'l'));
    backup.AddFile("MediaDomain", "Library/SMS/Attachments/zz/last.heic", QByteArray(1000, 'z'));
    // Paths that step out of their domain name no file of the phone's.
    backup.AddFile("MediaDomain", "Library/SMS/Attachments/../../../../tmp/evil.jpg", QByteArray(7, 'e'));
    backup.AddFile("MediaDomain", "/Library/SMS/Attachments/ab/rooted.jpg", QByteArray(7, 'r'));
    QVERIFY(reader.IsNewLayout() ? backup.WriteManifestDb() : backup.WriteManifestMbdb());

    PlainTable safari(0, 2), attachments(0, 2);
    FillRows(&attachments, 9);
    reader.ReadManifest(backup.Folder(), &safari, &attachments);
    QCOMPARE(reader.LastError(), QString());

    const QStringList names = {"abc.jpg", QString::fromUtf8("Photo é & <i>1.jpg"), "long.jpg", "last.heic"};
    const QStringList relative = {"Library/SMS/Parts/12/abc.jpg", accented, longPath, "Library/SMS/Attachments/zz/last.heic"};
    const QStringList sizes = {"999.00bytes", "10.00bytes", "5.00bytes", "1.00KB"};
    QList<PRItemNode*>* list = reader.GetAttachmentList();
    QCOMPARE(list->size(), names.size());
    QCOMPARE(attachments.rowCount(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(list->at(i)->GetName(), names[i]);
        QCOMPARE(list->at(i)->GetRelativePath(), relative[i]);
        QCOMPARE(list->at(i)->GetSizeText(), sizes[i]);
        QVERIFY(QFileInfo(list->at(i)->GetFilePath()).isFile());
        QVERIFY(list->at(i)->GetFilePath().endsWith(Sha1Name("MediaDomain", relative[i])));
        QCOMPARE(Text(&attachments, i, 0), names[i]);
        QCOMPARE(Text(&attachments, i, 1), sizes[i]);
        CheckFirstCell(&attachments, i);
    }
    QCOMPARE(reader.GetSafariList()->size(), 1);
    QCOMPARE(reader.GetSafariList()->at(0)->GetName(), QStringLiteral("x.png"));
    QCOMPARE(Text(&safari, 0, 1), QStringLiteral("1.54KB"));
    QCOMPARE(safari.columnWidth(0), 385);
    QCOMPARE(attachments.columnWidth(1), 240);
}

void TestBackupReader::manifestCorrupt_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("mbdb");      // written when not empty
    QTest::addColumn<QByteArray>("manifestDb");  // "garbage", "empty", "other" or ""
    QTest::addColumn<int>("rows");               // -1: tables untouched
    QTest::addColumn<int>("listed");
    QTest::addColumn<bool>("error");

    const QByteArray header("mbdb\x05\x00", 6);
    const QByteArray good = Backup::MbdbRecord("MediaDomain", "Library/SMS/Parts/1/a.jpg");
    QTest::newRow("mbdb: only the header") << "8.4" << header << QByteArray() << 0 << 0 << false;
    QTest::newRow("mbdb: wrong header") << "8.4" << QByteArray("mbdb\x04\x00", 6) + good << QByteArray() << 0 << 0 << true;
    QTest::newRow("mbdb: short header") << "8.4" << QByteArray("mb") << QByteArray() << 0 << 0 << true;
    // Cut inside the second record's path: the walk stops at the end.
    QTest::newRow("mbdb: truncated record") << "8.4" << header + good + good.left(20) << QByteArray() << 1 << 1 << false;
    QTest::newRow("mbdb: lengths past the end") << "8.4" << header + good + QByteArray("\x7F\xFE\x00\x01xyz", 7)
                                                << QByteArray() << 1 << 1 << false;
    QTest::newRow("mbdb: absent path") << "8.4" << header + Backup::MbdbRecord("MediaDomain", "", 0, true) + good
                                       << QByteArray() << 1 << 1 << false;
    QTest::newRow("no manifest") << "8.4" << QByteArray() << QByteArray() << -1 << 0 << true;
    QTest::newRow("new layout, only Manifest.mbdb") << "13.0" << header + good << QByteArray() << -1 << 0 << true;
    QTest::newRow("Manifest.db: not a database") << "13.0" << QByteArray() << QByteArray("garbage") << 0 << 0 << true;
    QTest::newRow("Manifest.db: empty file") << "13.0" << QByteArray() << QByteArray("empty") << 0 << 0 << true;
    QTest::newRow("Manifest.db: no Files table") << "13.0" << QByteArray() << QByteArray("other") << 0 << 0 << true;
}

void TestBackupReader::manifestCorrupt()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, mbdb);
    QFETCH(QByteArray, manifestDb);
    QFETCH(int, rows);
    QFETCH(int, listed);
    QFETCH(bool, error);
    QTemporaryDir tmp;
    const QString folder = tmp.path();
    // The one file the good record names, in both layouts.
    Backup(folder, Backup::Flat).AddFile("MediaDomain", "Library/SMS/Parts/1/a.jpg", "data");
    if (!mbdb.isEmpty()) {
        QFile f(folder + "/Manifest.mbdb");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(mbdb);
    }
    if (manifestDb == "garbage" || manifestDb == "empty") {
        QFile f(folder + "/Manifest.db");
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (manifestDb == "garbage") f.write(QByteArray(4096, 'g'));
    } else if (manifestDb == "other") {
        Db(folder + "/Manifest.db").Exec("CREATE TABLE Other (x TEXT)");
    }

    CBackupReader reader;
    reader.CheckIosVersion(version);
    PlainTable safari(0, 2), attachments(0, 2);
    FillRows(&safari, 3);
    FillRows(&attachments, 3);
    reader.ReadManifest(folder, &safari, &attachments);
    QCOMPARE(attachments.rowCount(), rows < 0 ? 3 : rows);
    QCOMPARE(safari.rowCount(), rows < 0 ? 3 : 0);
    QCOMPARE(reader.GetAttachmentList()->size(), listed);
    QCOMPARE(!reader.LastError().isEmpty(), error);
}

// A manifest's file IDs are outside input: a record lists the file named
// by the SHA-1 of its own "domain-path" only (never a file outside the
// backup folder, never another file of the backup, such as the message
// database shown as a picture), and a file once, however often the
// manifest names it. Records: "path" (its own ID), "path=ID" (a given one).
void TestBackupReader::manifestListsEachFileOfItsOwnRecord_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("listed");
    const QString a = "Library/SMS/Attachments/4f/15/AT-1/IMG_4521.JPG";
    const QString b = "Library/SMS/Parts/2a/07/2/IMG_0099.JPG";
    const QString sms = Sha1Name("HomeDomain", "Library/SMS/sms.db");
    QTest::newRow("a phone's records") << "db" << QStringList{a, b} << QStringList{"IMG_4521.JPG", "IMG_0099.JPG"};
    QTest::newRow("the older manifest") << "mbdb" << QStringList{a, b} << QStringList{"IMG_4521.JPG", "IMG_0099.JPG"};
    QTest::newRow("the message database's ID") << "db" << QStringList{a, "Library/SMS/Attachments/zz/evil.jpg=" + sms}
                                               << QStringList{"IMG_4521.JPG"};
    QTest::newRow("an ID that leaves the folder") << "db" << QStringList{"Library/SMS/Attachments/1/evil.jpg=../evil"}
                                                  << QStringList();
    QTest::newRow("a short ID") << "db" << QStringList{"Library/SMS/Attachments/1/short.jpg=ab"} << QStringList();
    QTest::newRow("an ID in capitals") << "db" << QStringList{a + "=" + Sha1Name("MediaDomain", a).toUpper()}
                                       << QStringList();
    QTest::newRow("a path under two IDs") << "db" << QStringList{a + "=" + Sha1Name("MediaDomain", b), a}
                                          << QStringList{"IMG_4521.JPG"};
    QTest::newRow("a record twice") << "db, no key" << QStringList{a, a, b}
                                    << QStringList{"IMG_4521.JPG", "IMG_0099.JPG"};
    QTest::newRow("a record twice, older manifest") << "mbdb" << QStringList{a, a} << QStringList{"IMG_4521.JPG"};
}

void TestBackupReader::manifestListsEachFileOfItsOwnRecord()
{
    QFETCH(QString, manifest);
    QFETCH(QStringList, records);
    QFETCH(QStringList, listed);
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("a/b/c");
    const bool older = manifest == "mbdb";
    Backup backup(folder, older ? Backup::Flat : Backup::SubFolder);
    for (const QString& record : records) {
        const QString path = record.section('=', 0, 0);
        backup.AddFile("MediaDomain", path, "picture of " + path.toUtf8(), record.section('=', 1));
    }
    // Where "../evil" would lead, and the message database the backup holds.
    for (const QString& file : {tmp.filePath("a/evil"), backup.PathOf(Sha1Name("HomeDomain", "Library/SMS/sms.db"))}) {
        QFile f(file);
        QVERIFY(QDir().mkpath(QFileInfo(file).path()) && f.open(QIODevice::WriteOnly) && f.write("not a picture") > 0);
    }
    if (older) {
        QVERIFY(backup.WriteManifestMbdb());
    } else if (manifest == "db") {
        QVERIFY(backup.WriteManifestDb());
    } else {
        {
            Db db(folder + "/Manifest.db");
            db.Exec("CREATE TABLE Files (fileID TEXT, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)");
            for (const QString& record : records)
                db.Insert("INSERT INTO Files VALUES (?, 'MediaDomain', ?, 1, NULL)", {Sha1Name("MediaDomain", record), record});
            QVERIFY(db.Ok());
        }
    }

    CBackupReader reader;
    reader.CheckIosVersion(older ? "8.4" : "16.0");
    PlainTable safari(0, 2), attachments(0, 2);
    reader.ReadManifest(folder, &safari, &attachments);
    QStringList names, shown;
    for (const PRItemNode* item : *reader.GetAttachmentList()) {
        names << item->GetName();
        // Each lists its own file.
        QCOMPARE(QFileInfo(item->GetFilePath()).fileName(), Sha1Name("MediaDomain", item->GetRelativePath()));
    }
    for (int r = 0; r < attachments.rowCount(); ++r) shown << attachments.item(r, 0)->text();
    QCOMPARE(names, listed);
    QCOMPARE(shown, listed);
}

void TestBackupReader::backupRootPath()
{
    QTemporaryDir tmp;
    const QString ini = tmp.filePath("registry.ini");
    auto point = [&](const QString& dir) {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Simulator]\nPlatformBackupDir=" + dir.toUtf8() + "\n");
        f.close();
        qputenv("TARNWICK_REGISTRY", ini.toUtf8());
        twreg::Reload();
    };
    CBackupReader reader;
    point(tmp.filePath("Backup"));
    QCOMPARE(reader.GetBackupRootPath(), QString());  // not there yet
    QVERIFY(QDir().mkpath(tmp.filePath("Backup")));
    QCOMPARE(reader.GetBackupRootPath(), tmp.filePath("Backup"));
    point(ini);  // a file is not a backup folder
    QCOMPARE(reader.GetBackupRootPath(), QString());
    qunsetenv("TARNWICK_REGISTRY");
    twreg::Reload();
}

void TestBackupReader::databaseLookup_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("snapshot");
    QTest::addColumn<int>("calls");
    QTest::newRow("flat, top level") << "8.4" << int(Backup::Flat) << false << 1;
    QTest::newRow("flat, Snapshot") << "8.4" << int(Backup::Flat) << true << 1;
    QTest::newRow("sub-folder, top level") << "14.2" << int(Backup::SubFolder) << false << 1;
    QTest::newRow("sub-folder, Snapshot") << "14.2" << int(Backup::SubFolder) << true << 1;
    QTest::newRow("sub-folder file, flat version") << "8.4" << int(Backup::SubFolder) << false << 0;
    QTest::newRow("flat file, sub-folder version") << "14.2" << int(Backup::Flat) << false << 0;
}

void TestBackupReader::databaseLookup()
{
    QFETCH(QString, version);
    QFETCH(int, layout);
    QFETCH(bool, snapshot);
    QFETCH(int, calls);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::Layout(layout));
    {
        Db db(backup.PathOf(CBackupReader::kCallHistoryDb, snapshot));
        CallSchema(db);
        db.Exec("INSERT INTO ZCALLRECORD (Z_PK, ZADDRESS, ZORIGINATED, ZDURATION) VALUES (1, '123', 5, 10)");
    }
    CBackupReader reader;
    reader.CheckIosVersion(version);
    CCallHistoryTableWidget table(nullptr);
    FillRows(&table, 2);
    qint64 total = 0;
    QCOMPARE(reader.ReadCallHistory(backup.Folder(), &table, &total), calls);
    QCOMPARE(table.rowCount(), calls ? calls : 2);  // not found: table untouched
    QCOMPARE(reader.GetCallHistoryList().size(), calls);
}

void TestBackupReader::contacts_data()
{
    QTest::addColumn<bool>("snapshotImages");
    QTest::newRow("pictures at the top level") << false;
    QTest::newRow("pictures in the Snapshot") << true;
}

void TestBackupReader::contacts()
{
    QFETCH(bool, snapshotImages);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    WriteAddressBook(backup.PathOf(CBackupReader::kAddressBookDb));
    {
        const QString images = snapshotImages ? backup.PathOf(CBackupReader::kContactImagesDb, true) + ".mddata"
                                              : backup.PathOf(CBackupReader::kContactImagesDb);
        Db db(images);
        const QString table = snapshotImages ? "ABImage" : "ABFullSizeImage";
        db.Exec("CREATE TABLE " + table + " (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB)");
        db.Insert("INSERT INTO " + table + " (record_id, data) VALUES (1, ?)", {Png(4, 3, qRgb(200, 0, 0))});
        db.Insert("INSERT INTO " + table + " (record_id, data) VALUES (2, ?)", {QByteArray("not a picture")});
    }
    CBackupReader reader;
    reader.CheckIosVersion("12.0");
    CContactsTableWidget table(nullptr);
    FillRows(&table, 7);
    qint64 total = 5;
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, &total), 3);

    const QVector<PelloryContactNode*> list = reader.GetContactList();
    QCOMPARE(list.size(), 3);
    QCOMPARE(table.rowCount(), 3);
    const QStringList names = {"Berg Anna", QString::fromUtf8("Øster "), QString::fromUtf8("Zoë <b>Bo</b> & co")};
    const QStringList phones = {" +46 70-123 45 67 070 111", "", ""};
    const QStringList emails = {" anna@example.se", "", " bo@example.com"};
    qint64 sum = 0;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(list[i]->GetRowId(), i + 1);
        QCOMPARE(list[i]->GetName(), names[i]);
        QCOMPARE(list[i]->GetPhones(), phones[i]);
        QCOMPARE(list[i]->GetEmails(), emails[i]);
        QCOMPARE(Text(&table, i, 0), names[i]);
        // Each column holds what the privacy table's header names: phones, then e-mails.
        QCOMPARE(Text(&table, i, 1), phones[i]);
        QCOMPARE(Text(&table, i, 2), emails[i]);
        QCOMPARE(Text(&table, i, 3), QString::number(i));
        CheckFirstCell(&table, i);
        const PelloryContactNode* c = list[i];
        const qint64 size = (c->GetName() + c->GetPhones() + c->GetEmails() + c->GetHomepages() + c->GetOrganization() +
                             c->GetBirthday() + c->GetNote() + c->GetAddresses())
                                .size();
        QCOMPARE(Text(&table, i, 4), QString::number(size));
        sum += size;
    }
    QCOMPARE(total, 5 + sum);
    QCOMPARE(list[0]->GetOrganization(), QStringLiteral("Acme Manager Sales"));
    QCOMPARE(list[0]->GetNote(), QStringLiteral("Met at\n the fair "));
    QCOMPARE(list[0]->GetHomepages(), QStringLiteral(" https://berg.example"));
    QCOMPARE(list[0]->GetAddresses(), QStringLiteral(" Storgatan 1"));
    QCOMPARE(list[0]->GetBirthday(), QStringLiteral("1985-04-12"));
    QVERIFY(list[0]->GetPhoto() && list[0]->GetPhoto()->size() == QSize(4, 3));
    QVERIFY(list[1]->GetPhoto() && list[1]->GetPhoto()->isNull());  // undecodable picture
    QVERIFY(!list[2]->GetPhoto());

    // A narrower table gets only its own columns; a second read starts over.
    PlainTable narrow(0, 3);
    QCOMPARE(reader.ReadContacts(backup.Folder(), &narrow, nullptr), 3);
    QCOMPARE(narrow.columnCount(), 3);
    QCOMPARE(Text(&narrow, 2, 2), QStringLiteral(" bo@example.com"));
    QCOMPARE(reader.GetContactList()[0]->GetPhoneList(), (QStringList{"+46 70-123 45 67", "070 111"}));
    QCOMPARE(reader.GetContactList().size(), 3);
}

// What a person keeps of its picture: the picture decoded no larger than
// it is shown (a null one where it is refused, or not decoded here), and
// where it is stored, for its vCard, whenever it is within what a picture
// may be, decoded or not.
void TestBackupReader::contactPictures_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QSize>("shown");  // none: refused
    QTest::addColumn<bool>("kept");
    const QSize camera(4032, 3024);
    QTest::newRow("a camera's progressive JPEG, colour whole")
        << twtest::CameraJpeg(camera, true, true) << QSize(60, 45) << true;
    QTest::newRow("a camera's progressive JPEG, colour halved")
        << twtest::CameraJpeg(camera, true, false) << QSize(60, 45) << true;
    QTest::newRow("a grey PNG of a camera's size")
        << twtest::Written(camera, QImage::Format_Grayscale8, "png") << QSize(60, 45) << true;
    QTest::newRow("a WebP of a camera's size") << twtest::Written(camera, QImage::Format_RGB32, "webp")
                                               << QSize(60, 45) << true;
    QTest::newRow("a wide PNG") << Png(1200, 600, qRgb(0, 0, 200)) << QSize(60, 30) << true;
    QTest::newRow("a JPEG declaring 10000x8000") << twtest::ForgedJpeg(QSize(10000, 8000)) << QSize() << true;
    QTest::newRow("a PNG giving its transparency again and again")
        << twtest::PngWithChunks(twtest::PalettedPng(), twtest::PngChunk("tRNS", QByteArray(1, '\x80')), 100000)
        << QSize() << true;
    QTest::newRow("HEIC") << twtest::Heic() << QSize() << true;
    QTest::newRow("not a picture") << QByteArray("not a picture") << QSize() << true;
    QTest::newRow("larger than a picture may be") << QByteArray((32 << 20) + 1, '\xFF') << QSize() << false;
}

void TestBackupReader::contactPictures()
{
    QFETCH(QByteArray, stored);
    QFETCH(QSize, shown);
    QFETCH(bool, kept);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    WriteAddressBook(backup.PathOf(CBackupReader::kAddressBookDb));
    {
        Db db(backup.PathOf(CBackupReader::kContactImagesDb));
        db.Exec("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB)");
        db.Insert("INSERT INTO ABFullSizeImage (record_id, data) VALUES (2, ?)", {stored});
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("12.0");
    CContactsTableWidget table(nullptr);
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, nullptr), 3);
    const PelloryContactNode* contact = reader.GetContactList()[1];
    QVERIFY(contact->GetPhoto());
    QCOMPARE(contact->GetPhoto()->size(), shown.isValid() ? shown : QSize(0, 0));
    QCOMPARE(contact->GetStoredPhoto().IsNull(), !kept);
    QCOMPARE(ReadStoredPicture(contact->GetStoredPhoto()), kept ? stored : QByteArray());
    for (const PelloryContactNode* other : {reader.GetContactList()[0], reader.GetContactList()[2]})
        QVERIFY(!other->GetPhoto() && other->GetStoredPhoto().IsNull());
}

// The picture table is stepped a row at a time, and only the rows the
// persons take are read, each alone: pictures of 16 MB, several for each
// person (the last one counts) and some for no person, cost tens of MB
// together, not their sum.
void TestBackupReader::contactPicturesAreReadOneByOne()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    WriteAddressBook(backup.PathOf(CBackupReader::kAddressBookDb));
    // A picture of one colour, with 16 MB of text the decoder passes over.
    auto picture = [](int round, int person) {
        return twtest::PngWithChunks(Png(64, 48, qRgb(round * 60, person * 50, 0)),
                                     twtest::PngChunk("tEXt", QByteArray(16 << 20, 't')), 1);
    };
    {
        Db db(backup.PathOf(CBackupReader::kContactImagesDb));
        db.Exec("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB)");
        for (int round = 0; round < 4; ++round)
            for (int person : {1, 2, 3, 99})
                db.Insert("INSERT INTO ABFullSizeImage (record_id, data) VALUES (?, ?)", {person, picture(round, person)});
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("12.0");
    CContactsTableWidget table(nullptr);
    twtest::PeakMemory memory;
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, nullptr), 3);
    const qint64 growth = memory.Growth();
    QVERIFY(memory.Started() || twtest::kSanitized);
    QVERIFY2(!memory.Started() || growth <= (64 << 20), qPrintable(QString("%1 MB for 256 MB of pictures").arg(growth >> 20)));
    for (int i = 0; i < 3; ++i) {
        const PelloryContactNode* contact = reader.GetContactList()[i];
        QVERIFY(contact->GetPhoto());
        QCOMPARE(contact->GetPhoto()->size(), QSize(60, 45));
        QCOMPARE(contact->GetPhoto()->pixel(5, 5), qRgb(180, (i + 1) * 50, 0));
        QCOMPARE(ReadStoredPicture(contact->GetStoredPhoto()), picture(3, i + 1));
    }
}

// However many persons the book gives a picture, what their decoded
// pictures keep together stays within tens of MB, and every person keeps
// theirs to be shown; each person keeps where its picture is stored.
void TestBackupReader::contactPicturesKeptTogetherAreBounded()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    constexpr int kPersons = 2000;
    {
        Db db(backup.PathOf(CBackupReader::kAddressBookDb));
        AddressBookSchema(db);
        db.Exec("BEGIN");
        for (int i = 1; i <= kPersons; ++i)
            db.Insert("INSERT INTO ABPerson (ROWID, First) VALUES (?, ?)", {i, QString("P%1").arg(i)});
        db.Exec("COMMIT");
        QVERIFY(db.Ok());
    }
    {
        Db db(backup.PathOf(CBackupReader::kContactImagesDb));
        db.Exec("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB)");
        db.Exec("BEGIN");
        for (int i = 1; i <= kPersons; ++i)
            db.Insert("INSERT INTO ABFullSizeImage (record_id, data) VALUES (?, ?)", {i, Png(300, 300, qRgb(i % 256, i / 256, 9))});
        db.Exec("COMMIT");
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("12.0");
    CContactsTableWidget table(nullptr);
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, nullptr), kPersons);
    qint64 decoded = 0;
    int shown = 0;
    for (const PelloryContactNode* contact : reader.GetContactList()) {
        QVERIFY(contact->GetPhoto() && !contact->GetStoredPhoto().IsNull());
        decoded += contact->GetPhoto()->sizeInBytes();
        shown += contact->GetPhoto()->isNull() ? 0 : 1;
    }
    QVERIFY2(decoded <= (64 << 20), qPrintable(QString("%1 MB").arg(decoded >> 20)));
    QCOMPARE(shown, kPersons);
    const PelloryContactNode* last = reader.GetContactList().last();
    QCOMPARE(ReadStoredPicture(last->GetStoredPhoto()), Png(300, 300, qRgb(kPersons % 256, kPersons / 256, 9)));
}

namespace {

// The stored picture of person i of a book: a small PNG made unique and
// as large as bytes by what follows its end.
QByteArray BookPicture(int i, int bytes)
{
    const QByteArray png = Png(8, 8, qRgb(i % 256, i / 256, 7));
    return png + QByteArray(qMax(0, bytes - png.size()), char('a' + i % 26));
}

// The picture table's pages of one kind ("leaf", "internal", "overflow")
// in the order of its rows, as SQLite's own page statistics list them.
QList<int> TablePages(const QString& path, const QString& kind)
{
    QList<int> pages;
    for (const QString& page : Rows(path, qPrintable("select pageno from dbstat where name='ABFullSizeImage' and "
                                                     "pagetype='" + kind + "' and path != '/' order by path")))
        pages << page.toInt();
    return pages;
}

// The picture of rowid as a plain reader of the file finds it by its rowid
// alone (its row and every byte of its picture), or null when it cannot be
// read. A page overwritten in the middle of a large picture may still read,
// with other bytes: nothing in the file tells.
QByteArray ReadByRowid(sqlite3* db, qint64 rowid)
{
    sqlite3_stmt* st = nullptr;
    QByteArray picture;
    if (sqlite3_prepare_v2(db, "select data from ABFullSizeImage where rowid=?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, rowid);
        if (sqlite3_step(st) == SQLITE_ROW)
            picture = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    return picture;
}

}  // namespace

// A picture table with pages overwritten, as a damaged disk leaves it: the
// persons keep every picture that can still be read by its rowid (counted
// here apart, a row at a time), not only those before the first damaged
// page, and the message says how many were kept and that some could not
// be read. The phone's shape (3,000 persons, a picture of some 1,500 bytes
// each, 20 pages overwritten) beside the damage at either end, an inner
// page of the table, pictures that spill onto pages of their own, and no
// damage at all.
void TestBackupReader::damagedPictureTableKeepsWhatCanBeRead_data()
{
    QTest::addColumn<int>("persons");
    QTest::addColumn<int>("pictureBytes");
    QTest::addColumn<QString>("damage");
    QTest::newRow("3,000 pictures, 20 pages overwritten") << 3000 << 1500 << "20 pages";
    QTest::newRow("the first leaf") << 3000 << 1500 << "first leaf";
    QTest::newRow("the last leaf") << 3000 << 1500 << "last leaf";
    QTest::newRow("an inner page") << 3000 << 1500 << "inner page";
    QTest::newRow("pictures on pages of their own, 20 pages overwritten") << 400 << 20000 << "20 pages";
    QTest::newRow("no damage") << 3000 << 1500 << "none";
}

void TestBackupReader::damagedPictureTableKeepsWhatCanBeRead()
{
    QFETCH(int, persons);
    QFETCH(int, pictureBytes);
    QFETCH(QString, damage);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    const QString images = backup.PathOf(CBackupReader::kContactImagesDb);
    {
        Db book(backup.PathOf(CBackupReader::kAddressBookDb));
        AddressBookSchema(book);
        book.Exec("BEGIN");
        for (int i = 1; i <= persons; ++i) book.Insert("INSERT INTO ABPerson (ROWID, First) VALUES (?, ?)", {i, QString("P%1").arg(i)});
        book.Exec("COMMIT");
        Db db(images);
        db.Exec("PRAGMA page_size=4096");
        db.Exec("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, crop_x INTEGER, "
                "crop_y INTEGER, crop_width INTEGER, data BLOB)");
        db.Exec("BEGIN");
        for (int i = 1; i <= persons; ++i)
            db.Insert("INSERT INTO ABFullSizeImage (record_id, crop_x, crop_y, crop_width, data) VALUES (?, 0, 0, 8, ?)",
                      {i, BookPicture(i, pictureBytes)});
        db.Exec("COMMIT");
        QVERIFY(book.Ok() && db.Ok());
    }
    // The pages overwritten, with noise of a fixed seed.
    QList<int> pages;
    const QList<int> leaves = TablePages(images, "leaf");
    if (damage == "first leaf") pages << leaves.first();
    else if (damage == "last leaf") pages << leaves.last();
    else if (damage == "inner page") pages << TablePages(images, "internal").value(0);
    else if (damage == "20 pages") {
        QList<int> candidates = leaves + TablePages(images, "internal") + TablePages(images, "overflow");
        QRandomGenerator random(67);
        while (pages.size() < 20) pages << candidates.takeAt(int(random.bounded(candidates.size())));
    }
    {
        QFile file(images);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QRandomGenerator random(4);
        for (int page : pages) {
            QVERIFY(page > 1);
            QByteArray noise(4096, '\0');
            for (char& c : noise) c = char(random.bounded(256));
            QVERIFY(file.seek(qint64(page - 1) * 4096) && file.write(noise) == noise.size());
        }
    }
    // Which pictures a plain read of each row by its rowid finds, and which
    // of them it finds as they were stored.
    QSet<int> readable, whole;
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(images).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        for (int i = 1; i <= persons; ++i) {
            const QByteArray picture = ReadByRowid(db, i);
            if (!picture.isNull()) readable.insert(i);
            if (picture == BookPicture(i, pictureBytes)) whole.insert(i);
        }
        sqlite3_close(db);
    }
    QVERIFY(damage == "none" ? whole.size() == persons : readable.size() < persons);

    CBackupReader reader;
    reader.CheckIosVersion("12.0");
    CContactsTableWidget table(nullptr);
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, nullptr), persons);
    QSet<int> kept;
    for (const PelloryContactNode* contact : reader.GetContactList())
        if (!contact->GetStoredPhoto().IsNull()) kept.insert(contact->GetRowId());
    qInfo("%d of %d pictures kept, %d readable by rowid (%d as stored): %s", kept.size(), persons, readable.size(),
          whole.size(), qPrintable(reader.LastError()));
    QCOMPARE(kept.size(), readable.size());
    QCOMPARE(kept, readable);
    const PelloryContactNode* last = reader.GetContactList().last();
    if (kept.contains(last->GetRowId()))
        QCOMPARE(ReadStoredPicture(last->GetStoredPhoto()), BookPicture(last->GetRowId(), pictureBytes));
    if (damage == "none") {
        QCOMPARE(reader.LastError(), QString());
        return;
    }
    const QString said = QString("The address book's pictures are damaged: %1 pictures were kept; ").arg(kept.size());
    QVERIFY2(reader.LastError().startsWith(said) && reader.LastError().endsWith("could not be read."),
             qPrintable(reader.LastError()));
}

// A damaged address book may list persons under one row id (a column of
// its own named so): each of them gets that row id's values, in order.
void TestBackupReader::contactsSharingARowId()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    {
        Db db(backup.PathOf(CBackupReader::kAddressBookDb));
        db.Exec("CREATE TABLE ABPerson (Rowid INTEGER, First TEXT, Last TEXT, Middle TEXT, FirstPhonetic TEXT, "
                "MiddlePhonetic TEXT, Organization TEXT, Department TEXT, Note TEXT, Birthday TEXT, JobTitle TEXT, "
                "Nickname TEXT, Prefix TEXT, Suffix TEXT, CreationDate INTEGER, DisplayName TEXT)");
        db.Exec("CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, "
                "label INTEGER, value TEXT)");
        db.Exec("INSERT INTO ABPerson (Rowid, First) VALUES (7, 'Ann'), (8, 'Bo'), (7, 'Cy')");
        db.Exec("INSERT INTO ABMultiValue (record_id, property, value) VALUES (7, 4, 'z@example.com'), "
                "(8, 3, '0702'), (7, 3, '0701')");
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("12.0");
    PlainTable table(0, 5);
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, nullptr), 3);
    const QVector<PelloryContactNode*> list = reader.GetContactList();
    const QStringList sevens = {"Ann", "", "", "", "", "3:0701", "4:z@example.com"};
    for (int i : {0, 2}) {
        QCOMPARE(list[i]->GetPhones(), QStringLiteral(" 0701"));
        QCOMPARE(list[i]->GetEmails(), QStringLiteral(" z@example.com"));
        QCOMPARE(list[i]->GetIdentity().mid(1), sevens.mid(1));
    }
    QCOMPARE(list[2]->GetIdentity().first(), QStringLiteral("Cy"));
    QCOMPARE(list[1]->GetPhones(), QStringLiteral(" 0702"));
    QCOMPARE(list[1]->GetEmails(), QString());
    QCOMPARE(Text(&table, 2, 1), QStringLiteral(" 0701"));
}

void TestBackupReader::messages()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::Flat);
    WriteAddressBook(backup.PathOf(CBackupReader::kAddressBookDb));
    {
        Db img(backup.PathOf(CBackupReader::kContactImagesDb));
        img.Exec("CREATE TABLE ABFullSizeImage (record_id INTEGER, data BLOB)");
        img.Insert("INSERT INTO ABFullSizeImage VALUES (3, ?)", {Png(2, 2, qRgb(0, 0, 255))});
    }
    const qint64 d1 = AppleSeconds(2019, 6, 3, 11, 2);
    const qint64 d2 = AppleSeconds(2021, 1, 31, 23, 59);
    {
        Db db(backup.PathOf(CBackupReader::kSmsDb));
        SmsSchema(db);
        db.Exec("INSERT INTO handle VALUES (1, '+46-70-123-45-67', 'SMS'), (2, 'bo@example.com', 'iMessage'), "
                "(3, 'BO@example.com', 'iMessage'), (4, '+1 555 0100', 'SMS')");
        db.Exec("ALTER TABLE chat ADD COLUMN display_name TEXT");
        db.Exec("INSERT INTO chat VALUES (1, 'c1', '+46701234567', NULL), (2, 'group', 'chat99', ''), "
                "(3, 'c3', 'bo@example.com', NULL), (4, 'club', 'chat42', 'Book club'), "
                // Chats with less to name them: no members (5, 7), no
                // identifier (5), nothing at all (6).
                "(5, 'SMS;+;x5', NULL, NULL), (6, NULL, '', ''), (7, 'c7', 'chat77', NULL)");
        db.Exec("INSERT INTO chat_handle_join VALUES (2, 1), (2, 4), (1, 1), (3, 2), (4, 1), (4, 2)");
        db.Insert("INSERT INTO message VALUES (1, 'g1', ?, 1, ?, 0)", {QString::fromUtf8("Hej <div>där</div> 😀"), d1});
        db.Insert("INSERT INTO message VALUES (2, 'g2', 'Svar', 2, ?, 1)", {d2 * 1000000000LL});
        db.Insert("INSERT INTO message VALUES (3, 'g3', 'Hi', 1, ?, 1)", {d1});
        db.Insert("INSERT INTO message VALUES (4, 'g4', 'no handle', 0, ?, 2)", {d1});
        db.Insert("INSERT INTO message VALUES (5, 'g5', 'case', 3, NULL, 0)", {});
        db.Insert("INSERT INTO message VALUES (6, 'g6', 'in the group', 4, ?, 0)", {d1});
        db.Insert("INSERT INTO message VALUES (7, 'g7', 'to the group', 0, ?, 1)", {d1});
        db.Insert("INSERT INTO message VALUES (8, 'g8', 'book', 2, ?, 0)", {d1});
        db.Insert("INSERT INTO message VALUES (9, 'g9', 'me too', 1, ?, 0)", {d1});
        db.Insert("INSERT INTO message VALUES (10, 'g10', 'to x5', 0, ?, 1)", {d1});
        db.Insert("INSERT INTO message VALUES (11, 'g11', 'to six', 0, ?, 1)", {d1});
        db.Insert("INSERT INTO message VALUES (12, 'g12', 'in 77', 4, ?, 0)", {d1});
        db.Insert("INSERT INTO message VALUES (13, 'g13', 'to 77', 0, ?, 1)", {d1});
        db.Insert("INSERT INTO message VALUES (14, 'g14', 'to no one', 0, ?, 1)", {d1});
        // Messages 4, 5 and 14 lie in no chat.
        db.Exec("INSERT INTO chat_message_join VALUES (1, 1), (3, 2), (1, 3), (2, 6), (2, 7), (4, 8), (4, 9), "
                "(5, 10), (6, 11), (7, 12), (7, 13)");
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("8.4");
    PlainTable contacts(0, 3);
    QCOMPARE(reader.ReadContacts(backup.Folder(), &contacts, nullptr), 3);
    CMessagesTableWidget table(nullptr);
    qint64 total = 0;
    QCOMPARE(reader.ReadMessages(backup.Folder(), &table, "8.4", &total), 9);

    QList<PRMessageNode*>* list = reader.GetConversationList();
    QCOMPARE(list->size(), 9);
    struct Expected {
        QString name, address;
        int rowId;
        qint64 chat;
        QVector<qint64> items;
        QStringList directions;
        QStringList senders;
        bool image;
    };
    const QString zoe = QString::fromUtf8("Zoë <b>Bo</b> & co");
    // One conversation per chat, in the order of their first messages; a
    // chat of one other party named (and pictured) by who it is, a group
    // by its display name, else by its members; every message captioned by
    // who wrote it. Messages in no chat are kept by address. A chat
    // without members is named by whom its messages came from, else by its
    // identifier (or guid), else by its number; nothing is listed unnamed.
    const Expected expected[] = {
        {"Berg Anna", "+46-70-123-45-67", 1, 1, {1, 3}, {"Received", "Send"}, {"Berg Anna", ""}, false},  // by phone: no picture
        {zoe, "bo@example.com", 2, 3, {2}, {"Send"}, {""}, true},
        {"Messages in no chat", "", 0, 0, {4, 14}, {"unknown", "Send"}, {"", ""}, false},
        // E-mail addresses match whatever their letter case; messages in no
        // chat say so.
        {"Messages in no chat with " + zoe, "BO@example.com", 3, 0, {5}, {"Received"}, {zoe}, true},
        {"Berg Anna, +1 555 0100", "+46-70-123-45-67, +1 555 0100", 0, 2, {6, 7}, {"Received", "Send"},
         {"+1 555 0100", ""}, false},
        {"Book club", "+46-70-123-45-67, bo@example.com", 0, 4, {8, 9}, {"Received", "Received"}, {zoe, "Berg Anna"},
         false},
        {"", "SMS;+;x5", 0, 5, {10}, {"Send"}, {""}, false},
        {"Group chat 6", "", 0, 6, {11}, {"Send"}, {""}, false},
        {"", "+1 555 0100", 4, 7, {12, 13}, {"Received", "Send"}, {"+1 555 0100", ""}, false},
    };
    qint64 sum = 0;
    for (int i = 0; i < list->size(); ++i) {
        const PRMessageNode* c = list->at(i);
        const Expected& e = expected[i];
        QCOMPARE(c->GetName(), e.name);
        QCOMPARE(c->GetAddress(), e.address);
        QCOMPARE(c->GetRowId(), e.rowId);
        QCOMPARE(c->GetChatRowId(), e.chat);
        QCOMPARE(c->GetImage() != nullptr, e.image);
        const QVector<PRMessageItem*> items = c->GetItems();
        QCOMPARE(items.size(), e.items.size());
        qint64 size = 0;
        for (int k = 0; k < items.size(); ++k) {
            QCOMPARE(items[k]->GetRowId(), e.items[k]);
            QCOMPARE(items[k]->GetDirection(), e.directions[k]);
            QCOMPARE(items[k]->GetSender(), e.senders[k]);
            size += (items[k]->GetText() + items[k]->GetDate() + items[k]->GetDirection()).size() + 1;
        }
        QCOMPARE(c->GetSize(), size);
        sum += size;
        QCOMPARE(Text(&table, i, 0), e.name);
        QCOMPARE(Text(&table, i, 1), e.address);
        QCOMPARE(Text(&table, i, 2), "0|" + QString::number(i));
        QCOMPARE(Text(&table, i, 3), QString::number(size));
        CheckFirstCell(&table, i);
    }
    QCOMPARE(total, sum);
    QVERIFY(table.isColumnHidden(2) && table.isColumnHidden(3));
    QCOMPARE(list->at(1)->GetChatIdentity(), QString("c3"));
    const QVector<PRMessageItem*> first = list->at(0)->GetItems();
    QCOMPARE(first[0]->GetText(), QString::fromUtf8("Hej \ndär\n 😀"));
    QCOMPARE(first[0]->GetDate(), DateText(d1));
    QCOMPARE(list->at(1)->GetItems()[0]->GetDate(), DateText(d2));  // stored in nanoseconds
    QCOMPARE(list->at(3)->GetItems()[0]->GetDate(), QString());

    // The picture is shared: it outlives a new read of the contacts.
    QImage* picture = list->at(1)->GetImage();
    QCOMPARE(picture, reader.GetContactList()[2]->GetPhoto());
    QCOMPARE(reader.ReadContacts(backup.Folder(), &contacts, nullptr), 3);
    QCOMPARE(list->at(1)->GetImage()->size(), QSize(2, 2));

    // Without a message database a second read keeps what it had.
    QFile::remove(backup.PathOf(CBackupReader::kSmsDb));
    QCOMPARE(reader.ReadMessages(backup.Folder(), &table, "8.4", &total), 0);
    QCOMPARE(list->size(), 9);
    QCOMPARE(table.rowCount(), 9);

    // The older layout: a conversation per group, its members named, each
    // message's sender its address (the owner's sent ones none); a message
    // of no group kept by its address. A group that group_member does not
    // list is a conversation still, named by whom its messages came from,
    // else by its number: the owner's messages of two such groups stay
    // apart.
    {
        Db db(backup.PathOf(CBackupReader::kSmsDb));
        db.Exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT, "
                "flags INTEGER, group_id INTEGER)");
        db.Exec("CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER, address TEXT)");
        db.Exec("INSERT INTO group_member (group_id, address) VALUES (1, '+46701234567'), (1, '+15550100'), "
                "(2, 'bo@example.com')");
        db.Exec("INSERT INTO message VALUES (1, '+15550100', 1367663400, 'from a member', 2, 1), "
                "(2, NULL, 1367663500, 'to the group', 3, 1), (3, 'bo@example.com', 1367663600, 'one', 2, 2), "
                "(4, '+46701234567', 1367663700, 'from Anna', 2, 1), (5, '+15550199', 1367663800, 'lost', 2, NULL), "
                "(6, NULL, 1367663900, 'to three', 3, 3), (7, '+15550111', 1367664000, 'in four', 2, 4), "
                "(8, NULL, 1367664100, 'to four', 3, 4), (9, NULL, 1367664200, 'to five', 3, 5), "
                "(10, NULL, 1367664300, 'to none', 3, 0), (11, NULL, 1367664400, 'to no group', 3, NULL)");
        QVERIFY(db.Ok());
    }
    QCOMPARE(reader.ReadMessages(backup.Folder(), &table, "5.1.1", nullptr), 7);
    const Expected older[] = {
        {"Berg Anna, +15550100", "+46701234567, +15550100", 0, 1, {1, 2, 4}, {"Received", "Send", "Received"},
         {"+15550100", "", "Berg Anna"}, false},
        {zoe, "bo@example.com", 0, 2, {3}, {"Received"}, {zoe}, true},
        {"Messages in no chat with +15550199", "+15550199", 0, 0, {5}, {"Received"}, {"+15550199"}, false},
        {"Group chat 3", "", 0, 3, {6}, {"Send"}, {""}, false},
        {"", "+15550111", 0, 4, {7, 8}, {"Received", "Send"}, {"+15550111", ""}, false},
        {"Group chat 5", "", 0, 5, {9}, {"Send"}, {""}, false},
        {"Messages in no chat", "", 0, 0, {10, 11}, {"Send", "Send"}, {"", ""}, false},
    };
    QCOMPARE(list->size(), 7);
    for (int i = 0; i < 7; ++i) {
        const PRMessageNode* c = list->at(i);
        QCOMPARE(c->GetName(), older[i].name);
        QCOMPARE(c->GetAddress(), older[i].address);
        QCOMPARE(c->GetChatRowId(), older[i].chat);
        QCOMPARE(c->GetImage() != nullptr, older[i].image);
        QVector<qint64> ids;
        QStringList directions, senders;
        for (const PRMessageItem* item : c->GetItems()) {
            ids << item->GetRowId();
            directions << item->GetDirection();
            senders << item->GetSender();
        }
        QCOMPARE(ids, older[i].items);
        QCOMPARE(directions, older[i].directions);
        QCOMPARE(senders, older[i].senders);
    }
}

// A message whose text column is empty and whose words the phone keeps in
// an attributed string is listed with those words; one whose attributed
// string is damaged, or shaped to cost more than a message can, is listed
// without them, the read goes on, and the reader says how many it could
// not read.
void TestBackupReader::wordsFromAttributedStrings_data()
{
    QTest::addColumn<QVariant>("text");  // null: NULL
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("words");  // "" and unread: the words are not listed
    QTest::addColumn<bool>("read");
    const QByteArray emoji = QString::fromUtf8("Ça va ? 😀👍🏽 à demain").toUtf8();
    const QByteArray hundredThousand = QByteArray("Lorem ipsum dolor sit amet. ").repeated(3572);
    const QVariant null;
    QTest::newRow("short") << null << TypedStreamOf("Are we still on for lunch?") << "Are we still on for lunch?" << true;
    QTest::newRow("emoji") << null << TypedStreamOf(emoji) << QString::fromUtf8(emoji) << true;
    QTest::newRow("a count of two bytes") << null << TypedStreamOf(QByteArray("word ").repeated(60))
                                          << QString("word ").repeated(60) << true;
    QTest::newRow("100,000 characters, a count of four bytes")
        << null << TypedStreamOf(hundredThousand) << QString::fromLatin1(hundredThousand) << true;
    QTest::newRow("an empty text column") << QVariant(QString("")) << TypedStreamOf("kept apart") << "kept apart" << true;
    QTest::newRow("the text column wins") << QVariant(QString("typed")) << TypedStreamOf("archived") << "typed" << true;
    QTest::newRow("an attachment's place") << null << TypedStreamOf(QString(QChar(0xFFFC)).toUtf8())
                                           << QString(QChar(0xFFFC)) << true;
    // Up to its bound: a message of 4 MiB less its frame is read whole.
    const QByteArray large(4 * 1024 * 1024 - TypedStreamOf("").size() - 4, 'a');
    QTest::newRow("at its bound") << null << TypedStreamOf(large) << QString::fromLatin1(large) << true;
    const QByteArray whole = TypedStreamOf("Cut short in the middle of its words");
    QTest::newRow("cut short") << null << whole.left(whole.size() - 20) << "" << false;
    QTest::newRow("not a typed stream") << null << QByteArray("bplist00").append(64, '\x01') << "" << false;
    QTest::newRow("counts past its end") << null << TypedStreamOf("short", 0x7fffffff) << "" << false;
    QTest::newRow("a negative count") << null << TypedStreamOf("short", -5) << "" << false;
    QTest::newRow("past its bound") << null << TypedStreamOf(QByteArray(4 * 1024 * 1024, 'a')) << "" << false;
    // A class chain and a nesting that no archive of a message has.
    QByteArray chain = TypedStreamPrefix().left(13 + 3 + 3) + char(0x84);
    for (int i = 0; i < 20000; ++i) chain += char(0x84) + TypedText("C") + TypedNumber(0);
    QTest::newRow("20,000 classes in a chain") << null << chain + char(0x85) << "" << false;
    // Objects each holding the next, a million deep within the bound: the
    // first of class A, each after it of A again (its number) holding the
    // next ("@" by its number).
    QByteArray nested = TypedStreamPrefix().left(13 + 3 + 3) + char(0x84) + char(0x84) + TypedText("A") +
                        TypedNumber(0) + char(0x85) + char(0x92);
    nested += QByteArray("\x84\x93\x92").repeated((4 * 1024 * 1024 - nested.size()) / 3);
    QTest::newRow("a million objects nested") << null << nested << "" << false;
}

void TestBackupReader::wordsFromAttributedStrings()
{
    QFETCH(QVariant, text);
    QFETCH(QByteArray, body);
    QFETCH(QString, words);
    QFETCH(bool, read);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    {
        Db db(backup.PathOf(CBackupReader::kSmsDb));
        SmsSchema(db);
        db.Exec("ALTER TABLE message ADD COLUMN attributedBody BLOB");
        db.Exec("INSERT INTO handle VALUES (1, '+15550101', 'iMessage')");
        db.Exec("INSERT INTO chat VALUES (1, 'iMessage;-;+15550101', '+15550101')");
        db.Exec("INSERT INTO chat_handle_join VALUES (1, 1)");
        db.Insert("INSERT INTO message (ROWID, guid, text, handle_id, date, is_from_me, attributedBody) "
                  "VALUES (1, 'g1', ?, 1, 600000000, 0, ?)",
                  {text, body});
        db.Exec("INSERT INTO message (ROWID, guid, text, handle_id, date, is_from_me) VALUES "
                "(2, 'g2', 'the next one', 1, 600000060, 1)");
        db.Exec("INSERT INTO chat_message_join VALUES (1, 1), (1, 2)");
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    CMessagesTableWidget table(nullptr);
    qint64 total = 0;
    {
        Watchdog watchdog(20000);
        reader.CheckIosVersion("16.1");
        QCOMPARE(reader.ReadMessages(backup.Folder(), &table, "16.1", &total), 1);
    }
    const QVector<PRMessageItem*> items = reader.GetConversationList()->at(0)->GetItems();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->GetText().size(), words.size());
    QVERIFY(items[0]->GetText() == words);
    QCOMPARE(items[1]->GetText(), QString("the next one"));
    // The words count in the conversation's size, as a text's do.
    QCOMPARE(total, qint64(words.size() + items[0]->GetDate().size() + QString("Received").size() + 1 +
                           QString("the next one").size() + items[1]->GetDate().size() + QString("Send").size() + 1));
    // The identity the clean-up finds the message again by keeps the text
    // column as stored.
    QCOMPARE(items[0]->GetIdentity().value(2), text.toString());
    if (read) {
        QVERIFY2(reader.LastError().isEmpty(), qPrintable(reader.LastError()));
    } else {
        QVERIFY2(reader.LastReadFailed() && reader.LastError().contains("words of 1 message"),
                 qPrintable(reader.LastError()));
    }
}

// Every chat is a conversation of its own, and no two read the same (name,
// or address where no name): a group whose members all left is named as a
// group, not as the one person left in it; messages in no chat say so;
// a person's chats by text and by iMessage are told apart by their
// service. A message joined to two chats is listed in both.
void TestBackupReader::conversationsAreToldApart()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    {
        Db db(backup.PathOf(CBackupReader::kAddressBookDb));
        AddressBookSchema(db);
        db.Exec("INSERT INTO ABPerson (ROWID, First, Last) VALUES (1, 'Bruno', 'Souza'), (2, 'Anna', 'Berg')");
        db.Exec("INSERT INTO ABMultiValue (record_id, property, value) VALUES (1, 3, '+55 11 99999 0001'), "
                "(2, 3, '+46 70 123 45 67')");
        QVERIFY(db.Ok());
    }
    {
        Db db(backup.PathOf(CBackupReader::kSmsDb));
        SmsSchema(db);
        db.Exec("ALTER TABLE chat ADD COLUMN style INTEGER");
        db.Exec("ALTER TABLE chat ADD COLUMN service_name TEXT");
        db.Exec("ALTER TABLE chat ADD COLUMN display_name TEXT");
        db.Exec("INSERT INTO handle VALUES (1, '+5511999990001', 'SMS'), (2, '+5511999990001', 'iMessage'), "
                "(3, '+46701234567', 'SMS')");
        db.Exec("INSERT INTO chat (ROWID, guid, chat_identifier, style, service_name, display_name) VALUES "
                "(1, 'SMS;-;+5511999990001', '+5511999990001', 45, 'SMS', NULL), "
                // Everyone but Bruno left the group; the phone keeps no member.
                "(2, 'iMessage;+;chat4711', 'chat4711', 43, 'iMessage', ''), "
                "(3, 'iMessage;-;+5511999990001', '+5511999990001', 45, 'iMessage', NULL), "
                "(4, 'SMS;-;+46701234567', '+46701234567', 45, 'SMS', NULL)");
        db.Exec("INSERT INTO chat_handle_join VALUES (1, 1), (3, 2), (4, 3)");
        const char* inserts[] = {
            "(1, 'g1', 'hello Bruno', 1, 600000000, 1)", "(2, 'g2', 'oi', 1, 600000060, 0)",
            "(3, 'g3', 'to the group', 0, 600000120, 1)", "(4, 'g4', 'in the group', 2, 600000180, 0)",
            "(5, 'g5', 'by iMessage', 2, 600000240, 0)", "(6, 'g6', 'lost', 1, 600000300, 0)",
            "(7, 'g7', 'to two chats', 0, 600000360, 1)", "(8, 'g8', 'hej', 3, 600000420, 0)",
        };
        for (const char* values : inserts)
            db.Exec(QString("INSERT INTO message (ROWID, guid, text, handle_id, date, is_from_me) VALUES ") + values);
        // Message 6 lies in no chat; message 7 in Bruno's SMS chat and in
        // Anna's.
        db.Exec("INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (2, 3), (2, 4), (3, 5), (1, 7), (4, 7), (4, 8)");
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("16.1");
    PlainTable contacts(0, 3);
    QCOMPARE(reader.ReadContacts(backup.Folder(), &contacts, nullptr), 2);
    CMessagesTableWidget table(nullptr);
    QCOMPARE(reader.ReadMessages(backup.Folder(), &table, "16.1", nullptr), 5);
    QVERIFY2(reader.LastError().isEmpty(), qPrintable(reader.LastError()));
    struct Expected {
        QString name, address;
        QVector<qint64> items;
    };
    const Expected expected[] = {
        {"Souza Bruno (SMS)", "+5511999990001", {1, 2, 7}},
        {"Group chat with Souza Bruno", "+5511999990001", {3, 4}},
        {"Souza Bruno (iMessage)", "+5511999990001", {5}},
        {"Messages in no chat with Souza Bruno", "+5511999990001", {6}},
        {"Berg Anna", "+46701234567", {7, 8}},
    };
    QSet<QString> shown;
    int listed = 0;
    for (int i = 0; i < 5; ++i) {
        const PRMessageNode* c = reader.GetConversationList()->at(i);
        QCOMPARE(c->GetName(), expected[i].name);
        QCOMPARE(c->GetAddress(), expected[i].address);
        QVector<qint64> ids;
        for (const PRMessageItem* item : c->GetItems()) ids << item->GetRowId();
        QCOMPARE(ids, expected[i].items);
        listed += ids.size();
        QCOMPARE(Text(&table, i, 0), expected[i].name);
        shown.insert(expected[i].name.toCaseFolded());
    }
    QCOMPARE(shown.size(), 5);
    // Every join and the message in no chat: nine rows of eight messages.
    QCOMPARE(listed, 9);
}

void TestBackupReader::callHistory()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::Flat);
    WriteAddressBook(backup.PathOf(CBackupReader::kAddressBookDb));
    const qint64 date = AppleSeconds(2019, 6, 2, 18, 30);
    {
        Db db(backup.PathOf(CBackupReader::kCallHistoryDb));
        CallSchema(db);
        db.Insert("INSERT INTO ZCALLRECORD (Z_PK, ZANSWERED, ZCALLTYPE, ZORIGINATED, ZDATE, ZDURATION, ZADDRESS) VALUES "
                  "(7, 0, 1, 5, ?, 0, 'anna@example.se')",
                  {double(date) + 0.5});
        db.Insert("INSERT INTO ZCALLRECORD (Z_PK, ZANSWERED, ZCALLTYPE, ZORIGINATED, ZDATE, ZDURATION, ZADDRESS) VALUES "
                  "(8, 1, 1, 1, ?, 75.0, '0701234567')",
                  {double(date)});
        db.Exec("INSERT INTO ZCALLRECORD (Z_PK, ZCALLTYPE, ZORIGINATED, ZDATE, ZDURATION, ZADDRESS) VALUES (9, 2, NULL, NULL, 0, NULL)");
        db.Exec("INSERT INTO ZCALLRECORD (Z_PK, ZCALLTYPE, ZORIGINATED, ZDATE, ZDURATION, ZADDRESS) VALUES (12, 1, 0, NULL, 3725, "
                "'O''Brien <br>')");
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("8.4");
    PlainTable contacts(0, 3);
    reader.ReadContacts(backup.Folder(), &contacts, nullptr);
    CCallHistoryTableWidget table(nullptr);
    for (int round = 0; round < 2; ++round) {
        qint64 total = 0;
        QCOMPARE(reader.ReadCallHistory(backup.Folder(), &table, &total), 4);
        const QVector<PRCallHistoryNode*> list = reader.GetCallHistoryList();
        QCOMPARE(list.size(), 4);
        const QVector<qint64> rowIds = {7, 8, 9, 12};
        // A saved number gets its name whatever its country code, trunk zero and punctuation.
        const QStringList names = {"Berg Anna", "Berg Anna", "", ""};
        // A line mark in an address is a line break, as in any text.
        const QStringList addresses = {"anna@example.se", "0701234567", "<none>", "O'Brien \n"};
        const QStringList states = {"Not answered", "Answered", "<none>", "<none>"};
        const QStringList dates = {DateText(date), DateText(date), "<none>", "<none>"};
        const QStringList directions = {"Outgoing", "Incoming", "<none>", "Incoming"};
        const QStringList durations = {"Cancelled", CAppHelper::Instance()->DurationWords(75), "Missed",
                                       CAppHelper::Instance()->DurationWords(3725)};
        qint64 sum = 0;
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(list[i]->GetRowId(), rowIds[i]);
            QCOMPARE(Text(&table, i, 0), names[i]);
            QCOMPARE(Text(&table, i, 1), addresses[i]);
            QCOMPARE(Text(&table, i, 2), dates[i]);
            QCOMPARE(Text(&table, i, 3), directions[i]);
            QCOMPARE(Text(&table, i, 4), states[i]);
            QCOMPARE(Text(&table, i, 5), durations[i]);
            QCOMPARE(list[i]->GetDurationText(), durations[i]);
            CheckFirstCell(&table, i);
            const QString address = addresses[i] == "<none>" ? QString() : addresses[i];
            const QString direction = directions[i] == "Outgoing" ? "Outgoing" : "Incoming";
            sum += (address + durations[i] + direction).size() + 1;
        }
        QCOMPARE(total, sum);
        QCOMPARE(table.columnWidth(3), 126);
    }
}

// A backup of system 7 keeps its calls in the older call database.
void TestBackupReader::olderCallHistory()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::Flat);
    WriteAddressBook(backup.PathOf(CBackupReader::kAddressBookDb));
    const qint64 unixDate = QDateTime(QDate(2013, 5, 4), QTime(10, 30), Qt::UTC).toSecsSinceEpoch();
    {
        Db db(backup.PathOf(CBackupReader::kOldCallHistoryDb));
        db.Exec("CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, duration INTEGER, "
                "flags INTEGER, id INTEGER, name TEXT, country_code TEXT, network_code TEXT, read INTEGER, assisted INTEGER, "
                "face_time_data BLOB, originalAddress TEXT)");
        db.Insert("INSERT INTO call (ROWID, address, date, duration, flags) VALUES (3, '0701234567', ?, 75, 5)", {unixDate});
        db.Insert("INSERT INTO call (ROWID, address, date, duration, flags) VALUES (9, '+1 555 0199', ?, 0, 4)", {unixDate});
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("7.1.2");
    PlainTable contacts(0, 3);
    reader.ReadContacts(backup.Folder(), &contacts, nullptr);
    CCallHistoryTableWidget table(nullptr);
    QCOMPARE(reader.ReadCallHistory(backup.Folder(), &table, nullptr), 2);
    QCOMPARE(reader.CallHistorySource(), "/" + QString(CBackupReader::kOldCallHistoryDb));
    const QVector<PRCallHistoryNode*> list = reader.GetCallHistoryList();
    QCOMPARE(list[0]->GetRowId(), 3);
    QCOMPARE(list[1]->GetRowId(), 9);
    const QString date = QDateTime::fromSecsSinceEpoch(unixDate).toString("MM-dd-yyyy HH:mm");
    const QStringList expected[] = {
        {"Berg Anna", "0701234567", date, "Outgoing", "<none>", CAppHelper::Instance()->DurationWords(75)},
        {"", "+1 555 0199", date, "Incoming", "<none>", "Missed"},
    };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c) QCOMPARE(Text(&table, r, c), expected[r][c]);
    QVERIFY(reader.LastError().isEmpty());
}

void TestBackupReader::phoneNumbersMatch_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("country code and trunk zero") << "+44 7700 900001" << "07700 900001" << true;
    QTest::newRow("country code and none") << "+44 7700 900001" << "7700-900001" << true;
    QTest::newRow("00 for +, punctuation") << "0044 (7700) 900.001" << "+44 7700 900001" << true;
    QTest::newRow("trunk zero in brackets") << "+44 (0)7700 900004" << "+44 7700 900004" << true;
    QTest::newRow("trunk zero in brackets, national") << "+44 ( 0 ) 7700 900004" << "07700 900004" << true;
    QTest::newRow("trunk zero in brackets, other number") << "+44 (0)7700 900004" << "+44 7700 900005" << false;
    QTest::newRow("one-digit country code") << "+1 555 0100" << "555-0100" << true;
    QTest::newRow("same digits") << "112" << "112" << true;
    QTest::newRow("other country") << "+44 7700 900001" << "+46 7700 900001" << false;
    QTest::newRow("other number") << "+44 7700 900001" << "+44 7700 900002" << false;
    QTest::newRow("only the last digits") << "555-0101" << "0101" << false;
    QTest::newRow("too much in front") << "+44 7700 900001" << "900001" << false;
    QTest::newRow("an e-mail address") << "a1@example.com" << "a1@example.com" << false;
    QTest::newRow("letters") << "1-800-FLOWERS" << "1-800-FLOWERS" << false;
    QTest::newRow("empty") << "" << "" << false;
}

void TestBackupReader::phoneNumbersMatch()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    const twbackup::PhoneNumber x = twbackup::ParsePhoneNumber(a), y = twbackup::ParsePhoneNumber(b);
    QCOMPARE(twbackup::SamePhoneNumber(x, y), same);
    QCOMPARE(twbackup::SamePhoneNumber(y, x), same);
}

// A fill tells the table's view of the cells it shows a block of rows at a
// time, not cell by cell, and of each of those cells.
void TestBackupReader::fillTellsTheViewOfEveryCell_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<int>("rows");
    QTest::newRow("contacts") << "contacts" << 700;
    QTest::newRow("calls") << "calls" << 600;
    QTest::newRow("notes") << "notes" << 900;
    QTest::newRow("bookmarks") << "bookmarks" << 900 + 5;  // with the five fixed rows
}

// A long fill tells the view of the rows it shows once, whole, and lets
// the window handle its events every slice of rows, not around every row.
void TestBackupReader::fillTellsTheViewOfEveryCell()
{
    QFETCH(QString, reader);
    QFETCH(int, rows);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    WriteGeneratedBackup(backup, 700, 100, 10, 600);
    {
        Db notes(backup.PathOf(CBackupReader::kNotesDb));
        notes.Exec("CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTITLE VARCHAR, ZSUMMARY VARCHAR, ZMODIFICATIONDATE "
                   "TIMESTAMP, ZCREATIONDATE TIMESTAMP)");
        notes.Exec("CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, ZCONTENT VARCHAR)");
        Db marks(backup.PathOf(CBackupReader::kBookmarksDb, true));
        marks.Exec("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, parent INTEGER, type INTEGER, title TEXT, url TEXT)");
        notes.Exec("BEGIN");
        marks.Exec("BEGIN");
        for (int i = 1; i <= 900; ++i) {
            notes.Insert("INSERT INTO ZNOTE VALUES (?, ?, 's', 600000000, 0)", {i, QString("Note %1").arg(i)});
            notes.Insert("INSERT INTO ZNOTEBODY VALUES (?, ?)", {i, QString("<div>body &amp; %1</div>").arg(i)});
            marks.Insert("INSERT INTO bookmarks VALUES (?, 0, 0, ?, ?)",
                         {i, QString("Page %1").arg(i), QString("https://e.example/%1").arg(i)});
        }
        notes.Exec("COMMIT");
        marks.Exec("COMMIT");
        QVERIFY(notes.Ok() && marks.Ok());
    }
    CBackupReader r;
    r.CheckIosVersion("12.4");
    PlainTable table(0, 6);
    table.resize(400, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QVector<QPair<QModelIndex, QModelIndex>> told;
    QObject::connect(table.model(), &QAbstractItemModel::dataChanged, &table,
                     [&told](const QModelIndex& from, const QModelIndex& to) { told.append({from, to}); });
    // Counts the turns of the window's events: an event that posts itself
    // again is handled once per turn.
    struct Turns : QObject {
        int count = 0;
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::User) return QObject::event(e);
            ++count;
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            return true;
        }
    } turns;
    QCoreApplication::postEvent(&turns, new QEvent(QEvent::User));
    int read = 0;
    if (reader == "contacts") read = r.ReadContacts(backup.Folder(), &table, nullptr);
    else if (reader == "calls") read = r.ReadCallHistory(backup.Folder(), &table, nullptr);
    else if (reader == "notes") read = r.ReadNotes(backup.Folder(), &table, nullptr);
    else read = r.ReadBookmarks(backup.Folder(), &table, nullptr);
    QCOMPARE(read, rows);
    QVERIFY(!table.model()->signalsBlocked());
    // The rows in sight, told once, whole.
    const int top = table.rowAt(0);
    const int bottom = table.rowAt(table.viewport()->height() - 1);
    QVERIFY(top == 0 && bottom > 0);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].first, table.model()->index(0, 0));
    QCOMPARE(told[0].second, table.model()->index(bottom, table.columnCount() - 1));
    // A turn per slice of the fill, however slow the machine: never one
    // around every row or two.
    QVERIFY2(turns.count <= rows / 10, qPrintable(QString::number(turns.count)));
}

// The readers' whole output on a generated backup against the plain way:
// the rows straight from the databases, the names by a walk over every
// contact for every row.
void TestBackupReader::generatedBackupMatchesPlainWalk()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    WriteGeneratedBackup(backup, 300, 200, 4000, 800);
    CBackupReader reader;
    reader.CheckIosVersion("12.4");
    PlainTable contactTable(0, 3);
    CMessagesTableWidget messageTable(nullptr);
    CCallHistoryTableWidget callTable(nullptr);
    QCOMPARE(reader.ReadContacts(backup.Folder(), &contactTable, nullptr), 300);
    const QVector<PelloryContactNode*> contacts = reader.GetContactList();

    // Contacts: each person's numbers and addresses in table order.
    const QString book = backup.PathOf(CBackupReader::kAddressBookDb);
    for (int i = 0; i < contacts.size(); ++i) {
        const QString id = QString::number(contacts[i]->GetRowId());
        QString phones, emails;
        for (const QString& v : Rows(book, qPrintable("select value from ABMultiValue where property = 3 and record_id = " + id)))
            phones += ' ' + v;
        for (const QString& v : Rows(book, qPrintable("select value from ABMultiValue where property = 4 and record_id = " + id)))
            emails += ' ' + v;
        QCOMPARE(Text(&contactTable, i, 1), phones);
        QCOMPARE(Text(&contactTable, i, 2), emails);
    }

    // Conversations: one per address, in the order addresses first appear.
    const int read = reader.ReadMessages(backup.Folder(), &messageTable, "12.4", nullptr);
    QCOMPARE(read, messageTable.rowCount());
    QList<QString> order;
    QHash<QString, QStringList> items;
    for (const QString& row : Rows(backup.PathOf(CBackupReader::kSmsDb),
                                   "select message.ROWID, ifnull(handle.id, '') from message left join handle on "
                                   "message.handle_id = handle.ROWID")) {
        const QString address = row.section('|', 1);
        if (!items.contains(address)) order << address;
        items[address] << row.section('|', 0, 0);
    }
    const QList<PRMessageNode*>* conversations = reader.GetConversationList();
    QCOMPARE(conversations->size(), order.size());
    int named = 0;
    QHash<QString, int> seen;  // names read so far: a later one of the same name gets its number
    for (int i = 0; i < order.size(); ++i) {
        const PRMessageNode* c = conversations->at(i);
        QCOMPARE(c->GetAddress(), order[i]);
        QStringList ids;
        for (const PRMessageItem* item : c->GetItems()) ids << QString::number(item->GetRowId());
        QCOMPARE(ids, items[order[i]]);
        bool byEmail = false;
        const int contact = PlainWalk(contacts, order[i], &byEmail);
        // Every message here lies in no chat, and its conversation says so:
        // with whom, by name or address, and a number where two read the
        // same (two addresses of one person).
        QString name = order[i].isEmpty() ? QString("Messages in no chat")
                       : "Messages in no chat with " + (contact >= 0 ? contacts[contact]->GetName() : order[i]);
        const int earlier = seen[name.toCaseFolded()]++;
        if (earlier) name += QString(" (%1)").arg(earlier + 1);
        QCOMPARE(Text(&messageTable, i, 0), name);
        QCOMPARE(c->GetImage() != nullptr, contact >= 0 && byEmail && contacts[contact]->GetPhoto() != nullptr);
        named += contact >= 0 ? 1 : 0;
    }
    QVERIFY(named > 20 && named < order.size());

    // Calls: every row, with the name of its number or address.
    QCOMPARE(reader.ReadCallHistory(backup.Folder(), &callTable, nullptr), 800);
    const QStringList calls = Rows(backup.PathOf(CBackupReader::kCallHistoryDb), "select Z_PK, ZADDRESS from ZCALLRECORD");
    QCOMPARE(calls.size(), 800);
    for (int r = 0; r < calls.size(); ++r) {
        const QString address = calls[r].section('|', 1);
        QCOMPARE(reader.GetCallHistoryList()[r]->GetRowId(), calls[r].section('|', 0, 0).toLongLong());
        QCOMPARE(Text(&callTable, r, 1), address);
        bool byEmail = false;
        const int contact = PlainWalk(contacts, address, &byEmail);
        QCOMPARE(Text(&callTable, r, 0), contact >= 0 ? contacts[contact]->GetName() : QString());
    }
}

void TestBackupReader::endlessViewEndsWithMessage_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("others");
    // A query that never gives a row: whatever reads it holds one row at a
    // time, so a reader that took the view for a table still ends, at the
    // step limit, without growing.
    const QString endless = "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) ";
    const QString messages = "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER, handle_id "
                             "INTEGER, is_from_me INTEGER); INSERT INTO message VALUES (1, 'a', 0, 5, 0)";
    const QString handles = "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT)";
    QTest::newRow("message") << "CREATE VIEW message AS " + endless +
                                    "SELECT x AS ROWID, 'a' AS text, 0 AS date, 0 AS handle_id, 0 AS is_from_me FROM r "
                                    "WHERE x < 0"
                             << handles;
    QTest::newRow("handle") << "CREATE VIEW handle AS " + endless + "SELECT x AS ROWID, 'h' AS id FROM r WHERE x < 0"
                            << messages;
    // A view that answers at once: read as a table, its row would be listed.
    QTest::newRow("message view with a row")
        << "CREATE VIEW message AS SELECT 1 AS ROWID, 'from a view' AS text, 0 AS date, 0 AS handle_id, "
           "0 AS is_from_me"
        << handles;
    QTest::newRow("handle view with a row") << "CREATE VIEW handle AS SELECT 5 AS ROWID, 'h' AS id" << messages;
}

// A database whose table is a view: the read ends at once and says what it
// could not read.
void TestBackupReader::endlessViewEndsWithMessage()
{
    QFETCH(QString, view);
    QFETCH(QString, others);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::Flat);
    Db(backup.PathOf(CBackupReader::kSmsDb)).Exec(others).Exec(view);
    CBackupReader reader;
    reader.CheckIosVersion("8.4");
    CMessagesTableWidget table(nullptr);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(reader.ReadMessages(backup.Folder(), &table, "8.4", nullptr), 0);
    // The query alone never ends: a minute, however loaded the machine,
    // is the reader giving up on it.
    QVERIFY(clock.elapsed() < 60000);
    QVERIFY(reader.LastReadFailed());
    QVERIFY2(reader.LastError().contains("message database"), qPrintable(reader.LastError()));

    // A missing database is nothing to read, not a failure.
    QFile::remove(backup.PathOf(CBackupReader::kSmsDb));
    QCOMPARE(reader.ReadMessages(backup.Folder(), &table, "8.4", nullptr), 0);
    QVERIFY(!reader.LastError().isEmpty());
    QVERIFY(!reader.LastReadFailed());
}

namespace {

// Where a reader case's database lies in the backup: the manifest and the
// compass file by their own names, every other by its hashed name.
QString CasePath(const Backup& backup, const QString& database)
{
    if (database == "Manifest.db") return backup.Folder() + "/Manifest.db";
    if (database == CBackupReader::kCompassDb) return backup.Folder() + "/" + database;
    return backup.PathOf(database);
}

// Writes a reader case's database at path; false when its sql failed.
bool MakeCaseDatabase(const QString& path, const QString& sql)
{
    Db db(path);
    db.Exec(sql);
    return db.Ok();
}

// A view that gives a row at every step, for ever: each column is the
// row's number as text.
QString GrowingView(const QString& name, const QStringList& columns)
{
    QStringList select;
    for (const QString& c : columns) select << "'v' || x AS " + c;
    return "CREATE VIEW " + name + " AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT "
         + select.join(", ") + " FROM r";
}

// A view of three rows, well inside every bound on what a statement gives:
// only the rule on views keeps a reader from taking it for its table.
QString SmallView(const QString& name, const QStringList& columns)
{
    QStringList select;
    for (const QString& c : columns) select << "x AS " + c;
    return "CREATE VIEW " + name + " AS SELECT " + select.join(", ") + " FROM (SELECT 1 AS x UNION ALL SELECT 2 UNION ALL SELECT 3)";
}

// Reads folder with the reader of that name as a system 12 backup: the
// rows it listed (the bookmarks' without their fixed rows).
int ReadWith(CBackupReader* r, const QString& reader, const QString& folder)
{
    r->CheckIosVersion("12.4.1");
    QTableWidget table(0, 8), other(0, 2);
    qint64 total = 0;
    if (reader == "contacts") return r->ReadContacts(folder, &table, &total);
    if (reader == "messages") return r->ReadMessages(folder, &table, "12.4.1", &total);
    if (reader == "messages, an attachment listed") {
        r->ReadManifest(folder, &other, &other);
        return r->ReadMessages(folder, &table, "12.4.1", &total);
    }
    if (reader == "calls") return r->ReadCallHistory(folder, &table, &total);
    if (reader == "notes") return r->ReadNotes(folder, &table, &total);
    if (reader == "bookmarks") return r->ReadBookmarks(folder, &table, &total) - 5;
    if (reader == "calendar") return r->ReadCalendar(folder, &table, "12.4.1", &total);
    if (reader == "reminders") return r->ReadReminders(folder, &table, &total);
    if (reader == "compass") {
        r->ReadCompassCalibration(folder, &table);
        return table.rowCount();
    }
    if (reader == "manifest") {
        r->ReadManifest(folder, &table, &other);
        return table.rowCount() + other.rowCount();
    }
    return -1;
}

}  // namespace

namespace {

// The columns of each reader's case: its database holds the tables beside
// the one it reads, and last, made by lastTable(name, columns), the one it
// reads (a view in place of it, or a table that breaks off). attachments:
// also the messages' attachment table, which the reader reads only for the
// attachments the manifest listed.
void AddEveryReaderCase(const std::function<QString(const QString&, const QStringList&)>& lastTable, bool attachments,
                        const QString& shape = QString())
{
    // With a shape, the rows are named by it too and the columns are those
    // of an earlier call.
    if (shape.isEmpty()) {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("listed");  // rows of real tables beside the last one
    }
    auto row = [&shape](const char* reader) -> QTestData& {
        return shape.isEmpty() ? QTest::newRow(reader) : QTest::addRow("%s, %s", reader, qPrintable(shape));
    };
    row("contacts") << "contacts" << CBackupReader::kAddressBookDb
                    << lastTable("ABPerson", {"ROWID", "First", "Department", "DisplayName", "FirstPhonetic",
                                                "JobTitle", "Organization", "Middle", "MiddlePhonetic",
                                                "CreationDate", "Last", "Note", "Nickname", "Prefix", "Suffix",
                                                "Birthday"}) << 0;
    row("contacts' values")
        << "contacts" << CBackupReader::kAddressBookDb
        << "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First, Department, DisplayName, FirstPhonetic, JobTitle, "
           "Organization, Middle, MiddlePhonetic, CreationDate, Last, Note, Nickname, Prefix, Suffix, Birthday); "
           "INSERT INTO ABPerson (ROWID, First) VALUES (1, 'Ann'); "
               + lastTable("ABMultiValue", {"record_id", "property", "label", "value", "UID"}) << 1;
    row("messages") << "messages" << CBackupReader::kSmsDb
                    << "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT); "
                           + lastTable("message", {"ROWID", "text", "date", "handle_id", "is_from_me", "guid"}) << 0;
    if (attachments)
        row("messages' attachments")
            << "messages" << CBackupReader::kSmsDb
            << "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT); INSERT INTO handle VALUES (5, 'h'); "
               "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER, handle_id INTEGER, "
               "is_from_me INTEGER, guid TEXT); INSERT INTO message VALUES (1, 'a', 0, 5, 0, 'g'); "
                   + lastTable("attachment", {"guid", "filename"}) << 1;
    row("calls") << "calls" << CBackupReader::kCallHistoryDb
                 << lastTable("ZCALLRECORD",
                                {"ROWID", "ZADDRESS", "ZDATE", "ZDURATION", "ZORIGINATED", "ZCALLTYPE", "ZANSWERED"}) << 0;
    row("notes") << "notes" << CBackupReader::kNotesDb
                 << "CREATE TABLE NOTE_BODIES (NOTE_ID INTEGER, DATA TEXT); "
                        + lastTable("note", {"ROWID", "TITLE", "SUMMARY", "MODIFICATION_DATE", "CREATION_DATE"}) << 0;
    row("bookmarks") << "bookmarks" << CBackupReader::kBookmarksDb
                     << lastTable("bookmarks", {"id", "title", "url", "parent", "type"}) << 0;
    const QString calendar = "CREATE TABLE location (ROWID INTEGER PRIMARY KEY, title TEXT); "
                             "CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY, title TEXT); "
                 + lastTable("CalendarItem", {"summary", "location_id", "description", "start_date", "end_date",
                                                "start_tz", "all_day", "calendar_id", "supported_entity_types",
                                                "entity_type", "priority", "due_date", "completion_date"});
    row("calendar") << "calendar" << CBackupReader::kCalendarDb << calendar << 0;
    row("reminders") << "reminders" << CBackupReader::kCalendarDb << calendar << 0;
    row("compass") << "compass" << CBackupReader::kCompassDb
                   << lastTable("CompassCalibration", {"MagneticX", "MagneticY", "MagneticZ", "BiasX", "BiasY", "BiasZ"}) << 0;
    row("manifest") << "manifest" << "Manifest.db"
                    << lastTable("Files", {"fileID", "domain", "relativePath", "flags", "file"}) << 0;
}

// A table of 400 rows of some 200 bytes each, made last in its database,
// whose last pages the test then damages.
QString BreakingOffTable(const QString& name, const QStringList& columns)
{
    QStringList values;
    for (int i = 0; i < columns.size(); ++i) values << (i == 0 ? "printf('%.200c', 'v')" : "'v' || x");
    return "CREATE TABLE " + name + " (" + columns.join(", ") + "); INSERT INTO " + name
         + " WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 400) SELECT " + values.join(", ")
         + " FROM r";
}

}  // namespace

// Every reader's database with a view in place of the table it reads: one
// that gives a row at every step for ever, and one of three rows, which no
// bound on a statement refuses. Each reader refuses it at once, with
// nothing listed, and says it could not read it.
void TestBackupReader::viewIsRefusedByEveryReader_data()
{
    AddEveryReaderCase(GrowingView, true);
    AddEveryReaderCase(SmallView, true, QStringLiteral("a view of three rows"));
}

void TestBackupReader::viewIsRefusedByEveryReader()
{
    QFETCH(QString, reader);
    QFETCH(QString, database);
    QFETCH(QString, sql);
    QFETCH(int, listed);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    const QString path = CasePath(backup, database);
    QVERIFY(MakeCaseDatabase(path, sql));
    CBackupReader r;
    int rows = -1;
    QElapsedTimer clock;
    clock.start();
    {
        // The fault grew past 2 GB in 40 s; a healthy reader ends at once.
        Watchdog watchdog(20000);
        rows = ReadWith(&r, reader, backup.Folder());
    }
    qInfo("%s refused its view in %lld ms", qPrintable(reader), clock.elapsed());
    QCOMPARE(rows, listed);
    QVERIFY2(r.LastReadFailed(), qPrintable(r.LastError()));
}

// A view is never read, by any statement, on any connection to an outside
// database (a reader's, the clean-up's editing one, the backup tool's):
// also where the statement names none of its columns, which is all a
// statement tells of the tables it reads, or reads it through a subquery or
// a trigger. A view that grows for ever stands in each: one step of it is
// one step too many.
void TestBackupReader::noStatementReadsAView_data()
{
    QTest::addColumn<int>("use");
    QTest::addColumn<QString>("sql");
    const QStringList statements = {"select 1 from v", "select count(*) from v", "select x from v",
                                    "select x from t where x in (select x from v)",
                                    "select (select count(*) from v)", "delete from t"};
    for (const twdb::Use use : {twdb::Use::Read, twdb::Use::Edit})
        for (const QString& sql : statements)
            QTest::addRow("%s: %s", use == twdb::Use::Read ? "reading" : "editing", qPrintable(sql)) << int(use) << sql;
}

void TestBackupReader::noStatementReadsAView()
{
    QFETCH(int, use);
    QFETCH(QString, sql);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("outside.db");
    {
        Db db(path);
        db.Exec("CREATE TABLE t (x)");
        db.Exec("INSERT INTO t VALUES (1)");
        db.Exec(GrowingView("v", {"x"}));
        db.Exec("CREATE TRIGGER counted AFTER DELETE ON t BEGIN SELECT count(*) FROM v; END");
        QVERIFY(db.Ok());
    }
    // The statement itself is sound: a plain connection prepares it.
    auto prepares = [&](sqlite3* db) {
        sqlite3_stmt* st = nullptr;
        const int rc = twdb::PrepareOnTables(db, sql.toUtf8().constData(), -1, &st);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rc == SQLITE_OK;
    };
    sqlite3* plain = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    QVERIFY(prepares(plain));
    sqlite3* outside = twdb::OpenOutside(QFile::encodeName(path).constData(), SQLITE_OPEN_READWRITE, twdb::Use(use));
    QVERIFY(outside);
    QVERIFY2(!prepares(outside), qPrintable(sql + " prepared"));
    // A reader's statement on its own connection alike.
    if (twdb::Use(use) == twdb::Use::Read) {
        twbackup::Database reader(path);
        QVERIFY(reader.IsOpen());
        QVERIFY(!twbackup::Statement(reader, sql.toUtf8().constData()).IsPrepared());
    }
}
// A read evaluates of a file's schema only the expressions of generated
// columns and of indexes; SQLite lets only deterministic functions in
// there, and the functions with effects it offers (of its search and
// rectangle tables: rtreecheck, matchinfo, optimize, ...) are none, so a
// schema that names one is damaged, with the schema trusted or not (the
// readers take it as untrusted; the clean-up's editing connection trusts
// it, since the device's triggers must run). A file forged past that rule
// stands in for each place, and no connection to it prepares a statement.
void TestBackupReader::noReadRunsAFunctionTheSchemaNames_data()
{
    QTest::addColumn<int>("use");
    QTest::addColumn<QString>("sql");
    const QStringList forged = {
        "CREATE TABLE t (x, y AS (rtreecheck('r')))",
        "CREATE TABLE t (x, y AS (matchinfo(x)))",
        "CREATE INDEX i ON t (rtreenode(2, x))",
        "CREATE INDEX i ON t (x) WHERE rtreecheck('r') IS NOT NULL",
    };
    for (const twdb::Use use : {twdb::Use::Read, twdb::Use::Edit})
        for (const QString& sql : forged)
            QTest::addRow("%s: %s", use == twdb::Use::Read ? "reading" : "editing", qPrintable(sql)) << int(use) << sql;
}

void TestBackupReader::noReadRunsAFunctionTheSchemaNames()
{
    QFETCH(int, use);
    QFETCH(QString, sql);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("forged.db");
    {
        Db db(path);
        db.Exec("CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)");
        db.Exec("INSERT INTO r VALUES (1, 1, 2)");
        db.Exec("CREATE TABLE t (x, y)");
        db.Exec("CREATE INDEX i ON t (x)");
        db.Exec("INSERT INTO t VALUES (1, 2)");
        // The forged statement in place of the table's or the index's.
        db.Exec("PRAGMA writable_schema = ON");
        const QString name = sql.startsWith("CREATE TABLE") ? "t" : "i";
        db.Exec("UPDATE sqlite_master SET sql = '" + QString(sql).replace("'", "''") + "' WHERE name = '" + name + "'");
        QVERIFY(db.Ok());
    }
    sqlite3* outside = twdb::OpenOutside(QFile::encodeName(path).constData(), SQLITE_OPEN_READWRITE, twdb::Use(use));
    QVERIFY(outside);
    sqlite3_stmt* st = nullptr;
    const int rc = twdb::PrepareOnTables(outside, "select x from t where x = 1", -1, &st);
    const QString why = sqlite3_errmsg(outside);
    sqlite3_finalize(st);
    sqlite3_close(outside);
    QVERIFY2(rc != SQLITE_OK, "prepared");
    QVERIFY2(why.contains("malformed database schema"), qPrintable(why));
    if (twdb::Use(use) == twdb::Use::Read) {
        twbackup::Database reader(path);
        QVERIFY(!reader.IsOpen() || !twbackup::Statement(reader, "select x from t").IsPrepared());
    }
}

namespace {

// Statements that add n rows to a table, each of its columns the value
// of the matching expression (x runs from 1 to n).
QString Rows(const QString& table, int n, const QStringList& values)
{
    return QString("INSERT INTO %1 WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < %2) "
                   "SELECT %3 FROM r; ")
        .arg(table)
        .arg(n)
        .arg(values.join(", "));
}

}  // namespace

namespace {

// A message database of the current layout: chats of one party each and
// group chats of many members, every message in one of them, some sent by
// the owner; handles 1 to singles are the one-to-one chats' parties.
// With attributed, each message's words lie in an attributed string (its
// text column empty), as newer phones keep many.
QString ChatsDatabase(int singles, int groups, int members, int messages, bool attributed = false)
{
    const int chats = singles + groups;
    const QString words = "'Message ' || x || ' about lunch tomorrow at the usual place'";
    // Words of fewer than 128 bytes: their count is one byte.
    const QString body = "X'" + QString::fromLatin1(TypedStreamPrefix().toHex()) + "' || CAST(char(length(" + words
                       + ")) AS BLOB) || CAST(" + words + " AS BLOB) || X'"
                       + QString::fromLatin1(TypedStreamSuffix().toHex()) + "'";
    return "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, service TEXT); "
           "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, handle_id INTEGER "
           "DEFAULT 0, date INTEGER, is_from_me INTEGER DEFAULT 0, attributedBody BLOB); "
           "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, chat_identifier TEXT, display_name TEXT); "
           "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id)); "
           "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id)); "
         + Rows("handle (ROWID, id, service)", singles + groups * members,
                {"x", "'+1555' || printf('%07d', x)", "'SMS'"})
         + Rows("chat (ROWID, guid, chat_identifier, display_name)", chats,
                {"x", "'c' || x", "CASE WHEN x <= " + QString::number(singles) + " THEN '+1555' || printf('%07d', x) "
                                  "ELSE 'chat' || x END", "''"})
         + Rows("chat_handle_join", singles, {"x", "x"})
         + Rows("chat_handle_join", groups * members,
                {QString("%1 + 1 + (x - 1) / %2").arg(singles).arg(members), QString("%1 + x").arg(singles)})
         // Message x lies in chat 1 + x % chats; in a group a third are the
         // owner's, the others a member's.
         + Rows("message (ROWID, guid, text, handle_id, date, is_from_me, attributedBody)", messages,
                {"x", "'g' || x", attributed ? "NULL" : words,
                 QString("CASE WHEN x % %1 < %2 THEN 1 + x % %1 WHEN x % 3 = 0 THEN 0 "
                         "ELSE %2 + 1 + (x % %1 - %2) * %3 + x % %3 END").arg(chats).arg(singles).arg(members),
                 "600000000 + x",
                 QString("CASE WHEN x % %1 < %2 THEN x % 2 ELSE x % 3 = 0 END").arg(chats).arg(singles),
                 attributed ? body : "NULL"})
         + QString("INSERT INTO chat_message_join SELECT 1 + ROWID % %1, ROWID FROM message; ").arg(chats);
}

// A message database of the older layout: groups of many members and
// groups of one, each message in one, from a member or from the owner.
QString OlderGroupsDatabase(int groups, int members, int messages, int singles, int singleMessages)
{
    const QString sent = "x % 3 = 0";
    return "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT, "
           "flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, association_id INTEGER, height INTEGER, "
           "UIFlags INTEGER, version INTEGER, subject TEXT, country TEXT, headers BLOB, recipients BLOB, read INTEGER); "
           "CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, newest_message INTEGER, "
           "unread_count INTEGER, hash INTEGER); "
           "CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER, address TEXT, "
           "country TEXT); "
         + Rows("msg_group (ROWID, type, unread_count)", groups + singles, {"x", "1", "0"})
         + Rows("group_member (group_id, address, country)", groups * members,
                {QString("1 + (x - 1) / %1").arg(members), "'+44770' || printf('%06d', x)", "'gb'"})
         + (singles ? Rows("group_member (group_id, address, country)", singles,
                           {QString("%1 + x").arg(groups), QString("'+44771' || printf('%06d', x)"), "'gb'"})
                    : QString())
         + Rows("message (address, date, text, flags, group_id, read)", groups * messages,
                {QString("CASE WHEN %1 THEN NULL ELSE '+44770' || printf('%06d', ((x - 1) / %2) * %3 + 1 + x % %3) END")
                     .arg(sent).arg(messages).arg(members),
                 "1300000000 + x * 37", "'Message ' || x || ': lunch tomorrow, see you at the usual place'",
                 QString("CASE WHEN %1 THEN 3 ELSE 2 END").arg(sent), QString("1 + (x - 1) / %1").arg(messages), "1"})
         + (singles ? Rows("message (address, date, text, flags, group_id, read)", singles * singleMessages,
                           {QString("'+44771' || printf('%06d', 1 + (x - 1) / %1)").arg(singleMessages),
                            "1400000000 + x * 37", "'Reply ' || x || ': thanks, see you later'",
                            "CASE WHEN x % 2 = 0 THEN 3 ELSE 2 END",
                            QString("%1 + 1 + (x - 1) / %2").arg(groups).arg(singleMessages), "1"})
                    : QString());
}

}  // namespace

// Every reader's database in the shapes of real phones, read whole, each
// message once (a group chat's messages are not repeated for its members,
// and no bound takes such a phone's database for a damaged one); beside it
// as someone else may shape it: a key the phone keeps unique (ROWID, Z_PK)
// declared as a plain integer that repeats, so that the reader's join gives
// N x N rows from 2 N, or a large value that the join repeats for every
// row. Each reader refuses that promptly, names its database as damaged
// and keeps nothing of the half-read (the address book keeps its persons,
// as when only its values are damaged), without growing by what the join
// would give.
void TestBackupReader::realShapesAreReadAndRepeatedKeysRefused_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("messages");  // read by the messages reader, each once; -1 for other readers
    QTest::addColumn<QString>("named");  // in the reader's message; "" where it reads all
    QTest::newRow("100,000 messages, 500 chats and ten groups of 100 members")
        << "messages" << CBackupReader::kSmsDb << ChatsDatabase(500, 10, 100, 100000) << 510 << 100000 << "";
    QTest::newRow("100,000 messages kept as attributed strings, ten groups of 100 members")
        << "messages" << CBackupReader::kSmsDb << ChatsDatabase(500, 10, 100, 100000, true) << 510 << 100000 << "";
    QTest::newRow("120,000 attachments")
        << "messages, an attachment listed" << CBackupReader::kSmsDb
        << ChatsDatabase(200, 2, 20, 20000)
               + "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, filename TEXT, "
                 "mime_type TEXT, transfer_name TEXT, total_bytes INTEGER); "
                 "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, "
                 "UNIQUE(message_id, attachment_id)); "
               + Rows("attachment (ROWID, guid, filename, mime_type, transfer_name, total_bytes)", 120000,
                      {"x", "'a' || x", "'~/Library/SMS/Attachments/' || printf('%02x/%02d', x % 256, x % 100) || "
                                        "'/IMG_' || x || '.JPG'", "'image/jpeg'", "'IMG_' || x || '.JPG'", "2000000"})
               + "INSERT INTO message_attachment_join SELECT 1 + (ROWID - 1) % 20000, ROWID FROM attachment; "
        << 202 << 20000 << "";
    QTest::newRow("older layout, a 40-member group of 5,000 messages and 20 of one")
        << "messages" << CBackupReader::kSmsDb << OlderGroupsDatabase(1, 40, 5000, 20, 50) << 21 << 6000 << "";
    QTest::newRow("older layout, a 50-member group of 300 messages")
        << "messages" << CBackupReader::kSmsDb << OlderGroupsDatabase(1, 50, 300, 0, 0) << 1 << 300 << "";
    QTest::newRow("older layout, 100-member groups, 20,000 messages")
        << "messages" << CBackupReader::kSmsDb << OlderGroupsDatabase(10, 100, 2000, 100, 20) << 110 << 22000 << "";
    // Groups that group_member no longer lists (a third of their messages
    // the owner's, with no address) are conversations still, one each.
    QTest::newRow("older layout, 40-member groups whose members are not kept")
        << "messages" << CBackupReader::kSmsDb
        << OlderGroupsDatabase(3, 40, 2000, 20, 10) + "DELETE FROM group_member WHERE group_id <= 2; " << 23 << 6200
        << "";
    // Chats whose members are not kept, and the owner's messages (handle 0)
    // in no chat.
    QTest::newRow("chats without members, owner's messages in no chat")
        << "messages" << CBackupReader::kSmsDb
        << ChatsDatabase(50, 5, 20, 5000)
               + "DELETE FROM chat_handle_join WHERE chat_id > 40; "
                 "DELETE FROM chat_message_join WHERE message_id IN (SELECT ROWID FROM message WHERE handle_id = 0 "
                 "AND ROWID % 7 = 0); "
        << 56 << 5000 << "";
    QTest::newRow("3,000 contacts of 20 values")
        << "contacts" << CBackupReader::kAddressBookDb
        << "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First, Department, DisplayName, FirstPhonetic, JobTitle, "
           "Organization, Middle, MiddlePhonetic, CreationDate, Last, Note, Nickname, Prefix, Suffix, Birthday); "
           "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, label INTEGER, "
           "value TEXT); "
               + Rows("ABPerson (ROWID, First, Last, Organization)", 3000, {"x", "'First' || x", "'Last' || x", "'Acme'"})
               + Rows("ABMultiValue (record_id, property, label, value)", 60000,
                      {"1 + (x - 1) / 20", "CASE x % 4 WHEN 0 THEN 3 WHEN 1 THEN 4 WHEN 2 THEN 5 ELSE 22 END", "1",
                       "'+44 7700 ' || printf('%06d', x)"})
        << 3000 << -1 << "";
    const QString calendar = "CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY, title TEXT, supported_entity_types); "
                             "INSERT INTO Calendar VALUES (1, 'Home', 4); "
                             "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, summary, location_id, description, "
                             "start_date, end_date, start_tz, all_day, calendar_id, entity_type, priority, due_date, "
                             "completion_date); ";
    QTest::newRow("30,000 events of 30 attendees")
        << "calendar" << CBackupReader::kCalendarDb
        << calendar + "CREATE TABLE Location (ROWID INTEGER PRIMARY KEY, title TEXT); "
               + Rows("Location (title)", 300, {"'Room ' || x"})
               + Rows("CalendarItem (summary, location_id, description, start_date, end_date, calendar_id, entity_type)",
                      30000, {"'Meeting ' || x", "1 + x % 300", "'Agenda of meeting ' || x", "600000000 + x * 3600",
                              "600001800 + x * 3600", "1", "2"})
               + "CREATE TABLE Participant (ROWID INTEGER PRIMARY KEY, owner_id INTEGER, email TEXT, status INTEGER); "
               + Rows("Participant (owner_id, email, status)", 900000,
                      {"1 + (x - 1) / 30", "'person' || (x % 3000) || '@example.com'", "1"})
        << 30000 << -1 << "";
    const int n = 300;  // 90,000 joined rows, from a database of some tens of KB
    QTest::newRow("contacts' values")
        << "contacts" << CBackupReader::kAddressBookDb
        << "CREATE TABLE ABPerson (ROWID INTEGER, First, Department, DisplayName, FirstPhonetic, JobTitle, "
           "Organization, Middle, MiddlePhonetic, CreationDate, Last, Note, Nickname, Prefix, Suffix, Birthday); "
           "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, label INTEGER, "
           "value TEXT); "
               + Rows("ABPerson (ROWID, First)", n, {"1", "'P' || x"})
               + Rows("ABMultiValue (record_id, property, value)", n, {"1", "3", "'+4670' || x"})
        << n << -1 << "address book's phone numbers and addresses are damaged";
    QTest::newRow("messages") << "messages" << CBackupReader::kSmsDb
                              << "CREATE TABLE handle (ROWID INTEGER, id TEXT); "
                                 "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER, "
                                 "handle_id INTEGER, is_from_me INTEGER, guid TEXT); "
                                     + Rows("handle", n, {"1", "'+1555' || x"})
                                     + Rows("message (text, date, handle_id, is_from_me, guid)", n,
                                            {"'t' || x", "600000000", "1", "0", "'G' || x"})
                              << 0 << 0 << "message database is damaged";
    QTest::newRow("notes") << "notes" << CBackupReader::kNotesDb
                           << "CREATE TABLE note (ROWID INTEGER, TITLE, SUMMARY, MODIFICATION_DATE, CREATION_DATE); "
                              "CREATE TABLE NOTE_BODIES (NOTE_ID INTEGER, DATA TEXT); "
                                  + Rows("note", n, {"1", "'n' || x", "'s'", "600000000", "600000000"})
                                  + Rows("NOTE_BODIES", n, {"1", "'<div>b' || x || '</div>'"})
                           << 0 << -1 << "notes cannot be read";
    QTest::newRow("newer notes") << "notes" << CBackupReader::kNotesDb
                                 << "CREATE TABLE ZNOTE (Z_PK INTEGER, ZTITLE, ZSUMMARY, ZMODIFICATIONDATE, "
                                    "ZCREATIONDATE); CREATE TABLE ZNOTEBODY (Z_PK INTEGER, ZOWNER INTEGER, ZCONTENT); "
                                        + Rows("ZNOTE", n, {"1", "'n' || x", "'s'", "600000000", "600000000"})
                                        + Rows("ZNOTEBODY", n, {"1", "1", "'<div>b' || x || '</div>'"})
                                 << 0 << -1 << "notes cannot be read";
    const QString items = Rows("CalendarItem (summary, location_id, start_date, end_date, calendar_id, entity_type)", n,
                               {"'i' || x", "1", "600000000", "600003600", "1", "2 + x % 2"});
    const QString places = "CREATE TABLE Location (ROWID INTEGER, title TEXT); " + Rows("Location", n, {"1", "'l' || x"});
    QTest::newRow("calendar") << "calendar" << CBackupReader::kCalendarDb << calendar + places + items << 0 << -1
                              << "calendar holds no items it can read";
    QTest::newRow("reminders") << "reminders" << CBackupReader::kCalendarDb << calendar + places + items << 0 << -1
                               << "reminders cannot be read";
    // Few rows, each with the same place of a megabyte: 256 MB joined.
    const QString large = "CREATE TABLE Location (ROWID INTEGER PRIMARY KEY, title TEXT); "
                          "INSERT INTO Location VALUES (1, printf('%.*c', 1048576, 'p')); ";
    const QString fewItems =
        Rows("CalendarItem (summary, location_id, start_date, end_date, calendar_id, entity_type)", 256,
             {"'i' || x", "1", "600000000", "600003600", "1", "2 + x % 2"});
    QTest::newRow("calendar, a large place repeated") << "calendar" << CBackupReader::kCalendarDb
                                                      << calendar + large + fewItems << 0 << -1
                                                      << "calendar holds no items it can read";
    QTest::newRow("reminders, a large place repeated") << "reminders" << CBackupReader::kCalendarDb
                                                       << calendar + large + fewItems << 0 << -1
                                                       << "reminders cannot be read";
}

void TestBackupReader::realShapesAreReadAndRepeatedKeysRefused()
{
    QFETCH(QString, reader);
    QFETCH(QString, database);
    QFETCH(QString, sql);
    QFETCH(int, listed);
    QFETCH(int, messages);
    QFETCH(QString, named);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    {
        Db db(backup.PathOf(database));
        db.Exec(sql);
        QVERIFY(db.Ok());
    }
    // One attachment file listed, whose row is found among all of them.
    const QString attachment = "Library/SMS/Attachments/07/07/IMG_7.JPG";
    if (reader.contains("attachment")) {
        backup.AddFile("MediaDomain", attachment, "a picture");
        QVERIFY(backup.WriteManifestDb());
    }
    CBackupReader r;
    int rows = -1;
    twtest::PeakMemory memory;
    QElapsedTimer clock;
    clock.start();
    {
        // The fault grew by 100 MB a second to gigabytes; a healthy reader
        // ends at once.
        Watchdog watchdog(30000);
        rows = ReadWith(&r, reader, backup.Folder());
    }
    const qint64 growth = memory.Growth();
    qInfo("%s: %d rows in %lld ms, %lld MB", qPrintable(reader), rows, clock.elapsed(), growth >> 20);
    QCOMPARE(rows, listed);
    if (named.isEmpty()) {
        QVERIFY2(!r.LastReadFailed(), qPrintable(r.LastError()));
    } else {
        QVERIFY2(r.LastReadFailed() && r.LastError().contains(named), qPrintable(r.LastError()));
        // A few tens of MB, however loaded the machine: the joins would give
        // 90,000 rows, or 256 MB of one place.
        QVERIFY(memory.Started() || twtest::kSanitized);
        QVERIFY2(!memory.Started() || growth <= (64 << 20), qPrintable(QString("%1 MB").arg(growth >> 20)));
    }
    if (messages >= 0) {
        // Every message once, in one conversation; every conversation
        // named.
        QSet<qint64> read;
        int items = 0;
        const bool attributed = QByteArray(QTest::currentDataTag()).contains("attributed");
        for (const PRMessageNode* c : *r.GetConversationList()) {
            QVERIFY2(!c->GetName().trimmed().isEmpty() || !c->GetAddress().trimmed().isEmpty(),
                     qPrintable(QString("chat %1 of %2 messages").arg(c->GetChatRowId()).arg(c->GetItems().size())));
            for (const PRMessageItem* item : c->GetItems()) {
                read.insert(item->GetRowId());
                ++items;
                if (attributed && item->GetText() != QString("Message %1 about lunch tomorrow at the usual place")
                                                          .arg(item->GetRowId()))
                    QFAIL(qPrintable("message " + QString::number(item->GetRowId()) + ": " + item->GetText()));
            }
        }
        QCOMPARE(items, messages);
        QCOMPARE(read.size(), messages);
    }
    if (reader.contains("attachment")) {
        QCOMPARE(r.GetAttachmentList()->size(), 1);
        QCOMPARE(r.GetAttachmentList()->at(0)->GetGuid(), QString("a7"));
    }
}

// A step that never gives a row (a damaged database, a hostile view that a
// reader has to go through) is ended by the guard's own limit, not by the
// reader. The wait below is only a cap: past it the test ends the step itself.
void TestBackupReader::endlessStepEndsAtItsLimit()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("plain.db");
    Db(path).Exec("CREATE TABLE t (x INTEGER)");
    twbackup::Database db(path);
    QVERIFY(db.IsOpen());
    twbackup::Statement endless(
        db, "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x FROM r WHERE x < 0");
    QVERIFY(endless.IsPrepared());
    std::atomic<bool> ended{false};
    bool row = true;
    std::thread step([&] {
        row = endless.Step();
        ended = true;
    });
    const bool endedByItself = QTest::qWaitFor([&] { return ended.load(); }, 10 * twbackup::Database::kStepLimitMs);
    if (!endedByItself)
        sqlite3_interrupt(db.Handle());
    step.join();
    QVERIFY2(endedByItself, "the step ran on past its limit");
    QVERIFY(!row);
    QCOMPARE(endless.LastCode(), SQLITE_INTERRUPT);
}

// A stored real reads as its integer part (toward zero), held at the
// limits of a 64-bit integer, 0 for what is not a number: whatever text
// SQLite would write for it ("1.0e+15", "5.0e-05"). Reals from every
// decade, just beside whole numbers and on both sides of zero.
void TestBackupReader::storedRealsReadAsTheirIntegerPart()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("reals.db");
    QVector<double> reals = {0.0, -0.0, 0.5, -0.5, 599616000.5, 400003661.9996, 99999999999.99998,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), 9223372036854775807.0, -9223372036854775808.0,
                             9223372036854774784.0, -9223372036854774784.0};
    for (int e = -20; e <= 22; ++e) {
        const double p = std::pow(10.0, e);
        for (double m : {1.0, 1.5, 5.0, 9.999999, 9.9999999999999})
            for (double sign : {1.0, -1.0}) {
                const double d = sign * m * p;
                reals << d << std::nextafter(d, 0.0) << std::nextafter(d, 2 * d);
            }
        // Whole numbers and their neighbours: the integer part moves by one.
        const double whole = std::round(p * 7);
        reals << whole << std::nextafter(whole, 0.0) << std::nextafter(whole, 2 * whole) << -whole
              << std::nextafter(-whole, 0.0);
    }
    {
        Db db(path);
        db.Exec("CREATE TABLE t (x REAL)");
        db.Exec("BEGIN");
        for (double d : reals) db.Insert("INSERT INTO t VALUES (?)", {d});
        db.Exec("COMMIT");
        QVERIFY(db.Ok());
    }
    twbackup::Database db(path);
    QVERIFY(db.IsOpen());
    twbackup::Statement numbers(db, "SELECT x, typeof(x), CAST(x AS TEXT) FROM t ORDER BY rowid");
    int rows = 0;
    while (numbers.Step()) {
        const double d = reals.at(rows++);
        QCOMPARE(numbers.Bytes(1), QByteArray("real"));
        const double whole = std::trunc(d);
        const qint64 expected = std::isnan(d)                          ? 0
                                : whole >= 9223372036854775808.0       ? std::numeric_limits<qint64>::max()
                                : whole <= -9223372036854775808.0      ? std::numeric_limits<qint64>::min()
                                                                       : static_cast<qint64>(whole);
        QVERIFY2(numbers.Int64(0) == expected,
                 qPrintable(QString("%1 (stored as %2) read as %3, not %4")
                                .arg(d, 0, 'g', 17)
                                .arg(QString::fromUtf8(numbers.Bytes(2)))
                                .arg(numbers.Int64(0))
                                .arg(expected)));
        const qint64 clamped = qBound<qint64>(INT_MIN, expected, INT_MAX);
        QCOMPARE(qint64(numbers.Int32(0)), clamped);
    }
    QCOMPARE(numbers.LastCode(), SQLITE_DONE);
    QCOMPARE(rows, reals.size());
}

namespace {

// This process's resident memory in MB.
double ResidentMb()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    return fields.size() < 2 ? -1 : fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

// What a Privacy scan's readers take goes back once the tables they filled
// are cleared: the cells' memory leaves the process with them, and scans
// one after another, each cleared and its reader gone, do not pile up.
void TestBackupReader::scanMemoryComesBackWhenCleared()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's allocator keeps what is freed for a while");
#endif
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    // A hundred thousand records.
    WriteGeneratedBackup(backup, 20000, 6000, 60000, 20000);
    PlainTable contactTable(0, 5);
    CMessagesTableWidget messageTable(nullptr);
    CCallHistoryTableWidget callTable(nullptr);
    PlainTable attachmentTable(0, 4);
    PlainTable webTable(0, 3);
    const double before = ResidentMb();
    QVERIFY(before > 0);
    double firstAfter = 0;
    for (int scan = 1; scan <= 3; ++scan) {
        double scanned = 0, cleared = 0;
        {
            CBackupReader reader;
            reader.CheckIosVersion("12.4");
            reader.ReadManifest(backup.Folder(), &webTable, &attachmentTable);
            QCOMPARE(reader.ReadContacts(backup.Folder(), &contactTable, nullptr), 20000);
            QVERIFY(reader.ReadMessages(backup.Folder(), &messageTable, "12.4", nullptr) > 0);
            QCOMPARE(reader.ReadCallHistory(backup.Folder(), &callTable, nullptr), 20000);
            scanned = ResidentMb();
            // As the window drops a scan that is not to be shown.
            for (QTableWidget* table : std::initializer_list<QTableWidget*>{&contactTable, &messageTable, &callTable,
                                                                             &attachmentTable, &webTable})
                table->setRowCount(0);
            reader.ClearRecords();
            QVERIFY(reader.GetContactList().isEmpty());
            // A reader with no disposal frees its records at once; the heap
            // is given back as the window gives it back, once all is freed.
            twbackup::ReturnFreedHeap();
            QCoreApplication::processEvents();
            cleared = ResidentMb();
        }
        QCoreApplication::processEvents();
        const double after = ResidentMb();
        qInfo("scan %d: resident %.1f MB before, %.1f MB scanned, %.1f MB tables and records cleared, %.1f MB reader "
              "gone",
              scan, before, scanned, cleared, after);
        QVERIFY2(scanned - before > 20, "the scan is too small to show anything");
        // What the scan took comes back with its cells and records, but
        // for what Qt keeps of having shown them (caches, fonts).
        QVERIFY2(cleared - before < (scanned - before) / 8,
                 qPrintable(QString("%1 MB of the scan's %2 MB stayed").arg(cleared - before).arg(scanned - before)));
        QVERIFY2(after - before < (scanned - before) / 8,
                 qPrintable(QString("%1 MB stayed once the reader was gone").arg(after - before)));
        if (scan == 1)
            firstAfter = after;
        else
            QVERIFY2(after - firstAfter < 8, qPrintable(QString("scan %1 left %2 MB more than the first")
                                                            .arg(scan)
                                                            .arg(after - firstAfter)));
    }
}

namespace {

// A disposal of the test's own, on the thread given: what is handed over
// waits there until Run frees it.
class HeldDisposal : public tw::IDisposal {
public:
    explicit HeldDisposal(std::thread::id owner) : m_owner(owner) {}
    bool OnItsThread() const override { return std::this_thread::get_id() == m_owner; }
    void Add(int count, std::function<void(int)> free) override
    {
        if (!OnItsThread())
            ++handedAcross;
        handed += count;
        m_batches.emplace_back(count, std::move(free));
    }
    void Run()
    {
        for (auto& [count, free] : m_batches)
            for (int i = 0; i < count; ++i)
                free(i);
        m_batches.clear();
    }
    int handed = 0;
    int handedAcross = 0;

private:
    const std::thread::id m_owner;
    std::vector<std::pair<int, std::function<void(int)>>> m_batches;
};

}  // namespace

void TestBackupReader::droppedRecordsGoWhereTheyAreDropped_data()
{
    QTest::addColumn<bool>("onItsThread");
    QTest::newRow("dropped on the disposal's thread (the window)") << true;
    QTest::newRow("dropped beside it (a read on the documents' thread)") << false;
}

// What a reader drops (its records and the rows it made that no table took)
// goes to its disposal when dropped on the disposal's thread, which frees
// it a slice at a time; dropped on any other thread it is freed there at
// once: nothing is handed across threads.
void TestBackupReader::droppedRecordsGoWhereTheyAreDropped()
{
    QFETCH(bool, onItsThread);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    WriteGeneratedBackup(backup, 300, 100, 2000, 300);
    CBackupReader reader;
    reader.CheckIosVersion("12.4");
    QCOMPARE(reader.ReadContacts(backup.Folder()), 300);
    QVERIFY(reader.ReadMessages(backup.Folder()) > 0);
    QCOMPARE(reader.ReadCallHistory(backup.Folder()), 300);
    const int records = reader.GetContactList().size() + reader.GetConversationList()->size() +
                        reader.GetCallHistoryList().size();
    std::thread::id elsewhere;
    std::thread([&] { elsewhere = std::this_thread::get_id(); }).join();
    HeldDisposal disposal(onItsThread ? std::this_thread::get_id() : elsewhere);
    reader.SetDisposal(&disposal);
    reader.ClearRecords();
    QVERIFY(reader.GetContactList().isEmpty() && reader.GetConversationList()->isEmpty() &&
            reader.GetCallHistoryList().isEmpty());
    QCOMPARE(disposal.handedAcross, 0);
    if (onItsThread)
        // The records, and the cells of the rows no table took.
        QVERIFY2(disposal.handed > records, qPrintable(QString("%1 of %2").arg(disposal.handed).arg(records)));
    else
        QCOMPARE(disposal.handed, 0);
    disposal.Run();
    reader.SetDisposal(nullptr);
}

// A link inside the backup, to a database or a folder elsewhere, is not read.
void TestBackupReader::linksAreNotFollowed()
{
    QTemporaryDir tmp;
    Backup elsewhere(tmp.filePath("elsewhere"), Backup::SubFolder);
    WriteAddressBook(elsewhere.PathOf(CBackupReader::kAddressBookDb));
    Backup backup(tmp.filePath("backup"), Backup::SubFolder);
    CBackupReader reader;
    reader.CheckIosVersion("12.4");
    PlainTable table(0, 3);
    const QString name = CBackupReader::kAddressBookDb;
    QVERIFY(QFile::link(elsewhere.Folder() + "/" + name.left(2), backup.Folder() + "/" + name.left(2)));
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, nullptr), 0);
    QVERIFY(QFile::remove(backup.Folder() + "/" + name.left(2)));
    QVERIFY(QDir().mkpath(backup.Folder() + "/" + name.left(2)));
    QVERIFY(QFile::link(elsewhere.PathOf(name), backup.PathOf(name)));
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, nullptr), 0);
    QVERIFY(reader.GetContactList().isEmpty());
}

void TestBackupReader::notes_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("newerForm");
    QTest::newRow("older form, flat") << "7.1" << false;
    QTest::newRow("newer form, sub-folders") << "11.0" << true;
}

namespace {
struct LaterNote {
    const char* title;
    const char* body;
    const char* plainTitle;
    const char* plainBody;
};
const LaterNote kLaterNotes[] = {
    {"a long one", "<div>" "0123456789012345678901234567890123456789012345678901234567890123456789" "</div>&amp;",
     "a long one", "0123456789012345678901234567890123456789012345678901234567890123456789\n&"},
    {"中文 ü", "<div>wider 中文</div>", "中文 ü", "wider 中文"},
    {"é", "<br>ü", "é", "\nü"},
    {"z", "y", "z", "y"},
};
}  // namespace

void TestBackupReader::notes()
{
    QFETCH(QString, version);
    QFETCH(bool, newerForm);
    QTemporaryDir tmp;
    CBackupReader reader;
    reader.CheckIosVersion(version);
    Backup backup(tmp.path(), reader.IsNewLayout() ? Backup::SubFolder : Backup::Flat);
    const qint64 date = AppleSeconds(2019, 6, 14, 10, 0);
    {
        Db db(backup.PathOf(newerForm ? CBackupReader::kNotesSqliteDb : CBackupReader::kNotesDb));
        if (newerForm) {
            db.Exec("CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTITLE VARCHAR, ZSUMMARY VARCHAR, ZMODIFICATIONDATE "
                    "TIMESTAMP, ZCREATIONDATE TIMESTAMP)");
            db.Exec("CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, ZCONTENT VARCHAR)");
            db.Insert("INSERT INTO ZNOTE VALUES (1, 'ab', 's', ?, 0)", {double(date) + 0.75});
            db.Exec("INSERT INTO ZNOTEBODY VALUES (1, 'cde')");
            db.Exec("INSERT INTO ZNOTE VALUES (2, NULL, 's', NULL, 0)");
            db.Insert("INSERT INTO ZNOTEBODY VALUES (2, ?)", {QString::fromUtf8("<div>Ünï</div><br>x&nbsp;<i>y</i>")});
        } else {
            db.Exec("CREATE TABLE note (ROWID INTEGER PRIMARY KEY, TITLE TEXT, SUMMARY TEXT, MODIFICATION_DATE REAL, "
                    "CREATION_DATE REAL)");
            db.Exec("CREATE TABLE note_bodies (NOTE_ID INTEGER, DATA TEXT)");
            db.Insert("INSERT INTO note VALUES (1, 'ab', 's', ?, 0)", {double(date) + 0.75});
            db.Exec("INSERT INTO note_bodies VALUES (1, 'cde')");
            db.Exec("INSERT INTO note VALUES (2, NULL, 's', NULL, 0)");
            db.Insert("INSERT INTO note_bodies VALUES (2, ?)", {QString::fromUtf8("<div>Ünï</div><br>x&nbsp;<i>y</i>")});
        }
        // Texts one after another of every width and length: each row's
        // text is read into the memory the one before it used.
        for (int id = 3; id < 3 + int(sizeof kLaterNotes / sizeof *kLaterNotes); ++id) {
            const LaterNote& note = kLaterNotes[id - 3];
            db.Insert(newerForm ? "INSERT INTO ZNOTE VALUES (?, ?, 's', NULL, 0)" : "INSERT INTO note VALUES (?, ?, 's', NULL, 0)",
                      {id, QString::fromUtf8(note.title)});
            db.Insert(newerForm ? "INSERT INTO ZNOTEBODY VALUES (?, ?)" : "INSERT INTO note_bodies VALUES (?, ?)",
                      {id, QString::fromUtf8(note.body)});
        }
        QVERIFY(db.Ok());
    }
    CNoteTableWidget table(nullptr);
    FillRows(&table, 4);
    qint64 total = 0;
    const int count = 2 + int(sizeof kLaterNotes / sizeof *kLaterNotes);
    QCOMPARE(reader.ReadNotes(backup.Folder(), &table, &total), count);
    QCOMPARE(table.rowCount(), count);
    QCOMPARE(Text(&table, 0, 0), QStringLiteral("ab"));
    CheckFirstCell(&table, 0);
    QCOMPARE(Text(&table, 0, 1), DateText(date));
    QCOMPARE(Text(&table, 0, 2), QStringLiteral("cde"));
    QCOMPARE(Text(&table, 0, 3), QStringLiteral("15"));
    QCOMPARE(Text(&table, 1, 0), QStringLiteral("<none>"));  // no title: no cell, no check box
    QCOMPARE(Text(&table, 1, 1), QStringLiteral("<none>"));
    // A paragraph, then a line break: a blank line; a no-break space is a blank.
    const QString body = QString::fromUtf8("Ünï\n\nx <i>y</i>");
    QCOMPARE(Text(&table, 1, 2), body);
    QCOMPARE(Text(&table, 1, 3), QString::number(body.size() + 10));
    qint64 later = 0;
    for (int row = 2; row < count; ++row) {
        const LaterNote& note = kLaterNotes[row - 2];
        QCOMPARE(Text(&table, row, 0), QString::fromUtf8(note.plainTitle));
        QCOMPARE(Text(&table, row, 2), QString::fromUtf8(note.plainBody));
        later += QString::fromUtf8(note.plainTitle).size() + QString::fromUtf8(note.plainBody).size() + 10;
    }
    QCOMPARE(total, 15 + body.size() + 10 + later);
}

void TestBackupReader::bookmarks()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    {
        Db db(backup.PathOf(CBackupReader::kBookmarksDb, true));
        db.Exec("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, parent INTEGER, type INTEGER, title TEXT, url TEXT)");
        db.Exec("INSERT INTO bookmarks VALUES (0, NULL, 1, 'Root', NULL), (1, 0, 1, 'com.apple.ReadingList', NULL), "
                "(2, 0, 0, 'News', 'x.org'), (3, 0, 1, 'root', NULL), (4, 0, 0, '', 'https://e.example/?a=1&b=<2>')");
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("15.0");
    CBookMarkTableWidget table(nullptr);
    qint64 total = 0;
    QCOMPARE(reader.ReadBookmarks(backup.Folder(), &table, &total), 8);
    const QStringList titles = {"News", "root", "", "Apple", "Yahoo", "Google", "iPhone User Guide", "iPhone Web Applications"};
    qint64 sum = 0;
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(Text(&table, i, 0), titles[i]);
        CheckFirstCell(&table, i);
        const qint64 size = (titles[i] + Text(&table, i, 1) + "\n").size();
        QCOMPARE(Text(&table, i, 2), QString::number(size));
        sum += size;
    }
    QCOMPARE(Text(&table, 0, 2), QStringLiteral("10"));
    QCOMPARE(Text(&table, 1, 1), QString());
    QCOMPARE(Text(&table, 2, 1), QStringLiteral("https://e.example/?a=1&b=<2>"));
    QCOMPARE(total, sum);
}

void TestBackupReader::calendar_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("eventTableOnly");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("locations");
    QTest::newRow("6.0: CalendarItem") << "6.0" << false << QStringList{"Lunch", "Remind"} << QStringList{"1", "<none>"};
    QTest::newRow("6.0.1: the join, reminders left out") << "6.0.1" << false << QStringList{"Lunch"} << QStringList{"Cafe"};
    QTest::newRow("7.0: event table") << "7.0" << true << QStringList{"Old event"} << QStringList{"Hall"};
}

void TestBackupReader::calendar()
{
    QFETCH(QString, version);
    QFETCH(bool, eventTableOnly);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, locations);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::Flat);
    const qint64 start = AppleSeconds(2019, 6, 4, 12, 0);
    {
        Db db(backup.PathOf(CBackupReader::kCalendarDb));
        if (eventTableOnly) {
            db.Exec("CREATE TABLE event (summary TEXT, location TEXT, description TEXT, start_date REAL, end_date REAL, "
                    "start_tz TEXT, all_day INTEGER, calendar_id INTEGER)");
            db.Insert("INSERT INTO event VALUES ('Old event', 'Hall', NULL, ?, ?, 'UTC', 0, 1)", {double(start), double(start + 3600)});
        } else {
            db.Exec("CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY, title TEXT, supported_entity_types INTEGER)");
            db.Exec("CREATE TABLE Location (ROWID INTEGER PRIMARY KEY, title TEXT)");
            db.Exec("CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, summary TEXT, location_id INTEGER, description TEXT, "
                    "start_date REAL, start_tz TEXT, end_date REAL, all_day INTEGER, calendar_id INTEGER)");
            db.Exec("INSERT INTO Calendar VALUES (1, 'Home', 4), (2, 'Reminders', 8)");
            db.Exec("INSERT INTO Location VALUES (1, 'Cafe')");
            db.Insert("INSERT INTO CalendarItem VALUES (1, 'Lunch', 1, NULL, ?, 'UTC', ?, 0, 1)",
                      {double(start) + 0.9, double(start + 3600)});
            db.Insert("INSERT INTO CalendarItem VALUES (2, 'Remind', NULL, 'x', ?, 'UTC', NULL, 0, 2)", {double(start)});
        }
        QVERIFY(db.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion(version);
    CCalenderTableWidget table(nullptr);
    qint64 total = 0;
    QCOMPARE(reader.ReadCalendar(backup.Folder(), &table, version, &total), titles.size());
    QCOMPARE(table.rowCount(), titles.size());
    for (int i = 0; i < titles.size(); ++i) {
        QCOMPARE(Text(&table, i, 0), titles[i]);
        CheckFirstCell(&table, i);
        QCOMPARE(Text(&table, i, 1), locations[i]);
        QCOMPARE(Text(&table, i, 2), DateText(start));
    }
    QCOMPARE(Text(&table, 0, 3), DateText(start + 3600));
    QCOMPARE(Text(&table, 0, 4), QStringLiteral("<none>"));
    const int size = (titles[0] + (locations[0] == "<none>" ? QString() : locations[0])).size();
    QCOMPARE(Text(&table, 0, 5), QString::number(size));
    if (titles.size() == 1) QCOMPARE(total, qint64(size));
}

void TestBackupReader::corruptDatabases_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<int>("rows");
    const QStringList readers = {"contacts", "messages", "calls", "notes", "bookmarks", "calendar"};
    for (const QString& r : readers)
        for (const QByteArray& kind : {QByteArray("garbage"), QByteArray("empty"), QByteArray("no tables"),
                                      QByteArray("directory")}) {
            // The bookmarks always end with their five fixed rows.
            QTest::newRow(qPrintable(r + ": " + kind)) << r << kind << (r == "bookmarks" ? 5 : 0);
        }
}

void TestBackupReader::corruptDatabases()
{
    QFETCH(QString, reader);
    QFETCH(QByteArray, kind);
    QFETCH(int, rows);
    const QMap<QString, QString> names = {{"contacts", CBackupReader::kAddressBookDb}, {"messages", CBackupReader::kSmsDb},
                                          {"calls", CBackupReader::kCallHistoryDb},   {"notes", CBackupReader::kNotesDb},
                                          {"bookmarks", CBackupReader::kBookmarksDb}, {"calendar", CBackupReader::kCalendarDb}};
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::Flat);
    const QString path = backup.PathOf(names[reader]);
    if (kind == "no tables") {
        Db(path).Exec("CREATE TABLE unrelated (x)");
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == "garbage") {
            QByteArray bytes("SQLite format 3\0", 16);
            bytes += QByteArray(8192, '\xA5');
            f.write(bytes);
        }
    }
    CBackupReader r;
    r.CheckIosVersion("8.4");
    PlainTable table(0, 6);
    FillRows(&table, 3);
    qint64 total = 0;
    int result = -1;
    if (reader == "contacts") result = r.ReadContacts(backup.Folder(), &table, &total);
    else if (reader == "messages") result = r.ReadMessages(backup.Folder(), &table, "8.4", &total);
    else if (reader == "calls") result = r.ReadCallHistory(backup.Folder(), &table, &total);
    else if (reader == "notes") result = r.ReadNotes(backup.Folder(), &table, &total);
    else if (reader == "bookmarks") result = r.ReadBookmarks(backup.Folder(), &table, &total);
    else if (reader == "calendar") result = r.ReadCalendar(backup.Folder(), &table, "8.4", &total);
    QCOMPARE(result, rows);
    QVERIFY(!r.LastError().isEmpty());
    if (rows == 0) QVERIFY(table.rowCount() == 0 || table.rowCount() == 3);
    if (reader == "bookmarks") QCOMPARE(Text(&table, 0, 0), QStringLiteral("Apple"));
    QVERIFY(r.GetContactList().isEmpty());
    QVERIFY(r.GetConversationList()->isEmpty());
    QVERIFY(r.GetCallHistoryList().isEmpty());
}

void TestBackupReader::nestedReadIsRefused()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::Flat);
    WriteAddressBook(backup.PathOf(CBackupReader::kAddressBookDb));
    CBackupReader reader;
    reader.CheckIosVersion("8.4");
    CContactsTableWidget table(nullptr), other(nullptr);
    int nested = -1;
    // Runs inside the read, when it lets the GUI process pending events.
    QObject scope;
    QTimer::singleShot(0, &scope, [&] { nested = reader.ReadContacts(backup.Folder(), &other, nullptr); });
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, nullptr), 3);
    QCOMPARE(nested, 0);
    QCOMPARE(reader.GetContactList().size(), 3);
    QCOMPARE(other.rowCount(), 0);
    QCOMPARE(Text(&table, 2, 3), QStringLiteral("2"));
}

void TestBackupReader::infoPlistAndWifi()
{
    QTemporaryDir tmp;
    auto write = [&](const QByteArray& dictBody) {
        QFile f(tmp.filePath("Info.plist"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + dictBody +
                "</dict>\n</plist>\n");
    };
    write("<key>Display Name</key><string>Zoë's iPad</string>\n"
          "<key>Last Backup Date</key><date>2015-03-07T16:10:00Z</date>\n"
          "<key>Product Type</key><string>iPad4,1</string>\n"
          "<key>List of known networks</key><array>\n"
          "<dict><key>SSID_STR</key><string>Garden &amp; Co</string><key>BSSID</key><string>a4:2b:b0:11:22:33</string>"
          "<key>lastAutoJoined</key><date>2019-06-14T18:00:00Z</date></dict>\n"
          "<dict><key>SSID_STR</key><string>Cafe</string></dict>\n"
          "</array>\n");
    CBackupReader reader;
    QString name, date, serial = "kept", version = "kept", type;
    reader.ReadInfoPlist(tmp.path(), name, date, serial, version, type);
    QCOMPARE(name, QString::fromUtf8("    Zoë's iPad"));
    QCOMPARE(date, QStringLiteral("    2015-03-07 00:10"));
    QCOMPARE(serial, QStringLiteral("kept"));
    QCOMPARE(version, QStringLiteral("kept"));
    QCOMPARE(type, QStringLiteral("iPad4,1"));

    PlainTable wifi(0, 3);
    reader.ReadWifiNetworks(tmp.path(), &wifi);
    QCOMPARE(wifi.rowCount(), 2);
    QCOMPARE(Text(&wifi, 0, 0), QStringLiteral("Garden & Co"));
    QCOMPARE(Text(&wifi, 0, 1), QStringLiteral("2019-06-14T18:00:00Z"));
    QCOMPARE(Text(&wifi, 0, 2), QStringLiteral("a4:2b:b0:11:22:33"));
    QCOMPARE(Text(&wifi, 1, 0), QStringLiteral("Cafe"));
    QCOMPARE(wifi.rowHeight(1), 23);

    // A malformed file changes nothing, and says why; one without networks
    // lists none.
    write("<key>Display Name</key><string>broken");
    QString name2 = "x";
    reader.ReadInfoPlist(tmp.path(), name2, date, serial, version, type);
    QCOMPARE(name2, QStringLiteral("x"));
    reader.ReadWifiNetworks(tmp.path(), &wifi);
    QCOMPARE(wifi.rowCount(), 2);
    QVERIFY2(reader.LastError().contains("not well-formed XML (line"), qPrintable(reader.LastError()));
    write("<key>Display Name</key><string>iPad</string>\n");
    reader.ReadWifiNetworks(tmp.path(), &wifi);
    QCOMPARE(wifi.rowCount(), 0);
    QVERIFY(reader.GetWifiList()->isEmpty());

    // A binary list is named as one, not by the first byte of it that XML
    // cannot hold.
    {
        QFile f(tmp.filePath("Info.plist"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // {"Display Name": "iPad"}, as a binary list.
        f.write(QByteArray::fromHex("62706c6973743030d101025c446973706c6179204e616d655469506164080b1800000000000001010000"
                                    "0000000000030000000000000000000000000000001d"));
    }
    name2 = "x";
    reader.ReadInfoPlist(tmp.path(), name2, date, serial, version, type);
    QCOMPARE(name2, QStringLiteral("x"));
    QVERIFY2(reader.LastError().contains("binary property list") && !reader.LastError().contains("NUL"),
             qPrintable(reader.LastError()));

    // Nested 100000 deep: refused with an error, never a stack overflow.
    write("<key>Display Name</key>" + QByteArray("<array>").repeated(100000) + QByteArray("</array>").repeated(100000));
    name2 = "x";
    reader.ReadInfoPlist(tmp.path(), name2, date, serial, version, type);
    QCOMPARE(name2, QStringLiteral("x"));
    QVERIFY(!reader.LastError().isEmpty());
    reader.ReadWifiNetworks(tmp.path(), &wifi);
    QVERIFY2(reader.LastError().contains("nested deeper"), qPrintable(reader.LastError()));
    // The same nesting behind tags that look self-closing to a naive count.
    write("<key>Display Name</key>" + QByteArray("<array a=\"/>\">").repeated(100000));
    reader.ReadInfoPlist(tmp.path(), name2, date, serial, version, type);
    QCOMPARE(name2, QStringLiteral("x"));
    QVERIFY2(reader.LastError().contains("not a property list that can be read safely"), qPrintable(reader.LastError()));
}

void TestBackupReader::compass()
{
    QTemporaryDir tmp;
    {
        Db db(tmp.filePath(CBackupReader::kCompassDb));
        db.Exec("CREATE TABLE CompassCalibration (MagneticX, MagneticY, MagneticZ, BiasX, BiasY, BiasZ)");
        db.Exec("INSERT INTO CompassCalibration VALUES ('12.5', '-3', '40', '1', '2', '3'), ('', '5', NULL, NULL, NULL, NULL)");
    }
    CBackupReader reader;
    PlainTable table(0, 2);
    reader.ReadCompassCalibration(tmp.path(), &table);
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(Text(&table, 0, 0), QStringLiteral("Bias X: 1Y: 2Z: 3"));
    QCOMPARE(Text(&table, 0, 1), QStringLiteral("Magnetic X:12.5 Y: -3 Z: 40"));
    QCOMPARE(Text(&table, 1, 1), QStringLiteral(" Y: 5"));
    QCOMPARE(table.rowHeight(1), 23);
    QVERIFY(!reader.LastReadFailed());
}

// Every reader's database whose table it reads breaks off at a damaged
// page part-way through: what was read before the damage is not shown as
// all of it, and the reader says it could not read it.
void TestBackupReader::breakOffPartWayIsNamed_data()
{
    AddEveryReaderCase(BreakingOffTable, false);
    // The labels are read beside the values: the persons stay, as when
    // their values are damaged.
    QTest::newRow("contacts' labels")
        << "contacts" << CBackupReader::kAddressBookDb
        << "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First, Department, DisplayName, FirstPhonetic, JobTitle, "
           "Organization, Middle, MiddlePhonetic, CreationDate, Last, Note, Nickname, Prefix, Suffix, Birthday); "
           "INSERT INTO ABPerson (ROWID, First) VALUES (1, 'Ann'); CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, label INTEGER, "
           "value TEXT); INSERT INTO ABMultiValue (record_id, property, label, value) VALUES (1, 3, 400, '+46 70 1'); "
               + BreakingOffTable("ABMultiValueLabel", {"value"})
        << 1;
}

namespace {

// A table of 20,000 rows, made last in its database (calendar items that
// are reminders).
QString LargeTable(const QString& name, const QStringList& columns)
{
    QStringList values;
    for (int i = 0; i < columns.size(); ++i) values << (i == 0 ? "x" : columns[i] == "entity_type" ? "3" : "'v' || x");
    return "CREATE TABLE " + name + " (" + columns.join(", ") + "); INSERT INTO " + name
         + " WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 20000) SELECT " + values.join(", ")
         + " FROM r";
}

// The table a case's reader reads last: the one made last in its sql.
QString LastTableOf(const QString& sql)
{
    const int at = sql.lastIndexOf("CREATE TABLE ");
    return sql.mid(at + 13).section(' ', 0, 0);
}

}  // namespace

// Every reader stopped at the first row of its table of 20,000 (the window
// no longer wants what it brings: the phone left, the window closes) ends
// within a step or two, whatever it reads.
void TestBackupReader::readGivenUpEndsAtItsNextStep_data()
{
    AddEveryReaderCase(LargeTable, false);
}

void TestBackupReader::readGivenUpEndsAtItsNextStep()
{
    QFETCH(QString, reader);
    QFETCH(QString, database);
    QFETCH(QString, sql);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    const QString path = CasePath(backup, database);
    QVERIFY(MakeCaseDatabase(path, sql));
    CBackupReader r;
    std::atomic<bool> stop{false};
    r.SetStop(&stop);
    bool stopped = false;
    twtest::StepHook::Arm(qPrintable("from " + LastTableOf(sql)), [&] {
        stop = true;
        stopped = true;
    });
    auto disarm = qScopeGuard([] { twtest::StepHook::Disarm(); });
    ReadWith(&r, reader, backup.Folder());
    QVERIFY(stopped);
    // A step runs a thousand of SQLite's instructions between two looks at
    // the flag: a few dozen rows.
    QVERIFY2(twtest::StepHook::RowsAfter() < 1000, qPrintable(QString::number(twtest::StepHook::RowsAfter())));
}

// Each reader's database, or the folder it lies in, a link in the backup,
// a FIFO or a folder: nothing is read through it, nothing waits on it, and
// the reader names what stands there as refused (not "The backup holds no
// ..."), a failure to tell the user.
void TestBackupReader::whatStandsInPlaceOfADatabaseIsNamed_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("what");
    const struct {
        const char* reader;
        const char* database;
    } kReaders[] = {{"contacts", CBackupReader::kAddressBookDb}, {"contacts' pictures", CBackupReader::kContactImagesDb},
                    {"messages", CBackupReader::kSmsDb},          {"calls", CBackupReader::kCallHistoryDb},
                    {"notes", CBackupReader::kNotesDb},           {"bookmarks", CBackupReader::kBookmarksDb},
                    {"calendar", CBackupReader::kCalendarDb},     {"reminders", CBackupReader::kCalendarDb},
                    {"compass", CBackupReader::kCompassDb},       {"manifest", "Manifest.db"}};
    for (const auto& r : kReaders)
        for (const char* what : {"a link to a file", "a link to a folder", "a FIFO", "a folder"}) {
            // The compass database and the manifest lie at the top.
            const bool top = QLatin1String(r.database) == CBackupReader::kCompassDb || QLatin1String(r.database) == "Manifest.db";
            if (top && QLatin1String(what) == "a link to a folder") continue;
            QTest::addRow("%s, %s", r.reader, what) << QString(r.reader) << QString(r.database) << QString(what);
        }
}

void TestBackupReader::whatStandsInPlaceOfADatabaseIsNamed()
{
    QFETCH(QString, reader);
    QFETCH(QString, database);
    QFETCH(QString, what);
    QTemporaryDir tmp;
    Backup backup(tmp.filePath("backup"), Backup::SubFolder);
    Backup elsewhere(tmp.filePath("elsewhere"), Backup::SubFolder);
    const bool top = database == CBackupReader::kCompassDb || database == "Manifest.db";
    auto where = [&](const Backup& b) { return top ? b.Folder() + "/" + database : b.PathOf(database); };
    // A real database of the kind, elsewhere; the pictures' reader reads a
    // real address book beside them.
    {
        Db db(where(elsewhere));
        db.Exec("CREATE TABLE t (x)");
        QVERIFY(db.Ok());
    }
    if (reader == "contacts' pictures") WriteAddressBook(backup.PathOf(CBackupReader::kAddressBookDb));
    const bool folder = what == "a link to a folder";
    const QString relative = folder ? "/" + database.left(2) : QString(where(backup)).mid(backup.Folder().size());
    const QString path = backup.Folder() + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (what.startsWith("a link")) QVERIFY(QFile::link(elsewhere.Folder() + relative, path));
    else if (what == "a FIFO") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else QVERIFY(QDir().mkpath(path));
    const QString word = what.startsWith("a link") ? "link" : what.mid(2);

    CBackupReader r;
    int rows = 0;
    {
        Watchdog watchdog(20000);  // a FIFO waited on is never opened by a writer
        rows = ReadWith(&r, reader == "contacts' pictures" ? "contacts" : reader, backup.Folder());
    }
    QVERIFY2(r.LastReadFailed(), qPrintable(r.LastError()));
    QVERIFY2(r.LastError().contains(word) && r.LastError().contains(relative.mid(1)), qPrintable(r.LastError()));
    QVERIFY2(!r.LastError().contains("holds no") && !r.LastError().contains("has no"), qPrintable(r.LastError()));
    // The persons are listed without their pictures; nothing else is (nor
    // the bookmarks' fixed rows, but where a database stands that does not
    // open, as for a damaged one).
    QCOMPARE(rows, reader == "contacts' pictures" ? 3 : reader == "bookmarks" && what != "a folder" ? -5 : 0);
}

// A read beside the window (on a thread of its own, into a reader of the
// read's own) handed over to the window's reader and filled from it gives
// the very rows and records the read with its tables gives.
void TestBackupReader::readBesideTheWindowGivesTheSameRows()
{
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    WriteGeneratedBackup(backup, 2000, 600, 6000, 2000);
    backup.AddFile("MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0001.JPG", "jpeg");
    backup.AddFile("AppDomain-com.apple.mobilesafari", "Library/Safari/Thumbnails/a.png", "png");
    QVERIFY(backup.WriteManifestDb());
    auto texts = [](const QTableWidget& table) {
        QStringList out;
        for (int r = 0; r < table.rowCount(); ++r)
            for (int c = 0; c < table.columnCount(); ++c)
                out << (table.item(r, c) ? table.item(r, c)->text() : "-");
        return out;
    };
    using Kind = CBackupReader::Kind;
    const Kind kinds[] = {Kind::WebContent, Kind::Attachments, Kind::Contacts, Kind::Conversations, Kind::Calls};
    const int columns[] = {2, 2, 5, 4, 6};
    std::vector<std::unique_ptr<PlainTable>> wholeTables, shownTables;
    for (int k = 0; k < 5; ++k) {
        wholeTables.push_back(std::make_unique<PlainTable>(0, columns[k]));
        shownTables.push_back(std::make_unique<PlainTable>(0, columns[k]));
    }
    // In one go, with the tables.
    CBackupReader whole;
    whole.CheckIosVersion("12.4");
    whole.ReadManifest(backup.Folder(), wholeTables[0].get(), wholeTables[1].get());
    whole.ReadContacts(backup.Folder(), wholeTables[2].get(), nullptr);
    whole.ReadMessages(backup.Folder(), wholeTables[3].get(), "12.4", nullptr);
    whole.ReadCallHistory(backup.Folder(), wholeTables[4].get(), nullptr);
    // Beside: the read on a thread, then the window's reader fills.
    CBackupReader shown;
    {
        CBackupReader read;
        read.CheckIosVersion("12.4");
        std::thread beside([&] {
            read.ReadManifest(backup.Folder());
            read.ReadContacts(backup.Folder());
            read.ReadMessages(backup.Folder());
            read.ReadCallHistory(backup.Folder());
        });
        beside.join();
        shown.TakeRead(read);
        QVERIFY(read.GetContactList().isEmpty() && read.GetConversationList()->isEmpty());
    }
    for (int k = 0; k < 5; ++k) {
        QVERIFY(wholeTables[k]->rowCount() > 0);
        QCOMPARE(shown.Fill(kinds[k], shownTables[k].get()), wholeTables[k]->rowCount());
        QCOMPARE(texts(*shownTables[k]), texts(*wholeTables[k]));
    }
    QCOMPARE(shown.GetContactList().size(), whole.GetContactList().size());
    QCOMPARE(shown.GetConversationList()->size(), whole.GetConversationList()->size());
    QCOMPARE(shown.GetCallHistoryList().size(), whole.GetCallHistoryList().size());
    QCOMPARE(shown.GetAttachmentList()->size(), whole.GetAttachmentList()->size());
    // Filled once: the rows are the table's.
    QCOMPARE(shown.Fill(Kind::Contacts, shownTables[2].get()), 0);
    QCOMPARE(shownTables[2]->rowCount(), wholeTables[2]->rowCount());
}

void TestBackupReader::breakOffPartWayIsNamed()
{
    QFETCH(QString, reader);
    QFETCH(QString, database);
    QFETCH(QString, sql);
    QFETCH(int, listed);
    QTemporaryDir tmp;
    Backup backup(tmp.path(), Backup::SubFolder);
    const QString path = CasePath(backup, database);
    QVERIFY(MakeCaseDatabase(path, "PRAGMA page_size = 1024; " + sql));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.size() > 40 * 1024);
    QVERIFY(file.seek(file.size() - 8 * 1024));
    file.write(QByteArray(4 * 1024, '\xA5'));
    file.close();
    CBackupReader r;
    QCOMPARE(ReadWith(&r, reader, backup.Folder()), listed);
    QVERIFY2(r.LastReadFailed(), qPrintable(reader + " said nothing"));
}

// The databases the sample device generator writes, backed up the way the
// backup tool does it (sub-folder layout, Manifest.db).
void TestBackupReader::sampleDevice()
{
    QTemporaryDir tmp;
    const QString generator = QCoreApplication::applicationDirPath() + "/tw-make-sample-device";
    if (!QFileInfo::exists(generator)) QSKIP("the sample device generator is not built");
    QProcess make;
    make.start(generator, {"--fresh", tmp.filePath("devices")});
    QVERIFY(make.waitForFinished(twtest::kEventMs));
    QCOMPARE(make.exitCode(), 0);
    const QString domains = QString::fromUtf8(make.readAllStandardOutput()).trimmed() + "/domains";
    QVERIFY(QFileInfo(domains).isDir());

    Backup backup(tmp.filePath("backup"), Backup::SubFolder);
    QDirIterator it(domains, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString rel = QDir(domains).relativeFilePath(file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        backup.AddFile(rel.section('/', 0, 0), rel.section('/', 1), f.readAll());
    }
    QVERIFY(backup.WriteManifestDb());

    CBackupReader reader;
    reader.CheckIosVersion("12.4");
    PlainTable safari(0, 2), attachments(0, 2);
    reader.ReadManifest(backup.Folder(), &safari, &attachments);
    QCOMPARE(attachments.rowCount(), 2);
    QCOMPARE(safari.rowCount(), 1);

    CContactsTableWidget contacts(nullptr);
    CMessagesTableWidget messages(nullptr);
    CCallHistoryTableWidget calls(nullptr);
    CNoteTableWidget notes(nullptr);
    CBookMarkTableWidget bookmarks(nullptr);
    CCalenderTableWidget calendar(nullptr);
    qint64 total = 0;
    QCOMPARE(reader.ReadContacts(backup.Folder(), &contacts, &total), 5);
    QCOMPARE(Text(&contacts, 2, 0), QString::fromUtf8("Dubois Chloé"));
    QVERIFY(reader.GetContactList()[0]->GetPhoto() && !reader.GetContactList()[0]->GetPhoto()->isNull());
    // Three chats of one other party and two group chats.
    QCOMPARE(reader.ReadMessages(backup.Folder(), &messages, "12.4", &total), 5);
    QCOMPARE(Text(&messages, 0, 0), QStringLiteral("Hargreaves Alice"));
    QCOMPARE(Text(&messages, 3, 0), QStringLiteral("Lunch crew"));
    QCOMPARE(Text(&messages, 4, 0), QString::fromUtf8("Dubois Chloé, Lind Emma"));
    QStringList senders;
    for (const PRMessageItem* item : reader.GetConversationList()->at(3)->GetItems()) senders << item->GetSender();
    QCOMPARE(senders, (QStringList{"Hargreaves Alice", "+44 7700 900456", "", "Souza Bruno"}));
    QCOMPARE(reader.GetConversationList()->at(0)->GetItems()[0]->GetDate(), QStringLiteral("06-03-2019 11:02"));
    QCOMPARE(reader.ReadCallHistory(backup.Folder(), &calls, &total), 5);
    QCOMPARE(Text(&calls, 3, 0), QStringLiteral("Hargreaves Alice"));
    QCOMPARE(Text(&calls, 3, 4), QStringLiteral("Not answered"));
    QCOMPARE(Text(&calls, 3, 5), QStringLiteral("Cancelled"));
    // "+44 7700 900002" is saved as "+44 7700 900002" and "020 7946 0002".
    QCOMPARE(Text(&calls, 1, 0), QStringLiteral("Souza Bruno"));
    QCOMPARE(reader.ReadNotes(backup.Folder(), &notes, &total), 3);
    QCOMPARE(Text(&notes, 0, 2), QStringLiteral("Shopping\nMilk\nEggs\nBread (brown)"));
    QCOMPARE(reader.ReadBookmarks(backup.Folder(), &bookmarks, &total), 10);
    QCOMPARE(reader.ReadCalendar(backup.Folder(), &calendar, "12.4", &total), 4);
    QCOMPARE(Text(&calendar, 0, 1), QStringLiteral("Cafe Nero"));
}

QTEST_MAIN(TestBackupReader)
#include "test_backupreader.moc"
