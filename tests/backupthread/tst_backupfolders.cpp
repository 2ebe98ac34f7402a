// Where backups go and when they go: a backup folder that is not the
// user's own private folder is never used, removals never follow a link,
// backups made only to be read are removed (also what a killed program
// left), and the backup tool ends with the program that started it.

#include "tests/support/Waits.h"
#include "backup/BackupReader.h"
#include "backup/BackupRemover.h"
#include "backup/BackupThread.h"
#include "tests/backuptool/BackupFixtures.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QtTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

using namespace twtest;

namespace {

// While set, the names removed (files and folders alike) in the order they
// went, from whichever thread removes them.
std::mutex g_unlinkedLock;
bool g_recordUnlinks = false;
QStringList g_unlinked;

}  // namespace

extern "C" int unlinkat(int dirFd, const char* name, int flags)
{
    using UnlinkAt = int (*)(int, const char*, int);
    static const auto real = reinterpret_cast<UnlinkAt>(::dlsym(RTLD_NEXT, "unlinkat"));
    const int rc = real(dirFd, name, flags);
    if (rc == 0) {
        std::lock_guard<std::mutex> held(g_unlinkedLock);
        if (g_recordUnlinks) g_unlinked << QString::fromLocal8Bit(name);
    }
    return rc;
}

namespace {

// Run as its own process (the "program"), this backs a device up as a
// Privacy Clean scan does and waits to be killed.
const char kParentMode[] = "TW_TEST_BACKUP_PARENT_DEVICE";

int RunAsBackingUpProgram(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    twreg::Reload();
    auto* thread = new CBackupThread;
    const QString folder = thread->PrepareBackup(QString(), qEnvironmentVariable(kParentMode));
    tw::MarkPrivacyScanBackup(folder);
    thread->start();
    std::printf("%s\n", QFile::encodeName(folder).constData());
    std::fflush(stdout);
    return app.exec();
}

// Every file below dir, links listed and not followed.
QStringList Everything(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

bool Touch(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A backup of id made where and as the program makes one, marked by mark,
// with its manifest; "" when no folder could be made.
QString MarkedBackup(const QString& id, void (*mark)(const QString&))
{
    CBackupThread backup;
    const QString folder = backup.PrepareBackup(QString(), id);
    if (folder.isEmpty() || !Touch(folder + "/Manifest.db")) return QString();
    mark(folder);
    return folder;
}

// Live processes (not zombies) whose command line mentions text.
QList<int> ProcessesMentioning(const QString& text)
{
    QList<int> out;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const int n = pid.toInt(&number);
        if (!number || n == ::getpid()) continue;
        const QByteArray stat = ReadAll("/proc/" + pid + "/stat");
        const int close = stat.lastIndexOf(')');
        if (close < 0 || stat.mid(close + 2, 1) == "Z") continue;
        if (ReadAll("/proc/" + pid + "/cmdline").contains(QFile::encodeName(text))) out << n;
    }
    return out;
}

}  // namespace

class TestBackupFolders : public QObject {
    Q_OBJECT

private slots:
    void foreignBackupFolderIsNeverUsed_data();
    void foreignBackupFolderIsNeverUsed();
    void removalNeverFollowsLinks();
    void leftoverReadingBackupsGo();
    void heldBackupIsNeverOneMadeLaterUnderItsName();
    void privateDatabasesGoFirst_data();
    void privateDatabasesGoFirst();
    void removalCutShortKeepsItsMark_data();
    void removalCutShortKeepsItsMark();
    void toolEndsWithItsProgram();
    void hurriedEndTakesThePrivateDatabasesFirst();
};

void TestBackupFolders::foreignBackupFolderIsNeverUsed_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("a link to another folder") << "link";
    QTest::newRow("another user's folder") << "foreign";
    QTest::newRow("another user's folder open to all") << "foreign-open";
}

// Another user made "Pellory_Backup" first (or a link by that name): no
// backup goes there, nothing is written through it, and the failed backup
// says why.
void TestBackupFolders::foreignBackupFolderIsNeverUsed()
{
    QFETCH(QString, planted);
    if (planted.startsWith("foreign") && ::geteuid() != 0) QSKIP("only the superuser can give a folder away");
    Env env;
    const QString backups = env.DriveRoot() + "/Pellory_Backup";
    const QString outside = env.tmp.filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    if (planted == "link") {
        QVERIFY(QFile::link(outside, backups));
    } else {
        QVERIFY(QDir().mkpath(backups));
        QVERIFY(::chown(QFile::encodeName(backups).constData(), 65534, 65534) == 0);
        QVERIFY(::chmod(QFile::encodeName(backups).constData(), planted == "foreign-open" ? 0777 : 0700) == 0);
    }
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.Attach());

    CBackupThread thread;
    QCOMPARE(thread.PrepareBackup(QString(), img.UniqueDeviceId()), QString());
    thread.start();
    QVERIFY(thread.wait(twtest::kEventMs));
    QCOMPARE(thread.GetResult(), tw::BackupToolResult::NotRun);
    QVERIFY2(thread.GetErrorText().contains(backups), qPrintable(thread.GetErrorText()));
    QCOMPARE(Everything(outside), QStringList());
    if (planted != "link") QCOMPARE(Everything(backups), QStringList());
    ::chown(QFile::encodeName(backups).constData(), ::geteuid(), ::getegid());
}

// Links planted in our own backup folders are removed as links: what they
// point at is never emptied.
void TestBackupFolders::removalNeverFollowsLinks()
{
    Env env;
    const QString id = "00008030-001A2B3C4D5E802E";
    const QString documents = env.tmp.filePath("Documents");
    QVERIFY(Touch(documents + "/a.txt") && Touch(documents + "/sub/b.txt"));
    const QStringList kept = Everything(documents);

    CBackupThread thread;
    const QString folder = thread.PrepareBackup(QString(), id);
    QVERIFY(!folder.isEmpty());
    const QString stamp = QFileInfo(folder).path();
    tw::MarkPrivacyScanBackup(folder);
    QVERIFY(Touch(folder + "/Manifest.db"));
    QVERIFY(QFile::link(documents, folder + "/inner"));
    QVERIFY(QFile::link(documents + "/a.txt", folder + "/file"));
    QVERIFY(QFile::link(documents, stamp + "/." + id + ".cleanup"));
    QVERIFY(QFile::link(documents, stamp + "/." + id + ".partial"));
    // A whole time-stamped folder that is a link, marked inside.
    const QString elsewhere = env.tmp.filePath("elsewhere");
    QVERIFY(Touch(elsewhere + "/." + id + ".privacy") && Touch(elsewhere + "/" + id + "/Manifest.db"));
    QVERIFY(QFile::link(elsewhere, env.DriveRoot() + "/Pellory_Backup/999999999999"));

    QVERIFY(tw::RemovePrivacyScanBackups(id));
    QVERIFY(!QFileInfo::exists(stamp));
    QCOMPARE(Everything(documents), kept);
    QCOMPARE(Everything(elsewhere), (QStringList{"." + id + ".privacy", id, id + "/Manifest.db"}));

    // The same when the backup's own folder is the link.
    CBackupThread second;
    const QString other = second.PrepareBackup(QString(), id);
    QVERIFY(QFile::link(documents, other));
    QVERIFY(tw::RemoveBackup(other));
    QVERIFY(!QFileInfo::exists(QFileInfo(other).path()));
    QCOMPARE(Everything(documents), kept);
}

// What a program killed mid-run left: every backup marked as made only to
// be read goes with all it left beside it; a backup made to be kept stays.
void TestBackupFolders::leftoverReadingBackupsGo()
{
    Env env;
    const QString backups = env.DriveRoot() + "/Pellory_Backup/";
    QVERIFY(QDir().mkpath(backups));
    QVERIFY(::chmod(QFile::encodeName(backups).constData(), 0700) == 0);
    const QString id = "abc";
    for (const char* stamp : {"100000010125", "110000010125", "120000010125"}) {
        QVERIFY(QDir().mkpath(backups + stamp));
        QVERIFY(::chmod(QFile::encodeName(backups + stamp).constData(), 0700) == 0);
        QVERIFY(Touch(backups + stamp + "/" + id + "/Manifest.db"));
    }
    QVERIFY(Touch(backups + "100000010125/." + id + ".privacy"));
    QVERIFY(Touch(backups + "110000010125/." + id + ".reading"));
    QVERIFY(Touch(backups + "110000010125/." + id + ".partial/3d/file"));

    QVERIFY(tw::RemoveLeftoverReadingBackups());
    QCOMPARE(Everything(backups), (QStringList{"120000010125", "120000010125/abc", "120000010125/abc/Manifest.db"}));
}

// A removal is decided on the window's thread and carried out later on
// another: meanwhile the backup may have gone, and a new backup made in the
// same second may have taken its folder's name. That one is never touched.
void TestBackupFolders::heldBackupIsNeverOneMadeLaterUnderItsName()
{
    Env env;
    const QString id = "00008030-001A2B3C4D5E802E";
    const QString folder = MarkedBackup(id, &tw::MarkPrivacyScanBackup);
    QVERIFY(!folder.isEmpty());
    const tw::HeldBackup held = tw::HoldBackup(folder);
    QVERIFY(held.IsHeld());
    QCOMPARE(held.Folder(), folder);

    // Gone meanwhile (its own backup run removed it), and its name taken.
    QVERIFY(tw::RemoveBackup(folder));
    const QString stamp = QFileInfo(folder).path();
    QVERIFY(!QFileInfo::exists(stamp));
    QVERIFY(QDir().mkpath(folder) && ::chmod(QFile::encodeName(stamp).constData(), 0700) == 0);
    tw::MarkPrivacyScanBackup(folder);
    QVERIFY(Touch(folder + "/Manifest.db", "the new backup"));
    const QStringList made = Everything(stamp);

    QVERIFY(tw::RemoveHeldBackup(held));
    QCOMPARE(Everything(stamp), made);
    // Held now, it is this one that goes.
    QVERIFY(tw::RemoveHeldBackup(tw::HoldBackup(folder)));
    QVERIFY(!QFileInfo::exists(stamp));
}

void TestBackupFolders::privateDatabasesGoFirst_data()
{
    QTest::addColumn<QString>("where");  // the folder of the backup's files, below the time-stamped one
    QTest::addColumn<bool>("subFolders");  // two-character sub-folders (system version 10 and later)
    QTest::newRow("the backup, in sub-folders") << "<id>" << true;
    QTest::newRow("the backup, flat (older phones)") << "<id>" << false;
    QTest::newRow("below Snapshot") << "<id>/Snapshot" << true;
    QTest::newRow("the clean-up's work copy") << ".<id>.cleanup" << true;
    QTest::newRow("a backup the tool left unfinished") << ".<id>.partial" << false;
}

// A removal takes the databases of contacts, messages, calls and notes
// before any other file of the backup (a phone's backup holds thousands),
// wherever the layout keeps them, so that one cut short leaves the least
// of them; then everything goes.
void TestBackupFolders::privateDatabasesGoFirst()
{
    QFETCH(QString, where);
    QFETCH(bool, subFolders);
    Env env;
    const QString id = "00008030-001A2B3C4D5E802E";
    const QString folder = MarkedBackup(id, &tw::MarkPrivacyScanBackup);
    QVERIFY(!folder.isEmpty());
    const QString stamp = QFileInfo(folder).path();
    const QString files = stamp + "/" + QString(where).replace("<id>", id);
    auto place = [&](const QString& name) { return files + (subFolders ? "/" + name.left(2) + "/" : "/") + name; };
    QStringList privateNames;
    for (const char* name : CBackupReader::kPrivateDatabases) privateNames << QString::fromLatin1(name);
    for (const QString& name : privateNames) QVERIFY(Touch(place(name), "private"));
    QVERIFY(Touch(place(privateNames.first()) + ".mddata", "private"));
    privateNames << privateNames.first() + ".mddata";
    // The rest of a phone's backup: photos and caches by the thousand.
    for (int n = 0; n < 3000; ++n)
        QVERIFY(Touch(place(QString::number(n * 7919 + 4096, 16).rightJustified(40, '7'))));

    {
        std::lock_guard<std::mutex> held(g_unlinkedLock);
        g_unlinked.clear();
        g_recordUnlinks = true;
    }
    const bool removed = tw::RemoveHeldBackup(tw::HoldBackup(folder));
    QStringList order;
    {
        std::lock_guard<std::mutex> held(g_unlinkedLock);
        g_recordUnlinks = false;
        order = g_unlinked;
    }
    QVERIFY(removed);
    QVERIFY(!QFileInfo::exists(stamp));
    QVERIFY(order.size() > privateNames.size());
    QStringList first = order.mid(0, privateNames.size());
    first.sort();
    privateNames.sort();
    QCOMPARE(first, privateNames);
}

void TestBackupFolders::removalCutShortKeepsItsMark_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("told to stop (the program ends)") << true;
    QTest::newRow("a file of the clean-up's work copy cannot go") << false;
}

// A removal cut short leaves the backup's mark for as long as anything of
// the backup is left: the next start removes the rest.
void TestBackupFolders::removalCutShortKeepsItsMark()
{
    QFETCH(bool, stopped);
    Env env;
    const QString id = "abc";
    const QString folder = MarkedBackup(id, &tw::MarkOneClickCopyBackup);
    QVERIFY(!folder.isEmpty());
    const QString stamp = QFileInfo(folder).path();
    for (const QString& name : {QString("3d/file"), QString("31/file")})
        QVERIFY(Touch(folder + "/" + name));
    const QString stuck = stamp + "/." + id + ".cleanup/3d/file";
    QVERIFY(Touch(stuck));
    int fd = -1;
    int flags = 0;
    auto unstick = [&] {
        if (fd < 0) return;
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
        fd = -1;
    };
    const auto release = qScopeGuard(unstick);
    if (!stopped) {
        fd = ::open(QFile::encodeName(stuck).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) QSKIP("no file flags here");
        flags |= FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) QSKIP("files cannot be made immutable here");
    }
    const std::atomic<bool> stop{stopped};
    QVERIFY(!tw::RemoveHeldBackup(tw::HoldBackup(folder), &stop));
    QVERIFY(QFileInfo::exists(stuck));
    QVERIFY(QFileInfo::exists(stamp + "/." + id + ".reading"));

    unstick();
    std::vector<tw::HeldBackup> left = tw::HoldLeftoverReadingBackups();
    QCOMPARE(int(left.size()), 1);
    QCOMPARE(left.front().Folder(), folder);
    QVERIFY(tw::RemoveHeldBackup(left.front()));
    QVERIFY(!QFileInfo::exists(stamp));
}

// A program killed while its backup runs takes the backup tool with it, and
// its next start removes what the backup left.
void TestBackupFolders::toolEndsWithItsProgram()
{
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    QVERIFY(MakePrivacyData(img));
    // The tool waits this long for its session: one that outlived its
    // program would still be waiting at half of it.
    constexpr int kSessionDelayMs = 60000;
    img.SetSessionDelay(kSessionDelayMs);
    QVERIFY(img.Attach());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kParentMode, img.UniqueDeviceId());
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(program.waitForReadyRead(twtest::kEventMs));
    const QString folder = QFile::decodeName(program.readLine().trimmed());
    QVERIFY2(folder.startsWith(env.DriveRoot()), qPrintable(folder));
    QVERIFY(QTest::qWaitFor([&] { return !ProcessesMentioning(env.DriveRoot()).isEmpty(); }, twtest::kEventMs));
    QVERIFY(QFileInfo::exists(QFileInfo(folder).path() + "/." + img.UniqueDeviceId() + ".privacy"));

    ::kill(pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(twtest::kEventMs));
    // Long before its device session would have begun.
    QVERIFY(QTest::qWaitFor([&] { return ProcessesMentioning(env.DriveRoot()).isEmpty(); }, kSessionDelayMs / 2));

    QVERIFY(tw::RemoveLeftoverReadingBackups());
    QVERIFY(!QFileInfo::exists(QFileInfo(folder).path()));
}

// The program's end after a termination signal: the removals get a few
// seconds, then the one under way stops. A backup still waiting behind it
// loses its contacts and messages first, keeps the rest with its mark for
// the next start; without the signal everything goes.
void TestBackupFolders::hurriedEndTakesThePrivateDatabasesFirst()
{
    Env env;
    const QString id = "00008030-001A2B3C4D5E802E";
    const QString folder = MarkedBackup(id, &tw::MarkPrivacyScanBackup);
    QVERIFY(!folder.isEmpty());
    const QString stamp = QFileInfo(folder).path();
    QStringList privateFiles;
    for (const char* name : CBackupReader::kPrivateDatabases) {
        privateFiles << folder + "/" + QString::fromLatin1(name).left(2) + "/" + QString::fromLatin1(name);
        QVERIFY(Touch(privateFiles.last(), "private"));
    }
    for (int n = 0; n < 200; ++n)
        QVERIFY(Touch(folder + QString::asprintf("/%02x/photo%d", n % 256, n)));

    tw::CBackupRemover remover;
    // A removal under way that would take long (a phone's files by the
    // hundred thousand): it ends when told to stop, or after a while.
    std::atomic<bool> stopped{false};
    remover.RemoveOther([&stopped](const std::atomic<bool>& stop) {
        QElapsedTimer running;
        running.start();
        while (!stop.load() && running.elapsed() < 10000)
            QThread::msleep(5);
        stopped.store(stop.load());
    });
    remover.Remove(folder);
    remover.End([] { return true; });
    QVERIFY2(stopped.load(), "the removal under way was not stopped");
    for (const QString& file : privateFiles)
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    QVERIFY(QFileInfo::exists(folder + "/00/photo0"));
    QVERIFY(QFileInfo::exists(stamp + "/." + id + ".privacy"));

    // Left for the next start, which removes it whole.
    remover.RemoveLeftovers();
    remover.End(nullptr);
    QVERIFY(!QFileInfo::exists(stamp));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kParentMode)) return RunAsBackingUpProgram(argc, argv);
    QCoreApplication app(argc, argv);
    TestBackupFolders test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backupfolders.moc"
