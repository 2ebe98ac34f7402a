#include <QtTest>
#include <QSharedMemory>
#include <QSystemSemaphore>

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/devimage/DeviceImage.h"
#include "tests/support/FilesBelow.h"
#include "tests/support/Waits.h"

// Process-level checks of the start-up: the single-instance guard, the
// plugins it loads and the crash report, on the real executable.
class TestStartup : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    void prepare(QProcess& p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A registry with no support software: no device is ever reported.
        env.insert("TARNWICK_REGISTRY", m_dir.filePath("registry.ini"));
        p.setProcessEnvironment(env);
        p.setProgram(TARNWICK_EXE);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }

    // The report goes to the program's folder: the test's own one.
    static QString crashDump()
    {
        const QString folder = qEnvironmentVariable("TARNWICK_CONFIG_DIR");
        return folder.isEmpty() ? QString() : folder + "/log/crash.dmp";
    }

    // The guard's folder: in the cache folder of the account's home, which
    // the test environment gives.
    static QString guardFolder() { return qEnvironmentVariable("TARNWICK_ACCOUNT_HOME") + "/.cache/Tarnwick"; }
    static QString lockFile() { return guardFolder() + "/instance.lock"; }
    // The socket a second start asks the running instance through.
    static QString socketFile() { return guardFolder() + "/instance.sock"; }

    static QByteArray ReadLock()
    {
        QFile f(lockFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }

    // The instance holds the guard: the lock names it.
    static bool holdsGuard(const QProcess& p)
    {
        QFile f(lockFile());
        return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == QByteArray::number(p.processId());
    }

    // Started and up: it holds the guard and listens for a second start,
    // which it does once a signal or a crash would end it as it should.
    // Both are in place before its window is begun ("start program"): a
    // guard taken elsewhere fails here at once, not after a long wait.
    // What it said meanwhile goes to said, or else to the test's output.
    void startFirst(QProcess& p, QByteArray* said = nullptr)
    {
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start();
        QVERIFY(p.waitForStarted());
        QByteArray early;
        QByteArray& heard = said ? *said : early;
        QTRY_VERIFY_WITH_TIMEOUT((heard += p.readAllStandardError(), heard.contains("start program")) ||
                                     p.state() != QProcess::Running,
                                 twtest::kEventMs);
        std::fputs(early.constData(), stderr);
        QVERIFY2(p.state() == QProcess::Running, "the instance ended instead of taking the guard");
        QVERIFY2(holdsGuard(p), qPrintable("the guard is not where the user's is: " + lockFile()));
        QVERIFY(QFileInfo::exists(socketFile()));
    }

    // Ended as a logout ends it; it ends by itself, as a close does.
    static void end(QProcess& p)
    {
        QElapsedTimer ending;
        ending.start();
        p.terminate();
        const bool ended = p.waitForFinished(twtest::kEventMs);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        QVERIFY2(ended, "the program did not end on SIGTERM");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        qInfo("ended %lld ms after SIGTERM", ending.elapsed());
    }

    // A writer_helper doing what (see the helper), in place once it has
    // said where.
    QString startWriter(QProcess& p, const QString& what, const QString& where)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_REGISTRY", m_dir.filePath("registry.ini"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(WRITER_HELPER_EXE, {what, where});
        if (!p.waitForReadyRead(twtest::kEventMs))
            return QString();
        return QFile::decodeName(p.readLine().trimmed());
    }

    // The crash helper dies of a null write, its crash filter installed.
    static void crashHelper()
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(CRASH_HELPER_EXE, {"null"});
        QVERIFY(p.waitForFinished(twtest::kEventMs));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    }

    // The log folder, or a link in its place (never followed).
    static void removeLogFolder(const QString& log)
    {
        if (QFileInfo(log).isSymLink())
            QFile::remove(log);
        else
            QDir(log).removeRecursively();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // System V keys map to files in the temporary folder: a private one
        // keeps other programs' objects out of this test.
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
        // Its one value: the start's removal of what an earlier run left
        // looks for backups in a folder of the test, not on every volume.
        QVERIFY(QDir().mkpath(m_dir.filePath("drive")));
        QFile reg(m_dir.filePath("registry.ini"));
        QVERIFY(reg.open(QIODevice::WriteOnly));
        reg.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\nBackupDriveRoot=" + QFile::encodeName(m_dir.filePath("drive")) + "\n");
    }

    void secondStartSaysSoAndKilledFirstDoesNotBlock()
    {
        QProcess first;
        prepare(first);
        startFirst(first);
        if (QTest::currentTestFailed())
            return;
        // The running instance listens for a second start, on a socket of
        // the user's own that nobody else may open.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketFile()), twtest::kEventMs);
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(socketFile()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_mode & 077, mode_t(0));

        QProcess second;
        prepare(second);
        second.setProcessChannelMode(QProcess::SeparateChannels);
        second.start();
        QVERIFY(second.waitForFinished(twtest::kEventMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QList<QByteArray> lines = second.readAllStandardError().split('\n');
        int said = 0;
        for (const QByteArray& line : lines)
            said += line.contains("already running") ? 1 : 0;
        QCOMPARE(said, 1);
        QCOMPARE(first.state(), QProcess::Running);

        // A killed instance leaves its lock file and its socket behind; the
        // next start runs, and listens in its place.
        ::kill(first.processId(), SIGKILL);
        QVERIFY(first.waitForFinished(twtest::kEventMs));
        QProcess third;
        prepare(third);
        startFirst(third);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socketFile()).exists() && !QFileInfo(socketFile()).isSymLink(),
                                 twtest::kEventMs);
        end(third);
        // Gone with the instance that ended.
        QVERIFY(!QFileInfo::exists(socketFile()));
    }

    // Another start of the same user from another shell's environment
    // (su, ssh, cron, a terminal without the desktop's variables) finds the
    // running instance all the same: the guard's place follows the user,
    // not the environment. It is asked before anything is made or shown: a
    // start that cannot even open a window is turned away all the same.
    void secondStartFromAnotherEnvironmentIsTurnedAway_data()
    {
        QTest::addColumn<QStringList>("unset");
        QTest::addColumn<QStringList>("set");  // name=value
        QTest::newRow("no runtime folder") << QStringList{"XDG_RUNTIME_DIR"} << QStringList();
        QTest::newRow("another home") << QStringList{"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}
                                      << QStringList{"HOME=<other>"};
        QTest::newRow("another cache folder") << QStringList() << QStringList{"XDG_CACHE_HOME=<other>"};
        QTest::newRow("another runtime folder, home and cache")
            << QStringList() << QStringList{"XDG_RUNTIME_DIR=<other>/run", "HOME=<other>", "XDG_CACHE_HOME=<other>/c"};
        QTest::newRow("no window to be had") << QStringList() << QStringList{"QT_QPA_PLATFORM=nowhere"};
    }

    void secondStartFromAnotherEnvironmentIsTurnedAway()
    {
        QFETCH(QStringList, unset);
        QFETCH(QStringList, set);
        QTemporaryDir other;
        QVERIFY(other.isValid());
        QVERIFY(QDir().mkpath(other.filePath("run")));
        QVERIFY(::chmod(QFile::encodeName(other.filePath("run")).constData(), 0700) == 0);
        QProcess first;
        prepare(first);
        startFirst(first);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketFile()), twtest::kEventMs);

        QProcess second;
        prepare(second);
        QProcessEnvironment env = second.processEnvironment();
        for (const QString& name : unset)
            env.remove(name);
        for (const QString& pair : set)
            env.insert(pair.section('=', 0, 0), QString(pair.section('=', 1)).replace("<other>", other.path()));
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::SeparateChannels);
        second.start();
        // Turned away it ends; let in, it goes on to its window, and says so.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += second.readAllStandardError(), second.state() == QProcess::NotRunning ||
                                  said.contains("start program")),
                                 twtest::kEventMs);
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished();
            end(first);
            QFAIL("a second instance started");
        }
        said += second.readAllStandardError();
        QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("already running"), said.constData());
        QCOMPARE(first.state(), QProcess::Running);
        // Nothing of the guard was made in the other places.
        QVERIFY2(!QFileInfo::exists(other.filePath("run/Tarnwick")), "a guard of its own");
        QVERIFY2(!QFileInfo::exists(other.filePath(".cache/Tarnwick")), "a guard of its own");
        end(first);
    }

    // What a start removes of what earlier runs left: a backup made only
    // to be read, the part copy of a file and the hidden folder of a folder
    // export, each left by a program that was killed. What a running
    // program holds stays whole, also one this start's guard does not see
    // (an older build, started elsewhere), and one started beside it in
    // another environment.
    void startRemovesOnlyWhatNobodyHolds()
    {
        const QString drive = m_dir.filePath("drive");
        const QString exports = m_dir.filePath("held-exports/Tarnwick/DiskManager/Photo");
        QVERIFY(QDir().mkpath(exports));
        // A live program's backup, its part copy and its folder export.
        QProcess liveBackup, livePart, liveFolder;
        const QString held = startWriter(liveBackup, "backup", "00008030-00AABBCCDD11802E");
        QVERIFY2(held.startsWith(drive), qPrintable(held));
        const QStringList heldFiles = FilesBelow(QFileInfo(held).path());
        QVERIFY(heldFiles.size() > 100);
        QCOMPARE(startWriter(livePart, "part", exports + "/IMG_0001.JPG"), exports + "/IMG_0001.JPG");
        const QString building = startWriter(liveFolder, "folder", exports + "/Album");
        QVERIFY(QFileInfo(building).isDir());
        // A killed program's.
        QString left, leftFolder;
        {
            QProcess killedBackup, killedPart, killedFolder;
            left = startWriter(killedBackup, "backup", "00008030-00AABBCCDD22802E");
            QVERIFY(left.startsWith(drive));
            QCOMPARE(startWriter(killedPart, "part", exports + "/IMG_0002.JPG"), exports + "/IMG_0002.JPG");
            leftFolder = startWriter(killedFolder, "folder", exports + "/Other Album");
            QVERIFY(QFileInfo(leftFolder).isDir());
            for (QProcess* p : {&killedBackup, &killedPart, &killedFolder}) {
                ::kill(pid_t(p->processId()), SIGKILL);
                QVERIFY(p->waitForFinished(twtest::kEventMs));
            }
        }
        const QStringList parts = QDir(exports).entryList({".tarnwick-*.part"}, QDir::Files | QDir::Hidden);
        QCOMPARE(parts.size(), 2);

        // A start from a shell without the desktop's runtime folder.
        QProcess start;
        prepare(start);
        QProcessEnvironment env = start.processEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        start.setProcessEnvironment(env);
        startFirst(start);
        if (QTest::currentTestFailed())
            return;
        // The part copies are looked at first, the folders last.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QFileInfo(left).path()) && !QFileInfo::exists(leftFolder),
                                 twtest::kEventMs);
        QCOMPARE(QDir(exports).entryList({".tarnwick-*.part"}, QDir::Files | QDir::Hidden).size(), 1);
        QCOMPARE(FilesBelow(QFileInfo(held).path()), heldFiles);
        QVERIFY(QFileInfo(building + "/IMG_0001.JPG").isFile());
        end(start);

        // The live ones end as a program does: their part copy and folder
        // go with them, the backup stays for its own program to remove.
        for (QProcess* p : {&liveBackup, &livePart, &liveFolder}) {
            p->closeWriteChannel();
            QVERIFY(p->waitForFinished(twtest::kEventMs));
            QCOMPARE(p->exitCode(), 0);
        }
        QCOMPARE(FilesBelow(exports), QStringList());
        QVERIFY(QDir(QFileInfo(held).path()).removeRecursively());
    }

    // Ended by SIGTERM (a logout) while it removes the backups it made only
    // to be read: the program ends within seconds, the address book of the
    // backup gone first; what is left keeps its mark, and the next start
    // removes it. Here a backup an earlier run left (a phone's 40000
    // files), which a start removes beside its window.
    void signalEndsTheRemovalInTime()
    {
        const QString drive = m_dir.filePath("drive");
        const QString registry = m_dir.filePath("drive-registry.ini");
        {
            QFile reg(registry);
            QVERIFY(reg.open(QIODevice::WriteOnly));
            reg.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\nBackupDriveRoot=" + QFile::encodeName(drive) + "\n");
        }
        const QString id = "00008030-001A2B3C4D5E802E";
        const QString stamp = drive + "/Pellory_Backup/20250101120000";
        const QString backup = stamp + "/" + id;
        QVERIFY(QDir().mkpath(backup));
        for (const QString& folder : {drive + "/Pellory_Backup", stamp, backup})
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        auto write = [](const QString& path) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const bool ok = fd >= 0 && ::write(fd, "x", 1) == 1;
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        for (int sub = 0; sub < 256; ++sub)
            QVERIFY(QDir().mkdir(backup + QString::asprintf("/%02x", sub)));
        for (int n = 0; n < 40000; ++n)
            QVERIFY(write(backup + QString::asprintf("/%02x/%038x", n % 256, n)));
        const QString addressBook = backup + "/31/31bb7ba8914766d4ba40d6dfb6113c8b614be442";
        QVERIFY(write(addressBook));
        const QString mark = stamp + "/." + id + ".privacy";
        QVERIFY(write(mark));

        auto startOn = [&](QProcess& p) {
            prepare(p);
            QProcessEnvironment env = p.processEnvironment();
            env.insert("TARNWICK_REGISTRY", registry);
            p.setProcessEnvironment(env);
            startFirst(p);
        };
        QProcess p;
        startOn(p);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(addressBook), twtest::kEventMs);
        QElapsedTimer ending;
        ending.start();
        ::kill(p.processId(), SIGTERM);
        QVERIFY(p.waitForFinished(twtest::kEventMs));
        const qint64 ended = ending.elapsed();
        qInfo("ended %lld ms after SIGTERM, %d files of the backup left", ended,
              int(QDir(stamp).exists() ? FilesBelow(stamp).size() : 0));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Seconds, also on a loaded machine; far below what removing the
        // whole backup waited.
        QVERIFY2(ended < 30000, qPrintable(QString::number(ended)));
        QVERIFY2(!QFileInfo::exists(stamp) || QFileInfo::exists(mark), "a backup left without its mark");

        QProcess next;
        startOn(next);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(stamp), twtest::kEventMs);
        end(next);
    }

    // Closing the program while its phone holds the session start (30 s
    // here) gives the start up: nobody needs its answer. The program is gone
    // while the phone still holds the start, and a start right after the
    // close waits for it to end and opens its window, rather than say in a
    // line nobody sees that the program runs.
    void closeDuringSlowSessionStart()
    {
        const QString devices = m_dir.filePath("slow-devices");
        const QString registry = twdev::WriteRegistryFile(m_dir.filePath("slow-registry.ini"), devices);
        twdev::DeviceImage image = twdev::DeviceImage::Create(devices, "slow");
        image.SetSessionDelay(30000);
        const QString asked = image.Path() + "/delayed";
        QProcess first;
        prepare(first);
        QProcessEnvironment env = first.processEnvironment();
        env.insert("TARNWICK_REGISTRY", registry);
        first.setProcessEnvironment(env);
        startFirst(first);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(image.Attach());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(asked), twtest::kEventMs);

        // SIGTERM ends the program as its close does, once the loop has ended.
        QElapsedTimer closing;
        closing.start();
        ::kill(first.processId(), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(ReadLock().endsWith("ending") || first.state() != QProcess::Running,
                                 twtest::kEventMs);
        // The second sees no phone: what the phone holds is the first's alone.
        QProcess second;
        prepare(second);
        second.setProcessChannelMode(QProcess::SeparateChannels);
        second.start();
        QVERIFY(first.waitForFinished(twtest::kEventMs));
        const qint64 gone = closing.elapsed();
        const bool stillAsked = QFileInfo::exists(asked);
        image.Detach();
        qInfo("gone %lld ms after the close", gone);
        QVERIFY2(stillAsked, qPrintable(QStringLiteral("the close waited %1 ms for the phone").arg(gone)));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);

        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holdsGuard(second) || second.state() != QProcess::Running, twtest::kEventMs);
        QVERIFY2(second.state() == QProcess::Running, second.readAllStandardError().constData());
        end(second);
        QVERIFY(!second.readAllStandardError().contains("already running"));
    }

    // What another local account can make before this user starts the
    // program: the machine-wide objects of a guard that lived in the shared
    // temporary folder (under this user's key or the bare name), or a lock
    // there. None of them keeps the program from starting.
    void guardPlantedByOthersHasNoEffect_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("marker under this user's key") << "memory-user";
        QTest::newRow("marker under the bare name") << "memory-bare";
        QTest::newRow("marker under another user's key") << "memory-other";
        QTest::newRow("semaphore held") << "semaphore";
        QTest::newRow("lock in the shared temporary folder") << "tmp-lock";
    }

    void guardPlantedByOthersHasNoEffect()
    {
        QFETCH(QString, planted);
        const QString uid = QString::number(::getuid());
        QScopedPointer<QSharedMemory> memory;
        QScopedPointer<QSystemSemaphore> semaphore;
        QFile lock(QDir::tempPath() + "/Tarnwick/instance.lock");
        if (planted.startsWith("memory")) {
            const QString key = planted == "memory-bare"  ? QStringLiteral("TarnwickResuce")
                                : planted == "memory-user" ? "TarnwickResuce-" + uid
                                                           : "TarnwickResuce-" + QString::number(::getuid() + 1);
            memory.reset(new QSharedMemory(key));
            QVERIFY(memory->create(1) || memory->attach());
        } else if (planted == "semaphore") {
            semaphore.reset(new QSystemSemaphore("TarnwickResuce1-" + uid, 1, QSystemSemaphore::Create));
            QVERIFY(semaphore->acquire());
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(lock).path()));
            QVERIFY(lock.open(QIODevice::ReadWrite));
            QCOMPARE(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
        }
        QProcess p;
        prepare(p);
        startFirst(p);
        if (QTest::currentTestFailed())
            return;
        end(p);
        if (semaphore) semaphore->release();
    }

    // Nothing the program loads comes from the folder it was started from:
    // Qt never looks there for plugins, and a plugin put there is not run.
    void pluginInStartFolderIsNotLoaded()
    {
        QTemporaryDir start;
        QVERIFY(start.isValid());
        const QString folder = QDir(start.path()).canonicalPath() + "/plugins/imageformats";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(PLANTED_PLUGIN, folder + "/libplanted.so"));
        const QString mark = start.filePath("mark");

        QProcess p;
        prepare(p);
        QProcessEnvironment env = p.processEnvironment();
        env.insert("TARNWICK_PLANTED_MARK", mark);
        env.insert("QT_DEBUG_PLUGINS", "1");  // Qt names every folder it looks in
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(start.path());
        QByteArray said;
        startFirst(p, &said);
        if (QTest::currentTestFailed())
            return;
        end(p);
        said += p.readAllStandardError();
        QVERIFY2(said.contains("checking directory path"), "Qt did not report its plugin folders");
        QVERIFY2(!said.contains(QFile::encodeName(folder)), "Qt looked for plugins in the start folder");
        QVERIFY(!QFile::exists(mark));
    }

    void crashLeavesReport()
    {
        const QString dump = crashDump();
        QVERIFY(!dump.isEmpty());
        QFile::remove(dump);
        QProcess p;
        prepare(p);
        startFirst(p);
        if (QTest::currentTestFailed())
            return;
        ::kill(p.processId(), SIGSEGV);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QFileInfo info(dump);
        QVERIFY(info.exists());
        QVERIFY(info.size() > 0);
        QCOMPARE(info.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
        QFile f(dump);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("SIGSEGV"));
    }

    void crashKindsLeaveReport_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("null write") << "null" << QByteArray("SIGSEGV");
        QTest::newRow("abort") << "abort" << QByteArray("SIGABRT");
        QTest::newRow("stack overflow") << "overflow" << QByteArray("SIGSEGV");
        QTest::newRow("stack overflow on a worker") << "worker overflow" << QByteArray("SIGSEGV");
    }

    void crashKindsLeaveReport()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, signal);
        const QString dump = crashDump();
        QVERIFY(!dump.isEmpty());
        QFile::remove(dump);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(CRASH_HELPER_EXE, {how});
        QVERIFY(p.waitForFinished(twtest::kEventMs));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QFile f(dump);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(dump));
        QVERIFY(f.readAll().contains(signal));
    }

    // Where others can reach the program's folder, a link planted for the
    // report is never written through: the file it points at stays as it
    // was. The report is made only in a log folder of the user's own that
    // others cannot write, and never through a link.
    void crashReportFollowsNoPlantedLink_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("link as the report") << "report";
        QTest::newRow("link as the report, folder open to all") << "open folder";
        QTest::newRow("link as the log folder") << "folder";
    }

    void crashReportFollowsNoPlantedLink()
    {
        QFETCH(QString, planted);
        const QString dump = crashDump();
        QVERIFY(!dump.isEmpty());
        const QString log = QFileInfo(dump).path();
        removeLogFolder(log);
        QTemporaryDir elsewhere;  // what the link points into
        QVERIFY(elsewhere.isValid());
        const QString victim = elsewhere.filePath("crash.dmp");
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious\n");
        }
        if (planted == "folder") {
            QVERIFY(QFile::link(elsewhere.path(), log));
        } else {
            QVERIFY(QDir().mkpath(log));
            if (planted == "open folder")
                QVERIFY(QFile::setPermissions(log, QFile::Permissions(0x7777)));
            QVERIFY(QFile::link(victim, dump));
        }

        crashHelper();

        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("precious\n"));
        QVERIFY(QFileInfo(dump).isSymLink() || planted == "folder");
        removeLogFolder(log);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
