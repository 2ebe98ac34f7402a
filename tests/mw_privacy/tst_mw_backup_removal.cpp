// The window answers while the backups it made only to be read go: a
// phone's backup holds a file for everything the phone keeps (here 20,000
// files), and removing them takes seconds that the window's thread must
// not spend. A timer of 1 ms on the window's thread ticks all along; the
// longest time between two ticks is the longest the window kept a user
// waiting. On a busy machine the thread also waits for a processor given to
// other programs: that time is told, not counted against the program. Each
// backup is gone afterwards, the one of a close before the program ends.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"

#include "tests/backuptool/BackupFixtures.h"

#include "backup/BackupRemover.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

using namespace twtest;

namespace {

// The files beside the privacy databases that every backup carries. Under a
// sanitizer the waits are only told and the threads' hand-offs are what is
// checked: a tenth of them keeps the stage within its time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kBackupFiles = 2000;
#else
constexpr int kBackupFiles = 20000;
#endif
// The longest the window may keep its user waiting.
constexpr qint64 kLongestWaitMs = 250;

bool WriteManyFiles(const QString& root, int count)
{
    constexpr int kPerFolder = 100;
    for (int n = 0; n < count; ++n) {
        const QString folder = root + QStringLiteral("/%1").arg(n / kPerFolder, 3, 10, QLatin1Char('0'));
        if (n % kPerFolder == 0 && !QDir().mkpath(folder))
            return false;
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/cache%1.bin").arg(n));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const QByteArray bytes = QByteArray::number(n).repeated(8);
        const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::close(fd);
        if (!written)
            return false;
    }
    return true;
}

// The time this thread has waited, ready to run, for a processor the
// machine gave to others (ns; the second figure of its schedstat), or 0 when
// the kernel does not say.
qint64 RunQueueWaitNs(int statFd)
{
    char text[96] = {};
    if (statFd < 0 || ::pread(statFd, text, sizeof text - 1, 0) <= 0)
        return 0;
    const QList<QByteArray> fields = QByteArray(text).simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

// The longest time between two turns of the window's events (ms): as the
// clock goes, and without the time its thread, ready to run, waited for a
// processor that a busy machine gave to other programs. The second is what
// the program answers for: its own work between two turns, and any wait on
// a lock or a file it made there.
struct Waits {
    qint64 wall = 0;
    qint64 own = 0;
};

// Does act among the window's events, and runs them until done() holds,
// with a 1 ms timer on the window's thread; the longest waits between two of
// its ticks, or nothing when done() did not come within the bound.
std::optional<Waits> LongestWaitUntil(const std::function<void()>& act, const std::function<bool()>& done)
{
    const int statFd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    QEventLoop loop;
    QElapsedTimer sinceTick;
    qint64 queuedAtTick = RunQueueWaitNs(statFd);
    Waits longest;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        const qint64 wall = sinceTick.nsecsElapsed();
        const qint64 queued = RunQueueWaitNs(statFd);
        longest.wall = std::max(longest.wall, wall / 1000000);
        longest.own = std::max(longest.own, std::max<qint64>(0, wall - (queued - queuedAtTick)) / 1000000);
        sinceTick.restart();
        queuedAtTick = queued;
        if (done())
            loop.quit();
    });
    bool ended = true;
    QTimer::singleShot(twtest::kEventMs, &loop, [&] {
        ended = false;
        loop.quit();
    });
    sinceTick.start();
    probe.start();
    QTimer::singleShot(0, &loop, act);
    loop.exec();
    if (statFd >= 0)
        ::close(statFd);
    return ended ? std::optional<Waits>(longest) : std::nullopt;
}

}  // namespace

class TestMwBackupRemoval : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { f.reset(); }
    void init();

    void windowAnswersWhileBackupGoes_data();
    void windowAnswersWhileBackupGoes();

private:
    QStringList Backups() const
    {
        return QDir(m_strBackups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    bool ScanDone() const { return f->W<QLabel>("ContactCleanUpGIF")->isHidden(); }
    // Scans the attached phone and waits for its tables.
    void Scan();

    std::unique_ptr<CMainWindowFixture> f;
    twdev::DeviceImage m_img;
    QString m_strBackups;
};

void TestMwBackupRemoval::initTestCase()
{
    f = std::make_unique<CMainWindowFixture>();
    QVERIFY(f->UseOwnHomeAndBackupDrive());
    QVERIFY(f->Init());
    m_strBackups = f->Path("drive/Pellory_Backup");
    m_img = twdev::DeviceImage::Create(f->DevicesDir(), "phone");
    m_img.SetValue("DeviceName", "Busy Phone");
    QVERIFY(MakePrivacyData(m_img));
    QVERIFY(WriteManyFiles(m_img.DomainsDir() + "/HomeDomain/Library/Caches/com.example.cache", kBackupFiles));
}

// Each row starts with the phone shown and no backup of the program's.
void TestMwBackupRemoval::init()
{
    f->prompt.Clear();
    if (!f->W<QLabel>("label_12")->isHidden())
        QVERIFY(f->AttachAndWait(m_img, "Busy Phone"));
    QCOMPARE(Backups(), QStringList());
}

void TestMwBackupRemoval::Scan()
{
    f->Invoke("ResponeTopBotton_PrivacyClean");
    f->W<QPushButton>("frame_PrivacyCleanScan")->click();
    QVERIFY(QTest::qWaitFor([&] { return ScanDone(); }, twtest::kEventMs));
    QVERIFY2(f->prompt.warnings.isEmpty(), qPrintable(f->prompt.warnings.join("; ")));
    QVERIFY(f->W<QTableWidget>("frame_PrivacyContactTableWidget")->rowCount() > 0);
    QCOMPARE(Backups().size(), 1);
}

void TestMwBackupRemoval::windowAnswersWhileBackupGoes_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("One-Click Copy ends") << "one-click copy";
    QTest::newRow("a second Privacy scan starts") << "rescan";
    QTest::newRow("the phone leaves with a scan's backup on disk") << "leave";
    QTest::newRow("the window closes and goes") << "close";
}

void TestMwBackupRemoval::windowAnswersWhileBackupGoes()
{
    QFETCH(QString, moment);
    std::optional<Waits> longest;
    if (moment == "one-click copy") {
        f->Invoke("ResponeTopBotton_OneClickCopy");
        // The page's first paint (its fonts looked up) is not the run's.
        f->window->repaint();
        QPushButton* start = f->W<QPushButton>("frame_OneClickCopy_BtnScan");
        // The whole run: its work on the window's thread, and the removal of
        // its backup at its end.
        longest = LongestWaitUntil([start] { start->click(); },
                                   [&] { return start->isEnabled() && Backups().isEmpty(); });
    } else if (moment == "rescan") {
        Scan();
        const QString first = Backups().first();
        // The start: the first scan's backup goes while the new one is made.
        longest = LongestWaitUntil([this] { f->W<QPushButton>("frame_PrivacyCleanScan")->click(); },
                                   [&] { return !Backups().contains(first); });
        QVERIFY(QTest::qWaitFor([&] { return ScanDone(); }, twtest::kEventMs));
        // The new scan was made and read in a folder of its own.
        QVERIFY2(f->prompt.warnings.isEmpty(), qPrintable(f->prompt.warnings.join("; ")));
        QCOMPARE(Backups().size(), 1);
        QVERIFY(Backups().first() != first);
        QVERIFY(QFileInfo(m_strBackups + "/" + Backups().first() + "/" + m_img.UniqueDeviceId() + "/Manifest.db").isFile());
        QVERIFY(f->W<QTableWidget>("frame_PrivacyContactTableWidget")->rowCount() > 0);
    } else if (moment == "leave") {
        Scan();
        QLabel* noDevice = f->W<QLabel>("label_12");
        longest = LongestWaitUntil([this] { m_img.Detach(); },
                                   [&] { return !noDevice->isHidden() && Backups().isEmpty(); });
    } else {
        Scan();
        // The close: the window leaves the screen at once and goes, handing
        // the scan's backup to the program's remover, all among the events
        // of the window's thread; the program ends once it is gone.
        bool hiddenAtOnce = false;
        longest = LongestWaitUntil(
            [this, &hiddenAtOnce] {
                f->window->close();
                hiddenAtOnce = f->window->isHidden();
                f->Cleanup();
            },
            [&] { return !f->window && Backups().isEmpty(); });
        QVERIFY(hiddenAtOnce);
        // What the program does last, before it ends: nothing is left to wait for.
        tw::ProgramRemover().WaitIdle();
    }
    QVERIFY2(longest, "the backup did not go");
    if (moment == "rescan") {
        // The new scan's backup is the one the tables show now: it goes with
        // the phone.
        QVERIFY(f->DetachAndWait(m_img));
        QVERIFY(QTest::qWaitFor([&] { return Backups().isEmpty(); }, twtest::kEventMs));
    }
    QCOMPARE(Backups(), QStringList());
    qInfo("longest wait %lld ms, %lld ms of them the program's", longest->wall, longest->own);
    // A sanitizer slows the window's own work several times over: there the
    // wait is only told.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    QVERIFY2(longest->own < kLongestWaitMs,
             qPrintable(QStringLiteral("the window waited %1 ms (%2 ms as the clock went)").arg(longest->own).arg(longest->wall)));
#endif
}

QTEST_MAIN(TestMwBackupRemoval)
#include "tst_mw_backup_removal.moc"
