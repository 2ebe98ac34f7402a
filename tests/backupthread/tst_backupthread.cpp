// SHA-1 and backup file names; the backup thread's folders, command line and
// true results; the privacy clean-up deleting exactly the ticked records and
// restoring them into the device image.

#include "tests/support/Waits.h"
#include "app/AppHelper.h"
#include "app/BackupTool.h"
#include "backup/BackupRemover.h"
#include "backup/BackupReader.h"
#include "backup/BackupThread.h"
#include "backup/PrivacyCleanUpThread.h"
#include "backup/SHAH.h"
#include "platform/common/PlistGate.h"
#include "tests/support/HostilePlists.h"
#include "tests/backupthread/CleanUpFixtures.h"
#include "tests/backuptool/BackupFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cstring>
#include <sys/stat.h>
#include <functional>
#include <QTableWidget>
#include <QSignalSpy>
#include <QStandardPaths>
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
    void automaticDriveIsOneRootPerVolume_data();
    void automaticDriveIsOneRootPerVolume();
    void backupReportsTrueResult_data();
    void backupReportsTrueResult();
    void toolEndedFromOutsideIsFailure();
    void damagedJournalIsNamedAndDoesNotHoldTheDevice();
    void destroyingRunningThreadEndsItsChild();
    void clearBackupsRemovesBackupFolders();

    void cleanUpDeletesExactlyTickedRecords_data();
    void cleanUpDeletesExactlyTickedRecords();
    void cleanUpTakesTickedRowsFromReader();
    void cleanUpOfOlderCallHistory();
    void cleanUpLeavesWhatChangedSinceTheScan_data();
    void cleanUpLeavesWhatChangedSinceTheScan();
    void cleanUpOfAChatKeepsMessagesOfOtherChats_data();
    void cleanUpOfAChatKeepsMessagesOfOtherChats();
    void cleanUpRunsDeviceTriggers_data();
    void cleanUpRunsDeviceTriggers();
    void cleanUpRemovesTheSameWithThePhonesTriggers_data();
    void cleanUpRemovesTheSameWithThePhonesTriggers();
    void cleanUpRefusesATriggerBeyondTheTicked_data();
    void cleanUpRefusesATriggerBeyondTheTicked();
    void cleanUpEndsAStatementThatNeverEnds_data();
    void cleanUpEndsAStatementThatNeverEnds();
    void cleanUpFailsWholeWhenADeletionFails();
    void cleanUpRefusesAHostileManifestRecord_data();
    void cleanUpRefusesAHostileManifestRecord();
    void cleanUpEditsOnlyTickedDatabases();
    void cleanUpFailures_data();
    void cleanUpFailures();
    void cleanUpRestoresOnlyWhatItEdited_data();
    void cleanUpRestoresOnlyWhatItEdited();
    void cleanUpFailsWhenItsEditCannotBeSaved();
    void restoreKeepsTheBackupItReads();
    void cleanUpKeepsTheAddressBookSearchInStep();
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

void TestBackupThread::automaticDriveIsOneRootPerVolume_data()
{
    QTest::addColumn<QStringList>("roots");  // <home>, <tmp>, <shm> stand for the places
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("the home and a folder in it") << QStringList{"<home>/", "<home>/sub/"} << QStringList{"<home>/"};
    QTest::newRow("the home and a link to it") << QStringList{"<home>/", "<tmp>/linked-home/"}
                                               << QStringList{"<home>/"};
    QTest::newRow("a home reached through a link, and the home")
        << QStringList{"<tmp>/linked-home/", "<home>/"} << QStringList{"<tmp>/linked-home/"};
    QTest::newRow("two folders of one disk, and memory") << QStringList{"<tmp>/a/", "<shm>/", "<tmp>/b/"}
                                                         << QStringList{"<tmp>/a/", "<shm>/"};
    QTest::newRow("a root that is gone") << QStringList{"<tmp>/gone/", "<home>/"} << QStringList{"<home>/"};
    QTest::newRow("the superuser's home and the system disk") << QStringList{"<home>/", "/"} << QStringList{"<system>"};
}

// The home and every writable local volume are the candidates for the
// backups, each volume once, as the first root on it: "/" (writable for
// the superuser) beside a home on the same disk is no candidate of its
// own, so their free bytes, read a moment apart while other programs write,
// never choose between two folders of one disk.
void TestBackupThread::automaticDriveIsOneRootPerVolume()
{
    QFETCH(QStringList, roots);
    QFETCH(QStringList, kept);
    QTemporaryDir tmp;
    const QString home = QDir::homePath();
    QVERIFY(QDir().mkpath(home + "/sub") && QDir().mkpath(tmp.filePath("a")) && QDir().mkpath(tmp.filePath("b")));
    QVERIFY(QFile::link(home, tmp.filePath("linked-home")));
    struct stat shm {}, here {}, system {}, own {};
    QVERIFY(::stat(QFile::encodeName(tmp.path()).constData(), &here) == 0);
    if (roots.contains("<shm>/") && (::stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev))
        QSKIP("no memory file system of its own here");
    auto place = [&](QString path) {
        return path.replace("<home>", home).replace("<tmp>", tmp.path()).replace("<shm>", "/dev/shm");
    };
    for (QString& root : roots)
        root = place(root);
    if (kept == QStringList{"<system>"}) {
        // One disk, or two: as this machine is laid out.
        QVERIFY(::stat("/", &system) == 0 && ::stat(QFile::encodeName(home).constData(), &own) == 0);
        kept = system.st_dev == own.st_dev ? QStringList{home + "/"} : QStringList{home + "/", "/"};
    } else {
        for (QString& root : kept)
            root = place(root);
    }
    QCOMPARE(tw::OneRootPerVolume(roots), kept);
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

    // Backups made within the same seconds each get a folder of their own,
    // new and empty, never one that an earlier backup holds.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int s = 0; s < 3; ++s) {
        taken << env.DriveRoot() + "/Pellory_Backup/" + now.addSecs(s).toString("hhmmssddyyMM") + "/";
        QVERIFY(QDir().mkpath(taken.last() + "abc"));
    }
    for (int i = 0; i < 2; ++i) {
        CBackupThread again;
        const QString other = again.PrepareBackup("ignored", "abc");
        const QString otherRoot = QFileInfo(other).path() + "/";
        QVERIFY2(!taken.contains(otherRoot) && otherRoot != root, qPrintable(other));
        QVERIFY(form.match(other).hasMatch());
        QCOMPARE(QDir(otherRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        taken << otherRoot;
    }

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
    QTRY_COMPARE_WITH_TIMEOUT(ends.finished, 1, twtest::kEventMs);
    QVERIFY(thread->wait(twtest::kEventMs));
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
    QCoreApplication::sendPostedEvents();  // whatever the ended thread still sent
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
    QTRY_VERIFY_WITH_TIMEOUT(!tw::FindOwnBackupToolChildren().empty(), twtest::kEventMs);
    // The copy the tool had made so far.
    const QString partial = QFileInfo(folder).path() + "/." + img.UniqueDeviceId() + ".partial/3d";
    QVERIFY(QDir().mkpath(partial));
    QVERIFY(QFile(partial + "/" + kSmsName).open(QIODevice::WriteOnly));
    // What the One-Click Copy guard does after ten minutes.
    QVERIFY(!CAppHelper::Instance()->KillBackupProcess(true));
    QTRY_COMPARE_WITH_TIMEOUT(ends.finished, 1, twtest::kEventMs);
    QVERIFY(thread->wait(twtest::kEventMs));
    QCOMPARE(thread->GetResult(), tw::BackupToolResult::Crashed);
    QVERIFY(!thread->IsSucceeded());
    // No hidden unfinished copy of the device's databases stays behind.
    QVERIFY(!QFileInfo::exists(QFileInfo(folder).path()));
    QVERIFY(CAppHelper::Instance()->KillBackupProcess(false));
}

// The start-up recovery meets a journal that cannot be read (damaged on
// disk): its outcome reaches the program, naming the journal with its path
// and what on the device may be incomplete; the journal is set aside, kept,
// and the device's next backup works.
void TestBackupThread::damagedJournalIsNamedAndDoesNotHoldTheDevice()
{
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    QVERIFY(img.Attach());
    const QString journal = WriteRestoreJournal(img.UniqueDeviceId(), "tarnwick-restore-journal 2\nphase pla");
    QVERIFY(!journal.isEmpty());
    const QString journals = QFileInfo(journal).path();

    tw::CRestoreRecovery recovery;
    QSignalSpy ended(&recovery, &tw::CRestoreRecovery::finished);
    QVERIFY(recovery.Start());
    QVERIFY(ended.wait(twtest::kEventMs));
    QVERIFY(recovery.IsFinished() && !recovery.IsSucceeded());
    const QString text = recovery.GetErrorText();
    QVERIFY2(text.contains("the restore journal of " + img.UniqueDeviceId() + " is damaged") && text.contains(journal)
                 && text.contains("may be incomplete"),
             qPrintable(text));
    QVERIFY(!QFile::exists(journal));
    QCOMPARE(QDir(journals).entryList({img.UniqueDeviceId() + ".journal.set-aside-*"}, QDir::Files).size(), 1);
    // Nothing is left to recover at the next start.
    tw::CRestoreRecovery next;
    QVERIFY(!next.Start());

    Ends ends;
    auto* thread = new CBackupThread(&ends);
    connect(thread, &CBackupThread::signalFinish, &ends, [&ends] { ++ends.finished; });
    thread->PrepareBackup(QString(), img.UniqueDeviceId());
    thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(ends.finished, 1, twtest::kEventMs);
    QVERIFY(thread->wait(twtest::kEventMs));
    QVERIFY2(thread->IsSucceeded(), qPrintable(thread->GetErrorText()));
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
    QTRY_VERIFY_WITH_TIMEOUT(!tw::FindOwnBackupToolChildren().empty(), twtest::kEventMs);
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
    QVERIFY(thread.wait(twtest::kEventMs));
    QVERIFY(!QFileInfo::exists(backups));
    QVERIFY(QFileInfo::exists(outside + "/keep.txt"));
    QVERIFY(QFileInfo(env.DriveRoot()).isDir());
}

namespace {

const char kAttachments[] = "Library/SMS/Attachments/";
const char kThumbnails[] = "Library/Safari/Thumbnails/";

// Two message attachments (a1 of Carl's message 3, a2 of Anna's message 1),
// two Safari thumbnails and contact pictures of Anna and Carl (his big
// enough that the pictures' database shrinks without it), beside the
// privacy data; Anna also writes by iMessage (handle 4, chat 4, message 7),
// from the same number. The address book is in rollback-journal mode, as on
// a device.
bool AddFilesAndPictures(twdev::DeviceImage& img)
{
    const QString sms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    bool ok = ExecSql(sms,
        "INSERT INTO handle VALUES (4, '+15550101', 'iMessage');"
        "INSERT INTO chat VALUES (4, 'c4', '+15550101');"
        "INSERT INTO chat_handle_join VALUES (4, 4);"
        "INSERT INTO message (ROWID, guid, text, date, handle_id, is_from_me) VALUES "
        "(7, 'm7', 'iMessage from Anna', 500000600, 4, 0);"
        "INSERT INTO chat_message_join VALUES (4, 7);"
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
        "INSERT INTO ABFullSizeImage VALUES (1, 1, x'01'), (2, 2, zeroblob(20000));"
        "INSERT INTO ABThumbnailImage VALUES (1, 2, x'03');");
    const QString ab = img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    return ok && ExecSql(ab, "PRAGMA journal_mode=DELETE;");
}

QString JournalMode(const QString& path)
{
    return Column(path, "PRAGMA journal_mode").value(0);
}

// A device with the privacy data (made by data, else MakePrivacyData; with
// files, AddFilesAndPictures too) and the scan's backup of it in folder.
struct ScannedPhone {
    Env env;
    twdev::DeviceImage img;
    QString folder;
    bool Make(const QString& version, bool files, const std::function<bool(twdev::DeviceImage&)>& data = {})
    {
        img = twdev::DeviceImage::Create(env.devices, "phone");
        img.SetValue("ProductVersion", version);
        const bool ok = (data ? data(img) : MakePrivacyData(img)) && (!files || AddFilesAndPictures(img)) && img.Attach();
        folder = ok ? MakeBackup(env, img) : QString();
        return !folder.isEmpty();
    }
};

// A restore tool that keeps a copy of the backup it is handed (in kept/
// beside it) and refuses, with exit code 9, a backup holding a file with a
// second link, then runs the real tool.
QString KeepingTool(const QString& dir)
{
    const QString path = dir + "/keeping-tool";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(QString("#!/bin/sh\n"
                    "prev=\n"
                    "for a in \"$@\"; do\n"
                    "  if [ \"$prev\" = --source ]; then\n"
                    "    if [ -n \"$(find \"$a\" -type f -links +1)\" ]; then echo 'ERROR:a linked file' >&2; exit 9; fi\n"
                    "    rm -rf '%1/kept' && cp -a \"$a\" '%1/kept' || exit 8\n"
                    "  fi\n"
                    "  prev=$a\n"
                    "done\n"
                    "exec '%2' \"$@\"\n")
                .arg(dir, ToolPath())
                .toUtf8());
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ? path : QString();
}

// Every file the backup's manifest lists whose size (and, in Manifest.mbdb,
// SHA-1) differs from the file's own.
QStringList ManifestMismatches(const QString& folder)
{
    QStringList out;
    auto check = [&](const QString& id, qint64 size, const QByteArray& sha1) {
        const QString path = BackupDb(folder, id);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return;  // listed, not carried
        const QByteArray data = f.readAll();
        if (data.size() != size || (!sha1.isNull() && QCryptographicHash::hash(data, QCryptographicHash::Sha1) != sha1))
            out << id;
    };
    if (QFileInfo::exists(folder + "/Manifest.db")) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(folder + "/Manifest.db").constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "select fileID, file from Files", -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const QByteArray blob(static_cast<const char*>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1));
            check(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                  twdev::FromPlist(blob).toMap().value("Size", -1).toLongLong(), QByteArray());
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    const QByteArray m = ReadAll(folder + "/Manifest.mbdb");
    int pos = 6;
    auto text = [&]() {
        const int n = (uchar(m[pos]) << 8) | uchar(m[pos + 1]);
        pos += 2;
        if (n == 0xFFFF) return QByteArray();
        pos += n;
        return m.mid(pos - n, n);
    };
    auto number = [&](int at, int bytes) {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | uchar(m[at + i]);
        return v;
    };
    while (pos < m.size()) {
        const QByteArray domain = text(), path = text();
        text();
        const QByteArray sha1 = text();
        text();
        const qint64 size = qint64(number(pos + 30, 8));
        pos += 39;
        const int properties = uchar(m[pos++]);
        for (int i = 0; i < 2 * properties; ++i) text();
        check(BackupFileName(QString::fromUtf8(domain), QString::fromUtf8(path)), size, sha1);
    }
    return out;
}

// What the clean-up's own backups leave under the drive: nothing, once it ended.
QStringList FreshBackups(const Env& env)
{
    return QDir(env.DriveRoot() + "/Pellory_Backup").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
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
    ScannedPhone phone;
    QVERIFY(phone.Make(version, true));
    Env& env = phone.env;
    twdev::DeviceImage& img = phone.img;
    const QString& folder = phone.folder;
    const QByteArray manifestBefore = ReadAll(folder + "/Manifest.db") + ReadAll(folder + "/Manifest.mbdb");

    Scan scan(folder, version);
    QVERIFY(Scan::Tick(scan.contacts, 0, "Dahl Carl"));
    // Anna: her own chats, by SMS and by iMessage, not the group chat 3
    // with Carl; Eva: no chat, her message only in the log on the device.
    QVERIFY(Scan::Tick(scan.messages, 1, "+15550101"));
    QVERIFY(Scan::Tick(scan.messages, 1, "+15550103"));
    QVERIFY(scan.TickCall(2));  // call 3 has the same address as call 2 and stays
    QVERIFY(scan.TickCall(4));
    QVERIFY(Scan::Tick(scan.attachments, 0, "a1.jpg"));
    QVERIFY(Scan::Tick(scan.safari, 0, "t1.png"));
    const CleanUpRun run = RunCleanUp(folder, img.UniqueDeviceId(), scan.Selection(), KeepingTool(env.tmp.path()));
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.failed, 0);
    QCOMPARE(run.result, CPrivacyCleanUpThread::Result::Success);
    QCOMPARE(run.left, QStringList());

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
    // The group chat with Carl keeps everything, Anna's message and place
    // in it too; both her own chats are gone, with her iMessage handle,
    // which nothing uses any more; Eva's handle went with her message.
    QCOMPARE(Column(sms, "select ROWID from handle order by ROWID"), (QStringList{"1", "2"}));
    QCOMPARE(Column(sms, "select ROWID from message order by ROWID"), (QStringList{"3", "4", "5"}));
    QCOMPARE(Column(sms, "select ROWID from chat order by ROWID"), (QStringList{"2", "3"}));
    QCOMPARE(Column(sms, "select chat_id || ':' || handle_id from chat_handle_join order by 1"),
             (QStringList{"2:2", "3:1", "3:2"}));
    QCOMPARE(Column(sms, "select chat_id || ':' || message_id from chat_message_join order by 1"),
             (QStringList{"2:3", "3:4", "3:5"}));
    // The ticked attachment and the one of Anna's deleted message are gone,
    // rows and files; Carl's message no longer points at one. The device's
    // trigger is still there.
    QCOMPARE(Column(sms, "select count(*) from attachment"), QStringList{"0"});
    QCOMPARE(Column(sms, "select count(*) from message_attachment_join"), QStringList{"0"});
    QCOMPARE(Column(sms, "select cache_has_attachments from message where ROWID = 3"), QStringList{"0"});
    QStringList triggers{"delete_attachment_files"};
    for (const char* name : twdev::kPhoneMessageTriggers) triggers << name;
    triggers.sort();
    QCOMPARE(Column(sms, "select name from sqlite_master where type='trigger' order by name"), triggers);
    QVERIFY(!QFileInfo::exists(img.DomainFilePath("MediaDomain", QString(kAttachments) + "aa/01/a1.jpg")));
    QVERIFY(!QFileInfo::exists(img.DomainFilePath("MediaDomain", QString(kAttachments) + "bb/02/a2.jpg")));
    QVERIFY(!QFileInfo::exists(img.DomainFilePath("AppDomain-com.apple.mobilesafari", QString(kThumbnails) + "t1.png")));
    QVERIFY(QFileInfo::exists(img.DomainFilePath("AppDomain-com.apple.mobilesafari", QString(kThumbnails) + "t2.png")));
    QCOMPARE(Column(calls, "select Z_PK from ZCALLRECORD order by Z_PK"), (QStringList{"1", "3"}));
    // Every edited database keeps the journal mode it had.
    QCOMPARE(JournalMode(ab), QString("delete"));
    QCOMPARE(JournalMode(sms), QString("wal"));

    // The backup restored lists every file with its true size (and digest).
    const QString kept = env.tmp.filePath("kept");
    QVERIFY(QFileInfo::exists(kept + (version == "8.4" ? "/Manifest.mbdb" : "/Manifest.db")));
    QCOMPARE(Column(BackupDb(kept, kSmsName), "select count(*) from message"), QStringList{"3"});
    QCOMPARE(ManifestMismatches(kept), QStringList());
    // The scanned backup is as the scan read it, and the clean-up's own
    // backup is gone.
    QCOMPARE(Column(BackupDb(folder, kCallsName), "select Z_PK from ZCALLRECORD order by Z_PK"),
             (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(ReadAll(folder + "/Manifest.db") + ReadAll(folder + "/Manifest.mbdb"), manifestBefore);
    QVERIFY(QFileInfo::exists(BackupDb(folder, BackupFileName("MediaDomain", QString(kAttachments) + "aa/01/a1.jpg"))));
    QCOMPARE(QDir(QFileInfo(folder).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{img.UniqueDeviceId()});
    QCOMPARE(FreshBackups(env), QStringList());
}

void TestBackupThread::cleanUpTakesTickedRowsFromReader()
{
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", true));
    Scan scan(phone.folder, "12.4.1");
    QCOMPARE(scan.contacts.rowCount(), 3);
    // Anna's chats by SMS and by iMessage, Carl's, the group chat of both,
    // and Eva's message in no chat.
    QCOMPARE(scan.messages.rowCount(), 5);
    QCOMPARE(scan.calls.rowCount(), 4);
    auto tick = [](QTableWidget& t, int row) { t.item(row, 0)->setCheckState(Qt::Checked); };
    // Contacts in list order: tick the second and a hidden third one.
    tick(scan.contacts, 1);
    tick(scan.contacts, 2);
    scan.contacts.setRowHidden(2, true);
    auto row = [&](const QString& address) {
        for (int r = 0; r < scan.messages.rowCount(); ++r)
            if (scan.messages.item(r, 1)->text() == address) return r;
        return -1;
    };
    const int group = row("+15550101, +15550102");
    const int eva = row("+15550103");
    QVERIFY(group >= 0 && eva >= 0);
    tick(scan.messages, group);
    tick(scan.messages, eva);
    tick(scan.calls, 1);
    tick(scan.attachments, 0);
    scan.messages.item(row("+15550102"), 0)->setCheckState(Qt::PartiallyChecked);  // not ticked

    CPrivacyCleanUpThread thread;
    thread.SetTables(&scan.contacts, &scan.messages, &scan.attachments, &scan.safari, &scan.calls);
    thread.SetBackupReader(&scan.reader);
    const PrivacyCleanUpSelection s = thread.GetSelection();
    const PelloryContactNode* carl = scan.reader.GetContactList().at(1);
    QCOMPARE(s.contacts.size(), 1);
    QCOMPARE(s.contacts[0].rowId, qint64(carl->GetRowId()));
    // A person is known by the names and values the address book stores.
    QCOMPARE(s.contacts[0].identity, (QStringList{"Carl", "Dahl", "", "", "", "3:555-0102", "4:carl@example.com"}));
    QCOMPARE(s.contacts[0].shown, carl->GetName());
    // The group chat by its row id and guid, with every member's messages;
    // Eva's message, in no chat, by her handle.
    QCOMPARE(s.conversations.size(), 2);
    const PrivacyConversation& chat = s.conversations[group < eva ? 0 : 1];
    const PrivacyConversation& loose = s.conversations[group < eva ? 1 : 0];
    QCOMPARE(chat.chatRowId, qint64(3));
    QCOMPARE(chat.chatIdentity, QString("c3"));
    QCOMPARE(chat.handleRowIds, QVector<qint64>());
    QCOMPARE(chat.shown, QString("Berg Anna, Dahl Carl (+15550101, +15550102)"));
    QCOMPARE(loose.chatRowId, qint64(0));
    QCOMPARE(loose.handleRowIds, QVector<qint64>{3});
    QCOMPARE(loose.handleId, QString("+15550103"));
    auto ids = [](const PrivacyConversation& c) {
        QVector<qint64> out;
        for (const PrivacyRecord& m : c.messages) out << m.rowId;
        return out;
    };
    QCOMPARE(ids(chat), (QVector<qint64>{4, 5}));
    QCOMPARE(ids(loose), QVector<qint64>{6});
    QCOMPARE(chat.messages[0].identity, (QStringList{"m4", "500000300", "group from Anna"}));
    QCOMPARE(s.calls.size(), 1);
    QCOMPARE(s.calls[0].rowId, scan.reader.GetCallHistoryList().at(1)->GetRowId());
    QCOMPARE(s.calls[0].identity.size(), 2);
    QCOMPARE(s.callDatabase, QString(kCallsName));
    QCOMPARE(s.files.size(), 1);
    QCOMPARE(s.files[0].domain, QString("MediaDomain"));
    QCOMPARE(s.files[0].relativePath, scan.reader.GetAttachmentList()->at(0)->GetRelativePath());
    QVERIFY(s.files[0].guid == "a1" || s.files[0].guid == "a2");
    // Unticking now changes nothing: the rows were taken when handed over.
    scan.contacts.item(1, 0)->setCheckState(Qt::Unchecked);
    QCOMPARE(thread.GetSelection().contacts.size(), 1);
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

// The device changes between the scan and Remove All: what was ticked and
// changed (or went) since is left as it is and named; the rest of the
// ticked records (here Eva) goes.
void TestBackupThread::cleanUpLeavesWhatChangedSinceTheScan_data()
{
    QTest::addColumn<QString>("tick");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("named");
    QTest::newRow("contact's number changed") << "contact" << "UPDATE ABMultiValue SET value='555-0199' WHERE UID=11"
                                              << "Dahl Carl";
    QTest::newRow("contact renamed") << "contact" << "UPDATE ABPerson SET First='Karl' WHERE ROWID=2" << "Dahl Carl";
    QTest::newRow("contact gone") << "contact" << "DELETE FROM ABPerson WHERE ROWID=2" << "Dahl Carl";
    QTest::newRow("message gone") << "conversation" << "DELETE FROM message WHERE ROWID=3" << "+15550102";
    QTest::newRow("message arrived") << "conversation"
                                     << "INSERT INTO message (ROWID, guid, text, date, handle_id) "
                                        "VALUES (9, 'm9', 'new', 500000900, 2); INSERT INTO chat_message_join VALUES (2, 9)"
                                     << "+15550102";
    QTest::newRow("chat replaced") << "conversation" << "UPDATE chat SET guid='c9' WHERE ROWID=2" << "+15550102";
    QTest::newRow("message arrived in the group")
        << "group" << "INSERT INTO message (ROWID, guid, text, date, handle_id, is_from_me) "
                      "VALUES (9, 'm9', 'to both', 500000900, 0, 1); INSERT INTO chat_message_join VALUES (3, 9)"
        << "Berg Anna, Dahl Carl";
    QTest::newRow("message left the group") << "group" << "DELETE FROM chat_message_join WHERE message_id=5"
                                            << "Berg Anna, Dahl Carl";
    QTest::newRow("message edited") << "conversation" << "UPDATE message SET text='edited' WHERE ROWID=3"
                                    << "+15550102";
    QTest::newRow("call gone") << "call" << "DELETE FROM ZCALLRECORD WHERE Z_PK=2" << "+15550102";
    QTest::newRow("call's address changed") << "call" << "UPDATE ZCALLRECORD SET ZADDRESS='+15550199' WHERE Z_PK=2"
                                            << "+15550102";
    QTest::newRow("call's date changed") << "call" << "UPDATE ZCALLRECORD SET ZDATE=ZDATE+60 WHERE Z_PK=2"
                                         << "+15550102";
    QTest::newRow("attachment gone") << "attachment" << "" << "a1.jpg";
    QTest::newRow("attachment changed") << "attachment" << "rewrite" << "a1.jpg";
}

void TestBackupThread::cleanUpLeavesWhatChangedSinceTheScan()
{
    QFETCH(QString, tick);
    QFETCH(QString, change);
    QFETCH(QString, named);
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", true));
    twdev::DeviceImage& img = phone.img;
    const QString& folder = phone.folder;
    Scan scan(folder, "12.4.1");
    QVERIFY(Scan::Tick(scan.contacts, 0, "Falk Eva"));
    if (tick == "contact") QVERIFY(Scan::Tick(scan.contacts, 0, "Dahl Carl"));
    if (tick == "conversation") QVERIFY(Scan::Tick(scan.messages, 1, "+15550102"));
    if (tick == "group") QVERIFY(Scan::Tick(scan.messages, 1, "+15550101, +15550102"));
    if (tick == "call") QVERIFY(scan.TickCall(2));
    if (tick == "attachment") QVERIFY(Scan::Tick(scan.attachments, 0, "a1.jpg"));
    const PrivacyCleanUpSelection selection = scan.Selection();

    // The device after the scan.
    const QString db = tick == "contact" ? img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb")
                     : tick == "call"    ? img.DomainFilePath("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata")
                                         : img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    const QString a1 = img.DomainFilePath("MediaDomain", QString(kAttachments) + "aa/01/a1.jpg");
    if (change == "rewrite") QVERIFY(img.AddDomainFile("MediaDomain", QString(kAttachments) + "aa/01/a1.jpg", "redrawn"));
    else if (!change.isEmpty()) QVERIFY(ExecSql(db, change));
    else QVERIFY(QFile::remove(a1));
    QStringList expected = DumpDatabases(img);

    const CleanUpRun run = RunCleanUp(folder, img.UniqueDeviceId(), selection);
    QCOMPARE(run.result, CPrivacyCleanUpThread::Result::Success);
    QCOMPARE(run.left.size(), 1);
    QVERIFY2(run.left[0].contains(named), qPrintable(run.left[0]));
    const QString book = "HomeDomain/Library/AddressBook/AddressBook.sqlitedb:";
    QCOMPARE(expected.removeAll(book + "ABPerson:3|Eva|Falk|||||||||||||"), 1);
    QCOMPARE(expected.removeAll(book + "ABMultiValue:13|3|3|||555-0103"), 1);
    QCOMPARE(DumpDatabases(img), expected);
    QVERIFY(QFileInfo::exists(img.DomainFilePath("MediaDomain", QString(kAttachments) + "bb/02/a2.jpg")));
    if (change == "rewrite") QCOMPARE(ReadAll(a1), QByteArray("redrawn"));
}

// A message that lies in two chats (Anna's message 4, in the group chat 3
// and in her own chat 1): a ticked chat takes the messages it alone holds
// and its joins; the message stays in the other chat.
void TestBackupThread::cleanUpOfAChatKeepsMessagesOfOtherChats_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("tick");
    QTest::addColumn<QString>("messages");
    QTest::addColumn<QString>("joins");  // the older layout: groups left; their members' groups
    QTest::newRow("her own chat") << "12.4.1" << 1 << "+15550101" << "3,4,5,6" << "2:3,3:4,3:5";
    QTest::newRow("the group chat") << "12.4.1" << 1 << "+15550101, +15550102" << "1,2,3,4,6" << "1:1,1:2,1:4,2:3";
    // Older layout: groups 1 and 2 are not in group_member; the owner's
    // messages (no address) of each stay with their own group.
    QTest::newRow("older, a group whose members are not kept")
        << "5.1.1" << 1 << "+15550101, +15550102" << "4,5,6,7,8" << "2,3;3";
    QTest::newRow("older, a group of only the owner's messages") << "5.1.1" << 0 << "Group chat 2"
                                                                  << "1,2,3,6,7,8" << "1,3;3";
    QTest::newRow("older, her own group") << "5.1.1" << 1 << "+15550101" << "1,2,3,4,5,8" << "1,2;";
    QTest::newRow("older, the owner's messages in no group") << "5.1.1" << 0 << "Messages in no chat"
                                                              << "1,2,3,4,5,6,7" << "1,2,3;3";
}

void TestBackupThread::cleanUpOfAChatKeepsMessagesOfOtherChats()
{
    QFETCH(QString, version);
    QFETCH(int, column);
    QFETCH(QString, tick);
    QFETCH(QString, messages);
    QFETCH(QString, joins);
    const bool older = version == "5.1.1";
    ScannedPhone phone;
    QVERIFY(phone.Make(version, false, [older](twdev::DeviceImage& img) {
        if (older)
            return MakeDatabase(img, "HomeDomain", "Library/SMS/sms.db",
                "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT, "
                "flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, association_id INTEGER, subject TEXT);"
                "CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER, address TEXT);"
                "CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, unread_count INTEGER);"
                "INSERT INTO msg_group VALUES (1, 0, 0), (2, 0, 0), (3, 0, 0);"
                "INSERT INTO group_member VALUES (1, 3, '+15550101');"
                "INSERT INTO message (ROWID, address, date, text, flags, group_id) VALUES "
                "(1, NULL, 1367663400, 'to one', 3, 1), (2, '+15550101', 1367663500, 'in one', 2, 1),"
                " (3, '+15550102', 1367663600, 'in one too', 2, 1), (4, NULL, 1367663700, 'to two', 3, 2),"
                " (5, NULL, 1367663800, 'to two again', 3, 2), (6, '+15550101', 1367663900, 'hers', 2, 3),"
                " (7, NULL, 1367664000, 'to her', 3, 3), (8, NULL, 1367664100, 'to no group', 3, NULL);");
        return MakePrivacyData(img) &&
               ExecSql(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"), "INSERT INTO chat_message_join VALUES (1, 4);");
    }));
    Scan scan(phone.folder, version);
    QVERIFY(Scan::Tick(scan.messages, column, tick));
    const CleanUpRun run = RunCleanUp(phone.folder, phone.img.UniqueDeviceId(), scan.Selection());
    QVERIFY2(run.result == CPrivacyCleanUpThread::Result::Success, qPrintable(run.error));
    QCOMPARE(run.left, QStringList());
    const QString sms = phone.img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    QCOMPARE(Column(sms, "select group_concat(ROWID) from (select ROWID from message order by ROWID)"), QStringList{messages});
    if (older)
        QCOMPARE(Column(sms, "select (select group_concat(ROWID) from (select ROWID from msg_group order by ROWID)) || ';' "
                             "|| ifnull((select group_concat(group_id) from (select group_id from group_member "
                             "order by group_id)), '')"),
                 QStringList{joins});
    else
        QCOMPARE(Column(sms, "select group_concat(chat_id || ':' || message_id) from "
                             "(select * from chat_message_join order by chat_id, message_id)"),
                 QStringList{joins});
}

// The device's own triggers run on the functions they call, in the current
// and in the older message layout; the triggers themselves stay.
void TestBackupThread::cleanUpRunsDeviceTriggers_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("current layout") << "12.4.1";
    QTest::newRow("older layout") << "5.1.1";
}

void TestBackupThread::cleanUpRunsDeviceTriggers()
{
    QFETCH(QString, version);
    const bool older = version == "5.1.1";
    auto olderMessages = [](twdev::DeviceImage& img) {
        return MakeDatabase(img, "HomeDomain", "Library/SMS/sms.db",
            "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT, "
            "flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, association_id INTEGER, subject TEXT);"
            "CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER, address TEXT);"
            "CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, unread_count INTEGER);"
            "CREATE TRIGGER delete_message AFTER DELETE ON message WHEN NOT read(old.flags) BEGIN "
            "UPDATE msg_group SET unread_count = (SELECT unread_count FROM msg_group WHERE ROWID = old.group_id) - 1 "
            "WHERE ROWID = old.group_id; END;"
            "INSERT INTO msg_group VALUES (1, 0, 1), (2, 0, 0);"
            "INSERT INTO group_member VALUES (1, 1, '+15550101'), (2, 2, '+15550102');"
            "INSERT INTO message (ROWID, address, date, text, flags, group_id) VALUES "
            "(1, '+15550101', 1367663400, 'hello', 2, 1), (2, '+15550101', 1367663500, 'again', 3, 1),"
            " (3, '+15550102', 1367663600, 'other', 2, 2);");
    };
    ScannedPhone phone;
    QVERIFY(phone.Make(version, !older, older ? olderMessages : std::function<bool(twdev::DeviceImage&)>()));
    Scan scan(phone.folder, version);
    QVERIFY(Scan::Tick(scan.messages, 1, "+15550101"));
    if (!older) QVERIFY(Scan::Tick(scan.attachments, 0, "a1.jpg"));
    const CleanUpRun run = RunCleanUp(phone.folder, phone.img.UniqueDeviceId(), scan.Selection());
    QVERIFY2(run.result == CPrivacyCleanUpThread::Result::Success, qPrintable(run.error));
    const QString sms = phone.img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    // Anna's own chats go (by SMS and by iMessage), not her message in the
    // group chat with Carl; in the older layout her group goes with its
    // last message, members and all.
    QCOMPARE(Column(sms, "select group_concat(ROWID) from (select ROWID from message order by ROWID)"),
             QStringList{older ? "3" : "3,4,5,6"});
    if (older) {
        QCOMPARE(Column(sms, "select group_concat(group_id) from group_member"), QStringList{"2"});
        QCOMPARE(Column(sms, "select group_concat(ROWID) from msg_group"), QStringList{"2"});
    }
    if (!older) QCOMPARE(Column(sms, "select count(*) from attachment"), QStringList{"0"});
    QCOMPARE(Column(sms, "select count(*) from sqlite_master where type='trigger'"),
             QStringList{QString::number(older ? 1 : 1 + int(std::size(twdev::kPhoneMessageTriggers)))});
}

namespace {

// The older layout's message database as a phone keeps it: a group's
// unread count kept by a trigger that calls a function of the phone's, and
// a message's parts going with it.
bool MakeOlderMessages(twdev::DeviceImage& img)
{
    return MakePrivacyData(img) && MakeDatabase(img, "HomeDomain", "Library/SMS/sms.db",
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT, "
        "flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, association_id INTEGER, subject TEXT);"
        "CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER, address TEXT);"
        "CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, unread_count INTEGER);"
        "CREATE TABLE msg_pieces (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER, data BLOB, part_id INTEGER);"
        "CREATE TRIGGER delete_message AFTER DELETE ON message WHEN NOT read(old.flags) BEGIN "
        "UPDATE msg_group SET unread_count = (SELECT unread_count FROM msg_group WHERE ROWID = old.group_id) - 1 "
        "WHERE ROWID = old.group_id; END;"
        "CREATE TRIGGER delete_pieces AFTER DELETE ON message BEGIN "
        "DELETE FROM msg_pieces WHERE old.ROWID == msg_pieces.message_id; END;"
        "INSERT INTO msg_group VALUES (1, 0, 1), (2, 0, 0);"
        "INSERT INTO group_member VALUES (1, 1, '+15550101'), (2, 2, '+15550102');"
        "INSERT INTO message (ROWID, address, date, text, flags, group_id) VALUES "
        "(1, '+15550101', 1367663400, 'hello', 2, 1), (2, '+15550101', 1367663500, 'again', 3, 1),"
        " (3, '+15550102', 1367663600, 'other', 2, 2);"
        "INSERT INTO msg_pieces VALUES (1, 1, x'0102', 0), (2, 1, x'0304', 1), (3, 3, x'0506', 0);");
}

// The files of the device (by path; all but the databases by content too,
// the databases' rows are compared on their own), logs left out.
QStringList DeviceFiles(const twdev::DeviceImage& img)
{
    QStringList out;
    for (const QString& name : FilesUnder(img.DomainsDir())) {
        if (name.endsWith("-wal") || name.endsWith("-shm") || name.endsWith("-journal")) continue;
        const QByteArray data = ReadAll(img.DomainsDir() + "/" + name);
        out << (data.startsWith(QByteArray("SQLite format 3\0", 16))
                    ? name
                    : name + " " + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
    }
    return out;
}

// What went from lines (before, not after) and what came (after, not
// before), each as "table -n" or "table +n" in table order: a row changed
// is one of each.
QString RowCounts(const QStringList& gone, const QStringList& came)
{
    QMap<QString, QPair<int, int>> counts;
    for (const QString& line : gone) ++counts[line.section(':', 1, 1)].first;
    for (const QString& line : came) ++counts[line.section(':', 1, 1)].second;
    QStringList out;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it->first) out << QString("%1 -%2").arg(it.key()).arg(it->first);
        if (it->second) out << QString("%1 +%2").arg(it.key()).arg(it->second);
    }
    return out.join(", ");
}

QStringList Minus(QStringList a, const QStringList& b)
{
    for (const QString& line : b) a.removeOne(line);
    return a;
}

// Ticks what "kind text" names in the scan: a contact, a conversation (by
// its address), an attachment (by name) or a call (by its row id).
bool TickIn(Scan& scan, const QString& tick)
{
    const QString kind = tick.section(' ', 0, 0), what = tick.section(' ', 1);
    if (kind == "contact") return Scan::Tick(scan.contacts, 0, what);
    if (kind == "chat") return Scan::Tick(scan.messages, 1, what);
    if (kind == "attachment") return Scan::Tick(scan.attachments, 0, what);
    return kind == "call" && scan.TickCall(what.toLongLong());
}

}  // namespace

// A phone's message database removes more with each deletion than the
// deleted row: an attachment with its last join, a message with its last
// chat, the joins with their message or chat. The clean-up removes the
// same rows and the same files of the device with those triggers as
// without them: every table's rows and every file, before and after.
void TestBackupThread::cleanUpRemovesTheSameWithThePhonesTriggers_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("tick");
    QTest::addColumn<QString>("rows");  // what goes (-) and comes (+), per table
    QTest::addColumn<QStringList>("files");
    const QString att = "MediaDomain/Library/SMS/Attachments/";
    QTest::newRow("a contact") << "12.4.1" << "contact Dahl Carl"
                               << "ABFullSizeImage -1, ABMultiValue -2, ABPerson -1, ABThumbnailImage -1" << QStringList();
    QTest::newRow("a chat with a photo") << "12.4.1" << "chat +15550102"
                                         << "attachment -1, chat -1, chat_handle_join -1, chat_message_join -1, "
                                            "message -1, message_attachment_join -1"
                                         << QStringList{att + "aa/01/a1.jpg"};
    QTest::newRow("a group chat with a photo") << "12.4.1" << "chat +15550101, +15550102"
                                               << "attachment -1, chat -1, chat_handle_join -2, chat_message_join -2, "
                                                  "message -2, message_attachment_join -1"
                                               << QStringList{att + "cc/03/fam.jpg"};
    QTest::newRow("a person's two chats") << "12.4.1" << "chat +15550101"
                                          << "attachment -1, chat -2, chat_handle_join -2, chat_message_join -3, "
                                             "handle -1, message -3, message_attachment_join -1"
                                          << QStringList{att + "bb/02/a2.jpg"};
    QTest::newRow("messages in no chat") << "12.4.1" << "chat +15550103" << "handle -1, message -1" << QStringList();
    QTest::newRow("an attachment") << "12.4.1" << "attachment a2.jpg"
                                   << "attachment -1, message -1, message +1, message_attachment_join -1"
                                   << QStringList{att + "bb/02/a2.jpg"};
    QTest::newRow("a call") << "12.4.1" << "call 2" << "ZCALLRECORD -1" << QStringList();
    QTest::newRow("a group of the older layout") << "5.1.1" << "chat +15550101"
                                                 << "group_member -1, message -2, msg_group -1, msg_pieces -2"
                                                 << QStringList();
}

void TestBackupThread::cleanUpRemovesTheSameWithThePhonesTriggers()
{
    QFETCH(QString, version);
    QFETCH(QString, tick);
    QFETCH(QString, rows);
    QFETCH(QStringList, files);
    const bool older = version == "5.1.1";
    struct Outcome {
        QStringList rowsGone, rowsCame, filesGone, filesCame;
    };
    QVector<Outcome> outcomes;
    for (const bool triggers : {false, true}) {
        ScannedPhone phone;
        QVERIFY(phone.Make(version, false, [&](twdev::DeviceImage& img) {
            if (older) return MakeOlderMessages(img);
            // Carl's message in the group chat with Anna carries a photo.
            return MakePrivacyData(img) && AddFilesAndPictures(img)
                && img.AddDomainFile("MediaDomain", QString(kAttachments) + "cc/03/fam.jpg", "family photo")
                && ExecSql(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"),
                           "INSERT INTO attachment VALUES (3, 'a3', '~/Library/SMS/Attachments/cc/03/fam.jpg');"
                           "INSERT INTO message_attachment_join VALUES (5, 3);"
                           "UPDATE message SET cache_has_attachments = 1 WHERE ROWID = 5;");
        }));
        if (!triggers) {
            QStringList drop;
            for (const char* name : twdev::kPhoneMessageTriggers) drop << QString("DROP TRIGGER %1;").arg(name);
            QVERIFY(ExecSql(phone.img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"),
                            older ? "DROP TRIGGER delete_pieces;" : drop.join("")));
        }
        Scan scan(phone.folder, version);
        QVERIFY2(TickIn(scan, tick), qPrintable(tick));
        const QStringList rowsBefore = DumpDatabases(phone.img), filesBefore = DeviceFiles(phone.img);
        const CleanUpRun run = RunCleanUp(phone.folder, phone.img.UniqueDeviceId(), scan.Selection());
        QVERIFY2(run.result == CPrivacyCleanUpThread::Result::Success, qPrintable(run.error));
        QCOMPARE(run.left, QStringList());
        QCOMPARE(FreshBackups(phone.env), QStringList());
        const QStringList rowsAfter = DumpDatabases(phone.img), filesAfter = DeviceFiles(phone.img);
        outcomes << Outcome{Minus(rowsBefore, rowsAfter), Minus(rowsAfter, rowsBefore), Minus(filesBefore, filesAfter),
                            Minus(filesAfter, filesBefore)};
    }
    const Outcome& without = outcomes[0];
    const Outcome& with = outcomes[1];
    QCOMPARE(RowCounts(with.rowsGone, with.rowsCame), rows);
    QCOMPARE(with.rowsGone, without.rowsGone);
    QCOMPARE(with.rowsCame, without.rowsCame);
    QStringList gone;
    for (const QString& file : with.filesGone) gone << file.section(' ', 0, 0);
    QCOMPARE(gone, files);
    QCOMPARE(with.filesGone, without.filesGone);
    QCOMPARE(with.filesCame, QStringList());
    QCOMPARE(without.filesCame, QStringList());
}

// A trigger of the phone's database that removes or changes what was not
// ticked (or keeps or puts back what was) fails the clean-up with the
// reason: the phone keeps every row, and no backup of the clean-up is
// left. Triggers that keep to what goes, or note it elsewhere, pass.
void TestBackupThread::cleanUpRefusesATriggerBeyondTheTicked_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("tick");
    QTest::addColumn<QString>("reason");  // "" when the clean-up goes ahead
    const QString sms = "Library/SMS/sms.db", book = "Library/AddressBook/AddressBook.sqlitedb";
    QTest::newRow("a chat's removal takes another's messages and rewrites a handle")
        << sms
        << "CREATE TRIGGER t AFTER DELETE ON chat BEGIN DELETE FROM message WHERE handle_id = 1; "
           "DELETE FROM chat_message_join WHERE chat_id = 1; UPDATE handle SET id = 'someone' WHERE ROWID = 2; END;"
        << "chat +15550101, +15550102"
        << "(1 row of attachment removed, 2 rows of chat_message_join removed, 1 row of handle changed, 2 rows of "
           "message removed, 1 row of message_attachment_join removed)";
    QTest::newRow("a handle replaced") << sms
                                       << "CREATE TRIGGER t AFTER DELETE ON message BEGIN "
                                          "INSERT OR REPLACE INTO handle VALUES (2, '+15550199', 'SMS'); END;"
                                       << "chat +15550103" << "1 row of handle removed";
    QTest::newRow("a message put back") << sms
                                        << "CREATE TRIGGER t AFTER DELETE ON message BEGIN INSERT INTO message "
                                           "(guid, text, date, handle_id) VALUES (old.guid, old.text, old.date, old.handle_id); END;"
                                        << "chat +15550102" << "1 row added to message";
    QTest::newRow("a ticked message kept") << sms << "CREATE TRIGGER t BEFORE DELETE ON message BEGIN SELECT RAISE(IGNORE); END;"
                                           << "chat +15550102" << "the database kept 1 row of message";
    QTest::newRow("another contact's value changed")
        << book << "CREATE TRIGGER t AFTER DELETE ON ABPerson BEGIN UPDATE ABMultiValue SET value = '' WHERE record_id = 1; END;"
        << "contact Dahl Carl" << "1 row of ABMultiValue changed";
    QTest::newRow("a note of what went") << sms
                                         << "CREATE TABLE deleted_messages (ROWID INTEGER PRIMARY KEY, guid TEXT);"
                                            "CREATE TRIGGER t AFTER DELETE ON message BEGIN "
                                            "INSERT INTO deleted_messages (guid) VALUES (old.guid); END;"
                                         << "chat +15550101, +15550102" << "";
    QTest::newRow("what goes changed first") << sms
                                             << "CREATE TRIGGER t BEFORE DELETE ON chat_message_join BEGIN "
                                                "UPDATE message SET text = '' WHERE ROWID = old.message_id; END;"
                                             << "chat +15550102" << "";
}

void TestBackupThread::cleanUpRefusesATriggerBeyondTheTicked()
{
    QFETCH(QString, database);
    QFETCH(QString, trigger);
    QFETCH(QString, tick);
    QFETCH(QString, reason);
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", true, [&](twdev::DeviceImage& img) {
        return MakePrivacyData(img) && ExecSql(img.DomainFilePath("HomeDomain", database), trigger);
    }));
    Scan scan(phone.folder, "12.4.1");
    QVERIFY2(TickIn(scan, tick), qPrintable(tick));
    const QStringList rows = DumpDatabases(phone.img), files = DeviceFiles(phone.img);
    const CleanUpRun run = RunCleanUp(phone.folder, phone.img.UniqueDeviceId(), scan.Selection());
    QCOMPARE(FreshBackups(phone.env), QStringList());
    if (reason.isEmpty()) {
        QVERIFY2(run.result == CPrivacyCleanUpThread::Result::Success, qPrintable(run.error));
        QVERIFY(DumpDatabases(phone.img) != rows);
        return;
    }
    QCOMPARE(run.failed, 1);
    QCOMPARE(run.result, CPrivacyCleanUpThread::Result::EditFailed);
    QVERIFY2(run.error.contains(reason), qPrintable(run.error));
    QCOMPARE(DumpDatabases(phone.img), rows);
    QCOMPARE(DeviceFiles(phone.img), files);
}

// A trigger that never ends (a seven-way join): the statement's bound ends
// it, or the clean-up's stop does, at once; nothing is restored and the
// clean-up's backup (every contact and message) is gone.
void TestBackupThread::cleanUpEndsAStatementThatNeverEnds_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("ended by the statement's bound") << false;
    QTest::newRow("stopped") << true;
}

void TestBackupThread::cleanUpEndsAStatementThatNeverEnds()
{
    QFETCH(bool, stop);
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", false, [](twdev::DeviceImage& img) {
        return MakePrivacyData(img) && ExecSql(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"), kEndlessTrigger);
    }));
    Scan scan(phone.folder, "12.4.1");
    QVERIFY(Scan::Tick(scan.messages, 1, "+15550102"));
    const QStringList rows = DumpDatabases(phone.img);
    StartedCleanUp run(phone.folder, phone.img.UniqueDeviceId(), scan.Selection());
    QElapsedTimer sinceStop;
    if (stop) {
        // Under way in the clean-up's own copy of the message database, for
        // long enough to be in the trigger.
        QVERIFY(QTest::qWaitFor([&] { return EditUnderWay(phone.env.DriveRoot()); }, twtest::kEventMs));
        QTest::qWait(2000);
        run.thread->Stop();
        sinceStop.start();
    }
    // Far below the time the join would take; the statement's bound is 10 s,
    // a stop ends it within a step.
    QVERIFY(QTest::qWaitFor([&] { return run.ends.finished + run.ends.failed > 0; }, stop ? 5000 : 40000));
    QVERIFY(run.thread->wait(twtest::kEventMs));
    if (stop) {
        // Within a step of the stop, not at the statement's bound.
        QVERIFY2(sinceStop.elapsed() < 5000, qPrintable(QString::number(sinceStop.elapsed())));
        QCOMPARE(run.thread->GetResult(), CPrivacyCleanUpThread::Result::Stopped);
    } else {
        QCOMPARE(run.thread->GetResult(), CPrivacyCleanUpThread::Result::EditFailed);
        QVERIFY2(run.thread->GetErrorText().contains("ran for more than 10 seconds"), qPrintable(run.thread->GetErrorText()));
    }
    QCOMPARE(run.ends.finished, 0);
    QCOMPARE(run.ends.failed, 1);
    QVERIFY(!run.thread->IsRestoring());
    QCOMPARE(DumpDatabases(phone.img), rows);
    // A stopped run leaves its backup to the program's remover, which the
    // program's end waits for.
    tw::ProgramRemover().WaitIdle();
    QCOMPARE(FreshBackups(phone.env), QStringList());
}

// A deletion that fails fails the whole clean-up: nothing is restored, the
// device keeps everything, and the message says what could not be removed.
void TestBackupThread::cleanUpFailsWholeWhenADeletionFails()
{
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", false, [](twdev::DeviceImage& img) {
        return MakePrivacyData(img) &&
               ExecSql(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"),
                       "CREATE TRIGGER keep_chats BEFORE DELETE ON chat BEGIN SELECT RAISE(ABORT, 'chats are kept'); END;");
    }));
    const QString& folder = phone.folder;
    twdev::DeviceImage& img = phone.img;
    Scan scan(folder, "12.4.1");
    QVERIFY(Scan::Tick(scan.contacts, 0, "Dahl Carl"));
    QVERIFY(Scan::Tick(scan.messages, 1, "+15550102"));
    const QStringList before = DumpDatabases(img);
    const CleanUpRun run = RunCleanUp(folder, img.UniqueDeviceId(), scan.Selection());
    QCOMPARE(run.failed, 1);
    QCOMPARE(run.result, CPrivacyCleanUpThread::Result::EditFailed);
    QVERIFY2(run.error.contains("+15550102") && run.error.contains("chats are kept"), qPrintable(run.error));
    QCOMPARE(DumpDatabases(img), before);
    QCOMPARE(FreshBackups(phone.env), QStringList());
}

// Makes the backup tool of the registry (the one the clean-up's fresh
// backup runs) one that, after each backup, puts the bytes of recordFile in
// place of every file record of the backup's Manifest.db, as a hostile
// phone may write them.
bool InstallRecordWritingTool(Env& env, const QString& recordFile)
{
    const QString dir = env.tmp.filePath("tool");
    return WriteWrappingTool(dir, QString("exec python3 -c 'import sqlite3, sys; d = sqlite3.connect(sys.argv[1]); "
                                          "d.execute(\"update Files set file=?\", (open(sys.argv[2], \"rb\").read(),)); "
                                          "d.commit()' \"$root$id/Manifest.db\" '%1'")
                                      .arg(recordFile))
        && UseToolIn(env.registry, dir);
}

void TestBackupThread::cleanUpRefusesAHostileManifestRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("nested one deeper than any real list") << twtest::DeepBinaryPlist(twplist::kMaxDepth + 1);
    QTest::newRow("expanding through shared references") << twtest::SharedBinaryPlist(21);
    QTest::newRow("expanding to more data than a record holds") << twtest::SharedDataPlist(20, 128);
    // Fewer than a backup's own lists may hold, far more than one file's record.
    QTest::newRow("5,000 values") << twtest::RepeatedValuePlist(4999, twtest::BinaryPlist::Ascii("v"));
}

// The file records of the manifest are the phone's: one that the gate
// refuses is not parsed, and the clean-up fails whole, with nothing
// restored to the device.
void TestBackupThread::cleanUpRefusesAHostileManifestRecord()
{
    QFETCH(QByteArray, record);
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", false));
    twdev::DeviceImage& img = phone.img;
    Scan scan(phone.folder, "12.4.1");
    QVERIFY(Scan::Tick(scan.messages, 1, "+15550102"));
    const QString recordFile = phone.env.tmp.filePath("record.plist");
    {
        QFile f(recordFile);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(record) == record.size());
    }
    QVERIFY(InstallRecordWritingTool(phone.env, recordFile));
    const QStringList before = DumpDatabases(img);
    const CleanUpRun run = RunCleanUp(phone.folder, img.UniqueDeviceId(), scan.Selection());
    QCOMPARE(run.failed, 1);
    QCOMPARE(run.result, CPrivacyCleanUpThread::Result::EditFailed);
    QVERIFY2(run.error.contains("manifest") && run.error.contains("refused"), qPrintable(run.error));
    QCOMPARE(DumpDatabases(img), before);
    QCOMPARE(FreshBackups(phone.env), QStringList());
}

// Only databases with ticked records are edited: an unreadable message
// database does not stop a clean-up of a call, and goes back to the
// device untouched; no file of the restored backup is linked elsewhere.
void TestBackupThread::cleanUpEditsOnlyTickedDatabases()
{
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", false));
    Env& env = phone.env;
    twdev::DeviceImage& img = phone.img;
    const QString& folder = phone.folder;
    Scan scan(folder, "12.4.1");
    QVERIFY(scan.TickCall(2));
    const QString sms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    QVERIFY(QFile::remove(sms + "-wal") || !QFile::exists(sms + "-wal"));
    QFile::remove(sms + "-shm");
    {
        QFile f(sms);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("SQLite format 3\0", 16) + QByteArray(4080, 'x'));
    }
    const QByteArray unreadable = ReadAll(sms);
    const QString ab = img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    const QByteArray book = ReadAll(ab);
    const CleanUpRun run = RunCleanUp(folder, img.UniqueDeviceId(), scan.Selection(), KeepingTool(env.tmp.path()));
    QVERIFY2(run.result == CPrivacyCleanUpThread::Result::Success, qPrintable(run.error));
    const QString calls = img.DomainFilePath("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata");
    QCOMPARE(Column(calls, "select Z_PK from ZCALLRECORD order by Z_PK"), (QStringList{"1", "3", "4"}));
    QCOMPARE(ReadAll(sms), unreadable);
    QCOMPARE(ReadAll(ab), book);
    // The restored backup carried the other databases as the device had them.
    QCOMPARE(ReadAll(BackupDb(env.tmp.filePath("kept"), kSmsName)), unreadable);
    QCOMPARE(ReadAll(BackupDb(env.tmp.filePath("kept"), kAddressBookName)), ReadAll(BackupDb(folder, kAddressBookName)));
}

void TestBackupThread::cleanUpFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("result");
    QTest::newRow("restore refused") << "refused" << int(CPrivacyCleanUpThread::Result::RestoreFailed);
    QTest::newRow("tool missing") << "missing" << int(CPrivacyCleanUpThread::Result::RestoreFailed);
    // Killed after staging its copy, before it replaced anything: undone at once.
    QTest::newRow("restore killed part-way") << "killed" << int(CPrivacyCleanUpThread::Result::RestoreFailed);
    QTest::newRow("device locked") << "locked" << int(CPrivacyCleanUpThread::Result::BackupFailed);
    QTest::newRow("unusable device id") << "badid" << int(CPrivacyCleanUpThread::Result::NoBackup);
}

void TestBackupThread::cleanUpFailures()
{
    QFETCH(QString, setup);
    QFETCH(int, result);
    ScannedPhone phone;
    QVERIFY(phone.Make("9.3", false));
    Env& env = phone.env;
    twdev::DeviceImage& img = phone.img;
    const QString& folder = phone.folder;
    const QString sms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    const QByteArray before = ReadAll(sms);
    Scan scan(folder, "9.3");
    QVERIFY(Scan::Tick(scan.messages, 1, "+15550102"));
    if (setup == "refused") img.SetRestoreFails(true);
    if (setup == "locked") img.SetLocked(true);
    if (setup == "killed") qputenv("TARNWICK_RESTORE_STOP_AT", "2");
    const auto unset = qScopeGuard([] { qunsetenv("TARNWICK_RESTORE_STOP_AT"); });

    Ends ends;
    auto* thread = new CPrivacyCleanUpThread(&ends);
    connect(thread, &CPrivacyCleanUpThread::signalPrivacyCleanUpFinish, &ends, [&ends] { ++ends.finished; });
    connect(thread, &CPrivacyCleanUpThread::signaleTurnOffFindMyPhone, &ends, [&ends] { ++ends.failed; });
    thread->SetBackupFolder(folder);
    thread->SetRestoreToolPath(setup == "missing" ? env.tmp.filePath("no-such-tool")
                               : setup == "killed" ? StoppableToolPath()
                                                   : ToolPath());
    thread->SetDeviceId(setup == "badid" ? "../x" : img.UniqueDeviceId());
    thread->SetSelection(scan.Selection());
    thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(ends.failed, 1, twtest::kEventMs);
    QVERIFY(thread->wait(twtest::kEventMs));
    QCoreApplication::sendPostedEvents();  // whatever the ended thread still sent
    QCOMPARE(ends.finished, 0);
    QCOMPARE(ends.failed, 1);
    QCOMPARE(int(thread->GetResult()), result);
    QVERIFY(!thread->GetErrorText().isEmpty());
    // A restore that stopped part-way is told as such, after the tool made
    // the device whole again.
    if (setup == "killed")
        QVERIFY2(thread->GetErrorText().contains("stopped before the restore was complete. What it had begun was then "
                                                 "completed or undone"),
                 qPrintable(thread->GetErrorText()));
    QCOMPARE(thread->IsDeviceLocked(), setup == "locked");
    // The device keeps its messages, the scan's backup stays as it was made
    // and the clean-up's own backup is gone.
    QCOMPARE(ReadAll(sms), before);
    QCOMPARE(Column(BackupDb(folder, kSmsName), "select count(*) from message"), QStringList{"6"});
    QCOMPARE(FreshBackups(env), QStringList());
}



// While the restore waits, the device changes: a database the clean-up
// did not edit and a photo dated before the backup stay as the device has
// them; a change to the database it edited leaves that database (and the
// ticked contact in it) as it is, named, and nothing is restored.
void TestBackupThread::cleanUpRestoresOnlyWhatItEdited_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("editedChanges");
    QTest::newRow("Manifest.db, other files change") << "12.4.1" << false;
    QTest::newRow("Manifest.mbdb, other files change") << "8.4" << false;
    QTest::newRow("the edited database changes") << "12.4.1" << true;
}

void TestBackupThread::cleanUpRestoresOnlyWhatItEdited()
{
    QFETCH(QString, version);
    QFETCH(bool, editedChanges);
    ScannedPhone phone;
    QVERIFY(phone.Make(version, false, [](twdev::DeviceImage& img) {
        return MakePrivacyData(img)
            && MakeDatabase(img, "HomeDomain", "Library/Notes/notes.sqlite",
                            "CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTITLE VARCHAR);"
                            "INSERT INTO ZNOTE VALUES (1, 'before the clean-up');")
            && img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "first photo");
    }));
    twdev::DeviceImage& img = phone.img;
    Scan scan(phone.folder, version);
    QVERIFY(Scan::Tick(scan.contacts, 0, "Dahl Carl"));
    Gate gate(img, phone.env.tmp.path(), "RestoreGate");
    StartedCleanUp run(phone.folder, img.UniqueDeviceId(), scan.Selection());
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), twtest::kEventMs);

    const QString ab = img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    const QString notes = img.DomainFilePath("HomeDomain", "Library/Notes/notes.sqlite");
    QVERIFY(ExecSql(notes, "INSERT INTO ZNOTE VALUES (2, 'during the clean-up');"));
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0002.JPG", "an older photo"));
    QVERIFY(img.SetModified("/DCIM/100APPLE/IMG_0002.JPG", QDateTime(QDate(2019, 5, 1), QTime(12, 0), Qt::UTC)));
    if (editedChanges) QVERIFY(ExecSql(ab, "INSERT INTO ABPerson (ROWID, First, Last) VALUES (4, 'Gus', 'Holm');"));
    gate.Release();
    QVERIFY(run.Ended());

    QCOMPARE(Column(notes, "select ZTITLE from ZNOTE order by Z_PK"), (QStringList{"before the clean-up", "during the clean-up"}));
    QCOMPARE(ReadAll(img.HostPath("/DCIM/100APPLE/IMG_0002.JPG")), QByteArray("an older photo"));
    QCOMPARE(ReadAll(img.HostPath("/DCIM/100APPLE/IMG_0001.JPG")), QByteArray("first photo"));
    if (!editedChanges) {
        QCOMPARE(run.ends.finished, 1);
        QCOMPARE(run.thread->GetResult(), CPrivacyCleanUpThread::Result::Success);
        QCOMPARE(Column(ab, "select ROWID from ABPerson order by ROWID"), (QStringList{"1", "3"}));
    } else {
        QCOMPARE(run.ends.failed, 1);
        QCOMPARE(run.thread->GetResult(), CPrivacyCleanUpThread::Result::DeviceChanged);
        QVERIFY2(run.thread->GetErrorText().contains("Library/AddressBook/AddressBook.sqlitedb"),
                 qPrintable(run.thread->GetErrorText()));
        QCOMPARE(Column(ab, "select ROWID from ABPerson order by ROWID"), (QStringList{"1", "2", "3", "4"}));
    }
    QCOMPARE(FreshBackups(phone.env), QStringList());
}

// The clean-up's changes to a database cannot be folded into its main file
// (another reader holds the fresh backup's message database): the clean-up
// fails with the reason and the device keeps everything.
void TestBackupThread::cleanUpFailsWhenItsEditCannotBeSaved()
{
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", false));
    twdev::DeviceImage& img = phone.img;
    Scan scan(phone.folder, "12.4.1");
    QVERIFY(Scan::Tick(scan.messages, 1, "+15550102"));
    const QStringList before = DumpDatabases(img);
    Gate gate(img, phone.env.tmp.path(), "BackupGate");
    StartedCleanUp run(phone.folder, img.UniqueDeviceId(), scan.Selection());
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), twtest::kEventMs);
    QString fresh;
    QDirIterator it(phone.env.DriveRoot(), {QString(kSmsName)}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(phone.folder + "/")) fresh = path;
    }
    QVERIFY(!fresh.isEmpty());
    sqlite3* reader = nullptr;
    sqlite3_stmt* st = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(fresh).constData(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto close = qScopeGuard([&] {
        sqlite3_finalize(st);
        sqlite3_close(reader);
    });
    QCOMPARE(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_prepare_v2(reader, "select count(*) from message", -1, &st, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    gate.Release();
    QVERIFY(run.Ended());
    QCOMPARE(run.ends.finished, 0);
    QCOMPARE(run.ends.failed, 1);
    QCOMPARE(run.thread->GetResult(), CPrivacyCleanUpThread::Result::EditFailed);
    // Where, and SQLite's own reason why the deletions could not be written.
    const QString error = run.thread->GetErrorText();
    QVERIFY2(error.contains("the message database") && error.contains("database is locked"), qPrintable(error));
    QCOMPARE(DumpDatabases(img), before);
}

// A restore holds the backup it reads: the start-up removal of marked
// backups (after a killed program) leaves it until the restore ended.
void TestBackupThread::restoreKeepsTheBackupItReads()
{
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", false));
    twdev::DeviceImage& img = phone.img;
    CBackupThread backup;
    const QString made = backup.PrepareBackup(QString(), img.UniqueDeviceId());
    backup.start();
    QVERIFY(backup.wait(twtest::kEventMs) && backup.IsSucceeded());
    // As a killed program left it: in a time-stamped folder that no running
    // program holds (this one holds the folders it made).
    const QString stamp = QFileInfo(QFileInfo(made).path()).path() + "/100000010125";
    QVERIFY(QDir().mkpath(stamp) && ::chmod(QFile::encodeName(stamp).constData(), 0700) == 0);
    const QString folder = stamp + "/" + img.UniqueDeviceId();
    QVERIFY(QDir().rename(made, folder));
    tw::MarkPrivacyScanBackup(folder);
    QVERIFY(ExecSql(BackupDb(folder, kAddressBookName), "DELETE FROM ABPerson WHERE ROWID = 2"));
    Gate gate(img, phone.env.tmp.path(), "RestoreGate");
    QProcess restore;
    restore.start(ToolPath(), {"--restore", "--target", img.UniqueDeviceId(), "--source", folder});
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), twtest::kEventMs);
    QVERIFY(!tw::RemoveLeftoverReadingBackups());
    QVERIFY(QFileInfo::exists(folder + "/Manifest.db"));
    gate.Release();
    QVERIFY(restore.waitForFinished(twtest::kEventMs));
    QCOMPARE(restore.exitCode(), 0);
    QCOMPARE(Column(img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"),
                    "select ROWID from ABPerson order by ROWID"),
             (QStringList{"1", "3"}));
    QVERIFY(tw::RemoveLeftoverReadingBackups());
    QVERIFY(!QFileInfo::exists(folder));
}

// An address book as a phone keeps it: its full-text search table (a
// virtual table) kept in step with the persons by the book's own triggers,
// and a trigger calling a function of the phone's. A contact's clean-up
// runs them as the phone would: the person leaves the search table too,
// and the triggers stay.
void TestBackupThread::cleanUpKeepsTheAddressBookSearchInStep()
{
    ScannedPhone phone;
    QVERIFY(phone.Make("12.4.1", false, [](twdev::DeviceImage& img) {
        return MakePrivacyData(img)
            && ExecSql(img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"),
                       "CREATE VIRTUAL TABLE ABPersonFullTextSearch USING fts4(First, Last);"
                       "INSERT INTO ABPersonFullTextSearch (docid, First, Last) SELECT ROWID, First, Last FROM ABPerson;"
                       "CREATE TRIGGER delete_person_search AFTER DELETE ON ABPerson BEGIN "
                       "DELETE FROM ABPersonFullTextSearch WHERE docid = old.ROWID; END;"
                       "CREATE TRIGGER delete_value_key AFTER DELETE ON ABMultiValue BEGIN "
                       "SELECT ab_delete_value_key(old.UID); END;");
    }));
    Scan scan(phone.folder, "12.4.1");
    QVERIFY(Scan::Tick(scan.contacts, 0, "Dahl Carl"));
    const CleanUpRun run = RunCleanUp(phone.folder, phone.img.UniqueDeviceId(), scan.Selection());
    QVERIFY2(run.result == CPrivacyCleanUpThread::Result::Success, qPrintable(run.error));
    const QString book = phone.img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    QCOMPARE(Column(book, "select group_concat(ROWID) from (select ROWID from ABPerson order by ROWID)"), QStringList{"1,3"});
    QCOMPARE(Column(book, "select group_concat(docid) from (select docid from ABPersonFullTextSearch order by docid)"),
             QStringList{"1,3"});
    QCOMPARE(Column(book, "select count(*) from ABPersonFullTextSearch where ABPersonFullTextSearch match 'Carl'"),
             QStringList{"0"});
    QCOMPARE(Column(book, "select count(*) from sqlite_master where type='trigger'"), QStringList{"2"});
}

QTEST_MAIN(TestBackupThread)
#include "tst_backupthread.moc"
