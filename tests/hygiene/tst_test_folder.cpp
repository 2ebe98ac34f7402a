// A test's folder (its home, settings and temporary files, see
// support/TestEnvironment.cpp) goes with it however it ends: also when it
// crashes or aborts, which runs no destructor; a fault names the function
// it came from. The test runs itself as the one that crashes.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstdlib>

class TestTestFolder : public QObject {
    Q_OBJECT
private slots:
    void crashLeavesNoFolder_data();
    void crashLeavesNoFolder();
};

void TestTestFolder::crashLeavesNoFolder_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a fault") << "fault";
    QTest::newRow("an abort") << "abort";
}

void TestTestFolder::crashLeavesNoFolder()
{
    QFETCH(QString, how);
    if (qEnvironmentVariableIsSet("TW_CRASH_AS")) {
        // The one that crashes: its folder first, then the crash.
        std::printf("%s\n", qgetenv("TARNWICK_TEST_ROOT").constData());
        std::fflush(stdout);
        if (qgetenv("TW_CRASH_AS") == "abort")
            std::abort();
        *static_cast<volatile int*>(nullptr) = 1;
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A folder of its own, not this test's.
    environment.remove(QStringLiteral("TARNWICK_TEST_ROOT"));
    environment.insert(QStringLiteral("TW_CRASH_AS"), how);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("crashLeavesNoFolder:") + QString::fromLatin1(QTest::currentDataTag())});
    QVERIFY(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString said = out + QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // Its folder: the one line of its output that is a path.
    QString folder;
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('/')))
            folder = line;
    QVERIFY2(folder.contains(QStringLiteral("/tarnwick-test-")), qPrintable(said));
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder + QStringLiteral(" is left")));
    // A fault is named by the function it came from (an abort names its
    // own cause: a failed check, the time limit).
    if (how == QLatin1String("fault"))
        QVERIFY2(said.contains(QStringLiteral("crashLeavesNoFolder(a fault) Received signal 11")), qPrintable(said));
}

QTEST_GUILESS_MAIN(TestTestFolder)
#include "tst_test_folder.moc"
