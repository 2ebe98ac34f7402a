// The backup tool against device images of its own: what a backup holds,
// how failures end, what a restore writes back, and that names from an image
// or a backup never lead a write outside the image and the backup folder.

#include "tests/backuptool/BackupFixtures.h"
#include "platform/common/PlistGate.h"
#include "tests/support/HostilePlists.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace twtest;

namespace {

// (domain, relative path) of every file record of a Manifest.mbdb; *hashes
// (when given) receives each record's data hash.
QList<QPair<QString, QString>> ReadMbdb(const QString& path, QList<QByteArray>* hashes = nullptr)
{
    QList<QPair<QString, QString>> out;
    const QByteArray d = ReadAll(path);
    if (!d.startsWith(QByteArray("mbdb\x05\x00", 6))) return out;
    int pos = 6;
    auto str = [&](QByteArray* s) {
        const int n = (uchar(d[pos]) << 8) | uchar(d[pos + 1]);
        pos += 2;
        if (n == 0xFFFF || n == 0) return;
        if (s) *s = d.mid(pos, n);
        pos += n;
    };
    while (pos < d.size()) {
        QByteArray domain, rel, hash;
        str(&domain);
        str(&rel);
        str(nullptr);
        str(&hash);
        str(nullptr);
        if (hashes) hashes->append(hash);
        pos += 39;
        const int props = uchar(d[pos++]);
        for (int i = 0; i < props * 2; ++i) str(nullptr);
        out.append({QString::fromUtf8(domain), QString::fromUtf8(rel)});
    }
    return out;
}

bool HasManifestFile(const QString& folder)
{
    return QFileInfo::exists(folder + "/Manifest.db") || QFileInfo::exists(folder + "/Manifest.mbdb");
}

}  // namespace

class TestBackupTool : public QObject {
    Q_OBJECT

private slots:
    void backupWritesManifestAndDatabases_data();
    void backupWritesManifestAndDatabases();
    void failureSwitches_data();
    void failureSwitches();
    void fileTheDeviceCannotSendIsLeftOut();
    void restoreWritesBackEditedDatabase_data();
    void restoreWritesBackEditedDatabase();
    void restoreRefusesManifestView_data();
    void restoreRefusesManifestView();
    void namesNeverLeadOutside();
    void sourceIsTakenAsItReallyIs_data();
    void sourceIsTakenAsItReallyIs();
    void devicePathsStayInsideTheBackup();
    void copiesKeepTimesHolesAndDigests_data();
    void copiesKeepTimesHolesAndDigests();
    void restoreSkipsOnlyUnchangedFiles();
    void fullRestoreWritesEveryFile();
    // One hostile list per function: each may take long where it is parsed.
    void wifiListNestedDeepInXmlIsLeftOut();
    void wifiListNestedDeepInBinaryIsLeftOut();
    void wifiListExpandingThroughSharedReferencesIsLeftOut();
    void wifiListThatIsNoListIsLeftOut();
    void backupServiceSilenceAndRoomRequest_data();
    void backupServiceSilenceAndRoomRequest();
    void backupStatusOutsideItsBoundsIsRefused_data();
    void backupStatusOutsideItsBoundsIsRefused();
    void backupStalledMidFileEndsAtOnce();
    void restoreNeverWritesThroughLinks();
    void restoreIsAllOrNothing_data();
    void restoreIsAllOrNothing();
    void namesThatAreNotUtf8AreKept();
    void backupDateIsItsStart();
    void restoreListWritesOnlyListedFiles_data();
    void restoreListWritesOnlyListedFiles();
    void restoreListLeavesWhatChangedOnTheDevice_data();
    void restoreListLeavesWhatChangedOnTheDevice();
    void restoreListThatDoesNotFitIsRefusedWhole_data();
    void restoreListThatDoesNotFitIsRefusedWhole();
    void restoreReadsNoCopyThatIsNotPlain_data();
    void restoreReadsNoCopyThatIsNotPlain();
    void listThatCannotBeReadIsRefusedWithItsReason_data();
    void listThatCannotBeReadIsRefusedWithItsReason();
    void fullDiskIsToldByItsCause_data();
    void fullDiskIsToldByItsCause();

    void cleanupTestCase();

private:
    struct ListedBackup;
    std::unique_ptr<ListedBackup> m_listed;
    // A backup of a phone whose Wi-Fi settings hold content.
    void WifiListIsLeftOut(const QByteArray& content);
};

void TestBackupTool::backupWritesManifestAndDatabases_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("longForm");
    QTest::addColumn<bool>("newLayout");
    QTest::newRow("9.3.5 flat, Manifest.mbdb") << "9.3.5" << false << false;
    QTest::newRow("12.4.1 sub-folders, Manifest.db") << "12.4.1" << false << true;
    QTest::newRow("21.0 long options") << "21.0" << true << true;
    QTest::newRow("22.1 is flat again") << "22.1" << false << false;
}

void TestBackupTool::backupWritesManifestAndDatabases()
{
    QFETCH(QString, version);
    QFETCH(bool, longForm);
    QFETCH(bool, newLayout);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", version);
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.AddDomainFile("MediaDomain", "Library/SMS/Attachments/ab/IMG_1.JPG", "jpeg bytes"));
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "camera roll"));
    QVERIFY(img.AddFile("/Downloads/not-backed-up.tmp", "afc only"));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/Pellory_Backup/120000010115/";

    const ToolRun r = longForm ? RunTool({"--backup", "--root", root, "--target", id})
                               : RunTool({"-b", "-q", root, "--target", id});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QString folder = root + id;

    QList<QPair<QString, QString>> listed;
    if (newLayout) {
        QVERIFY(!QFile::exists(folder + "/Manifest.mbdb"));
        const QStringList ids = Column(folder + "/Manifest.db", "select fileID from Files order by domain, relativePath");
        const QStringList domains = Column(folder + "/Manifest.db", "select domain from Files order by domain, relativePath");
        const QStringList rels = Column(folder + "/Manifest.db", "select relativePath from Files order by domain, relativePath");
        QCOMPARE(ids.size(), rels.size());
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(ids[i], Sha1Name(domains[i], rels[i]));
            listed.append({domains[i], rels[i]});
        }
    } else {
        QVERIFY(!QFile::exists(folder + "/Manifest.db"));
        listed = ReadMbdb(folder + "/Manifest.mbdb");
    }
    QList<QPair<QString, QString>> expected = {
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG"},
        {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"},
        {"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"},
        {"HomeDomain", "Library/SMS/sms.db"},
        {"MediaDomain", "Library/SMS/Attachments/ab/IMG_1.JPG"},
    };
    std::sort(listed.begin(), listed.end());
    QCOMPARE(listed, expected);

    // Every listed file lies under its SHA-1 name, flat or in its sub-folder.
    auto where = [&](const QString& name) { return folder + (newLayout ? "/" + name.left(2) + "/" : "/") + name; };
    for (const auto& e : expected) QVERIFY2(QFileInfo(where(Sha1Name(e.first, e.second))).isFile(), qPrintable(e.second));
    QCOMPARE(Sha1Name("HomeDomain", "Library/SMS/sms.db"), QString(kSmsName));
    QCOMPARE(ReadAll(where(Sha1Name("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG"))), QByteArray("camera roll"));

    // A database without a log is copied byte for byte; the message
    // database gets its log folded in and leaves none beside it.
    QCOMPARE(ReadAll(where(kAddressBookName)), ReadAll(img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb")));
    const QString sms = where(kSmsName);
    QVERIFY(!QFile::exists(sms + "-wal"));
    QCOMPARE(Column(sms, "select text from message order by ROWID").last(), QString("from Eva"));
    QCOMPARE(Column(sms, "select count(*) from message"), QStringList{"6"});
    // The device keeps its own log untouched.
    QVERIFY(QFile::exists(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db") + "-wal"));

    for (const char* plist : {"Info.plist", "Manifest.plist", "Status.plist"}) QVERIFY(QFileInfo(folder + "/" + plist).isFile());
    const QVariantMap info = twdev::FromPlist(ReadAll(folder + "/Info.plist")).toMap();
    QCOMPARE(info.value("Product Version").toString(), version);
    QCOMPARE(info.value("Unique Identifier").toString(), id);
    // Nothing but the backup itself is left in the root.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{id});
    // Only the user can read it.
    QCOMPARE(NotPrivate(folder), QStringList());
}

void TestBackupTool::failureSwitches_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("restore");
    QTest::addColumn<QString>("text");
    QTest::newRow("locked backup") << "locked" << false << "ERROR:Could not connect to device because it's locked";
    QTest::newRow("locked restore") << "locked" << true << "ERROR:Could not connect to device because it's locked";
    QTest::newRow("backup error -35") << "error" << false << "ERROR:Backup error: -35";
    QTest::newRow("restore refused") << "restore" << true << "ERROR:Restore failed";
    // "Encrypt local backup" on: nothing of such a backup could be read.
    QTest::newRow("encrypted backups") << "encrypted" << false << "ERROR:Backups of this device are encrypted";
    QTest::newRow("detached") << "detached" << false << "ERROR:No device found";
    QTest::newRow("unknown target") << "unknown" << true << "ERROR:No device found";
    QTest::newRow("unsafe target id") << "unsafe" << false << "ERROR:A device id is required";
    // What a phone's backup service may do mid-backup: send less than its
    // manifest announces.
    QTest::newRow("file shorter than announced") << "shortfile" << false << "differs from what the device announced";
}

void TestBackupTool::failureSwitches()
{
    QFETCH(QString, setup);
    QFETCH(bool, restore);
    QFETCH(QString, text);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "9.0");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(Attach(img));
    QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    // A good backup to restore from, made before the switch is set.
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QByteArray before = ReadAll(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"));
    QVERIFY(ExecSql(root + "/" + id + "/" + kSmsName, "DELETE FROM message"));
    const QString fresh = env.DriveRoot() + "/fresh";

    if (setup == "locked") img.SetLocked(true);
    if (setup == "error") img.SetBackupError("-35");
    if (setup == "restore") img.SetRestoreFails(true);
    if (setup == "encrypted") img.SetDomainValue("com.apple.mobile.backup", "WillEncrypt", true);
    if (setup == "detached") Detach(img);
    if (setup == "unknown") id = "0000000000000000000000000000000000000000";
    if (setup == "unsafe") id = "../" + id;
    if (setup == "shortfile") {
        if (!UsbDevices()) QSKIP("a fault of a phone's backup service");
        img.SetSetting("BackupShortFiles", QStringList{"HomeDomain-Library/SMS/sms.db"});
    }

    const ToolRun r = restore ? RunTool({"--restore", "--target", id, "--source", root + "/" + id})
                              : RunTool({"-b", "-q", fresh, "--target", id});
    QVERIFY(r.exitCode > 0);
    QVERIFY2(r.err.contains(text), qPrintable(r.err));
    // Nothing of a failed backup is left, not even its staging folder.
    QCOMPARE(QDir(fresh).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(ReadAll(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db")), before);
}

// A phone ends one file with an error after part of its data: the backup
// goes on without that file (no part of it is kept, which a restore would
// take for whole) and names it with the phone's words; the rest is there.
void TestBackupTool::fileTheDeviceCannotSendIsLeftOut()
{
    if (!UsbDevices()) QSKIP("a fault of a phone's backup service");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(img));
    img.SetSetting("BackupFileErrors", QStringList{"HomeDomain-Library/SMS/sms.db"});
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    const ToolRun r = RunTool({"-b", "-q", root, "--target", id});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("WARNING:The device could not send HomeDomain-Library/SMS/sms.db (Input/output error)"),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains("ERROR:"), qPrintable(r.err));
    const QString folder = root + "/" + id;
    QVERIFY(!QFileInfo::exists(folder + "/" + QString(kSmsName).left(2) + "/" + kSmsName));
    QVERIFY(!QFileInfo::exists(folder + "/" + kSmsName));
    QVERIFY(QFileInfo::exists(folder + "/" + QString(kAddressBookName).left(2) + "/" + kAddressBookName));
    QVERIFY(QFileInfo::exists(folder + "/Manifest.db"));
}

void TestBackupTool::wifiListNestedDeepInXmlIsLeftOut()
{
    const int levels = twplist::kMaxDepth + 1;
    WifiListIsLeftOut("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>List of known networks</key>" +
                      QByteArray("<array>").repeated(levels) + QByteArray("</array>").repeated(levels) +
                      "</dict></plist>");
}

// The lists a phone writes are binary: refused before libplist reads them.
void TestBackupTool::wifiListNestedDeepInBinaryIsLeftOut()
{
    WifiListIsLeftOut(twtest::DeepBinaryPlist(twplist::kMaxDepth, "List of known networks"));
}

void TestBackupTool::wifiListExpandingThroughSharedReferencesIsLeftOut()
{
    WifiListIsLeftOut(twtest::SharedBinaryPlist(21, "List of known networks"));
}

void TestBackupTool::wifiListThatIsNoListIsLeftOut()
{
    WifiListIsLeftOut("bplist00 cut short");
}

// The Wi-Fi settings only fill one optional field of Info.plist: settings
// that cannot be read leave it out, and the backup is made.
void TestBackupTool::WifiListIsLeftOut(const QByteArray& content)
{
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.AddDomainFile("SystemPreferencesDomain", "SystemConfiguration/com.apple.wifi.plist", content));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    const ToolRun r = RunTool({"-b", "-q", root, "--target", id});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    bool ok = false;
    const QVariantMap info = twdev::FromPlist(ReadAll(root + "/" + id + "/Info.plist"), &ok).toMap();
    QVERIFY(ok);
    QCOMPARE(info.value("Unique Identifier").toString(), id);
    QVERIFY(!info.contains("List of known networks"));
}

// A phone's backup service may go quiet, and may ask the computer to make
// room: silence is waited for only as long as a stall mid-file, and the
// request for room is answered and the backup goes on.
void TestBackupTool::backupServiceSilenceAndRoomRequest_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::newRow("room requested") << "BackupPurge" << 0 << "";
    QTest::newRow("silent longer than a stall") << "BackupSilenceMs" << int(8) << "ERROR:The device stopped answering";
}

void TestBackupTool::backupServiceSilenceAndRoomRequest()
{
    if (!UsbDevices()) QSKIP("the backup service of a phone");
    QFETCH(QString, setting);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(img));
    // Silent for longer than one wait of the tool (30 s), which here is
    // allowed only once in a row.
    img.SetSetting(setting, setting == "BackupPurge" ? QVariant(true) : QVariant(45000));
    qputenv("TARNWICK_BACKUP_IDLE_READS", "1");
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    const ToolRun r = RunTool({"-b", root, "--target", id});
    qunsetenv("TARNWICK_BACKUP_IDLE_READS");
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    QVERIFY2(r.err.contains(text), qPrintable(r.err));
    QCOMPARE(HasManifestFile(root + "/" + id), exitCode == 0);
    if (setting == "BackupPurge") QVERIFY2(r.out.contains("disk space on this computer"), qPrintable(r.out));
}

// The phone writes Status.plist: one outside the bounds of a backup's lists
// is refused before it is read whole, and the backup fails saying why.
void TestBackupTool::backupStatusOutsideItsBoundsIsRefused_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("exitCode");
    // 8: the device broke off or refused the backup protocol.
    QTest::newRow("within the bounds") << int(twplist::kBackupFile.valueBytes) - 64 << 0;
    QTest::newRow("a value past them") << int(twplist::kBackupFile.valueBytes) + 1 << 8;
    QTest::newRow("a file past them") << int(twplist::kBackupFile.bytes) + 1 << 8;
}

void TestBackupTool::backupStatusOutsideItsBoundsIsRefused()
{
    if (!UsbDevices()) QSKIP("the phone writes Status.plist only over the wire");
    QFETCH(int, padding);
    QFETCH(int, exitCode);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.4.1");
    img.SetSetting("BackupStatusPadding", padding);
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    const ToolRun r = RunTool({"-b", root, "--target", id});
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    QCOMPARE(r.err.contains("ERROR:The device's Status.plist was refused"), exitCode != 0);
    QCOMPARE(HasManifestFile(root + "/" + id), exitCode == 0);
}

// A phone that stops answering in the middle of a file ends the backup
// after that one wait (not after the waits a phone that is still preparing
// is allowed): the tool says so, and no backup is put in place.
void TestBackupTool::backupStalledMidFileEndsAtOnce()
{
    if (!UsbDevices()) QSKIP("the backup service of a phone");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(img));
    img.SetSetting("BackupStallFiles", QStringList{"HomeDomain-Library/SMS/sms.db"});
    qunsetenv("TARNWICK_BACKUP_IDLE_READS");
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    const ToolRun r = RunTool({"-b", root, "--target", id});
    img.SetSetting("BackupStallFiles", QVariant());
    QVERIFY2(r.exitCode == 8, qPrintable(r.err));
    QVERIFY2(r.err.contains("ERROR:The device stopped answering"), qPrintable(r.err));
    QVERIFY(!HasManifestFile(root + "/" + id));
}

// A restore works on a copy whose files may be hard links into another
// backup: a file the phone sends during the restore replaces the name,
// and never writes through the link.
void TestBackupTool::restoreNeverWritesThroughLinks()
{
    if (!UsbDevices()) QSKIP("a phone sends files during a restore over the wire only");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QString status = root + "/" + id + "/Status.plist";
    const QString other = env.DriveRoot() + "/other-backup-Status.plist";
    QVERIFY(QFile::copy(status, other));
    const QByteArray kept = ReadAll(other);
    QVERIFY(QFile::remove(status));
    QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(status).constData()), 0);
    img.SetSetting("RestoreUploads", QStringList{"Status.plist"});
    const ToolRun r = RunTool({"--restore", "--target", id, "--source", root + "/" + id});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(ReadAll(status), QByteArray("written by the device during the restore"));
    QCOMPARE(ReadAll(other), kept);
}

void TestBackupTool::restoreWritesBackEditedDatabase_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("Manifest.mbdb") << "8.4.1";
    QTest::newRow("Manifest.db") << "13.1";
}

void TestBackupTool::restoreWritesBackEditedDatabase()
{
    QFETCH(QString, version);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", version);
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "camera roll"));
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0002.JPG", "deleted photo"));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QString folder = root + "/" + id;
    const QString backupSms = QFileInfo::exists(folder + "/" + kSmsName) ? folder + "/" + kSmsName
                                                                         : folder + "/3d/" + kSmsName;
    QVERIFY(ExecSql(backupSms, "DELETE FROM message WHERE handle_id = 1; PRAGMA journal_mode=DELETE;"));
    const QString deviceSms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    QVERIFY(QFile::exists(deviceSms + "-wal"));
    QFile shm(deviceSms + "-shm");
    QVERIFY(shm.open(QIODevice::WriteOnly));
    shm.close();
    // The camera roll file changed on the device since: a restore puts the
    // backed-up one back at its AFC place.
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "changed"));
    // A file taken out of the backup goes from the device, with a log beside
    // it; one that appeared on the device after the backup stays.
    const QString removed = img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    const QString removedPhoto = img.HostPath("/DCIM/100APPLE/IMG_0002.JPG");
    QFile removedLog(removed + "-shm");
    QVERIFY(removedLog.open(QIODevice::WriteOnly));
    removedLog.close();
    const bool manifestDb = !version.startsWith('8');
    if (manifestDb)
        QVERIFY(ExecSql(folder + "/Manifest.db",
                        "DELETE FROM Files WHERE relativePath IN ('Library/AddressBook/AddressBook.sqlitedb', "
                        "'Media/DCIM/100APPLE/IMG_0002.JPG')"));
    QVERIFY(img.AddDomainFile("MediaDomain", "Library/SMS/Attachments/new.jpg", "after the backup"));
    const QString later = img.DomainFilePath("MediaDomain", "Library/SMS/Attachments/new.jpg");
    QFile laterFile(later);
    QVERIFY(laterFile.open(QIODevice::ReadWrite));
    QVERIFY(laterFile.setFileTime(QDateTime::currentDateTime().addSecs(120), QFileDevice::FileModificationTime));
    laterFile.close();

    // "--source" may name the device's folder or the root above it.
    const ToolRun r = RunTool({"--restore", "--target", id, "--source", version.startsWith('8') ? folder : root});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(ReadAll(deviceSms), ReadAll(backupSms));
    QVERIFY(!QFile::exists(deviceSms + "-wal"));
    QVERIFY(!QFile::exists(deviceSms + "-shm"));
    QCOMPARE(Column(deviceSms, "select ROWID from message order by ROWID"), (QStringList{"3", "5", "6"}));
    QCOMPARE(ReadAll(img.HostPath("/DCIM/100APPLE/IMG_0001.JPG")), QByteArray("camera roll"));
    for (const QString& path : {removed, removedPhoto}) QCOMPARE(QFileInfo::exists(path), !manifestDb);
    // Whether it went or was written back, a database's old log is gone.
    QVERIFY(!QFileInfo::exists(removed + "-shm"));
    QCOMPARE(ReadAll(later), QByteArray("after the backup"));
}

// A manifest whose Files is a view is refused as unreadable, at once; the
// device stays as it was. The view without end gives no row ever, so a tool
// that took it for a table would still end, at the step limit, not grow.
void TestBackupTool::restoreRefusesManifestView_data()
{
    QTest::addColumn<QString>("view");
    QTest::newRow("view over the table") << "CREATE VIEW Files AS SELECT * FROM Listed";
    QTest::newRow("view without end")
        << "CREATE VIEW Files AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
           "SELECT 'x' || i AS fileID, 'HomeDomain' AS domain, 'x' AS relativePath, 1 AS flags, NULL AS file "
           "FROM n WHERE i < 0";
}

void TestBackupTool::restoreRefusesManifestView()
{
    QFETCH(QString, view);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "13.1");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QString folder = root + "/" + id;
    QVERIFY(ExecSql(folder + "/Manifest.db", "ALTER TABLE Files RENAME TO Listed; " + view));
    // A restore that would change something, were the view read.
    QVERIFY(ExecSql(BackupCopy(folder, "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"),
                    "DELETE FROM ABPerson"));
    const QStringList before = DumpDatabases(img);
    const ToolRun r = RunTool({"--restore", "--target", id, "--source", root});
    QVERIFY2(r.exitCode > 0, qPrintable(QString::number(r.exitCode) + r.out + r.err));
    QVERIFY2((r.out + r.err).contains("manifest cannot be read"), qPrintable(r.out + r.err));
    QCOMPARE(DumpDatabases(img), before);
}

void TestBackupTool::namesNeverLeadOutside()
{
    Env env;
    const QString outside = env.tmp.filePath("outside");
    QDir().mkpath(outside);
    QFile secret(outside + "/secret.txt");
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();

    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.0");
    QVERIFY(img.AddDomainFile("HomeDomain", "Library/Preferences/a.plist", "a"));
    QVERIFY(img.AddDomainFile("HomeDomain", "Library/..odd name..", "dots inside a name are only a name"));
    // Links in the image lead outside: a backup neither follows nor copies them.
    const QString prefs = img.DomainFilePath("HomeDomain", "Library/Preferences");
    QVERIFY(QFile::link(outside + "/secret.txt", prefs + "/filelink"));
    QVERIFY(QFile::link(outside, prefs + "/dirlink"));
    QVERIFY(img.AddLink("/DCIM", outside));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QString folder = root + "/" + id;
    const QStringList rels = Column(folder + "/Manifest.db", "select relativePath from Files order by relativePath");
    QCOMPARE(rels, (QStringList{"Library/..odd name..", "Library/Preferences/a.plist"}));

    // A backup whose manifest was tampered with: every name that would
    // leave the image, or pass through a link in it, is refused.
    const QString carried = Sha1Name("HomeDomain", "Library/Preferences/a.plist");
    const QString evilId = "0123456789abcdef0123456789abcdef01234567";
    QVERIFY(QFile::copy(folder + "/" + carried.left(2) + "/" + carried, folder + "/" + evilId));
    QVERIFY(ExecSql(folder + "/Manifest.db",
                    "INSERT INTO Files VALUES ('" + evilId + "', 'HomeDomain', '../../../../outside/evil1', 1, NULL);"
                    "INSERT INTO Files VALUES ('" + evilId + "x', 'HomeDomain', 'x', 1, NULL);"
                    "INSERT INTO Files SELECT '" + evilId.left(39) + "0', '..', 'outside/evil2', 1, NULL;"
                    "INSERT INTO Files SELECT '" + evilId.left(39) + "1', 'HomeDomain', 'Library/Preferences/dirlink/evil3', 1, NULL;"
                    "INSERT INTO Files SELECT '" + evilId.left(39) + "2', 'HomeDomain', 'Library/Preferences/filelink', 1, NULL;"
                    "INSERT INTO Files SELECT '" + evilId.left(39) + "3', 'CameraRollDomain', 'Media/DCIM/evil4', 1, NULL;"));
    for (const char last : {'0', '1', '2', '3'})
        QVERIFY(QFile::copy(folder + "/" + evilId, folder + "/" + evilId.left(39) + last));
    const ToolRun r = RunTool({"--restore", "--target", id, "--source", folder});
    QVERIFY(r.exitCode > 0);
    QVERIFY2(r.err.contains("ERROR:Could not restore"), qPrintable(r.err));
    // Each refused record is named with why (over the wire, in the phone's
    // own words).
    for (const char* refused : {"HomeDomain-../../../../outside/evil1 (its path steps out of its domain with \"..\")",
                                "HomeDomain-x (its file id is not 40 hexadecimal digits)",
                                "..-outside/evil2 (its domain is not one plain name)",
                                "HomeDomain-Library/Preferences/dirlink/evil3 (a folder on its way on the device is a link",
                                "HomeDomain-Library/Preferences/filelink (on the device it is a link or a folder",
                                "CameraRollDomain-Media/DCIM/evil4 (a folder on its way on the device is a link"})
        QVERIFY2(UsbDevices() || r.err.contains(QString::fromUtf8(refused)),
                 qPrintable(QString::fromUtf8(refused) + "\n" + r.err));
    QCOMPARE(FilesUnder(outside), QStringList{"secret.txt"});
    QCOMPARE(ReadAll(outside + "/secret.txt"), QByteArray("secret"));
    QCOMPARE(FilesUnder(env.tmp.path()).filter("evil"), QStringList());
}

void TestBackupTool::sourceIsTakenAsItReallyIs_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("reason");  // empty: restored
    QTest::newRow("--source below a linked folder") << "linked parent" << "";
    QTest::newRow("--source itself a link") << "linked source" << "";
    QTest::newRow("Manifest.db a link") << "linked manifest" << "its Manifest.db is a link";
    QTest::newRow("Manifest.db a FIFO") << "fifo manifest" << "its Manifest.db is a FIFO";
    QTest::newRow("no manifest") << "no manifest" << "it holds no Manifest.db or Manifest.mbdb";
}

// The backup a restore is given is taken as it really is: a link on the
// way to it (a home reached through one), or in its place, is the user's
// setup, and the restore reads it as by its real path. Below it nothing is
// read through a link: a manifest that is a link, or no file, finds no
// backup, and says why.
void TestBackupTool::sourceIsTakenAsItReallyIs()
{
    QFETCH(QString, shape);
    QFETCH(QString, reason);
    if (UsbDevices() && !reason.isEmpty()) QSKIP("over the wire the phone reads the backup's manifest");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "13.1");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString real = env.DriveRoot() + "/real";
    QCOMPARE(RunTool({"-b", "-q", real, "--target", id}).exitCode, 0);
    const QString folder = real + "/" + id;
    QVERIFY(ExecSql(BackupCopy(folder, "HomeDomain", "Library/SMS/sms.db"), "DELETE FROM message WHERE ROWID = 1"));
    const QString links = env.tmp.filePath("links");
    QVERIFY(QDir().mkpath(links));
    QString source = folder;
    const QString manifest = folder + "/Manifest.db";
    if (shape == "linked parent") {
        QVERIFY(QFile::link(real, links + "/home"));
        source = links + "/home/" + id;
    } else if (shape == "linked source") {
        QVERIFY(QFile::link(folder, links + "/backup"));
        source = links + "/backup";
    } else if (shape == "linked manifest") {
        QVERIFY(QFile::rename(manifest, links + "/Manifest.db") && QFile::link(links + "/Manifest.db", manifest));
    } else if (shape == "fifo manifest") {
        QVERIFY(QFile::remove(manifest) && ::mkfifo(QFile::encodeName(manifest).constData(), 0600) == 0);
    } else {
        QVERIFY(QFile::remove(manifest));
    }
    const QStringList before = DumpDatabases(img);
    const ToolRun r = RunTool({"--restore", "-q", "--target", id, "--source", source});
    if (reason.isEmpty()) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(Column(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"), "select min(ROWID) from message"),
                 QStringList{"2"});
        return;
    }
    QCOMPARE(r.exitCode, 7);
    QVERIFY2(r.err.contains("ERROR:No backup found in " + folder + " (" + reason), qPrintable(r.err));
    QCOMPARE(DumpDatabases(img), before);
}

namespace {

bool SameTime(const struct stat& a, const struct stat& b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// Over the wire the device names the paths it writes: a device that names
// one outside the backup folder gets nothing written there, and its backup
// fails and leaves nothing.
void TestBackupTool::devicePathsStayInsideTheBackup()
{
    if (!UsbDevices()) QSKIP("only a device on the wire names the paths of a backup");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.0");
    QVERIFY(img.AddDomainFile("HomeDomain", "Library/Preferences/a.plist", "a"));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QVERIFY(QDir().mkpath(root + "/" + id));  // an earlier backup
    QFile earlier(root + "/" + id + "/Manifest.db");
    QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier") == 7);
    earlier.close();
    img.SetSetting("BackupStrayPaths", QStringList{"../escape1", id + "/../escape2", id + "/xx/../../escape3",
                                                    "other/escape4", "/" + id + "/../escape5", id});
    QVERIFY(Attach(img));
    const ToolRun r = RunTool({"-b", "-q", root, "--target", id});
    QVERIFY(r.exitCode > 0);
    QVERIFY2(r.err.contains("ERROR:The device named places outside the backup"), qPrintable(r.err));
    QCOMPARE(FilesUnder(env.tmp.path()).filter("escape"), QStringList());
    // The earlier backup is as it was, and no other is there.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{id});
    QCOMPARE(FilesUnder(root + "/" + id), QStringList{"Manifest.db"});
    QCOMPARE(ReadAll(root + "/" + id + "/Manifest.db"), QByteArray("earlier"));
}

void TestBackupTool::copiesKeepTimesHolesAndDigests_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("Manifest.mbdb") << "9.3.5";
    QTest::newRow("Manifest.db") << "12.4.1";
}

// A backup copy has the device file's content and modification time, a
// sparse file stays sparse, and the digests of Manifest.mbdb are those of
// the copies.
void TestBackupTool::copiesKeepTimesHolesAndDigests()
{
    if (UsbDevices()) QSKIP("the copy engine of image backups; over the wire the device sends the files");
    QFETCH(QString, version);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", version);
    QVERIFY(MakePrivacyData(img));
    QByteArray plain(300000, '\0');
    for (int i = 0; i < plain.size(); ++i) plain[i] = char(i * 7 + i / 1000);
    QVERIFY(img.AddDomainFile("MediaDomain", "Media/plain.bin", plain));
    QVERIFY(img.AddDomainFile("MediaDomain", "Media/empty.bin", QByteArray()));
    const QString sparse = img.DomainFilePath("MediaDomain", "Media/sparse.mov");
    {
        QFile f(sparse);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.seek(5 << 20));
        f.write("tail");
        QVERIFY(f.resize(64 << 20));  // a hole, data, a longer hole
    }
    QFile touched(img.DomainFilePath("MediaDomain", "Media/plain.bin"));
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime(QDate(2019, 5, 4), QTime(3, 2, 1, 123), Qt::UTC), QFileDevice::FileModificationTime));
    touched.close();
    QVERIFY(img.Attach());
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QString folder = root + "/" + id;
    const bool newLayout = !version.startsWith('9');
    auto copyOf = [&](const QString& rel) {
        const QString name = Sha1Name("MediaDomain", rel);
        return folder + (newLayout ? "/" + name.left(2) + "/" : "/") + name;
    };
    for (const QString& rel : {QStringLiteral("Media/plain.bin"), QStringLiteral("Media/empty.bin"), QStringLiteral("Media/sparse.mov")}) {
        const QString device = img.DomainFilePath("MediaDomain", rel);
        QCOMPARE(ReadAll(copyOf(rel)), ReadAll(device));
        QVERIFY2(SameTime(StatOf(copyOf(rel)), StatOf(device)), qPrintable(rel));
    }
    QVERIFY2(StatOf(copyOf("Media/sparse.mov")).st_blocks * 512 < (1 << 20), "the holes were filled");

    if (!newLayout) {
        QList<QByteArray> hashes;
        const auto listed = ReadMbdb(folder + "/Manifest.mbdb", &hashes);
        QCOMPARE(hashes.size(), listed.size());
        for (int i = 0; i < listed.size(); ++i) {
            const QString name = Sha1Name(listed[i].first, listed[i].second);
            QCOMPARE(hashes[i], QCryptographicHash::hash(ReadAll(folder + "/" + name), QCryptographicHash::Sha1));
        }
    }
}

// A restore rewrites exactly the files that differ from their backup copy
// by size or time, on either side, and leaves the others as they are.
// A device whose files are all gone gets every one back, with its bytes,
// its time and in its folder: more files and folders than the copies take
// in one batch, copied on several threads.
void TestBackupTool::fullRestoreWritesEveryFile()
{
    if (UsbDevices()) QSKIP("the copy engine of image restores; over the wire the device writes the files");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "13.1");
    constexpr int kFolders = 150, kFiles = 15;
    auto path = [](int folder, int file) { return QStringLiteral("Library/Many/%1/%2.txt").arg(folder).arg(file); };
    for (int d = 0; d < kFolders; ++d)
        for (int f = 0; f < kFiles; ++f)
            QVERIFY(img.AddDomainFile("HomeDomain", path(d, f), QByteArray::number(d * 1000 + f)));
    QVERIFY(img.Attach());
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    QHash<QString, struct timespec> times;
    for (int d = 0; d < kFolders; ++d)
        for (int f = 0; f < kFiles; ++f) times.insert(path(d, f), StatOf(img.DomainFilePath("HomeDomain", path(d, f))).st_mtim);
    QVERIFY(QDir(img.DomainFilePath("HomeDomain", "Library/Many")).removeRecursively());

    const ToolRun run = RunTool({"--restore", "--target", id, "--source", root + "/" + id});
    QCOMPARE(run.exitCode, 0);
    for (int d = 0; d < kFolders; ++d)
        for (int f = 0; f < kFiles; ++f) {
            const QString file = img.DomainFilePath("HomeDomain", path(d, f));
            QCOMPARE(ReadAll(file), QByteArray::number(d * 1000 + f));
            const struct timespec t = StatOf(file).st_mtim;
            QVERIFY2(t.tv_sec == times[path(d, f)].tv_sec && t.tv_nsec == times[path(d, f)].tv_nsec, qPrintable(file));
        }
    QCOMPARE(QDir(img.DomainFilePath("HomeDomain", "Library/Many/0")).entryList(QDir::Files).size(), kFiles);
}

void TestBackupTool::restoreSkipsOnlyUnchangedFiles()
{
    if (UsbDevices()) QSKIP("the copy engine of image restores; over the wire the device writes the files");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "13.1");
    for (const char* name : {"same.txt", "changed.txt", "edited.txt"})
        QVERIFY(img.AddDomainFile("HomeDomain", QStringLiteral("Library/Notes/") + name, "original"));
    // More folders ahead of them than a restore keeps open at once.
    for (int i = 0; i < 300; ++i)
        QVERIFY(img.AddDomainFile("HomeDomain", QStringLiteral("Library/Many/%1/f.txt").arg(i), "many"));
    QVERIFY(img.Attach());
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    auto device = [&](const char* name) { return img.DomainFilePath("HomeDomain", QStringLiteral("Library/Notes/") + name); };
    auto backup = [&](const char* name) {
        const QString file = Sha1Name("HomeDomain", QStringLiteral("Library/Notes/") + name);
        return root + "/" + id + "/" + file.left(2) + "/" + file;
    };
    QVERIFY(::chmod(QFile::encodeName(device("edited.txt")).constData(), 0640) == 0);
    // The same size, other bytes: on the device, and in the backup. The
    // device's file is told apart by its time, which a rewrite within the
    // clock's tick would keep: it is set a second back.
    const struct timespec backedUp = StatOf(device("changed.txt")).st_mtim;
    QVERIFY(img.AddDomainFile("HomeDomain", "Library/Notes/changed.txt", "CHANGED!"));
    const struct timespec rewritten[2] = {{0, UTIME_OMIT}, {backedUp.tv_sec - 1, backedUp.tv_nsec}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(device("changed.txt")).constData(), rewritten, 0) == 0);
    {
        QFile f(backup("edited.txt"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write("EDITED!!");
    }
    const ino_t sameInode = StatOf(device("same.txt")).st_ino;

    const ToolRun first = RunTool({"--restore", "--target", id, "--source", root + "/" + id});
    QCOMPARE(first.exitCode, 0);
    QVERIFY2(first.out.contains("Restored 2 files"), qPrintable(first.out));
    QCOMPARE(StatOf(device("same.txt")).st_ino, sameInode);
    QCOMPARE(ReadAll(device("changed.txt")), QByteArray("original"));
    QCOMPARE(ReadAll(device("edited.txt")), QByteArray("EDITED!!"));
    QCOMPARE(int(StatOf(device("edited.txt")).st_mode & 0777), 0640);
    for (const char* name : {"same.txt", "changed.txt", "edited.txt"})
        QVERIFY2(SameTime(StatOf(device(name)), StatOf(backup(name))), name);

    // Nothing differs any more: a second restore rewrites nothing.
    const ino_t editedInode = StatOf(device("edited.txt")).st_ino;
    const ToolRun again = RunTool({"--restore", "--target", id, "--source", root + "/" + id});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.contains("Restored 0 files"), qPrintable(again.out));
    QCOMPARE(StatOf(device("edited.txt")).st_ino, editedInode);
}

void TestBackupTool::restoreIsAllOrNothing_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    const QString sms = "ERROR:Could not restore: HomeDomain-Library/SMS/sms.db";
    // Found before anything is written.
    QTest::newRow("a folder where the message database goes") << "folder" << 6 << sms;
    QTest::newRow("a link on the way to it") << "link" << 6 << sms;
    // Found while the plan already takes the manifest's first entries.
    QTest::newRow("a manifest that breaks off") << "manifest" << 7 << "ERROR:The backup's manifest cannot be read";
    // Found while the copies are staged.
    QTest::newRow("its folder cannot be written") << "readonly" << 6 << sms;
    // Found while the copies are put in place: what was replaced comes back.
    QTest::newRow("it cannot be replaced") << "immutable" << 6 << sms;
    // Found at the last step, once every copy is in place: the file the
    // backup no longer lists cannot be taken away, and every copy put in
    // place goes again.
    QTest::newRow("the unlisted file cannot be taken away") << "keep" << 6
                                                            << "ERROR:Could not restore: domains/HomeDomain/Library/Notes/notes.txt";
}

// One target that cannot be written: the restore fails naming it, and every
// file of the device is as before, none half written, nothing of ours left.
void TestBackupTool::restoreIsAllOrNothing()
{
    if (UsbDevices()) QSKIP("the image restore; over the wire the device restores the files itself");
    QFETCH(QString, obstacle);
    QFETCH(int, code);
    QFETCH(QString, error);
    if (obstacle == "readonly" && ::geteuid() == 0) QSKIP("permissions do not bind the superuser");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "13.1");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.AddDomainFile("HomeDomain", "Library/Notes/notes.txt", "note"));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QString folder = root + "/" + id;
    // The clean-up's edits: two databases, and a file it took out.
    QVERIFY(ExecSql(folder + "/31/" + kAddressBookName, "DELETE FROM ABPerson WHERE ROWID = 2"));
    QVERIFY(ExecSql(folder + "/3d/" + kSmsName, "DELETE FROM message WHERE ROWID = 1"));
    QVERIFY(ExecSql(folder + "/Manifest.db", "DELETE FROM Files WHERE relativePath = 'Library/Notes/notes.txt'"));
    const QString notes = img.DomainFilePath("HomeDomain", "Library/Notes/notes.txt");
    {
        QFile old(notes);
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }

    const QString sms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    const QString smsDir = QFileInfo(sms).path();
    const QString outside = env.tmp.filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    int immutable = -1;
    if (obstacle == "folder") {
        QVERIFY(QFile::remove(sms) && QDir().mkpath(sms));
    } else if (obstacle == "link") {
        QVERIFY(QDir(smsDir).removeRecursively() && QFile::link(outside, smsDir));
    } else if (obstacle == "readonly") {
        QVERIFY(::chmod(QFile::encodeName(smsDir).constData(), 0555) == 0);
    } else if (obstacle == "keep") {
        // A folder that cannot be written keeps the file: for the superuser,
        // whom permissions do not bind, an immutable one.
        const QByteArray notesDir = QFile::encodeName(QFileInfo(notes).path());
        if (::geteuid() == 0) {
            immutable = ::open(notesDir.constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (immutable < 0 || ::ioctl(immutable, FS_IOC_GETFLAGS, &flags) != 0) QSKIP("no file flags here");
            flags |= FS_IMMUTABLE_FL;
            if (::ioctl(immutable, FS_IOC_SETFLAGS, &flags) != 0) QSKIP("folders cannot be made immutable here");
        } else {
            QVERIFY(::chmod(notesDir.constData(), 0555) == 0);
        }
    } else if (obstacle == "manifest") {
        QFile manifest(folder + "/Manifest.db");
        QVERIFY(manifest.resize(manifest.size() / 2));
    } else {
        immutable = ::open(QFile::encodeName(sms).constData(), O_RDONLY);
        int flags = 0;
        if (immutable < 0 || ::ioctl(immutable, FS_IOC_GETFLAGS, &flags) != 0) QSKIP("no file flags here");
        flags |= FS_IMMUTABLE_FL;
        if (::ioctl(immutable, FS_IOC_SETFLAGS, &flags) != 0) QSKIP("files cannot be made immutable here");
    }
    const auto restore = qScopeGuard([&] {
        ::chmod(QFile::encodeName(smsDir).constData(), 0755);
        ::chmod(QFile::encodeName(QFileInfo(notes).path()).constData(), 0755);
        int flags = 0;
        if (immutable >= 0 && ::ioctl(immutable, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(immutable, FS_IOC_SETFLAGS, &flags);
        }
        if (immutable >= 0) ::close(immutable);
    });
    auto snapshot = [&] {
        QStringList out;
        QDirIterator it(env.devices, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const struct stat st = StatOf(path);
            if (S_ISDIR(st.st_mode)) {
                out << path;
                continue;
            }
            out << QString("%1 %2 %3 %4").arg(path).arg(st.st_ino).arg(st.st_mtim.tv_nsec)
                       .arg(QString::fromLatin1(QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha1).toHex()));
        }
        out.sort();
        return out;
    };
    const QStringList before = snapshot();

    const ToolRun r = RunTool({"--restore", "--target", id, "--source", folder});
    QCOMPARE(r.exitCode, code);
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    QCOMPARE(snapshot(), before);
    QCOMPARE(FilesUnder(outside), QStringList());
}

// A camera-roll name that is not UTF-8 is kept as the device has it: the
// backup goes on, lists the name's bytes and carries the file under their
// SHA-1; a restore puts the file back under the same bytes.
void TestBackupTool::namesThatAreNotUtf8AreKept()
{
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "9.3.5");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "plain"));
    const QByteArray dcim = QFile::encodeName(img.HostPath("/DCIM/100APPLE"));
    const QByteArray odd = "IMG_\xff" "9003.JPG";
    const QByteArray oddPath = dcim + "/" + odd;
    // Qt cannot name it: the temporary folder would keep it.
    const auto gone = qScopeGuard([&] { ::unlink(oddPath.constData()); });
    {
        const int fd = ::open(oddPath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "odd", 3), ssize_t(3));
        ::close(fd);
    }
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    const ToolRun r = RunTool({"-b", "-q", root, "--target", id});
    QCOMPARE(r.exitCode, 0);
    const QString folder = root + "/" + id;
    const QByteArray rel = "Media/DCIM/100APPLE/" + odd;
    const QByteArray manifest = ReadAll(folder + "/Manifest.mbdb");
    QVERIFY(manifest.contains(rel));
    const QString name = QString::fromLatin1(QCryptographicHash::hash("CameraRollDomain-" + rel, QCryptographicHash::Sha1).toHex());
    QCOMPARE(ReadAll(folder + "/" + name), QByteArray("odd"));
    QCOMPARE(ReadAll(folder + "/" + Sha1Name("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG")), QByteArray("plain"));

    if (UsbDevices()) return;  // over the wire the device restores the files itself
    QVERIFY(::unlink(oddPath.constData()) == 0);
    QCOMPARE(RunTool({"--restore", "--target", id, "--source", folder}).exitCode, 0);
    const int fd = ::open(oddPath.constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    char text[8] = {};
    QCOMPARE(::read(fd, text, sizeof text), ssize_t(3));
    ::close(fd);
    QCOMPARE(QByteArray(text), QByteArray("odd"));
}

// The backup's date is when it began: a session that takes seconds to
// start does not move it.
void TestBackupTool::backupDateIsItsStart()
{
    if (UsbDevices()) QSKIP("the test device's own session delay comes before its backup begins");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    QVERIFY(MakePrivacyData(img));
    img.SetSessionDelay(6000);
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    const qint64 launched = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const qint64 ended = QDateTime::currentSecsSinceEpoch();
    QVERIFY(ended >= launched + 6);
    for (const char* plist : {"/Manifest.plist", "/Status.plist"}) {
        const QDateTime date = twdev::FromPlist(ReadAll(root + "/" + id + plist)).toMap().value("Date").toDateTime();
        QVERIFY2(date.isValid(), plist);
        // Well before the end: the tool began long before its session did.
        QVERIFY2(date.toSecsSinceEpoch() >= launched && date.toSecsSinceEpoch() <= launched + 4,
                 qPrintable(QString("%1: %2, launched %3").arg(plist).arg(date.toSecsSinceEpoch()).arg(launched)));
    }
}

// A backup handed over with its restore list: only the listed database is
// written back; what the device changed meanwhile elsewhere (another
// database, a photo dated before the backup) stays as the device has it.
void TestBackupTool::restoreListWritesOnlyListedFiles_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("Manifest.mbdb") << "8.4.1";
    QTest::newRow("Manifest.db") << "13.1";
}

void TestBackupTool::restoreListWritesOnlyListedFiles()
{
    QFETCH(QString, version);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", version);
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.AddDomainFile("HomeDomain", "Library/Notes/notes.txt", "first note"));
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "photo"));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QString folder = root + "/" + id;
    const QString backupSms = BackupCopy(folder, "HomeDomain", "Library/SMS/sms.db");
    const QByteArray original = Sha1Of(backupSms);
    QVERIFY(ExecSql(backupSms, "DELETE FROM message WHERE ROWID = 1"));
    QVERIFY(WriteRestoreList(folder, {{"HomeDomain", "Library/SMS/sms.db"}}, {},
                             {{"HomeDomain-Library/SMS/sms.db", original}}));
    QVERIFY(img.AddDomainFile("HomeDomain", "Library/Notes/notes.txt", "a note written after the backup"));
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0002.JPG", "an older photo"));
    QVERIFY(img.SetModified("/DCIM/100APPLE/IMG_0002.JPG", QDateTime(QDate(2019, 5, 1), QTime(12, 0), Qt::UTC)));

    const ToolRun r = RunTool({"--restore", "--target", id, "--source", folder});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString deviceSms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    QCOMPARE(Column(deviceSms, "select ROWID from message order by ROWID"), (QStringList{"2", "3", "4", "5", "6"}));
    QCOMPARE(ReadAll(img.DomainFilePath("HomeDomain", "Library/Notes/notes.txt")), QByteArray("a note written after the backup"));
    QCOMPARE(ReadAll(img.HostPath("/DCIM/100APPLE/IMG_0002.JPG")), QByteArray("an older photo"));
    QCOMPARE(ReadAll(img.HostPath("/DCIM/100APPLE/IMG_0001.JPG")), QByteArray("photo"));
}

// A listed file that is not on the device as the backup found it: nothing
// is restored or removed, and the tool names it with its own exit code.
void TestBackupTool::restoreListLeavesWhatChangedOnTheDevice_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("named");
    QTest::newRow("nothing changed") << "" << "";
    QTest::newRow("the edited database changed") << "database" << "HomeDomain-Library/SMS/sms.db";
    QTest::newRow("the edited database is gone") << "gone" << "HomeDomain-Library/SMS/sms.db";
    QTest::newRow("the file to remove changed") << "photo" << "CameraRollDomain-Media/DCIM/100APPLE/IMG_0001.JPG";
}

void TestBackupTool::restoreListLeavesWhatChangedOnTheDevice()
{
    if (UsbDevices()) QSKIP("the image restore; a phone cannot be asked what it holds before a restore");
    QFETCH(QString, change);
    QFETCH(QString, named);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "13.1");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "photo"));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QString folder = root + "/" + id;
    const QString backupSms = BackupCopy(folder, "HomeDomain", "Library/SMS/sms.db");
    const QString photo = "Media/DCIM/100APPLE/IMG_0001.JPG";
    const QHash<QString, QByteArray> digests{{"HomeDomain-Library/SMS/sms.db", Sha1Of(backupSms)},
                                             {"CameraRollDomain-" + photo, Sha1Of(BackupCopy(folder, "CameraRollDomain", photo))}};
    QVERIFY(ExecSql(backupSms, "DELETE FROM message WHERE ROWID = 1"));
    // The photo to remove is taken out of the backup, as a clean-up does.
    QVERIFY(ExecSql(folder + "/Manifest.db", "DELETE FROM Files WHERE relativePath = '" + photo + "'"));
    QVERIFY(WriteRestoreList(folder, {{"HomeDomain", "Library/SMS/sms.db"}}, {{"CameraRollDomain", photo}}, digests));
    const QString deviceSms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    if (change == "database") QVERIFY(ExecSql(deviceSms, "INSERT INTO message (ROWID, guid, text) VALUES (9, 'm9', 'new')"));
    if (change == "gone") QVERIFY(QFile::remove(deviceSms) && QFile::remove(deviceSms + "-wal"));
    if (change == "photo") QVERIFY(img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "edited photo"));
    const QStringList before = DumpDatabases(img);
    const QByteArray photoBefore = ReadAll(img.HostPath("/DCIM/100APPLE/IMG_0001.JPG"));

    const ToolRun r = RunTool({"--restore", "--target", id, "--source", folder});
    if (named.isEmpty()) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(Column(deviceSms, "select ROWID from message order by ROWID"), (QStringList{"2", "3", "4", "5", "6"}));
        QVERIFY(!QFileInfo::exists(img.HostPath("/DCIM/100APPLE/IMG_0001.JPG")));
        return;
    }
    QCOMPARE(r.exitCode, 10);
    QVERIFY2(r.err.startsWith("ERROR:Changed on the device since the backup: " + named), qPrintable(r.err));
    QCOMPARE(DumpDatabases(img), before);
    QCOMPARE(ReadAll(img.HostPath("/DCIM/100APPLE/IMG_0001.JPG")), photoBefore);
}

// A backup edited as a clean-up edits it (a message erased, a photo taken
// out), with one file it lists but does not carry: lists that do not fit
// it are written beside it in turn.
struct TestBackupTool::ListedBackup {
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    QString id, folder;
    QHash<QString, QByteArray> digests;
    QStringList before;
    QString saved = env.tmp.filePath("saved");

    bool Make()
    {
        img.SetValue("ProductVersion", "13.1");
        if (!MakePrivacyData(img) || !img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "photo") || !Attach(img)) return false;
        id = img.UniqueDeviceId();
        const QString root = env.DriveRoot() + "/b";
        folder = root + "/" + id;
        if (RunTool({"-b", "-q", root, "--target", id}).exitCode != 0) return false;
        for (const QStringList& f : {QStringList{"HomeDomain", "Library/SMS/sms.db"},
                                     {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"},
                                     {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG"}})
            digests.insert(f[0] + "-" + f[1], Sha1Of(BackupCopy(folder, f[0], f[1])));
        before = ImageState(img.Path());
        return ExecSql(BackupCopy(folder, "HomeDomain", "Library/SMS/sms.db"), "DELETE FROM message WHERE ROWID = 1")
            && ExecSql(folder + "/Manifest.db", "DELETE FROM Files WHERE relativePath = 'Media/DCIM/100APPLE/IMG_0001.JPG'")
            && QFile::remove(BackupCopy(folder, "HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"))
            && QProcess::execute("cp", {"-a", img.Path(), saved}) == 0;
    }
    // Each row starts from the device as the backup found it: a row whose
    // restore went through fails alone.
    bool Reset()
    {
        return QDir(img.Path()).removeRecursively() && QProcess::execute("cp", {"-a", saved, img.Path()}) == 0
            && ImageState(img.Path()) == before;
    }
    QVariantMap Entry(const QString& domain, const QString& rel) const
    {
        return {{"Domain", domain}, {"RelativePath", rel}, {"Digest", digests.value(domain + "-" + rel, QByteArray(20, 'x'))}};
    }
};

// A restore list that does not fit its backup, or is not a list of the
// right shape, is refused whole: every row also lists the message database
// to write back and the photo to remove, and neither happens.
void TestBackupTool::restoreListThatDoesNotFitIsRefusedWhole_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    const QString sms = "HomeDomain-Library/SMS/sms.db";
    QTest::newRow("writes a file the backup does not list") << "unlisted" << "it does not hold HomeDomain-Library/Notes/none.sqlite";
    QTest::newRow("writes a file the backup lists but does not carry")
        << "uncarried" << "it does not hold HomeDomain-Library/CallHistoryDB/CallHistory.storedata";
    QTest::newRow("removes a file the backup still holds")
        << "held" << "it still holds what the list removes: HomeDomain-Library/AddressBook/AddressBook.sqlitedb";
    QTest::newRow("writes and removes one file") << "both" << "names " + sms + " twice";
    QTest::newRow("writes one file twice") << "twice" << "names " + sms + " twice";
    QTest::newRow("is not a dictionary") << "array" << "not a dictionary";
    QTest::newRow("holds a list of another name") << "otherKey" << "\"Delete\" is not one of its lists";
    QTest::newRow("its Write is no list") << "writeMap" << "\"Write\" is not one of its lists";
    QTest::newRow("an entry with a fourth key") << "extraKey" << "an entry is not";
    QTest::newRow("is a FIFO") << "fifo" << "not a regular file";
    QTest::newRow("is a link to a list") << "link" << "not a regular file";
    // Far past any list a clean-up writes (30 MB and 700,000 values for a
    // phone with 100,000 attachments), by any measure: named for its size.
    QTest::newRow("is too large") << "large" << "too large";
    QTest::newRow("holds too many values") << "values" << "too large";
    QTest::newRow("holds a path longer than any") << "longPath" << "too large";
    // A binary list is read by libplist: no more than a phone's reply.
    QTest::newRow("is binary with more values than a reply") << "binaryValues" << "too large";
    // One spelled in bytes that libplist would read as another, shorter name.
    QTest::newRow("is binary and writes a path holding a NUL") << "binaryNul" << "NUL";
    // The database written back and removed under another spelling of its
    // name: one file, which the device would be left without.
    for (const char* alias : {"Library/SMS//sms.db", "Library/SMS/./sms.db", "/Library/SMS/sms.db",
                                 "Library/SMS/../SMS/sms.db", "Library/SMS/sms.db/", "./Library/SMS/sms.db", ""}) {
        QTest::addRow("removes \"%s\"", alias) << "alias-remove:" + QString(alias) << "in another form than its own";
        QTest::addRow("writes \"%s\"", alias) << "alias-write:" + QString(alias) << "in another form than its own";
    }
}

void TestBackupTool::restoreListThatDoesNotFitIsRefusedWhole()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    // Over the wire the list is read by the same code before anything is
    // sent: one row shows it.
    if (UsbDevices() && kind != "unlisted") QSKIP("read by the same code over the wire");
    if (!m_listed) {
        m_listed = std::make_unique<ListedBackup>();
        QVERIFY(m_listed->Make());
    } else {
        QVERIFY(m_listed->Reset());
    }
    const ListedBackup& b = *m_listed;
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(b.env.registry));
    twreg::Reload();
    const QVariantMap sms = b.Entry("HomeDomain", "Library/SMS/sms.db");
    const QVariantMap photo = b.Entry("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG");
    QVariantList write{sms}, remove{photo};
    QVariant list;
    if (kind == "unlisted") write << b.Entry("HomeDomain", "Library/Notes/none.sqlite");
    if (kind == "uncarried") write << b.Entry("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata");
    if (kind == "held") remove << b.Entry("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    if (kind == "both") remove << sms;
    if (kind == "twice") write << sms;
    if (kind == "extraKey") write << QVariantMap{{"Domain", "HomeDomain"}, {"RelativePath", "Library/SMS/x"},
                                                 {"Digest", QByteArray(20, 'x')}, {"Flags", 1}};
    if (kind == "values") {
        QVariantList many;
        many.reserve(1500000);
        for (int i = 0; i < 1500000; ++i) many << true;
        write << QVariant(many);
    }
    if (kind == "longPath") write << b.Entry("HomeDomain", "Library/" + QString(100000, 'p'));
    if (kind.startsWith("alias-")) {
        QVariantMap alias = sms;
        alias["RelativePath"] = kind.section(':', 1);
        (kind.startsWith("alias-remove") ? remove : write) << alias;
    }
    list = QVariantMap{{"Write", write}, {"Remove", remove}};
    if (kind == "array") list = QVariantList{sms, photo};
    if (kind == "otherKey") list = QVariantMap{{"Write", write}, {"Remove", remove}, {"Delete", QVariantList{}}};
    if (kind == "writeMap") list = QVariantMap{{"Write", sms}, {"Remove", remove}};
    const QString path = b.folder + "/RestoreOnly.plist";
    QFile::remove(path);
    const auto removeList = qScopeGuard([&] { QFile::remove(path); });
    QByteArray bytes = twdev::ToPlist(list);
    if (kind == "binaryValues") bytes = twtest::RepeatedValuePlist(70000, BinaryPlist::Ascii("v"));
    if (kind == "binaryNul") {
        // {Write: [{Domain, RelativePath, Digest}], Remove: []}
        BinaryPlist p;
        p.Add(BinaryPlist::Dict({1, 2}, {3, 4}));
        for (const char* key : {"Write", "Remove"}) p.Add(BinaryPlist::Ascii(key));
        p.Add(BinaryPlist::Array({5}));
        p.Add(BinaryPlist::Array({}));
        p.Add(BinaryPlist::Dict({6, 7, 8}, {9, 10, 11}));
        for (const char* key : {"Domain", "RelativePath", "Digest"}) p.Add(BinaryPlist::Ascii(key));
        p.Add(BinaryPlist::Ascii("HomeDomain"));
        p.Add(BinaryPlist::Ascii(QByteArray("Library/SMS/sms.db\0/../../evil", 30)));
        p.Add(BinaryPlist::Data(sms.value("Digest").toByteArray()));
        bytes = p.Bytes();
    }
    if (kind == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else {
        QFile f(kind == "link" ? b.env.tmp.filePath("list.plist") : path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
        if (kind == "large") QVERIFY(f.resize(qint64(96) << 20));
        f.close();
        if (kind == "link") QVERIFY(QFile::link(f.fileName(), path));
    }

    const ToolRun r = RunTool({"--restore", "-q", "--target", b.id, "--source", b.folder});
    QCOMPARE(r.exitCode, 7);
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    QCOMPARE(ImageState(b.img.Path()), b.before);
}

void TestBackupTool::restoreReadsNoCopyThatIsNotPlain_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("openat2");  // false: a kernel without it, each folder opened in turn
    for (const bool openat2 : {true, false})
        for (const char* obstacle : {"a linked sub-folder", "a linked file", "a FIFO"})
            for (const bool listed : {false, true})
                QTest::addRow("%s, %s restore%s", obstacle, listed ? "listed" : "full", openat2 ? "" : ", without openat2")
                    << QString(obstacle) << listed << openat2;
}

// Whoever can write into a backup folder puts something else in place of
// the copy of the message database: its two-character sub-folder a link to
// a folder outside that holds another person's database under the same
// name, the copy a link to that database, or a FIFO. A restore, whole or of
// a list, reads none of them: it refuses, naming the file, and the device
// keeps its own (nothing waits on the FIFO).
void TestBackupTool::restoreReadsNoCopyThatIsNotPlain()
{
    QFETCH(QString, obstacle);
    QFETCH(bool, listed);
    QFETCH(bool, openat2);
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "13.1");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", id}).exitCode, 0);
    const QString folder = root + "/" + id;
    if (!openat2) {
        qputenv("LD_PRELOAD", TW_SYNC_TRACE_LIB);
        qputenv("TW_NO_OPENAT2", "1");
    }
    const auto unset = qScopeGuard([] {
        qunsetenv("LD_PRELOAD");
        qunsetenv("TW_NO_OPENAT2");
    });
    const QString copy = BackupCopy(folder, "HomeDomain", "Library/SMS/sms.db");
    const QString deviceSms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    if (listed)
        QVERIFY(WriteRestoreList(folder, {{"HomeDomain", "Library/SMS/sms.db"}}, {},
                                 {{"HomeDomain-Library/SMS/sms.db", Sha1Of(copy)}}));
    else  // changed on the device since: a whole restore writes the backup's copy back
        QVERIFY(ExecSql(deviceSms, "INSERT INTO message (ROWID, guid, text) VALUES (9, 'm9', 'new')"));
    const QString outside = env.tmp.filePath("outside");
    QVERIFY(QDir().mkpath(outside + "/3d"));
    const QString theirs = outside + "/3d/" + kSmsName;
    QVERIFY(QFile::copy(copy, theirs));
    QVERIFY(ExecSql(theirs, "DELETE FROM message WHERE ROWID > 2; PRAGMA journal_mode=DELETE;"));
    if (obstacle == "a linked sub-folder") {
        QVERIFY(QDir(folder + "/3d").removeRecursively() && QFile::link(outside + "/3d", folder + "/3d"));
    } else if (obstacle == "a linked file") {
        QVERIFY(QFile::remove(copy) && QFile::link(theirs, copy));
    } else {
        QVERIFY(QFile::remove(copy) && ::mkfifo(QFile::encodeName(copy).constData(), 0600) == 0);
    }
    const QStringList device = ImageState(img.Path()), outsideFiles = ImageState(outside);

    const ToolRun r = RunTool({"--restore", "-q", "--target", id, "--source", folder});
    QVERIFY2(r.exitCode > 0, qPrintable(QString::number(r.exitCode) + " " + r.err));
    QVERIFY2(r.err.contains("HomeDomain-Library/SMS/sms.db"), qPrintable(r.err));
    QCOMPARE(ImageState(img.Path()), device);
    QCOMPARE(ImageState(outside), outsideFiles);
}

void TestBackupTool::listThatCannotBeReadIsRefusedWithItsReason_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("reason");
    QTest::newRow("an integer wider than 64 bits") << "integer" << "the integer \"340282366920938463463374607431768211455\"";
    QTest::newRow("UTF-16 XML") << "utf16" << "UTF-16";
    QTest::newRow("a FIFO") << "fifo" << "not a regular file";
    QTest::newRow("a link") << "link" << "a link";
    // An infinity reads alike in either form: refused.
    QTest::newRow("an infinite real in XML") << "xml infinity" << "the real \"-inf\" is not a number";
    QTest::newRow("an infinite real in a binary list") << "binary infinity" << "the real \"-infinity\" is not a number";
}

// A Manifest.plist that cannot be read is never taken for an empty one:
// the phone's, of a fresh backup (which says whether the backup is
// encrypted), fails the backup; the backup's, of a restore (which says
// when the backup was made), fails the restore. Each says why, and a
// restore changes nothing.
void TestBackupTool::listThatCannotBeReadIsRefusedWithItsReason()
{
    QFETCH(QString, list);
    QFETCH(QString, reason);
    if (UsbDevices() && list != "integer") QSKIP("over the wire the phone reads the backup's Manifest.plist");
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "13.1");
    QVERIFY(MakePrivacyData(img));
    const QByteArray wide = "340282366920938463463374607431768211455";
    const bool phoneWritesIt = UsbDevices() && list == "integer";
    if (phoneWritesIt) img.SetSetting("BackupManifestInteger", QString::fromLatin1(wide));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = env.DriveRoot() + "/b";
    const ToolRun backup = RunTool({"-b", "-q", root, "--target", id});
    if (phoneWritesIt) {
        QCOMPARE(backup.exitCode, 8);
        QVERIFY2(backup.err.contains("ERROR:The device's Manifest.plist was refused: " + reason), qPrintable(backup.err));
        QVERIFY(!HasManifestFile(root + "/" + id));
        return;
    }
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
    const QString folder = root + "/" + id;
    const QString manifest = folder + "/Manifest.plist";
    const QByteArray text = ReadAll(manifest);
    QVERIFY(QFile::remove(manifest));
    if (list == "integer" || list == "xml infinity") {
        const QByteArray value = list == "integer" ? "<integer>" + wide + "</integer>" : QByteArray("<real>-inf</real>");
        QFile f(manifest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(text).replace("<dict>", "<dict>\n\t<key>Wide</key>\n\t" + value));
    } else if (list == "binary infinity") {
        QFile f(manifest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(OneEntryPlist(BinaryPlist::Ascii("Wide"), char(0x23) + BinaryPlist::BigEndian(0xFFF0000000000000ull, 8)));
    } else if (list == "utf16") {
        QFile f(manifest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QString xml = QString::fromUtf8(text).replace("UTF-8", "UTF-16");
        f.write(QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(xml.utf16()), xml.size() * 2));
    } else if (list == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(manifest).constData(), 0600) == 0);
    } else {
        const QString elsewhere = env.tmp.filePath("Manifest.plist");
        QFile f(elsewhere);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
        QVERIFY(QFile::link(elsewhere, manifest));
    }
    // The device changed since, so a restore would write.
    QVERIFY(ExecSql(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"),
                    "INSERT INTO message (ROWID, guid, text) VALUES (9, 'm9', 'new')"));
    const QStringList before = ImageState(img.Path());
    const ToolRun r = RunTool({"--restore", "-q", "--target", id, "--source", folder});
    QCOMPARE(r.exitCode, 7);
    QVERIFY2(r.err.contains("ERROR:The backup's Manifest.plist cannot be read: " + manifest) && r.err.contains(reason),
             qPrintable(r.err));
    QCOMPARE(ImageState(img.Path()), before);
}

void TestBackupTool::fullDiskIsToldByItsCause_data()
{
    QTest::addColumn<bool>("restore");
    QTest::newRow("a backup onto a full disk") << false;
    QTest::newRow("a restore onto a full device") << true;
}

// A copy that cannot be written says why, not only which file: the
// clean-up shows these words. A small file system of its own (mounted
// where the test may) fills up under the backup, or under the device.
void TestBackupTool::fullDiskIsToldByItsCause()
{
    if (UsbDevices()) QSKIP("the image backup and restore; over the wire the device says why");
    QFETCH(bool, restore);
    Env env;
    const QString small = restore ? env.devices : env.DriveRoot() + "/small";
    QVERIFY(QDir().mkpath(small));
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP("no file system of its own can be mounted here");
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(small).constData(), MNT_DETACH); });
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "13.1");
    QVERIFY(MakePrivacyData(img));
    QByteArray noise(1 << 20, '\0');
    for (int i = 0; i < noise.size(); ++i) noise[i] = char(QRandomGenerator::global()->generate());
    if (!restore) QVERIFY(img.AddDomainFile("HomeDomain", "Library/Notes/big.bin", noise));
    QVERIFY(Attach(img));
    const QString id = img.UniqueDeviceId();
    const QString root = restore ? env.DriveRoot() + "/b" : small + "/b";
    const ToolRun backup = RunTool({"-b", "-q", root, "--target", id});
    if (!restore) {
        QCOMPARE(backup.exitCode, 6);
        QVERIFY2(backup.err.contains("ERROR:Cannot copy HomeDomain-Library/Notes/big.bin: No space left on device"),
                 qPrintable(backup.err));
        return;
    }
    QCOMPARE(backup.exitCode, 0);
    const QString folder = root + "/" + id;
    QVERIFY(ExecSql(BackupCopy(folder, "HomeDomain", "Library/SMS/sms.db"), "DELETE FROM message WHERE ROWID = 1"));
    // The device's file system full to its last byte.
    QFile filler(img.Path() + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly));
    while (filler.write(noise.constData(), 4096) == 4096 && filler.flush()) {
    }
    filler.close();
    const QStringList before = ImageState(img.Path());
    const ToolRun r = RunTool({"--restore", "-q", "--target", id, "--source", folder});
    QCOMPARE(r.exitCode, 6);
    QVERIFY2(r.err.contains("ERROR:Could not restore: HomeDomain-Library/SMS/sms.db (No space left on device)"), qPrintable(r.err));
    QCOMPARE(ImageState(img.Path()), before);
}

void TestBackupTool::cleanupTestCase()
{
    m_listed.reset();
}

QTEST_GUILESS_MAIN(TestBackupTool)
#include "tst_backuptool.moc"
