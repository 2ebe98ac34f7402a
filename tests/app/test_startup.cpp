#include <QtTest>
#include <QSharedMemory>

#include <signal.h>
#include <unistd.h>

// Process-level checks of the start-up: the single-instance guard and the
// crash report, on the real executable.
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

    static QString markerKey(uid_t uid) { return QStringLiteral("TarnwickResuce-%1").arg(uid); }

    static bool instanceMarkerExists()
    {
        QSharedMemory probe(markerKey(::getuid()));
        if (!probe.attach(QSharedMemory::ReadOnly)) return false;
        probe.detach();
        return true;
    }

    void startFirst(QProcess& p)
    {
        // An instance ended by a signal leaves its marker behind. Probing
        // removes a marker nobody is attached to, so the wait below sees
        // this start's own marker, made once its crash filter is in place.
        instanceMarkerExists();
        QVERIFY(!instanceMarkerExists());
        prepare(p);
        p.start();
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(instanceMarkerExists(), 60000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The instance keys map to files in the temporary folder: a private
        // one keeps other programs' instances out of this test.
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
        QFile reg(m_dir.filePath("registry.ini"));
        QVERIFY(reg.open(QIODevice::WriteOnly));
        reg.write("; nothing installed\n");
    }

    void secondStartExitsAndKilledFirstDoesNotBlock()
    {
        QProcess first;
        startFirst(first);

        QProcess second;
        prepare(second);
        second.start();
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // A killed instance leaves its marker behind; the next start runs.
        ::kill(first.processId(), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        QProcess third;
        prepare(third);
        third.start();
        QVERIFY(third.waitForStarted());
        QVERIFY(!third.waitForFinished(3000));
        QCOMPARE(third.state(), QProcess::Running);
        third.terminate();
        if (!third.waitForFinished(5000)) { third.kill(); third.waitForFinished(); }
    }

    // Another user's running instance (its marker under that user's key, or
    // under the bare name) does not keep this user's start from opening a
    // window.
    void otherUsersInstanceDoesNotBlock()
    {
        // Attached when a segment of that key is left from an earlier run.
        QSharedMemory other(markerKey(::getuid() + 1));
        QVERIFY(other.create(1) || other.attach());
        QSharedMemory machineWide(QStringLiteral("TarnwickResuce"));
        QVERIFY(machineWide.create(1) || machineWide.attach());
        QProcess p;
        startFirst(p);
        QVERIFY(!p.waitForFinished(2000));
        QCOMPARE(p.state(), QProcess::Running);
        p.terminate();
        if (!p.waitForFinished(5000)) { p.kill(); p.waitForFinished(); }
    }

    void crashLeavesReport()
    {
        const QString dump = crashDump();
        QVERIFY(!dump.isEmpty());
        QFile::remove(dump);
        QProcess p;
        startFirst(p);
        ::kill(p.processId(), SIGSEGV);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QFileInfo info(dump);
        QVERIFY(info.exists());
        QVERIFY(info.size() > 0);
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
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QFile f(dump);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(dump));
        QVERIFY(f.readAll().contains(signal));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
