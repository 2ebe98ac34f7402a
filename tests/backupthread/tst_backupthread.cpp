// SHA-1 and backup file names; the backup thread's folders, command line and
// true results; the privacy clean-up deleting exactly the ticked records and
// restoring them into the device image.

#include "app/AppHelper.h"
#include "app/BackupTool.h"
#include "backup/BackupReader.h"
#include "backup/BackupThread.h"
#include "backup/PrivacyCleanUpThread.h"
#include "backup/SHAH.h"
#include "tests/backuptool/BackupFixtures.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <cstring>
#include <QTableWidget>
#include <QtTest>

using namespace twtest;

namespace {

QString Digest(SHAH& sha)
{
    uint32_t d[5];
    char text[64] = {0};
    if (!sha.Result(d) || !SHAH::ToHexString(d, text)) return QString();
    return QString::fromLatin1(text);
}

// Counts a thread's end signals on the GUI thread, as the main window gets them.
struct Ends : QObject {
    int finished = 0;
    int failed = 0;
};

QString BackupDb(const QString& folder, const QString& name)
{
    return QFileInfo::exists(folder + "/" + name) ? folder + "/" + name : folder + "/" + name.left(2) + "/" + name;
}

}  // namespace

class TestBackupThread : public QObject {
    Q_OBJECT

private slots:
    void sha1MatchesStandard_data();
    void sha1MatchesStandard();
    void sha1StateRules();
    void backupFileNames();

    void prepareBackupMakesFoldersAndCommandLine();
    void backupReportsTrueResult_data();
    void backupReportsTrueResult();
    void toolEndedFromOutsideIsFailure();
    void destroyingRunningThreadEndsItsChild();
    void clearBackupsRemovesBackupFolders();

    void cleanUpDeletesExactlyTickedRecords_data();
    void cleanUpDeletesExactlyTickedRecords();
    void cleanUpTakesTickedRowsFromReader();
    void cleanUpOfOlderCallHistory();
    void cleanUpFailures_data();
    void cleanUpFailures();
};

void TestBackupThread::sha1MatchesStandard_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmmnomnopnopq");
    QTest::newRow("55 bytes") << QByteArray(55, 'x');
    QTest::newRow("56 bytes") << QByteArray(56, 'x');
    QTest::newRow("63 bytes") << QByteArray(63, 'x');
    QTest::newRow("64 bytes") << QByteArray(64, 'x');
    QTest::newRow("million a") << QByteArray(1000000, 'a');
}

void TestBackupThread::sha1MatchesStandard()
{
    QFETCH(QByteArray, message);
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(message, QCryptographicHash::Sha1).toHex());
    SHAH sha;
    sha.Input(message.constData(), uint32_t(message.size()));
    QCOMPARE(Digest(sha), expected);
    // The same instance, reset, fed in uneven pieces and byte by byte.
    sha.Reset();
    for (int pos = 0, step = 1; pos < message.size(); pos += step, step = step * 3 % 97 + 1)
        sha.Input(reinterpret_cast<const unsigned char*>(message.constData()) + pos, uint32_t(qMin(step, message.size() - pos)));
    QCOMPARE(Digest(sha), expected);
    if (message.size() < 1000) {
        sha.Reset();
        for (char c : message) sha << c;
        QCOMPARE(Digest(sha), expected);
    }
}

void TestBackupThread::sha1StateRules()
{
    SHAH sha;
    sha << "abc";
    const QString first = Digest(sha);
    QCOMPARE(Digest(sha), first);  // a second result, no second padding
    sha.Input("x", 0);             // nothing fed: still fine
    QCOMPARE(Digest(sha), first);
    sha.Input('x');                // input after the result corrupts
    uint32_t d[5] = {1, 2, 3, 4, 5};
    QVERIFY(!sha.Result(d));
    QCOMPARE(d[0], 1u);
    sha.Reset();
    sha << "abc";
    QCOMPARE(Digest(sha), first);
    // Leading zeros stay; an old name in the buffer is replaced.
    char text[64];
    std::memset(text, 'z', 50);
    text[50] = 0;
    const uint32_t small[5] = {0x1, 0x0, 0xabc, 0x10000000, 0xffffffff};
    QVERIFY(SHAH::ToHexString(small, text));
    QCOMPARE(QString(text), QString("00000001" "00000000" "00000abc" "10000000" "ffffffff"));
}

void TestBackupThread::backupFileNames()
{
    QCOMPARE(BackupFileName("HomeDomain", "Library/SMS/sms.db"), QString("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    QCOMPARE(BackupFileName("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"),
             QString("31bb7ba8914766d4ba40d6dfb6113c8b614be442"));
    QCOMPARE(BackupFileName("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"), QString(kCallsName));
}

void TestBackupThread::prepareBackupMakesFoldersAndCommandLine()
{
    Env env;
    QVERIFY(tw::IsPlainDeviceId("00008030-001A2B3C4D5E802E"));
    QVERIFY(!tw::IsPlainDeviceId("../x"));
    QCOMPARE(tw::BackupDriveRoot(), env.DriveRoot() + "/");

    // An earlier backup in the folder stays.
    QVERIFY(QDir().mkpath(env.DriveRoot() + "/Pellory_Backup/000000010100/old"));
    CBackupThread thread;
    thread.SetLongOptions(false);
    const QString folder = thread.PrepareBackup("ignored", "abc");
    const QRegularExpression form("^" + QRegularExpression::escape(env.DriveRoot()) + "/Pellory_Backup/(\\d{12})/abc$");
    const QRegularExpressionMatch m = form.match(folder);
    QVERIFY2(m.hasMatch(), qPrintable(folder));
    const QString root = env.DriveRoot() + "/Pellory_Backup/" + m.captured(1) + "/";
    QVERIFY(QFileInfo(root).isDir());
    // Backups are private to the user, the folder that holds them too.
    for (const QString& dir : {env.DriveRoot() + "/Pellory_Backup", root})
        QCOMPARE(QFileInfo(dir).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    QVERIFY(QFileInfo(env.DriveRoot() + "/Pellory_Backup/000000010100/old").isDir());
    QCOMPARE(thread.ToolArguments(), (QStringList{"-b", "-q", root, "--target", "abc"}));
    thread.SetLongOptions(true);
    QCOMPARE(thread.ToolArguments(), (QStringList{"--backup", "--root", root, "--target", "abc"}));
    // The time stamp is hhmmssddyyMM.
    const QDateTime stamp = QDateTime::fromString(m.captured(1), "hhmmssddyyMM");
    QVERIFY(stamp.isValid());
    QVERIFY(qAbs(stamp.time().secsTo(QTime::currentTime())) < 120 || stamp.time().secsTo(QTime::currentTime()) > 86000);

    // An id that is not a plain id is never made a folder.
    CBackupThread unsafe;
    QCOMPARE(unsafe.PrepareBackup("ignored", "../../etc"), QString());
}

void TestBackupThread::backupReportsTrueResult_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("result");
    QTest::newRow("success") << "" << int(tw::BackupToolResult::Success);
    QTest::newRow("tool missing") << "missing" << int(tw::BackupToolResult::NotStarted);
    QTest::newRow("device locked") << "locked" << int(tw::BackupToolResult::Failed);
    QTest::newRow("backup error -35") << "error" << int(tw::BackupToolResult::Failed);
    QTest::newRow("unusable device id") << "badid" << int(tw::BackupToolResult::NotRun);
}

void TestBackupThread::backupReportsTrueResult()
{
    QFETCH(QString, setup);
    QFETCH(int, result);
    Env env;
    if (setup == "missing") {
        env.Write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support]\nInstallDir=" + env.tmp.filePath("none/") + "\n");
    }
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.Attach());
    if (setup == "locked") img.SetLocked(true);
    if (setup == "error") img.SetBackupError("-35");

    Ends ends;
    auto* thread = new CBackupThread(&ends);
    connect(thread, &CBackupThread::signalFinish, &ends, [&ends] { ++ends.finished; });
    thread->SetLongOptions(false);
    const QString tool = thread->GetBackupToolPath();
    QCOMPARE(tool, setup == "missing" ? QString(tw::kBackupToolFallbackPath) : ToolPath());
    const QString folder = thread->PrepareBackup(QString(), setup == "badid" ? "a/b" : img.UniqueDeviceId());
    thread->start(QThread::InheritPriority);
    QTRY_COMPARE_WITH_TIMEOUT(ends.finished, 1, 60000);
    QVERIFY(thread->wait(10000));
    QCOMPARE(int(thread->GetResult()), result);
    QCOMPARE(thread->IsSucceeded(), setup.isEmpty());
    QCOMPARE(thread->IsDeviceLocked(), setup == "locked");
    QCOMPARE(thread->IsBackupError35(), setup == "error");
    if (setup.isEmpty()) {
        QVERIFY(QFileInfo(folder + "/Manifest.db").isFile() || QFileInfo(folder + "/Manifest.mbdb").isFile());
        QCOMPARE(NotPrivate(QFileInfo(folder).path()), QStringList());
    } else if (setup != "badid") {
        // A failed backup leaves no folder at all, not even its time stamp.
        QVERIFY(!QFileInfo::exists(QFileInfo(folder).path()));
        if (setup != "missing") QVERIFY(thread->GetExitCode() != 0);
    }
    QTest::qWait(50);
    QCOMPARE(ends.finished, 1);
}

void TestBackupThread::toolEndedFromOutsideIsFailure()
{
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetSessionDelay(30000);
    QVERIFY(img.Attach());
    Ends ends;
    auto* thread = new CBackupThread(&ends);
    connect(thread, &CBackupThread::signalFinish, &ends, [&ends] { ++ends.finished; });
    const QString folder = thread->PrepareBackup(QString(), img.UniqueDeviceId());
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(!tw::FindOwnBackupToolChildren().empty(), 20000);
    // The copy the tool had made so far.
    const QString partial = QFileInfo(folder).path() + "/." + img.UniqueDeviceId() + ".partial/3d";
    QVERIFY(QDir().mkpath(partial));
    QVERIFY(QFile(partial + "/" + kSmsName).open(QIODevice::WriteOnly));
    // What the One-Click Copy guard does after ten minutes.
    QVERIFY(!CAppHelper::Instance()->KillBackupProcess(true));
    QTRY_COMPARE_WITH_TIMEOUT(ends.finished, 1, 20000);
    QVERIFY(thread->wait(10000));
    QCOMPARE(thread->GetResult(), tw::BackupToolResult::Crashed);
    QVERIFY(!thread->IsSucceeded());
    // No hidden unfinished copy of the device's databases stays behind.
    QVERIFY(!QFileInfo::exists(QFileInfo(folder).path()));
    QVERIFY(CAppHelper::Instance()->KillBackupProcess(false));
}

void TestBackupThread::destroyingRunningThreadEndsItsChild()
{
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    // The tool's session would last ten minutes: the delete does not wait
    // for it.
    img.SetSessionDelay(600000);
    QVERIFY(img.Attach());
    auto* thread = new CBackupThread;
    thread->PrepareBackup(QString(), img.UniqueDeviceId());
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(!tw::FindOwnBackupToolChildren().empty(), 60000);
    QElapsedTimer clock;
    clock.start();
    delete thread;
    QVERIFY(clock.elapsed() < 120000);
    QVERIFY(tw::FindOwnBackupToolChildren().empty());
}

void TestBackupThread::clearBackupsRemovesBackupFolders()
{
    Env env;
    const QString outside = env.tmp.filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QFile(outside + "/keep.txt").open(QIODevice::WriteOnly));
    const QString backups = env.DriveRoot() + "/Pellory_Backup";
    QVERIFY(QDir().mkpath(backups + "/120000010115/abc/3d"));
    QVERIFY(QFile(backups + "/120000010115/abc/3d/file").open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(outside, backups + "/120000010115/link"));

    CClearBackupThread stopped;
    stopped.Stop();
    stopped.RemoveFolder(backups);
    QVERIFY(QFileInfo::exists(backups + "/120000010115/abc/3d/file"));

    CClearBackupThread thread;
    thread.start();
    QVERIFY(thread.wait(20000));
    QVERIFY(!QFileInfo::exists(backups));
    QVERIFY(QFileInfo::exists(outside + "/keep.txt"));
    QVERIFY(QFileInfo(env.DriveRoot()).isDir());
}

namespace {

const char kAttachments[] = "Library/SMS/Attachments/";
const char kThumbnails[] = "Library/Safari/Thumbnails/";

// Two message attachments (a1 of Carl's message 3, a2 of Anna's message 1),
// two Safari thumbnails and contact pictures of Anna and Carl, beside the
// privacy data. The address book is in rollback-journal mode, as on a device.
bool AddFilesAndPictures(twdev::DeviceImage& img)
{
    const QString sms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    bool ok = ExecSql(sms,
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, filename TEXT);"
        "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, UNIQUE(message_id, attachment_id));"
        "ALTER TABLE message ADD COLUMN cache_has_attachments INTEGER DEFAULT 0;"
        "INSERT INTO attachment VALUES (1, 'a1', '~/Library/SMS/Attachments/aa/01/a1.jpg'),"
        " (2, 'a2', '/var/mobile/Library/SMS/Attachments/bb/02/a2.jpg');"
        "INSERT INTO message_attachment_join VALUES (3, 1), (1, 2);"
        "UPDATE message SET cache_has_attachments = 1 WHERE ROWID IN (1, 3);");
    ok = ok && img.AddDomainFile("MediaDomain", QString(kAttachments) + "aa/01/a1.jpg", "first picture");
    ok = ok && img.AddDomainFile("MediaDomain", QString(kAttachments) + "bb/02/a2.jpg", "second picture");
    ok = ok && img.AddDomainFile("AppDomain-com.apple.mobilesafari", QString(kThumbnails) + "t1.png", "thumbnail one");
    ok = ok && img.AddDomainFile("AppDomain-com.apple.mobilesafari", QString(kThumbnails) + "t2.png", "thumbnail two");
    ok = ok && MakeDatabase(img, "HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb",
        "CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB);"
        "CREATE TABLE ABThumbnailImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB);"
        "INSERT INTO ABFullSizeImage VALUES (1, 1, x'01'), (2, 2, x'02');"
        "INSERT INTO ABThumbnailImage VALUES (1, 2, x'03');");
    const QString ab = img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    return ok && ExecSql(ab, "PRAGMA journal_mode=DELETE;");
}

QString JournalMode(const QString& path)
{
    return Column(path, "PRAGMA journal_mode").value(0);
}

// Backs the device up with the tool (sub-folder layout) and returns the folder.
QString MakeBackup(Env& env, twdev::DeviceImage& img)
{
    const QString root = env.DriveRoot() + "/b/";
    if (RunTool({"-b", "-q", root, "--target", img.UniqueDeviceId()}).exitCode != 0) return QString();
    return root + img.UniqueDeviceId();
}

struct CleanUpRun {
    int finished = 0;
    int failed = 0;
    CPrivacyCleanUpThread::Result result = CPrivacyCleanUpThread::Result::NotRun;
};

CleanUpRun RunCleanUp(const QString& folder, const QString& id, const PrivacyCleanUpSelection& selection)
{
    Ends ends;
    auto* thread = new CPrivacyCleanUpThread(&ends);
    QObject::connect(thread, &CPrivacyCleanUpThread::signalPrivacyCleanUpFinish, &ends, [&ends] { ++ends.finished; });
    QObject::connect(thread, &CPrivacyCleanUpThread::signaleTurnOffFindMyPhone, &ends, [&ends] { ++ends.failed; });
    thread->SetBackupFolder(folder);
    thread->SetRestoreToolPath(ToolPath());
    thread->SetDeviceId(id);
    thread->SetSelection(selection);
    thread->start(QThread::InheritPriority);
    CleanUpRun run;
    (void)QTest::qWaitFor([&] { return ends.finished + ends.failed > 0; }, 60000);
    thread->wait(10000);
    QTest::qWait(50);
    run.finished = ends.finished;
    run.failed = ends.failed;
    run.result = thread->GetResult();
    return run;
}

}  // namespace

void TestBackupThread::cleanUpDeletesExactlyTickedRecords_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("Manifest.db") << "12.4.1";
    QTest::newRow("Manifest.mbdb") << "8.4";
}

void TestBackupThread::cleanUpDeletesExactlyTickedRecords()
{
    QFETCH(QString, version);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", version);
    QVERIFY(MakePrivacyData(img));
    QVERIFY(AddFilesAndPictures(img));
    QVERIFY(img.Attach());
    const QString folder = MakeBackup(env, img);
    QVERIFY(!folder.isEmpty());
    const QByteArray manifestBefore = ReadAll(folder + "/Manifest.db") + ReadAll(folder + "/Manifest.mbdb");

    PrivacyCleanUpSelection s;
    s.contactRowIds = {2};
    // Anna: her own chat 1 and her messages, one of them in the group chat 3
    // with Carl; Eva: no chat, her message only in the log on the device.
    s.conversations = {{1, {1, 2, 4}}, {3, {6}}};
    s.callRowIds = {2, 4};  // call 3 has the same address as call 2 and stays
    auto file = [&](const char* domain, const QString& relative) {
        return PrivacyBackupFile{BackupDb(folder, BackupFileName(domain, relative)), domain, relative};
    };
    s.files = {file("MediaDomain", QString(kAttachments) + "aa/01/a1.jpg"),
               file("AppDomain-com.apple.mobilesafari", QString(kThumbnails) + "t1.png")};
    const CleanUpRun run = RunCleanUp(folder, img.UniqueDeviceId(), s);
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.failed, 0);
    QCOMPARE(run.result, CPrivacyCleanUpThread::Result::Success);

    // The device image got the edited databases back, without stale logs.
    const QString ab = img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    const QString images = img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb");
    const QString sms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    const QString calls = img.DomainFilePath("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata");
    QVERIFY(!QFile::exists(sms + "-wal"));
    QCOMPARE(Column(ab, "select ROWID from ABPerson order by ROWID"), (QStringList{"1", "3"}));
    QCOMPARE(Column(ab, "select UID from ABMultiValue order by UID"), (QStringList{"10", "13"}));
    // Carl's pictures went with him.
    QCOMPARE(Column(images, "select record_id from ABFullSizeImage"), QStringList{"1"});
    QCOMPARE(Column(images, "select count(*) from ABThumbnailImage"), QStringList{"0"});
    // Anna keeps her place in the group chat with Carl, whose message stays;
    // her own chat, empty now, is gone; Eva's handle went with her message.
    QCOMPARE(Column(sms, "select ROWID from handle order by ROWID"), (QStringList{"1", "2"}));
    QCOMPARE(Column(sms, "select ROWID from message order by ROWID"), (QStringList{"3", "5"}));
    QCOMPARE(Column(sms, "select ROWID from chat order by ROWID"), (QStringList{"2", "3"}));
    QCOMPARE(Column(sms, "select chat_id || ':' || handle_id from chat_handle_join order by 1"),
             (QStringList{"2:2", "3:1", "3:2"}));
    QCOMPARE(Column(sms, "select chat_id || ':' || message_id from chat_message_join order by 1"), (QStringList{"2:3", "3:5"}));
    // The ticked attachment and the one of Anna's deleted message are gone,
    // rows and files; Carl's message no longer points at one.
    QCOMPARE(Column(sms, "select count(*) from attachment"), QStringList{"0"});
    QCOMPARE(Column(sms, "select count(*) from message_attachment_join"), QStringList{"0"});
    QCOMPARE(Column(sms, "select cache_has_attachments from message where ROWID = 3"), QStringList{"0"});
    QVERIFY(!QFileInfo::exists(img.DomainFilePath("MediaDomain", QString(kAttachments) + "aa/01/a1.jpg")));
    QVERIFY(!QFileInfo::exists(img.DomainFilePath("MediaDomain", QString(kAttachments) + "bb/02/a2.jpg")));
    QVERIFY(!QFileInfo::exists(img.DomainFilePath("AppDomain-com.apple.mobilesafari", QString(kThumbnails) + "t1.png")));
    QVERIFY(QFileInfo::exists(img.DomainFilePath("AppDomain-com.apple.mobilesafari", QString(kThumbnails) + "t2.png")));
    QCOMPARE(Column(calls, "select Z_PK from ZCALLRECORD order by Z_PK"), (QStringList{"1", "3"}));
    // Every edited database keeps the journal mode it had.
    QCOMPARE(JournalMode(ab), QString("delete"));
    QCOMPARE(JournalMode(sms), QString("wal"));

    // The scanned backup is as the scan read it, and the work copy is gone.
    QCOMPARE(Column(BackupDb(folder, kCallsName), "select Z_PK from ZCALLRECORD order by Z_PK"),
             (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(ReadAll(folder + "/Manifest.db") + ReadAll(folder + "/Manifest.mbdb"), manifestBefore);
    QVERIFY(QFileInfo::exists(BackupDb(folder, BackupFileName("MediaDomain", QString(kAttachments) + "aa/01/a1.jpg"))));
    QCOMPARE(QDir(QFileInfo(folder).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{img.UniqueDeviceId()});
}

void TestBackupThread::cleanUpTakesTickedRowsFromReader()
{
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(AddFilesAndPictures(img));
    QVERIFY(img.Attach());
    const QString folder = MakeBackup(env, img);
    QVERIFY(!folder.isEmpty());

    CBackupReader reader;
    reader.CheckIosVersion("12.4.1");
    QTableWidget contacts(0, 3), messages(0, 4), attachments(0, 2), safari(0, 2), calls(0, 6);
    reader.ReadManifest(folder, &safari, &attachments);
    qint64 total = 0;
    QCOMPARE(reader.ReadContacts(folder, &contacts, &total), 3);
    QCOMPARE(reader.ReadMessages(folder, &messages, "12.4.1", &total), 3);
    QCOMPARE(reader.ReadCallHistory(folder, &calls, &total), 4);
    auto tick = [](QTableWidget& t, int row) { t.item(row, 0)->setCheckState(Qt::Checked); };
    // Contacts in list order: tick the second and a hidden third one.
    tick(contacts, 1);
    tick(contacts, 2);
    contacts.setRowHidden(2, true);
    int anna = -1;
    for (int r = 0; r < messages.rowCount(); ++r)
        if (messages.item(r, 1)->text() == "+15550101") anna = r;
    QVERIFY(anna >= 0);
    tick(messages, anna);
    tick(calls, 1);
    tick(attachments, 0);
    messages.item((anna + 1) % 3, 0)->setCheckState(Qt::PartiallyChecked);  // not ticked

    CPrivacyCleanUpThread thread;
    thread.SetTables(&contacts, &messages, &attachments, &safari, &calls);
    thread.SetBackupReader(&reader);
    const PrivacyCleanUpSelection s = thread.GetSelection();
    QCOMPARE(s.contactRowIds, QVector<qint64>{reader.GetContactList().at(1)->GetRowId()});
    QCOMPARE(s.conversations.size(), 1);
    QCOMPARE(s.conversations[0].handleRowId, 1);
    QCOMPARE(s.conversations[0].messageRowIds, (QVector<qint64>{1, 2, 4}));
    QCOMPARE(s.callRowIds, QVector<qint64>{2});
    QCOMPARE(s.callDatabase, "/5a/" + QString(kCallsName));
    QCOMPARE(s.files.size(), 1);
    QCOMPARE(s.files[0].domain, QString("MediaDomain"));
    QCOMPARE(s.files[0].backupPath, reader.GetAttachmentList()->at(0)->GetFilePath());
    QCOMPARE(s.files[0].relativePath, reader.GetAttachmentList()->at(0)->GetRelativePath());
    // Unticking now changes nothing: the rows were taken when handed over.
    contacts.item(1, 0)->setCheckState(Qt::Unchecked);
    QCOMPARE(thread.GetSelection().contactRowIds.size(), 1);
}

// A backup of system 7 keeps its calls in the older call database: they
// are listed and a ticked one is deleted by its row id.
void TestBackupThread::cleanUpOfOlderCallHistory()
{
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "7.1.2");
    QVERIFY(MakeDatabase(img, "WirelessDomain", "Library/CallHistory/call_history.db",
        "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, duration INTEGER, "
        "flags INTEGER, id INTEGER, name TEXT, country_code TEXT, network_code TEXT, read INTEGER, assisted INTEGER, "
        "face_time_data BLOB, originalAddress TEXT);"
        "INSERT INTO call (ROWID, address, date, duration, flags) VALUES (1, '+15550101', 1367663400, 60, 5),"
        " (2, '+15550102', 1367663500, 0, 4), (3, '+15550102', 1367663600, 30, 4);"));
    QVERIFY(img.Attach());
    const QString folder = MakeBackup(env, img);
    QVERIFY(!folder.isEmpty());

    CBackupReader reader;
    reader.CheckIosVersion("7.1.2");
    QTableWidget contacts(0, 3), messages(0, 4), attachments(0, 2), safari(0, 2), calls(0, 6);
    QCOMPARE(reader.ReadCallHistory(folder, &calls, nullptr), 3);
    calls.item(1, 0)->setCheckState(Qt::Checked);
    CPrivacyCleanUpThread selection;
    selection.SetBackupReader(&reader);
    selection.SetTables(&contacts, &messages, &attachments, &safari, &calls);
    const CleanUpRun run = RunCleanUp(folder, img.UniqueDeviceId(), selection.GetSelection());
    QCOMPARE(run.result, CPrivacyCleanUpThread::Result::Success);
    const QString db = img.DomainFilePath("WirelessDomain", "Library/CallHistory/call_history.db");
    QCOMPARE(Column(db, "select ROWID from call order by ROWID"), (QStringList{"1", "3"}));
}

void TestBackupThread::cleanUpFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("result");
    QTest::newRow("restore refused") << "refused" << int(CPrivacyCleanUpThread::Result::RestoreFailed);
    QTest::newRow("tool missing") << "missing" << int(CPrivacyCleanUpThread::Result::RestoreFailed);
    QTest::newRow("no finished backup") << "nobackup" << int(CPrivacyCleanUpThread::Result::NoBackup);
    QTest::newRow("empty folder text") << "empty" << int(CPrivacyCleanUpThread::Result::NoBackup);
}

void TestBackupThread::cleanUpFailures()
{
    QFETCH(QString, setup);
    QFETCH(int, result);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "9.3");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.Attach());
    QString folder = MakeBackup(env, img);
    QVERIFY(!folder.isEmpty());
    const QString sms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    const QByteArray before = ReadAll(sms);
    if (setup == "refused") img.SetRestoreFails(true);
    if (setup == "nobackup") QVERIFY(QFile::remove(folder + "/Manifest.mbdb"));
    if (setup == "empty") folder.clear();

    PrivacyCleanUpSelection s;
    s.conversations = {{2, {3}}};
    Ends ends;
    auto* thread = new CPrivacyCleanUpThread(&ends);
    connect(thread, &CPrivacyCleanUpThread::signalPrivacyCleanUpFinish, &ends, [&ends] { ++ends.finished; });
    connect(thread, &CPrivacyCleanUpThread::signaleTurnOffFindMyPhone, &ends, [&ends] { ++ends.failed; });
    thread->SetBackupFolder(folder);
    thread->SetRestoreToolPath(setup == "missing" ? env.tmp.filePath("no-such-tool") : ToolPath());
    thread->SetDeviceId(img.UniqueDeviceId());
    thread->SetSelection(s);
    thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(ends.failed, 1, 60000);
    QVERIFY(thread->wait(10000));
    QTest::qWait(50);
    QCOMPARE(ends.finished, 0);
    QCOMPARE(ends.failed, 1);
    QCOMPARE(int(thread->GetResult()), result);
    QVERIFY(!thread->GetErrorText().isEmpty());
    // The device keeps its messages, the backup stays as it was made and
    // no work copy is left.
    QCOMPARE(ReadAll(sms), before);
    if (!folder.isEmpty()) {
        QCOMPARE(Column(BackupDb(folder, kSmsName), "select count(*) from message"), QStringList{"6"});
        QVERIFY(!QFileInfo::exists(tw::CleanUpWorkFolder(folder)));
    }
}

QTEST_MAIN(TestBackupThread)
#include "tst_backupthread.moc"
