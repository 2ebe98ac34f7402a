// A termination signal (a logout's SIGTERM, Ctrl+C's SIGINT) while a file
// loop of thousands of photos runs is the close the user agreed to: the
// loop stops within one batch, the window leaves the screen at once,
// nothing half-written stays in the folder, the contacts and messages of
// the backup it made go, and the program's end (the window's, then its
// remover's, as main() runs them) follows within seconds. The signal comes
// the way a logout's does, from outside the window's code, while the loop
// runs inside the slot that started it.

#include "MainWindowFixture.h"
#include "tests/backuptool/BackupFixtures.h"
#include "tests/support/FilesBelow.h"

#include "app/StartUp.h"
#include "backup/BackupReader.h"
#include "backup/BackupRemover.h"
#include "widgets/OptionForm.h"
#include "workers/ScanOneClickCopyThread.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPushButton>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A phone's camera roll: a few thousand photos.
constexpr int kPhotos = 3000;
// When the signal comes: this many written.
constexpr int kBeforeSignal = 400;
// The most the loop may write once the signal has come: one batch of the
// export's worker (a batch is at most 256 files).
constexpr int kOneBatch = 256;
// The program's end, from the signal to its remover's end: seconds at
// rest, far above what a loaded machine takes, far below what waiting for
// a phone's files took.
constexpr qint64 kEndBoundMs = 30000;
const QString kPhone = QStringLiteral("Signal Phone");

bool MakePhotos(const twdev::DeviceImage& image)
{
    const QString folder = image.HostPath(QStringLiteral("/DCIM/100APPLE"));
    if (!QDir().mkpath(folder))
        return false;
    for (int n = 0; n < kPhotos; ++n) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/IMG_%1.JPG").arg(n, 4, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const QByteArray bytes = "jpeg " + QByteArray::number(n);
        const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (fd >= 0)
            ::close(fd);
        if (!written)
            return false;
    }
    return true;
}

// The photos written below folder; and the part copies left there.
int Written(const QString& folder)
{
    int n = 0;
    QDirIterator it(folder, {QStringLiteral("IMG_*")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

QStringList PartsBelow(const QString& folder)
{
    return FilesBelow(folder).filter(QStringLiteral(".tarnwick-"));
}

}  // namespace

class TestEndedBySignal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase() { f.Cleanup(); }

    void signalStopsTheLoop_data();
    void signalStopsTheLoop();

private:
    amd::CMainForm* W() const { return f.window.get(); }

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
};

void TestEndedBySignal::initTestCase()
{
    QVERIFY(f.UseOwnHomeAndBackupDrive());
    QVERIFY(f.Init());
    m_image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("signal"));
    m_image.SetValue(QStringLiteral("DeviceName"), kPhone);
    QVERIFY(twtest::MakePrivacyData(m_image));
    QVERIFY(MakePhotos(m_image));
}

// Each row on a window of its own (the signal ends the last one), the
// phone shown.
void TestEndedBySignal::init()
{
    f.prompt.Clear();
    amd::SetPrompt(&f.prompt);
    if (!f.window)
        QVERIFY(f.ShowWindow());
    QVERIFY(f.AttachAndWait(m_image, kPhone));
}

void TestEndedBySignal::cleanup()
{
    m_image.Detach();
    if (f.window && !QTest::qWaitFor([this] { return !f.W<QLabel>("label_12")->isHidden(); }, twtest::kEventMs))
        qWarning("the phone did not leave");
}

void TestEndedBySignal::signalStopsTheLoop_data()
{
    QTest::addColumn<QString>("loop");
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM during Export All of the photos") << "export" << int(SIGTERM);
    QTest::newRow("SIGINT during Export All of the photos") << "export" << int(SIGINT);
    QTest::newRow("SIGTERM during One-Click Copy") << "one-click copy" << int(SIGTERM);
    QTest::newRow("SIGINT during One-Click Copy") << "one-click copy" << int(SIGINT);
}

void TestEndedBySignal::signalStopsTheLoop()
{
    QFETCH(QString, loop);
    QFETCH(int, signal);
    const bool exporting = loop == QLatin1String("export");
    const QString root = f.Path(QStringLiteral("export-%1-%2").arg(loop.left(3)).arg(signal));
    QString folder;
    if (exporting) {
        QVERIFY(QDir().mkpath(root));
        f.prompt.folder = root;
        folder = root + QStringLiteral("/Tarnwick/DiskManager/Photo");
        QWidget* arrow = f.W<QWidget>("frame_DiskManager_PhotoButton");
        f.Invoke("ResponeTopFrame_Device_PhotoButton");
        QVERIFY(QTest::qWaitFor([&] { return arrow->isEnabled(); }, twtest::kEventMs));
        QCOMPARE(f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget")->rowCount(), kPhotos);
    } else {
        QVERIFY(QDir().mkpath(COptionForm::ExportPath()));
        folder = COptionForm::ExportPath() + QStringLiteral("/Tarnwick/OneClickCopy");
        QVERIFY(QDir(folder).removeRecursively());
        f.Invoke("ResponeTopBotton_OneClickCopy");
    }

    // As the program does around its window.
    amd::CMainForm* window = W();
    tw::EndOnTerminationSignals(qApp, [window] { window->EndNow(); });
    int atSignal = -1;
    QElapsedTimer sinceSignal;
    QObject scope;
    twtest::WhenTrue(&scope, [&] { return Written(folder) >= kBeforeSignal; }, [&] {
        atSignal = Written(folder);
        sinceSignal.start();
        ::kill(::getpid(), signal);
    });
    QTimer::singleShot(0, &scope, [&] {
        f.W<QPushButton>(exporting ? "frame_DiskManager_PhotoExportAllButton" : "frame_OneClickCopy_BtnScan")->click();
    });
    QVERIFY2(twtest::ExecUntilQuit(), "the signal did not end the program's loop");
    QVERIFY2(atSignal >= 0, "the loop ended before the signal");
    QVERIFY2(!window->isVisible(), "the window stayed on the screen");
    // Not a file more than the batch under way, once what was running has
    // ended (the window still there: nothing else stops it).
    QVERIFY(QTest::qWaitFor([&] {
        return !window->IsLoopRunning() && !window->m_pScanOneClickCopyThread->isRunning();
    }, twtest::kEventMs));
    const int written = Written(folder);
    qInfo("%d photos written when the signal came, %d at the end", atSignal, written);
    QVERIFY2(written - atSignal <= kOneBatch, qPrintable(QStringLiteral("%1 more").arg(written - atSignal)));
    QVERIFY(written < kPhotos);

    // The program's end, as main() runs it.
    f.Cleanup();
    tw::ProgramRemover().End(tw::EndedBySignal);
    const qint64 ended = sinceSignal.elapsed();
    qInfo("ended %lld ms after the signal", ended);
    QVERIFY2(ended < kEndBoundMs, qPrintable(QStringLiteral("%1 ms").arg(ended)));
    QCOMPARE(PartsBelow(exporting ? root : folder), QStringList());
    // Nothing of the phone's contacts and messages stays in a backup.
    QStringList privateNames;
    for (const char* name : CBackupReader::kPrivateDatabases)
        privateNames << QString::fromLatin1(name);
    for (const QString& file : FilesBelow(f.Path(QStringLiteral("drive"))))
        QVERIFY2(!privateNames.contains(QFileInfo(file).fileName()), qPrintable(file));
}

QTEST_MAIN(TestEndedBySignal)
#include "tst_ended_by_signal.moc"
