#include <QtTest>
#include <QSharedMemory>

#include <signal.h>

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

    static bool instanceMarkerExists()
    {
        QSharedMemory probe(QStringLiteral("TarnwickResuce"));
        if (!probe.attach(QSharedMemory::ReadOnly)) return false;
        probe.detach();
        return true;
    }

    void startFirst(QProcess& p)
    {
        prepare(p);
        p.start();
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(instanceMarkerExists(), 20000);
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

    void crashLeavesReport()
    {
        const QString dump = QFileInfo(TARNWICK_EXE).absolutePath() + "/log/crash.dmp";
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
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
