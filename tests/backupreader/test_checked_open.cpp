// What a reader of a backup checks is what it reads. The message database
// below a backup folder, or its folder, is exchanged (renameat2's
// RENAME_EXCHANGE, from a thread of its own, as fast as it goes) with a
// link to another message database outside the backup, or with a FIFO,
// while the message reader, the clean-up's editing connection and the walk
// part by part open it a few hundred times: none reads or writes a byte of
// the database outside, none waits on the FIFO, and a read given up during
// it ends at once. Beside the database (its journal, its write-ahead log
// and their index) a FIFO or a link is never opened for it either. The
// backup folder itself is reached through a link, as a home may be: that
// is the user's own setup, and is read.
#include "backup/BackupReader.h"
#include "platform/common/BeneathOpen.h"
#include "platform/common/ResolvedFolder.h"
#include "platform/common/SqliteGuard.h"
#include "TestBackup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testbackup;

namespace {

constexpr int kReads = 300;
// A read that has not ended after this long waits for something that
// never comes (on a loaded machine one takes tens of milliseconds).
constexpr qint64 kStuckMs = 10000;

const QString kSms = QString::fromLatin1(CBackupReader::kSmsDb);

// A message database whose every text starts with mark; the addresses of
// the inside and the outside one differ too.
bool WriteMessages(const QString& path, const QString& mark, int chats, int messages)
{
    Db db(path);
    SmsSchema(db);
    db.Exec("BEGIN");
    for (int c = 1; c <= chats; ++c) {
        const QString address = QString("+1%1%2").arg(mark.size()).arg(c, 6, 10, QChar('0'));
        db.Insert("INSERT INTO handle VALUES (?, ?, 'SMS')", {c, address});
        db.Insert("INSERT INTO chat VALUES (?, ?, NULL)", {c, QString("SMS;-;%1").arg(c)});
        db.Insert("INSERT INTO chat_handle_join VALUES (?, ?)", {c, c});
    }
    for (int m = 1; m <= messages; ++m) {
        db.Insert("INSERT INTO message VALUES (?, ?, ?, ?, ?, ?)",
                  {m, QString("g%1").arg(m), QString("%1 %2").arg(mark).arg(m), 1 + m % chats, 600000000 + m, m % 2});
        db.Insert("INSERT INTO chat_message_join VALUES (?, ?)", {1 + m % chats, m});
    }
    db.Exec("COMMIT");
    return db.Ok();
}

// Puts the database at path in write-ahead mode.
bool ToWriteAheadLog(const QString& path)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// What a folder holds: every name below it with its content's digest.
QStringList Contents(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        const QByteArray digest =
            it.fileInfo().isFile() && f.open(QIODevice::ReadOnly)
                ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex()
                : QByteArray();
        out << path.mid(folder.size()) + " " + QString::fromLatin1(digest);
    }
    out.sort();
    return out;
}

// Exchanges two names, over and over, until stopped; then leaves them as
// they were.
class Exchanger {
public:
    Exchanger(const QString& a, const QString& b) : m_a(QFile::encodeName(a)), m_b(QFile::encodeName(b))
    {
        m_thread = std::thread([this] {
            while (!m_stop.load())
                if (::renameat2(AT_FDCWD, m_a.constData(), AT_FDCWD, m_b.constData(), RENAME_EXCHANGE) == 0) ++m_count;
        });
    }
    ~Exchanger() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_count % 2 && ::renameat2(AT_FDCWD, m_a.constData(), AT_FDCWD, m_b.constData(), RENAME_EXCHANGE) == 0)
            ++m_count;
    }
    long Count() const { return m_count.load(); }

private:
    const QByteArray m_a, m_b;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_count{0};
    std::thread m_thread;
};

// Runs one open after another on a thread of its own, up to a number of
// runs or until stopped; past that number, until enough says so (up to ten
// times as many runs): on a loaded machine the exchanges can fall so that
// a few hundred opens meet only one side of the race.
class Runs {
public:
    explicit Runs(std::function<void()> run, int times, std::function<bool()> enough = nullptr)
        : m_run(std::move(run)), m_enough(std::move(enough))
    {
        m_thread = std::thread([this, times] {
            for (int i = 0; (i < times || (m_enough && !m_enough() && i < 10 * times)) && !m_stop.load(); ++i) {
                m_run();
                ++m_done;
            }
            m_ended = true;
        });
    }
    ~Runs()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int Done() const { return m_done.load(); }
    bool Ended() const { return m_ended.load(); }
    void Stop() { m_stop = true; }
    // Waits until the runs ended; false when one of them has not ended
    // kStuckMs after the one before it. Then fifos are opened for writing
    // until the thread comes back (a read waiting on one is let go).
    bool Wait(const QStringList& fifos)
    {
        QElapsedTimer since;
        since.start();
        int seen = -1;
        while (!Ended()) {
            if (Done() != seen) {
                seen = Done();
                since.restart();
            }
            if (since.elapsed() > kStuckMs) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const bool ended = Ended();
        m_stop = true;
        while (!Ended()) {
            for (const QString& fifo : fifos) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_thread.join();
        return ended;
    }

private:
    std::function<void()> m_run;
    std::function<bool()> m_enough;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_done{0};
    std::thread m_thread;
};

// The backup's message database read by the message reader, or opened
// as the clean-up opens it and sql run on it.
void ReadOrEdit(const Backup& backup, bool edit, const char* sql)
{
    if (!edit) {
        CBackupReader reader;
        reader.CheckIosVersion("12.4");
        reader.ReadMessages(backup.Folder());
        return;
    }
    sqlite3* db = twdb::OpenOutside(
        QFile::encodeName(twfs::ResolvedFolder(backup.Folder()) + "/" + kSms.left(2) + "/" + kSms).constData(),
        SQLITE_OPEN_READWRITE, twdb::Use::Edit);
    if (db) sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The texts (first word of each) and addresses the reader listed.
QStringList Listed(CBackupReader& reader)
{
    QStringList out;
    for (const PRMessageNode* c : *reader.GetConversationList()) {
        out << c->GetAddress().left(3);
        for (const PRMessageItem* item : c->GetItems()) out << item->GetText().section(' ', 0, 0);
    }
    out.removeDuplicates();
    return out;
}

}  // namespace

class TestCheckedOpen : public QObject {
    Q_OBJECT
private slots:
    void exchangedWhileOpened_data();
    void exchangedWhileOpened();
    void listsExchangedWhileRead_data();
    void listsExchangedWhileRead();
    void nothingBesideTheDatabaseIsTakenForIt_data();
    void nothingBesideTheDatabaseIsTakenForIt();
    void writeAheadLogIsReadAndWrittenBeside();
    void hotJournalNamingAFileElsewhereOpensNothing_data();
    void hotJournalNamingAFileElsewhereOpensNothing();
    void theDatabaseNameIsNeverOpenedAgain_data();
    void theDatabaseNameIsNeverOpenedAgain();
};

void TestCheckedOpen::exchangedWhileOpened_data()
{
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QString>("user");
    for (const char* exchange : {"the folder with a link to a folder outside", "the database with a link to one outside",
                                 "the database with a FIFO", "the folder with a folder holding a FIFO",
                                 "the snapshot's folder with a link to a folder outside"})
        for (const char* user : {"the message reader", "the editing connection", "the walk part by part"})
            QTest::addRow("%s, %s", exchange, user) << QString(exchange) << QString(user);
}

void TestCheckedOpen::exchangedWhileOpened()
{
    QFETCH(QString, exchange);
    QFETCH(QString, user);
    QTemporaryDir tmp;
    // The home is reached through a link: the backup folder's own path.
    QVERIFY(QDir().mkpath(tmp.filePath("home")));
    QVERIFY(QFile::link(tmp.filePath("home"), tmp.filePath("linked-home")));
    Backup backup(tmp.filePath("linked-home/backup"), Backup::SubFolder);
    const QString real = twfs::ResolvedFolder(backup.Folder());
    QVERIFY(real.startsWith(tmp.filePath("home")));
    // The snapshot's copy is read where the backup has none at its top.
    const bool snapshot = exchange.startsWith("the snapshot");
    const QString relative = QString(snapshot ? "/Snapshot" : "") + "/" + kSms.left(2) + "/" + kSms;
    QVERIFY(WriteMessages(backup.PathOf(kSms, snapshot), "inside", 2, 10));
    Backup outside(tmp.filePath("outside"), Backup::SubFolder);
    QVERIFY(WriteMessages(outside.PathOf(kSms, snapshot), "outside", 5, 88));
    const QStringList outsideBefore = Contents(outside.Folder());
    struct stat inside {};
    QCOMPARE(::stat(QFile::encodeName(backup.PathOf(kSms, snapshot)).constData(), &inside), 0);

    QString a, b;
    QStringList fifos;
    if (snapshot) {
        a = real + "/Snapshot";
        b = real + "/elsewhere";
        QVERIFY(QFile::link(outside.Folder() + "/Snapshot", b));
    } else if (exchange.startsWith("the folder with a link")) {
        a = real + "/" + kSms.left(2);
        b = real + "/elsewhere";
        QVERIFY(QFile::link(outside.Folder() + "/" + kSms.left(2), b));
    } else if (exchange.startsWith("the database with a link")) {
        a = real + relative;
        b = real + "/" + kSms.left(2) + "/elsewhere";
        QVERIFY(QFile::link(outside.PathOf(kSms), b));
    } else if (exchange == "the database with a FIFO") {
        a = real + relative;
        b = real + "/" + kSms.left(2) + "/fifo";
        QCOMPARE(::mkfifo(QFile::encodeName(b).constData(), 0600), 0);
        fifos << a << b;
    } else {
        a = real + "/" + kSms.left(2);
        b = real + "/fifos";
        QVERIFY(QDir().mkpath(b));
        QCOMPARE(::mkfifo(QFile::encodeName(b + "/" + kSms).constData(), 0600), 0);
        fifos << a + "/" + kSms << b + "/" + kSms;
    }

    // Each open: what it read, or that it was refused.
    std::atomic<int> refused{0}, read{0}, misread{0};
    QStringList wrong;
    std::mutex wrongLock;
    auto note = [&](const QString& what) {
        ++misread;
        std::lock_guard<std::mutex> lock(wrongLock);
        if (wrong.size() < 10) wrong << what;
    };
    std::atomic<bool> stop{false};
    std::function<void()> open;
    if (user == "the message reader") {
        open = [&] {
            CBackupReader reader;
            reader.SetStop(&stop);
            reader.CheckIosVersion("12.4");
            if (reader.ReadMessages(backup.Folder()) == 0) {
                ++refused;
                return;
            }
            const QStringList listed = Listed(reader);
            if (listed != QStringList({"+16", "inside"})) note(listed.join(", "));
            ++read;
        };
    } else if (user == "the editing connection") {
        // As the clean-up opens it: the database's path, no link anywhere
        // in it. It reads what it edits, and writes.
        open = [&] {
            sqlite3* db = twdb::OpenOutside(QFile::encodeName(real + relative).constData(), SQLITE_OPEN_READWRITE,
                                            twdb::Use::Edit);
            if (!db) {
                ++refused;
                return;
            }
            sqlite3_stmt* st = nullptr;
            QString marks;
            if (sqlite3_prepare_v2(db, "select group_concat(distinct substr(text, 1, 6)) from message", -1, &st,
                                   nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                marks = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
            if (marks.isEmpty()) {
                ++refused;  // SQLite's own refusal (the file moved under it)
            } else {
                for (const QString& mark : marks.split(','))
                    if (mark != "inside" && mark != "edited") note(marks);
                if (sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO message (guid, text) VALUES ('e', 'edited'); COMMIT;",
                                 nullptr, nullptr, nullptr) == SQLITE_OK)
                    ++read;
                else
                    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            }
            sqlite3_close(db);
        };
    } else {
        open = [&] {
            const twfs::BeneathFile file =
                twfs::OpenBeneath(QFile::encodeName(real).toStdString(), relative.toStdString(), false,
                                  twfs::BeneathWalk::PartByPart);
            if (!file.Ok()) {
                ++refused;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                return;
            }
            struct stat st {};
            if (::fstat(file.file.Get(), &st) != 0 || st.st_ino != inside.st_ino || st.st_dev != inside.st_dev)
                note("another file");
            ++read;
            // A walk takes microseconds: a pause lets the exchanges fall
            // between walks as well as inside them.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
    }

    bool ended = false;
    long exchanges = 0;
    {
        Exchanger exchanger(a, b);
        Runs runs(open, kReads, [&] { return read.load() > 0 && refused.load() > 0; });
        ended = runs.Wait(fifos);
        exchanges = exchanger.Count();
        // A close during the reads: the reader's read is given up, and the
        // thread comes back within seconds, whatever stands where.
        if (ended && user == "the message reader") {
            Runs more(open, 1 << 30);
            QTRY_VERIFY_WITH_TIMEOUT(more.Done() >= 20, int(kStuckMs));
            stop = true;
            more.Stop();
            QElapsedTimer clock;
            clock.start();
            QVERIFY(more.Wait(fifos));
            QVERIFY2(clock.elapsed() < 10000, qPrintable(QString("%1 ms").arg(clock.elapsed())));
        }
    }
    qInfo("%d opened (%d of them read something else), %d refused, %ld exchanges", read.load(), misread.load(),
          refused.load(), exchanges);
    QVERIFY2(ended, "an open did not end");
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    // Both sides of the race were met.
    QVERIFY(read.load() > 0);
    QVERIFY(refused.load() > 0);
    QCOMPARE(Contents(outside.Folder()), outsideBefore);
    if (user == "the editing connection") {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(backup.PathOf(kSms, snapshot)).constData(), &db,
                                 SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "select count(*) from message where text = 'edited'", -1, &st, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(st, 0), read.load());
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

// The backup's own lists, read as files (Info.plist, the older layout's
// Manifest.mbdb), exchanged for a link to another backup's list or for a
// FIFO while they are read a few hundred times: nothing of the other list
// is read, and no read waits.
void TestCheckedOpen::listsExchangedWhileRead_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("fifo");
    for (const char* list : {"Info.plist", "Manifest.mbdb"})
        for (const bool fifo : {false, true})
            QTest::addRow("%s with %s", list, fifo ? "a FIFO" : "a link to another backup's") << QString(list) << fifo;
}

void TestCheckedOpen::listsExchangedWhileRead()
{
    QFETCH(QString, list);
    QFETCH(bool, fifo);
    QTemporaryDir tmp;
    Backup backup(tmp.filePath("backup"), Backup::Flat);
    Backup other(tmp.filePath("other"), Backup::Flat);
    const QString attachments = "Library/SMS/Attachments/ab/";
    // Both attachments lie in the backup: only what its own manifest lists
    // may be listed.
    backup.AddFile("MediaDomain", attachments + "inside.jpg", "inside");
    backup.AddFile("MediaDomain", attachments + "outside.jpg", "outside");
    other.AddFile("MediaDomain", attachments + "outside.jpg", "outside");
    auto info = [](const QString& name) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "<key>Display Name</key><string>" + name.toUtf8() + "</string>\n</dict>\n</plist>\n";
    };
    {
        QFile in(backup.Folder() + "/Info.plist"), out(other.Folder() + "/Info.plist");
        QVERIFY(in.open(QIODevice::WriteOnly) && out.open(QIODevice::WriteOnly));
        in.write(info("inside"));
        out.write(info("outside"));
    }
    QByteArray manifest("mbdb\x05\x00", 6);
    manifest += Backup::MbdbRecord("MediaDomain", attachments + "inside.jpg");
    QVERIFY(backup.WriteManifestMbdb(manifest));
    QVERIFY(other.WriteManifestMbdb());
    const QString a = backup.Folder() + "/" + list;
    const QString b = backup.Folder() + "/exchanged";
    if (fifo) QCOMPARE(::mkfifo(QFile::encodeName(b).constData(), 0600), 0);
    else QVERIFY(QFile::link(other.Folder() + "/" + list, b));

    std::atomic<int> read{0}, refused{0};
    std::atomic<int> wrong{0};
    auto open = [&] {
        CBackupReader reader;
        if (list == "Info.plist") {
            QString name, date, serial, version, type;
            reader.ReadInfoPlist(backup.Folder(), name, date, serial, version, type);
            if (name.isEmpty()) ++refused;
            else if (name.trimmed() != "inside") ++wrong;
            else ++read;
        } else {
            reader.CheckIosVersion("8.4");
            reader.ReadManifest(backup.Folder());
            QStringList names;
            for (const PRItemNode* item : *reader.GetAttachmentList()) names << item->GetName();
            if (names.isEmpty()) ++refused;
            else if (names != QStringList{"inside.jpg"}) ++wrong;
            else ++read;
        }
    };
    bool ended = false;
    {
        Exchanger exchanger(a, b);
        Runs runs(open, kReads, [&] { return read.load() > 0 && refused.load() > 0; });
        ended = runs.Wait({a, b});
    }
    qInfo("%d read, %d refused, %d of the other list", read.load(), refused.load(), wrong.load());
    QVERIFY2(ended, "a read did not end");
    QCOMPARE(wrong.load(), 0);
    QVERIFY(read.load() > 0 && refused.load() > 0);
}

// Beside the database, where SQLite keeps its journal, its write-ahead log
// and that log's index, stands a FIFO or a link to a file outside: a reader
// and the editing connection end, whatever they make of it, and the file
// outside is neither read into the database nor written.
void TestCheckedOpen::nothingBesideTheDatabaseIsTakenForIt_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("edit");
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        for (const char* what : {"a FIFO", "a link"})
            for (const bool edit : {false, true})
                QTest::addRow("%s %s, %s", what, suffix, edit ? "editing" : "reading")
                    << QString(suffix) << QString(what) << edit;
}

void TestCheckedOpen::nothingBesideTheDatabaseIsTakenForIt()
{
    QFETCH(QString, suffix);
    QFETCH(QString, what);
    QFETCH(bool, edit);
    QTemporaryDir tmp;
    Backup backup(tmp.filePath("backup"), Backup::SubFolder);
    const QString path = backup.PathOf(kSms);
    QVERIFY(WriteMessages(path, "inside", 2, 10));
    // Only a database in write-ahead mode has a log and an index beside it.
    if (suffix != "-journal") QVERIFY(ToWriteAheadLog(path));
    const QString outside = tmp.filePath("outside");
    {
        QFile f(outside);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'o'));
    }
    if (what == "a FIFO")
        QCOMPARE(::mkfifo(QFile::encodeName(path + suffix).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(outside, path + suffix));

    const char* write = "BEGIN IMMEDIATE; INSERT INTO message (guid, text) VALUES ('e', 'edited'); COMMIT;";
    Runs runs([&] { ReadOrEdit(backup, edit, write); }, 1);
    QVERIFY2(runs.Wait({path + suffix}), "it waited on what stands beside the database");
    QFile f(outside);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(8192, 'o'));
}

// A real shape: a database in write-ahead mode whose log holds rows not yet
// in the main file (a writer still has it open). The reader reads them,
// through the log beside the database; the editing connection writes
// beside it too, and its rows are in the log afterwards.
void TestCheckedOpen::writeAheadLogIsReadAndWrittenBeside()
{
    QTemporaryDir tmp;
    Backup backup(tmp.filePath("backup"), Backup::SubFolder);
    const QString path = backup.PathOf(kSms);
    QVERIFY(WriteMessages(path, "inside", 2, 10));
    // A writer that keeps it open: the log stays.
    sqlite3* open = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &open, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_exec(open, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                                "INSERT INTO message VALUES (11, 'g11', 'logged 11', 1, 600000011, 0); "
                                "INSERT INTO chat_message_join VALUES (2, 11);",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    QVERIFY(QFileInfo(path + "-wal").size() > 0);

    CBackupReader reader;
    reader.CheckIosVersion("12.4");
    QCOMPARE(reader.ReadMessages(backup.Folder()), 2);
    QVERIFY2(reader.LastError().isEmpty(), qPrintable(reader.LastError()));
    QStringList texts;
    for (const PRMessageNode* c : *reader.GetConversationList())
        for (const PRMessageItem* item : c->GetItems()) texts << item->GetText();
    QVERIFY2(texts.contains("logged 11"), qPrintable(texts.join(", ")));
    QCOMPARE(texts.size(), 11);

    std::string why;
    sqlite3* db = twdb::OpenOutside(
        QFile::encodeName(twfs::ResolvedFolder(backup.Folder()) + "/" + kSms.left(2) + "/" + kSms).constData(),
        SQLITE_OPEN_READWRITE, twdb::Use::Edit, &why);
    QVERIFY2(db, why.c_str());
    QCOMPARE(sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM message WHERE ROWID = 1; COMMIT;", nullptr, nullptr,
                          nullptr),
             SQLITE_OK);
    sqlite3_close(db);
    sqlite3_stmt* st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(open, "select count(*) from message", -1, &st, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    QCOMPARE(sqlite3_column_int(st, 0), 10);
    sqlite3_finalize(st);
    sqlite3_close(open);
    // Nothing of SQLite's is left anywhere but beside the database.
    QStringList names = QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden);
    for (QString& name : names) name.replace(kSms, "db");
    names.sort();
    QVERIFY2(names == QStringList({"db"}) || names == QStringList({"db", "db-shm", "db-wal"}),
             qPrintable(names.join(", ")));
    QCOMPARE(QDir(backup.Folder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A hot journal beside the database (one a crash left) names, at its end,
// a super-journal to look into once it is rolled back: any path the file
// likes, here a FIFO elsewhere. Nothing opens it, and the read ends.
void TestCheckedOpen::hotJournalNamingAFileElsewhereOpensNothing_data()
{
    QTest::addColumn<bool>("edit");
    QTest::newRow("reading") << false;
    QTest::newRow("editing") << true;
}

void TestCheckedOpen::hotJournalNamingAFileElsewhereOpensNothing()
{
    QFETCH(bool, edit);
    QTemporaryDir tmp;
    Backup backup(tmp.filePath("backup"), Backup::SubFolder);
    const QString path = backup.PathOf(kSms);
    QVERIFY(WriteMessages(path, "inside", 2, 10));
    const QString fifo = tmp.filePath("elsewhere");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto be32 = [](quint32 v) {
        return QByteArray(1, char(v >> 24)) + char(v >> 16) + char(v >> 8) + char(v);
    };
    const QByteArray magic = QByteArray::fromHex("d9d505f920a163d7");
    // The header (no page to roll back; 512-byte sectors, 4096-byte pages)
    // in its sector, then the super-journal's name, its length, its
    // checksum and the magic again.
    QByteArray journal = magic + be32(0) + be32(0) + be32(1) + be32(512) + be32(4096);
    journal.append(512 - journal.size(), '\0');
    const QByteArray name = QFile::encodeName(fifo);
    quint32 sum = 0;
    for (char c : name) sum += quint32(static_cast<unsigned char>(c));
    journal += be32(0x40000000 / 4096 + 1) + name + be32(quint32(name.size())) + be32(sum) + magic;
    {
        QFile f(path + "-journal");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(journal);
    }
    Runs runs([&] { ReadOrEdit(backup, edit, "select count(*) from message"); }, 1);
    QVERIFY2(runs.Wait({fifo}), "it opened the file the journal names");
}

// SQLite is handed the descriptor that was checked: no open by the
// database's own name ever reaches the system (a regular file put there in
// between, which no check of its kind tells from the one checked, is never
// read), while what SQLite keeps beside it (the journal of an edit, the log
// of a database in write-ahead mode) is opened there by name.
namespace {
std::mutex g_openedLock;
QStringList g_opened;
twdb::checked::OpenCall g_systemOpen = nullptr;
int RecordedOpen(const char* path, int flags, int mode)
{
    {
        std::lock_guard<std::mutex> lock(g_openedLock);
        g_opened << QString::fromUtf8(path);
    }
    return g_systemOpen(path, flags, mode);
}
}  // namespace

void TestCheckedOpen::theDatabaseNameIsNeverOpenedAgain_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("wal");
    for (const bool wal : {false, true}) {
        QTest::addRow("reading%s", wal ? ", write-ahead log" : "") << false << wal;
        QTest::addRow("editing%s", wal ? ", write-ahead log" : "") << true << wal;
    }
}

void TestCheckedOpen::theDatabaseNameIsNeverOpenedAgain()
{
    QFETCH(bool, edit);
    QFETCH(bool, wal);
    QTemporaryDir tmp;
    Backup backup(tmp.filePath("backup"), Backup::SubFolder);
    const QString path = backup.PathOf(kSms);
    QVERIFY(WriteMessages(path, "inside", 2, 10));
    if (wal) QVERIFY(ToWriteAheadLog(path));
    QVERIFY(twdb::checked::Vfs());
    g_opened.clear();
    g_systemOpen = twdb::checked::g_plainOpen;
    twdb::checked::g_plainOpen = &RecordedOpen;
    ReadOrEdit(backup, edit, "BEGIN IMMEDIATE; INSERT INTO message (guid, text) VALUES ('e', 'edited'); COMMIT;");
    twdb::checked::g_plainOpen = g_systemOpen;
    QStringList beside;
    for (const QString& opened : qAsConst(g_opened)) {
        QVERIFY2(!opened.endsWith("/" + kSms), qPrintable(opened));
        if (opened.startsWith(twdb::checked::kFolderPrefix)) beside << opened.section('/', -1).replace(kSms, "db");
    }
    // SQLite's own opens went through here: those of what lies beside.
    if (edit || wal) QVERIFY2(beside.contains(wal ? "db-wal" : "db-journal"), qPrintable(g_opened.join(", ")));
}

QTEST_MAIN(TestCheckedOpen)
#include "test_checked_open.moc"
