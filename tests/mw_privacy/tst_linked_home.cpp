// Every way the program opens a database or walks a backup, with the home
// (or the backup drive, or a restore's --source) reached through a link, as
// systems whose /home is a link to /var/home have it: each reads and writes
// as by the real path, and a link below the backup folder is still never
// followed. One table: the window's Privacy scan and One-Click Copy, the
// clean-up, every backup reader, the camera-roll extraction, the media
// library, the backup tool's backup, restore and recovery, and the bench's
// reader.

#include "tests/backupthread/CleanUpFixtures.h"
#include "tests/backupreader/TestBackup.h"
#include "MainWindowFixture.h"

#include "app/BackupTool.h"
#include "backup/PhotoVideoThread.h"
#include "widgets/OptionForm.h"
#include "workers/MediaLibraryReader.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace twtest;

namespace {

const char kDeviceName[] = "Linked's iPhone";
const char kAddressBookFile[] = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
const char kSmsFile[] = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";

// Every file below dir by its path there, with its size and digest: what a
// run wrote, wherever it wrote it.
QStringList Written(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(dir).relativeFilePath(path) + " "
                   + QString::fromLatin1(QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha1).toHex());
    }
    out.sort();
    return out;
}

// Every cell of a table, row by row.
QStringList Cells(const QString& name, const QTableWidget* table)
{
    QStringList out{QString("%1: %2 rows").arg(name).arg(table ? table->rowCount() : -1)};
    for (int r = 0; table && r < table->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table->columnCount(); ++c) row << (table->item(r, c) ? table->item(r, c)->text() : QString());
        out << row.join('|');
    }
    return out;
}

// Moves the file at path to elsewhere and puts a link to it in its place.
bool LinkInPlaceOf(const QString& path, const QString& elsewhere)
{
    return QDir().mkpath(QFileInfo(elsewhere).path()) && QFile::rename(path, elsewhere) && QFile::link(elsewhere, path);
}

// The copy of a backup file below folder, in either layout.
QString CopyIn(const QString& folder, const QString& name)
{
    const QString nested = folder + "/" + name.left(2) + "/" + name;
    return QFileInfo::exists(nested) || QFileInfo(nested).isSymLink() ? nested : folder + "/" + name;
}

}  // namespace

class TestLinkedHome : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyPathReadsThroughALink_data();
    void everyPathReadsThroughALink();

private:
    // One way of running a row: the home as it really is, or through the
    // link; below: with a link put below the backup folder it reads.
    struct Way {
        QString real;  // the home by its real path
        QString home;  // the home as this way reaches it
        QString tag;   // the way's own folders, side by side in the one home
        bool below = false;
        // A folder of the way's own, by its real path (where the test makes
        // and looks at things)...
        QString At(const QString& what) const { return real + "/" + what + "-" + tag; }
        // ...and as the program is given it.
        QString Via(const QString& path) const { return home + path.mid(real.size()); }
    };
    // What a row read or wrote, the same whichever way the home is reached.
    using Run = std::function<QStringList(const Way&)>;
    // Whether what the row's run with a link below gave shows the link
    // refused (what it read by the real path is given beside).
    using Refused = std::function<bool(const QStringList& below, const QStringList& real)>;

    // The registry as the window's: backups go to drive, made by the tool
    // of toolDir (the build's when empty).
    void UseRegistry(const QString& drive, const QString& toolDir = QString());
    // A backup tool that runs the real one and, after a backup, puts a link
    // in place of the backup's copy of the file name.
    QString LinkingTool(const QString& name);
    void SetExportFolder(const QString& folder);
    // A phone of its own, with the privacy data, attached.
    twdev::DeviceImage NewPhone(const QString& name);

    QStringList PrivacyScan(const Way& way);
    QStringList OneClickCopy(const Way& way);
    QStringList CleanUp(const Way& way);
    QStringList Readers(const Way& way);
    QStringList CameraRoll(const Way& way);
    QStringList MediaLibrary(const Way& way);
    QStringList ToolBackup(const Way& way);
    QStringList ToolRestore(const Way& way);
    QStringList ToolRecovery(const Way& way);
    QStringList Bench(const Way& way);
    // The readers' backup (by the real path), or a copy of it whose address
    // book and message database are links to copies elsewhere.
    QString ReadersBackup(const Way& way);

    CMainWindowFixture f;
    QTemporaryDir m_tmp;
    QString m_real, m_linked;
    twdev::DeviceImage m_img;  // the window's phone
    twdev::DeviceImage m_readersPhone;
    QString m_readersBackup;   // below m_real
};

void TestLinkedHome::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_real = m_tmp.filePath("disk/home");
    m_linked = m_tmp.filePath("home");
    QVERIFY(QDir().mkpath(m_real + "/.config") && QDir().mkpath(m_real + "/.local/share"));
    QVERIFY(QFile::link(m_real, m_linked));
    // The window's home, and every folder of the user's below it, through
    // the link: set before the window starts the device library.
    qputenv("HOME", QFile::encodeName(m_linked));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_linked + "/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_linked + "/.local/share"));
    QVERIFY(f.Init());
    m_img = twdev::DeviceImage::Create(f.DevicesDir(), "phone");
    m_img.SetValue("DeviceName", kDeviceName);
    m_img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(m_img));
    QVERIFY(f.AttachAndWait(m_img, kDeviceName));

    m_readersPhone = NewPhone("readers");
    const QString root = m_real + "/readers-backup";
    QCOMPARE(RunTool({"-b", "-q", root, "--target", m_readersPhone.UniqueDeviceId()}).exitCode, 0);
    m_readersBackup = root + "/" + m_readersPhone.UniqueDeviceId();
}

void TestLinkedHome::cleanupTestCase()
{
    f.Cleanup();
}

void TestLinkedHome::UseRegistry(const QString& drive, const QString& toolDir)
{
    const QString ini = f.Path("registry.ini");
    QVERIFY(!WriteTestRegistry(ini, f.DevicesDir()).isEmpty());
    QFile file(ini);
    QVERIFY(file.open(QIODevice::Append));
    file.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\nBackupDriveRoot=" + drive.toUtf8() + "\n");
    file.close();
    twreg::Reload();
    if (!toolDir.isEmpty()) QVERIFY(UseToolIn(ini, toolDir));
}

QString TestLinkedHome::LinkingTool(const QString& name)
{
    const QString dir = m_tmp.filePath("linking-tool-" + name);
    return WriteWrappingTool(dir, QString("copy=$(find \"$root$id\" -name '%1' -type f | head -n 1)\n"
                                          "[ -n \"$copy\" ] || exit 0\n"
                                          "mv \"$copy\" \"${root}moved-%1\" && ln -s \"${root}moved-%1\" \"$copy\"")
                                      .arg(name))
               ? dir
               : QString();
}

void TestLinkedHome::SetExportFolder(const QString& folder)
{
    QDir().mkpath(folder);
    QSettings settings(qEnvironmentVariable("TARNWICK_CONFIG_DIR") + "/config.ini", QSettings::IniFormat);
    settings.setValue(QLatin1String(COptionForm::KeyExportPath), folder);
    settings.sync();
}

twdev::DeviceImage TestLinkedHome::NewPhone(const QString& name)
{
    twdev::DeviceImage img = twdev::DeviceImage::Create(f.DevicesDir(), name);
    img.SetValue("ProductVersion", "12.4.1");
    if (!MakePrivacyData(img) || !Attach(img)) qWarning("no phone %s", qPrintable(name));
    return img;
}

QString TestLinkedHome::ReadersBackup(const Way& way)
{
    const QString folder = way.At("readers") + "/" + m_readersPhone.UniqueDeviceId();
    if (QFileInfo::exists(folder)) return folder;
    QDir().mkpath(way.At("readers"));
    QProcess::execute("cp", {"-a", m_readersBackup, folder});
    if (way.below) {
        LinkInPlaceOf(CopyIn(folder, kAddressBookFile), way.At("readers-elsewhere") + "/book");
        const QString smsFolder = QFileInfo(CopyIn(folder, kSmsFile)).path();
        LinkInPlaceOf(smsFolder, way.At("readers-elsewhere") + "/3d");
    }
    return folder;
}

// The window's Privacy scan: what each of its tables lists.
QStringList TestLinkedHome::PrivacyScan(const Way& way)
{
    UseRegistry(way.Via(way.At("drive")), way.below ? LinkingTool(kSmsFile) : QString());
    f.prompt.Clear();
    f.Invoke("ResponeTopBotton_PrivacyClean");
    if (!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden()) f.W<QPushButton>("frame_PrivacyCleanBackButton")->click();
    QLabel* status = f.W<QLabel>("ContactCleanUpGIF");
    f.W<QPushButton>("frame_PrivacyCleanScan")->click();
    if (!QTest::qWaitFor([&] { return status->isHidden(); }, twtest::kEventMs)) return {"the scan did not end"};
    QStringList out;
    for (const char* table : {"frame_PrivacyContactTableWidget", "frame_PrivacyMessageTableWidget",
                              "frame_PrivacySMSAttachTableWidget", "frame_PrivacyWebContentTableWidget",
                              "frame_PrivacyCallTableWidget"})
        out << Cells(table, f.W<QTableWidget>(table));
    return out << f.prompt.warnings;
}

// One-Click Copy, into an export folder below the home: every file it
// wrote, and what it said.
QStringList TestLinkedHome::OneClickCopy(const Way& way)
{
    UseRegistry(way.Via(way.At("copy-drive")), way.below ? LinkingTool(kAddressBookFile) : QString());
    const QString exports = way.At("Documents");
    SetExportFolder(way.Via(exports));
    f.prompt.Clear();
    f.Invoke("ResponeTopBotton_OneClickCopy");
    QPushButton* start = f.W<QPushButton>("frame_OneClickCopy_BtnScan");
    start->click();
    if (!QTest::qWaitFor([&] { return start->isEnabled(); }, twtest::kEventMs)) return {"One-Click Copy did not end"};
    // The backup it made only to read goes once its documents are written.
    const QString backups = way.At("copy-drive") + "/Pellory_Backup";
    auto left = [&] {
        QStringList found;
        for (const QString& stamp : QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFileInfo::exists(backups + "/" + stamp + "/" + m_img.UniqueDeviceId())) found << stamp;
        return found;
    };
    // What is left is told in the result, so the wait's own outcome adds nothing.
    (void)QTest::qWaitFor([&] { return left().isEmpty(); }, twtest::kEventMs);
    return Written(exports) << f.prompt.warnings << QString("backups left: %1").arg(left().size());
}

// A clean-up of one contact: how it ended, and the persons the device keeps.
QStringList TestLinkedHome::CleanUp(const Way& way)
{
    twdev::DeviceImage img = NewPhone("cleanup-" + way.tag);
    UseRegistry(way.Via(way.At("drive")), way.below ? LinkingTool(kAddressBookFile) : QString());
    const QString root = way.Via(way.At("scanned"));
    if (RunTool({"-b", "-q", root, "--target", img.UniqueDeviceId()}).exitCode != 0) return {"no backup to scan"};
    twtest::Scan scan(root + "/" + img.UniqueDeviceId(), "12.4.1");
    if (!twtest::Scan::Tick(scan.contacts, 0, "Dahl Carl")) return {"nothing to tick"};
    const CleanUpRun run = RunCleanUp(root + "/" + img.UniqueDeviceId(), img.UniqueDeviceId(), scan.Selection());
    const QString book = img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    return QStringList{QString("result %1").arg(int(run.result)), "left: " + run.left.join(", ")}
           << Column(book, "select First from ABPerson order by ROWID");
}

// Every reader of the backup: what each listed and what it said.
QStringList TestLinkedHome::Readers(const Way& way)
{
    const QString folder = way.Via(ReadersBackup(way));
    CBackupReader reader;
    reader.CheckIosVersion("12.4.1");
    QTableWidget table(0, 8), other(0, 2);
    QStringList out;
    auto said = [&](const QString& what, int rows) { out << QString("%1: %2 %3").arg(what).arg(rows).arg(reader.LastError()); };
    reader.ReadManifest(folder, &table, &other);
    said("manifest", table.rowCount() + other.rowCount());
    said("contacts", reader.ReadContacts(folder, &table, nullptr));
    said("messages", reader.ReadMessages(folder, &table, "12.4.1", nullptr));
    said("calls", reader.ReadCallHistory(folder, &table, nullptr));
    said("notes", reader.ReadNotes(folder, &table, nullptr));
    said("bookmarks", reader.ReadBookmarks(folder, &table, nullptr));
    said("calendar", reader.ReadCalendar(folder, &table, "12.4.1", nullptr));
    said("reminders", reader.ReadReminders(folder, &table, nullptr));
    QTableWidget compass(0, 2), wifi(0, 3);
    reader.ReadCompassCalibration(folder, &compass);
    said("compass", compass.rowCount());
    reader.ReadWifiNetworks(folder, &wifi);
    said("wifi", wifi.rowCount());
    QString name, date, serial, version, type;
    reader.ReadInfoPlist(folder, name, date, serial, version, type);
    return out << "info: " + name + "|" + serial + "|" + version + "|" + type + " " + reader.LastError();
}

// The camera-roll extraction of a backup of the older layout: what it copied.
QStringList TestLinkedHome::CameraRoll(const Way& way)
{
    testbackup::Backup backup(way.At("camera-roll"), testbackup::Backup::Flat);
    backup.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.jpg", "first photo");
    backup.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.jpg", "second photo");
    if (!backup.WriteManifestMbdb()) return {"no manifest"};
    if (way.below) {
        // The second photo's copy a link to a file of the user's.
        const QString secret = way.At("camera-roll-elsewhere") + "/secret.txt";
        QDir().mkpath(QFileInfo(secret).path());
        QFile s(secret);
        if (!s.open(QIODevice::WriteOnly) || s.write("the user's own") < 0) return {"no file of the user's"};
        s.close();
        const QString copy = backup.Folder() + "/" + testbackup::Sha1Name("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.jpg");
        QFile::remove(copy);
        QFile::link(secret, copy);
    }
    const QString exports = way.At("camera-roll-export");
    SetExportFolder(way.Via(exports));
    CPhotoVideoThread thread;
    thread.SetBackupFolder(way.Via(backup.Folder()));
    QSignalSpy finished(&thread, &CPhotoVideoThread::signalFinish);
    thread.start();
    if (!thread.wait(twtest::kEventMs)) return {"the extraction did not end"};
    return Written(exports) << QString("finished %1").arg(finished.count());
}

// The media library's copy in a work folder below the home: its records.
QStringList TestLinkedHome::MediaLibrary(const Way& way)
{
    const QString work = way.At("work");
    QDir().mkpath(work);
    QString database = amd::media::DatabaseCopyPath(work);
    if (way.below) database = way.At("work-elsewhere") + "/MediaLibrary.sqlitedb";
    {
        testbackup::Db db(database);
        db.Exec("CREATE TABLE item (item_pid INTEGER PRIMARY KEY, item_artist_pid INTEGER, album_pid INTEGER, "
                "base_location_id INTEGER)");
        db.Exec("CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, location TEXT, file_size INTEGER, "
                "media_kind INTEGER, total_time_ms INTEGER)");
        db.Exec("CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT, representative_item_pid INTEGER)");
        db.Exec("CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT)");
        db.Exec("CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT)");
        db.Exec("INSERT INTO item VALUES (1, 11, 21, 1), (2, 11, 21, 1)");
        db.Exec("INSERT INTO item_extra VALUES (1, 'Tidewater', 'A.mp3', 1000, 1, 61000), (2, 'Pier', 'B.mp4', 2000, 2, 1500)");
        db.Exec("INSERT INTO item_artist VALUES (11, 'The Lanterns', 1)");
        db.Exec("INSERT INTO album VALUES (21, 'Maps')");
        db.Exec("INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00')");
        if (!db.Ok()) return {"no library"};
    }
    if (way.below && !QFile::link(database, amd::media::DatabaseCopyPath(work))) return {"no link"};
    QStringList out;
    QString error;
    const int status = amd::media::ReadLibrary(
        nullptr, amd::media::DatabaseCopyPath(way.Via(work)), false,
        [&out](PRTranMusicNode* record) {
            out << record->GetTitle() + "|" + record->GetArtist() + "|" + record->GetAlbum() + "|" + record->GetKind();
            delete record;
        },
        &error);
    return out << QString("status %1").arg(status);
}

// The backup tool's backup into a root below the home: its exit code, and
// the files of the backup.
QStringList TestLinkedHome::ToolBackup(const Way& way)
{
    const QString id = m_readersPhone.UniqueDeviceId();
    const QString root = way.At("tool-backup");
    QDir().mkpath(root);
    // A link in place of the tool's own unfinished copy.
    if (way.below && !QFile::link(way.At("tool-backup-elsewhere"), root + "/." + id + ".partial")) return {"no link"};
    const ToolRun run = RunTool({"-b", "-q", way.Via(root), "--target", id});
    QStringList files = FilesUnder(root + "/" + id);
    files.removeAll("Info.plist");      // its date
    files.removeAll("Manifest.plist");  // its date
    files.removeAll("Status.plist");    // its date and UUID
    return QStringList{QString("exit %1").arg(run.exitCode), run.exitCode ? run.err : QString()} << files;
}

// A restore given --source below the home: its exit code, and the device's
// messages after it.
QStringList TestLinkedHome::ToolRestore(const Way& way)
{
    twdev::DeviceImage img = NewPhone("restore-" + way.tag);
    const QString root = way.At("tool-restore");
    if (RunTool({"-b", "-q", root, "--target", img.UniqueDeviceId()}).exitCode != 0) return {"no backup"};
    const QString folder = root + "/" + img.UniqueDeviceId();
    const QString sms = CopyIn(folder, kSmsFile);
    if (!ExecSql(sms, "DELETE FROM message WHERE ROWID = 1")) return {"no edit"};
    if (way.below && !LinkInPlaceOf(sms, way.At("tool-restore-elsewhere") + "/sms")) return {"no link"};
    const ToolRun run = RunTool({"--restore", "-q", "--target", img.UniqueDeviceId(), "--source", way.Via(folder)});
    return QStringList{QString("exit %1").arg(run.exitCode), run.exitCode ? run.err : QString()}
           << Column(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"), "select ROWID from message order by ROWID");
}

// A restore killed part-way, its journal in the user's data location below
// the home, and the recovery that finishes or undoes it: their exit codes,
// and the device's messages after it.
QStringList TestLinkedHome::ToolRecovery(const Way& way)
{
    twdev::DeviceImage img = NewPhone("recovery-" + way.tag);
    const QString root = way.At("tool-recovery");
    if (RunTool({"-b", "-q", root, "--target", img.UniqueDeviceId()}).exitCode != 0) return {"no backup"};
    const QString folder = root + "/" + img.UniqueDeviceId();
    if (!ExecSql(CopyIn(folder, kSmsFile), "DELETE FROM message WHERE ROWID = 1")) return {"no edit"};
    const QString data = way.At("data");
    QDir().mkpath(data);
    // A link in place of the tool's own folder there, as a dotfile manager
    // makes it.
    if (way.below && !(QDir().mkpath(way.At("data-elsewhere")) && QFile::link(way.At("data-elsewhere"), data + "/Tarnwick")))
        return {"no link"};
    const QByteArray earlier = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(way.Via(data)));
    qputenv("TARNWICK_RESTORE_STOP_AT", "4");
    const ToolRun killed = RunTool({"--restore", "-q", "--target", img.UniqueDeviceId(), "--source", folder},
                                   StoppableToolPath());
    qunsetenv("TARNWICK_RESTORE_STOP_AT");
    const ToolRun recovery = RunTool({"--recover", "-q"});
    qputenv("XDG_DATA_HOME", earlier);
    return QStringList{QString("restore %1, recovery %2").arg(killed.exitCode).arg(recovery.exitCode),
                       recovery.exitCode ? recovery.err : QString()}
           << Column(img.DomainFilePath("HomeDomain", "Library/SMS/sms.db"), "select ROWID from message order by ROWID")
           << QDir(data + "/Tarnwick/restores").entryList({"*.journal"}, QDir::Files);
}

// The bench's reader, a process of its own, on the readers' backup.
QStringList TestLinkedHome::Bench(const Way& way)
{
    QProcess bench;
    bench.start(QCoreApplication::applicationDirPath() + "/bench_read",
                {"contacts", way.Via(ReadersBackup(way))});
    if (!bench.waitForFinished(twtest::kEventMs)) return {"the bench's reader did not end"};
    return {QString("exit %1").arg(bench.exitCode()), QString::fromUtf8(bench.readAllStandardOutput()).trimmed()};
}

void TestLinkedHome::everyPathReadsThroughALink_data()
{
    QTest::addColumn<QString>("path");
    for (const char* path : {"the Privacy scan", "One-Click Copy", "the clean-up", "every backup reader",
                             "the camera-roll extraction", "the media library", "the backup tool's backup",
                             "the backup tool's restore", "the backup tool's recovery", "the bench's reader"})
        QTest::newRow(path) << QString::fromLatin1(path);
}

// Each path run three ways: the home by its real path, the home through
// its link (the run's own folders below it, the backup drive, --source and
// the data location among them), and through the link with a link below
// the backup folder it reads. The first two read and write alike, and
// something; the third refuses the link: what lay behind it is not read.
void TestLinkedHome::everyPathReadsThroughALink()
{
    QFETCH(QString, path);
    const QHash<QString, QPair<Run, Refused>> rows = {
        {"the Privacy scan",
         {[this](const Way& w) { return PrivacyScan(w); },
          [](const QStringList& below, const QStringList& real) {
              return below.contains("frame_PrivacyMessageTableWidget: 0 rows")
                  && !real.contains("frame_PrivacyMessageTableWidget: 0 rows");
          }}},
        {"One-Click Copy",
         {[this](const Way& w) { return OneClickCopy(w); },
          [](const QStringList& below, const QStringList& real) {
              return below.join('\n').contains("Contacts: not copied") && below.filter(".vcf ").isEmpty()
                  && !real.filter(".vcf ").isEmpty();
          }}},
        {"the clean-up",
         {[this](const Way& w) { return CleanUp(w); },
          [](const QStringList& below, const QStringList& real) {
              return below.contains("left: Dahl Carl") && below.contains("Carl") && !real.contains("Carl");
          }}},
        {"every backup reader",
         {[this](const Way& w) { return Readers(w); },
          [](const QStringList& below, const QStringList&) {
              return below.filter(QRegularExpression("^(contacts|messages): 0 ")).size() == 2;
          }}},
        {"the camera-roll extraction",
         {[this](const Way& w) { return CameraRoll(w); },
          [](const QStringList& below, const QStringList&) {
              return below.filter("IMG_0002").isEmpty() && below.filter("IMG_0001").size() == 1;
          }}},
        {"the media library",
         {[this](const Way& w) { return MediaLibrary(w); },
          [](const QStringList& below, const QStringList&) {
              return below == QStringList{QString("status %1").arg(amd::media::kReadOpenFailed)};
          }}},
        {"the backup tool's backup",
         {[this](const Way& w) { return ToolBackup(w); },
          [](const QStringList& below, const QStringList&) {
              return below.value(0) != "exit 0" && below.value(1).contains("holds a link");
          }}},
        {"the backup tool's restore",
         {[this](const Way& w) { return ToolRestore(w); },
          [](const QStringList& below, const QStringList&) {
              return below.value(0) != "exit 0" && below.value(1).contains("HomeDomain-Library/SMS/sms.db")
                  && below.mid(2).value(0) == "1";
          }}},
        {"the backup tool's recovery",
         {[this](const Way& w) { return ToolRecovery(w); },
          [](const QStringList& below, const QStringList&) {
              return below.value(0) == "restore 6, recovery 6" && below.value(1).contains("Tarnwick is a link")
                  && below.value(2) == "1";
          }}},
        {"the bench's reader",
         {[this](const Way& w) { return Bench(w); },
          [](const QStringList& below, const QStringList&) { return below.value(0) != "exit 0"; }}},
    };
    QVERIFY(rows.contains(path));
    const auto& row = rows.value(path);
    // The refused way first: where a reader finds nothing, the window's
    // table keeps what it showed before.
    const QStringList below = row.first(Way{m_real, m_linked, "below", true});
    const QStringList real = row.first(Way{m_real, m_real, "real", false});
    const QStringList linked = row.first(Way{m_real, m_linked, "linked", false});
    qInfo("%s: %s", qPrintable(path), qPrintable(real.join("; ").left(400)));
    QVERIFY2(!real.isEmpty() && real.filter(QRegularExpression("^(exit|status|restore|backups left:) [1-9]")).isEmpty(),
             qPrintable(real.join('\n')));
    QCOMPARE(linked, real);
    QVERIFY2(row.second(below, real), qPrintable(below.join('\n')));
}

QTEST_MAIN(TestLinkedHome)
#include "tst_linked_home.moc"
