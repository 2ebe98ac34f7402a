#include "bench/tarnwick/BenchWorks.h"

#include "bench/tarnwick/BenchFixtures.h"
#include "bench/tarnwick/Shown.h"
#include "tests/support/WindowWaits.h"

#include "app/AppHelper.h"
#include "app/Prompt.h"
#include "app/StartUp.h"
#include "backup/BackupReader.h"
#include "backup/BackupThread.h"
#include "backup/PrivacyCleanUpThread.h"
#include "device/AfcService.h"
#include "device/DeviceCallBack.h"
#include "mainwindow/MainForm.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"
#include "widgets/OptionForm.h"
#include "workers/ScanFindFileLargerThread.h"
#include "workers/ScanSystemCleanThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplashScreen>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace bench {

namespace {

// The clock of the work alone.
class Clock {
public:
    void start() { m_timer.start(); }
    void stop() { m_nsecs = m_timer.nsecsElapsed(); }
    double Seconds() const { return double(m_nsecs) / 1e9; }

private:
    QElapsedTimer m_timer;
    qint64 m_nsecs = 0;
};

void Report(const Clock& timer, qint64 items)
{
    std::printf("TIME %.6f\nITEMS %lld\n", timer.Seconds(), static_cast<long long>(items));
    std::fflush(stdout);
}

int Fail(const QString& why)
{
    std::fprintf(stderr, "bench work: %s\n", why.toUtf8().constData());
    return 1;
}

// ---- device sessions

// The device of one image, attached and reported to this process.
class AttachedDevice {
public:
    bool Attach(const QString& imagePath)
    {
        m_image = twdev::DeviceImage(imagePath);
        m_callBack = new amd::CDeviceCallBack();
        QObject::connect(m_callBack, &amd::CDeviceCallBack::signalDeviceConnect, m_callBack,
                         [this](int n) { m_index = n; });
        amd::CInitItunesThread loader;
        loader.SetDeviceCallBack(m_callBack);
        loader.start();
        loader.wait();
        m_image.Attach();
        return QTest::qWaitFor([this] { return m_index >= 0; }, 120000);
    }
    ~AttachedDevice() { m_image.Detach(); }
    int Index() const { return m_index; }
    const twdev::DeviceImage& Image() const { return m_image; }

private:
    twdev::DeviceImage m_image;
    amd::CDeviceCallBack* m_callBack = nullptr;  // lives as long as the process: the library may still call
    int m_index = -1;
};

// Times a walk from its start to its finish signal, which quits loop;
// found is what its node signals counted.
int TimeWalk(Clock& timer, QThread& scan, QEventLoop& loop, const qint64& found)
{
    scan.start();
    loop.exec();
    timer.stop();
    scan.wait();
    Report(timer, found);
    return found > 0 ? 0 : Fail(QStringLiteral("the walk found nothing"));
}

int CleanerWalk(const Layout& l)
{
    AttachedDevice device;
    if (!device.Attach(l.Image("walk")))
        return Fail(QStringLiteral("the walk device was not reported"));
    amd::CScanSystemCleanThread scan;
    qint64 found = 0;
    QEventLoop loop;
    QObject::connect(&scan, &amd::CScanSystemCleanThread::signalSystemCleanNode, &loop,
                     [&found](SystemCleanAllFileInfo* info, int) {
                         ++found;
                         delete info;
                     });
    QObject::connect(&scan, &amd::CScanSystemCleanThread::signalSystemCleanFinish, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    scan.SetDeviceIndex(device.Index());
    scan.SetScanFlags(false, true, true, true, true);
    Clock timer;
    timer.start();
    return TimeWalk(timer, scan, loop, found);
}

int LargeWalk(const Layout& l)
{
    AttachedDevice device;
    if (!device.Attach(l.Image("walk")))
        return Fail(QStringLiteral("the walk device was not reported"));
    // The walk's service is opened on the clock: find needs none.
    Clock timer;
    timer.start();
    auto service = std::make_shared<amd::AfcService>();
    if (service->Init(device.Index()) != 0)
        return Fail(QStringLiteral("no file service"));
    amd::CScanFindFileLargerThread scan;
    qint64 found = 0;
    QEventLoop loop;
    QObject::connect(&scan, &amd::CScanFindFileLargerThread::signalFindFileLargeUserDataNode, &loop,
                     [&found](FindLargeFileInfo* info) {
                         ++found;
                         delete info;
                     });
    QObject::connect(&scan, &amd::CScanFindFileLargerThread::signalFindFileLargeUserDataFinish, &loop,
                     &QEventLoop::quit, Qt::QueuedConnection);
    scan.SetDevice(service, device.Index(), amd::CScanFindFileLargerThread::kDefaultThresholdMB);
    scan.SetScanFlags(true, false);
    return TimeWalk(timer, scan, loop, found);
}

// ---- exports through the window

class BenchPrompt : public amd::IPrompt {
public:
    bool Confirm(QWidget*, const QString&, const QString&) override { return true; }
    void Warn(QWidget*, const QString&, const QString& text) override { warnings << text; }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return folder; }
    QString folder;
    QStringList warnings;
};

bool SyncFileSystem(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

qint64 CountFiles(const QString& folder)
{
    qint64 n = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// The window with one device image attached and shown in it; questions
// are answered yes, folders chosen are the bench's.
class WindowSession {
public:
    bool Open(const QString& imagePath, const QString& deviceName, const QString& folder)
    {
        m_prompt.folder = folder;
        amd::SetPrompt(&m_prompt);
        m_window = std::make_unique<amd::CMainForm>();
        m_window->show();
        m_image = twdev::DeviceImage(imagePath);
        m_image.Attach();
        auto* name = qobject_cast<QLabel*>(W("Frame_DeviceStatus_lblDeviceName"));
        return name && QTest::qWaitFor([&] { return name->text() == deviceName; }, 120000);
    }
    ~WindowSession()
    {
        m_window.reset();
        amd::SetPrompt(nullptr);
        m_image.Detach();
    }
    QWidget* W(const char* name) const { return m_window->findChild<QWidget*>(QLatin1String(name)); }
    template <typename T>
    T* Find(const char* name) const
    {
        return qobject_cast<T*>(W(name));
    }
    void Call(const char* slot) { QMetaObject::invokeMethod(m_window.get(), slot, Qt::DirectConnection); }
    QStringList Warnings() const { return m_prompt.warnings; }
    bool PagesFreed() const { return m_window->PageRecordsFreed(); }

private:
    BenchPrompt m_prompt;
    std::unique_ptr<amd::CMainForm> m_window;
    twdev::DeviceImage m_image;
};

// A System Cleaner export of every row of one category, the rows selected
// one by one as a user clicking through them would.
int Export(const Layout& l, bool big)
{
    const QString target = l.out + QStringLiteral("/export");
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    WindowSession session;
    if (!session.Open(l.Image("export"), QStringLiteral("Export Phone"), target))
        return Fail(QStringLiteral("the export device was not shown"));
    auto W = [&](const char* name) { return session.W(name); };

    session.Call("ResponeTopBotton_SystemCleaner");
    const char* boxes[] = {"frame_SystemClean_DiagnosticUsageDataCheckBox", "frame_SystemClean_TempFilesDataCheckBox",
                           "frame_SystemClean_UserStorageCheckBox", "frame_SystemClean_iTunesPhotoCachesDataCheckBox",
                           "frame_SystemClean_iTunesSyncCheckBox"};
    const int category = big ? 2 : 3;
    for (int k = 1; k <= 5; ++k)
        qobject_cast<QCheckBox*>(W(boxes[k - 1]))->setChecked(k == category);
    qobject_cast<QPushButton*>(W("frame_SystemClean_BtnScan"))->click();
    QWidget* remove = W("frame_SystemClean_BtnRemove");
    if (!QTest::qWaitFor([&] { return !remove->isHidden(); }, 600000))
        return Fail(QStringLiteral("the scan did not end"));

    qobject_cast<QPushButton*>(W(big ? "frame_SystemClean_TempFilesButton" : "frame_SystemClean_UserStorageButton"))->click();
    auto* table = qobject_cast<QTableWidget*>(
        W(big ? "frame_SystemClean_DownTempTableWidget" : "frame_SystemClean_UserStorageTableWidget"));
    const int rows = table->rowCount();
    if (rows <= 0)
        return Fail(QStringLiteral("the scan listed nothing"));
    // One range per row, as a user picking the rows one by one leaves them.
    table->clearSelection();
    QItemSelectionModel* selection = table->selectionModel();
    QItemSelection picked;
    for (int r = 0; r < rows; ++r)
        picked.append(QItemSelectionRange(table->model()->index(r, 0), table->model()->index(r, table->columnCount() - 1)));
    selection->select(picked, QItemSelectionModel::Select);
    // The row clicked last is the current one.
    selection->setCurrentIndex(table->model()->index(rows - 1, 0), QItemSelectionModel::NoUpdate);

    auto* exportButton = qobject_cast<QPushButton*>(
        W(big ? "frame_SystemClean_DownTempExportButton" : "frame_SystemClean_UserStorageExportButton"));
    Clock timer;
    timer.start();
    exportButton->click();
    // The big file's write-back is timed, as the reference's is: the
    // figure does not depend on how much of it the cache still holds.
    if (big && !SyncFileSystem(target))
        return Fail(QStringLiteral("the export's file system cannot be synced"));
    timer.stop();
    const qint64 written = CountFiles(target);
    Report(timer, written);
    if (!session.Warnings().isEmpty())
        return Fail(session.Warnings().join(QLatin1Char(' ')));
    return written == rows ? 0 : Fail(QStringLiteral("%1 of %2 files exported").arg(written).arg(rows));
}

// Does start (a click, an unplug) and runs the window's own event loop until
// done() holds, as it runs for a user: a probe on the window's thread ticks
// as often as the loop turns, notes the longest time between two of its
// turns in *longestWait (ns) (from the first turn at which counted() holds
// on, when given), and sees the end at the first turn after it. The clock
// runs from start to that turn. False when done() did not come within capMs.
//
// The longest wait is given twice: as the clock went, and without the time
// the window's thread, ready to run, waited for a processor the machine
// gave to other programs. On a busy machine the second is what the window
// would have waited at rest: its own work between two turns, and any lock
// it slept on.
struct WindowWait {
    qint64 wall = 0;
    qint64 own = 0;
};

bool RunWindowUntil(const std::function<void()>& start, const std::function<bool()>& done, int capMs, Clock* timer,
                    WindowWait* longestWait, const std::function<bool()>& counted = nullptr)
{
    QEventLoop loop;
    QElapsedTimer sinceTick;
    *longestWait = WindowWait{};
    const int statFd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    const auto closeStat = qScopeGuard([statFd] {
        if (statFd >= 0)
            ::close(statFd);
    });
    qint64 queuedAtTick = twtest::RunQueueWaitNs(statFd);
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    bool counting = !counted;
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        counting = counting || counted();
        const qint64 wall = sinceTick.nsecsElapsed();
        const qint64 queued = twtest::RunQueueWaitNs(statFd);
        if (counting) {
            longestWait->wall = std::max(longestWait->wall, wall);
            longestWait->own = std::max(longestWait->own, std::max<qint64>(0, wall - (queued - queuedAtTick)));
        }
        queuedAtTick = queued;
        sinceTick.restart();
        if (done())
            loop.quit();
    });
    QTimer cap;
    cap.setSingleShot(true);
    bool ended = true;
    QObject::connect(&cap, &QTimer::timeout, &loop, [&] {
        ended = false;
        loop.quit();
    });
    cap.start(capMs);
    timer->start();
    sinceTick.start();
    probe.start();
    start();
    loop.exec();
    timer->stop();
    probe.stop();
    return ended;
}

void ReportStall(const WindowWait& longestWait)
{
    std::printf("STALL %.6f %.6f\n", double(longestWait.wall) / 1e9, double(longestWait.own) / 1e9);
    std::fflush(stdout);
}

// The Disk Manager page's scan, from the click to the last kind listed
// (the apps come last) and the user-data tree read after them; args: the
// device image and the name it shows. Meanwhile a probe on the window's
// thread notes the longest time between two turns of its events.
int DiskScan(const Layout& l, const QStringList& args)
{
    if (args.size() < 2)
        return Fail(QStringLiteral("disk scan: device image and device name needed"));
    WindowSession session;
    if (!session.Open(l.Image(args[0].toUtf8().constData()), args[1], l.out))
        return Fail(QStringLiteral("the photo device was not shown"));
    session.Call("ResponeTopBotton_DiskManager");
    auto* photos = session.Find<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    auto* apps = session.Find<QWidget>("frame_DiskManager_UserAppsButton");
    auto* scan = session.Find<QPushButton>("frame_DiskManager_BtnScan");
    auto* tree = session.Find<QProgressBar>("frame_DiskManager_UserDataProgress");
    if (!photos || !apps || !scan || !tree)
        return Fail(QStringLiteral("the Disk Manager page has changed"));
    apps->setEnabled(false);
    tree->setValue(0);
    Clock timer;
    WindowWait longestWait;
    if (!RunWindowUntil([scan] { scan->click(); }, [&] { return apps->isEnabled() && tree->value() == 100; }, 600000,
                        &timer, &longestWait))
        return Fail(QStringLiteral("the scan did not end"));
    Report(timer, photos->rowCount());
    ReportStall(longestWait);
    return photos->rowCount() > 0 ? 0 : Fail(QStringLiteral("the scan listed no photos"));
}

// One-Click Copy of a phone of many photos, with its contacts, messages and
// calls (the kinds the phone has) and the media switched off: its backup
// (which carries every photo), then the documents read from it and its
// removal at the end. Timed from the click to the run's end with its backup
// gone; the window's longest wait at the end of the run, from its backup in
// place on.
int OneClickCopyEnd(const Layout& l)
{
    WindowSession session;
    if (!session.Open(l.Image("one-click"), QStringLiteral("One-Click Phone"), l.out))
        return Fail(QStringLiteral("the One-Click Copy device was not shown"));
    session.Call("ResponeTopBotton_OneClickCopy");
    auto* start = session.Find<QPushButton>("frame_OneClickCopy_BtnScan");
    if (!start)
        return Fail(QStringLiteral("the One-Click Copy page has changed"));
    for (const char* off : {"frame_OneClickCopy_CameraRollState", "frame_OneClickCopy_PhotoLibraryState",
                            "frame_OneClickCopy_MusicState", "frame_OneClickCopy_PhotoStreamState",
                            "frame_OneClickCopy_VideosState", "frame_OneClickCopy_NotesState",
                            "frame_OneClickCopy_BookmarksState", "frame_OneClickCopy_RemindersState"}) {
        auto* toggle = session.Find<QPushButton>(off);
        if (!toggle)
            return Fail(QStringLiteral("the One-Click Copy page has changed"));
        toggle->click();
    }
    // Where the program puts its backups (the bench's own drive).
    const QString backups = tw::BackupDriveRoot() + QLatin1String(tw::kBackupFolderName);
    auto backupLeft = [&] {
        return !QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    };
    if (backupLeft())
        return Fail(QStringLiteral("a backup was already there: ") + backups);
    // The tool puts the backup in place, under the device's id, once it is whole.
    const QString udid = twdev::DeviceImage(l.Image("one-click")).UniqueDeviceId();
    auto backupMade = [&] {
        const QStringList stamps = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return !stamps.isEmpty() && QFileInfo::exists(backups + QLatin1Char('/') + stamps.first() + QLatin1Char('/') + udid);
    };
    Clock timer;
    WindowWait longestWait;
    if (!RunWindowUntil([start] { start->click(); }, [&] { return start->isEnabled() && !backupLeft(); }, 1800000,
                        &timer, &longestWait, backupMade))
        return Fail(QStringLiteral("One-Click Copy did not end"));
    // The documents written (or found written by an earlier run).
    Report(timer, CountFiles(COptionForm::ExportPath() + QStringLiteral("/Tarnwick/OneClickCopy")));
    ReportStall(longestWait);
    return session.Warnings().isEmpty() ? 0 : Fail(session.Warnings().join(QLatin1Char(' ')));
}

// The leave of a phone of many photos (the One-Click Copy phone) with its
// photos listed on the Disk Manager page and its contacts, messages and
// calls on the Privacy page: timed from the unplug until everything the
// pages gave up has been freed; the window's longest wait meanwhile.
int PhoneLeaves(const Layout& l)
{
    WindowSession session;
    if (!session.Open(l.Image("one-click"), QStringLiteral("One-Click Phone"), l.out))
        return Fail(QStringLiteral("the One-Click Copy device was not shown"));
    auto* photos = session.Find<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    QWidget* arrow = session.W("frame_DiskManager_PhotoButton");
    QWidget* view = session.W("frame_PrivacyCleanupView");
    auto* noDevice = session.Find<QLabel>("label_12");
    if (!photos || !arrow || !view || !noDevice)
        return Fail(QStringLiteral("the pages have changed"));
    session.Call("ResponeTopFrame_Device_PhotoButton");
    if (!QTest::qWaitFor([&] { return arrow->isEnabled(); }, 600000))
        return Fail(QStringLiteral("the photos were not listed"));
    const int listed = photos->rowCount();
    session.Call("ResponeTopBotton_PrivacyClean");
    session.Call("ResponeFrame_PrivacyCleanScan");
    if (!QTest::qWaitFor([&] { return view->isVisible() || !session.Warnings().isEmpty(); }, 600000))
        return Fail(QStringLiteral("the scan did not end"));
    if (!session.Warnings().isEmpty())
        return Fail(session.Warnings().join(QLatin1Char(' ')));
    twdev::DeviceImage phone(l.Image("one-click"));
    Clock timer;
    WindowWait longestWait;
    if (!RunWindowUntil([&] { phone.Detach(); }, [&] { return noDevice->isVisible() && session.PagesFreed(); }, 600000,
                        &timer, &longestWait))
        return Fail(QStringLiteral("the window did not hear of the leave"));
    Report(timer, listed);
    ReportStall(longestWait);
    return listed > 0 ? 0 : Fail(QStringLiteral("no photo was listed"));
}

// The photos of the "photos-kind" phone listed on the Disk Manager page and
// their page looked at, as a user does before clicking again.
// Empty when listed, else what went wrong.
QString ListKindPhotos(WindowSession& session, const Layout& l, int count)
{
    if (!session.Open(l.Image("photos-kind"), QStringLiteral("Kind Phone"), l.out))
        return QStringLiteral("the photo device was not shown");
    auto* photos = session.Find<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    QWidget* arrow = session.W("frame_DiskManager_PhotoButton");
    if (!photos || !arrow)
        return QStringLiteral("the Disk Manager page has changed");
    session.Call("ResponeTopFrame_Device_PhotoButton");
    if (!QTest::qWaitFor([&] { return arrow->isEnabled(); }, 600000) || photos->rowCount() != count)
        return QStringLiteral("%1 of %2 photos listed %3").arg(photos->rowCount()).arg(count).arg(session.Warnings().join(QLatin1Char(' ')));
    session.Call("ResponeTopBotton_DiskManagerScan_PhotoButton");
    QCoreApplication::processEvents();
    return photos->isVisible() ? QString() : QStringLiteral("the photo page was not shown");
}

// A Disk Manager kind shown again: with the phone's photos listed, the
// Photos tile of the Device Status page clicked a second time; timed from
// the click to the photos listed anew, the window's longest wait meanwhile.
int KindAgain(const Layout& l, int count)
{
    WindowSession session;
    const QString notListed = ListKindPhotos(session, l, count);
    if (!notListed.isEmpty())
        return Fail(QStringLiteral("the photos were not listed: ") + notListed);
    auto* photos = session.Find<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    QWidget* arrow = session.W("frame_DiskManager_PhotoButton");
    auto* tile = session.Find<QAbstractButton>("Frame_Device_PhotoButton");
    if (!tile)
        return Fail(QStringLiteral("the Device Status page has changed"));
    session.Call("ResponeTopBotton_DeviceStatus");
    QCoreApplication::processEvents();
    Clock timer;
    WindowWait longestWait;
    if (!RunWindowUntil([tile] { tile->click(); },
                        [&] { return arrow->isEnabled() && photos->rowCount() == count; }, 600000, &timer,
                        &longestWait))
        return Fail(QStringLiteral("the photos were not listed again"));
    Report(timer, photos->rowCount());
    ReportStall(longestWait);
    return 0;
}

// A click on a row of the photos listed: from the click to its preview
// shown; the window's longest wait meanwhile.
int RowClick(const Layout& l, int count)
{
    WindowSession session;
    const QString notListed = ListKindPhotos(session, l, count);
    if (!notListed.isEmpty())
        return Fail(QStringLiteral("the photos were not listed: ") + notListed);
    auto* photos = session.Find<QTableWidget>("frame_DiskManager_PhotoTableWidget");
    auto* preview = session.Find<QLabel>("frame_DiskManager_PhotoPreview");
    auto* name = session.Find<QLabel>("frame_DiskManager_PhotoDisplayName");
    if (!preview || !name)
        return Fail(QStringLiteral("the photo page has changed"));
    // A row in the middle of the list, brought into view as a user scrolls to it.
    const int row = photos->rowCount() / 2;
    QTableWidgetItem* cell = photos->item(row, 0);
    if (!cell)
        return Fail(QStringLiteral("the row has no cell"));
    photos->scrollToItem(cell, QAbstractItemView::PositionAtCenter);
    QCoreApplication::processEvents();
    const QPoint at = photos->visualItemRect(cell).center();
    const QString clicked = cell->text();
    Clock timer;
    WindowWait longestWait;
    if (!RunWindowUntil([&] { QTest::mouseClick(photos->viewport(), Qt::LeftButton, Qt::NoModifier, at); },
                        [&] { return name->text() == clicked && !preview->pixmap(Qt::ReturnByValue).isNull(); },
                        60000, &timer, &longestWait))
        return Fail(QStringLiteral("the preview was not shown"));
    Report(timer, 1);
    ReportStall(longestWait);
    return 0;
}

// The Privacy scan pressed again, with the tables of an earlier scan of the
// contacts and their pictures listed: from Back and the press to the tables
// filled anew; the window's longest wait meanwhile.
int PrivacyPress(const Layout& l, int count)
{
    WindowSession session;
    if (!session.Open(l.Image("pictures"), QStringLiteral("Picture Phone"), l.out))
        return Fail(QStringLiteral("the picture device was not shown"));
    session.Call("ResponeTopBotton_PrivacyClean");
    QWidget* view = session.W("frame_PrivacyCleanupView");
    auto* contacts = session.Find<QTableWidget>("frame_PrivacyContactTableWidget");
    auto* scan = session.Find<QAbstractButton>("frame_PrivacyCleanScan");
    auto* back = session.Find<QAbstractButton>("frame_PrivacyCleanBackButton");
    if (!view || !contacts || !scan || !back)
        return Fail(QStringLiteral("the Privacy page has changed"));
    auto listed = [&] {
        return !session.Warnings().isEmpty() ||
               (view->isVisible() && scan->isEnabled() && contacts->rowCount() == count);
    };
    scan->click();
    if (!QTest::qWaitFor(listed, 600000) || !session.Warnings().isEmpty())
        return Fail(QStringLiteral("the first scan did not list the contacts ") + session.Warnings().join(QLatin1Char(' ')));
    Clock timer;
    WindowWait longestWait;
    if (!RunWindowUntil(
            [&] {
                back->click();
                scan->click();
            },
            listed, 600000, &timer, &longestWait))
        return Fail(QStringLiteral("the scan did not end"));
    if (!session.Warnings().isEmpty())
        return Fail(session.Warnings().join(QLatin1Char(' ')));
    Report(timer, contacts->rowCount());
    ReportStall(longestWait);
    return 0;
}

// The Privacy page's scan, from the click (a backup of the device, then
// its contacts, messages and calls read) to the tables filled; the window's
// longest wait meanwhile.
int PrivacyScan(const Layout& l)
{
    WindowSession session;
    if (!session.Open(l.Image("backup"), QStringLiteral("Backup Phone"), l.out))
        return Fail(QStringLiteral("the backup device was not shown"));
    session.Call("ResponeTopBotton_PrivacyClean");
    auto* view = session.W("frame_PrivacyCleanupView");
    auto* messages = session.Find<QTableWidget>("frame_PrivacyMessageTableWidget");
    auto* contacts = session.Find<QTableWidget>("frame_PrivacyContactTableWidget");
    auto* calls = session.Find<QTableWidget>("frame_PrivacyCallTableWidget");
    if (!view || !messages || !contacts || !calls)
        return Fail(QStringLiteral("the Privacy page has changed"));
    Clock timer;
    WindowWait longestWait;
    if (!RunWindowUntil([&] { session.Call("ResponeFrame_PrivacyCleanScan"); },
                        [&] { return view->isVisible() || !session.Warnings().isEmpty(); }, 600000, &timer,
                        &longestWait))
        return Fail(QStringLiteral("the scan did not end"));
    if (!session.Warnings().isEmpty())
        return Fail(session.Warnings().join(QLatin1Char(' ')));
    Report(timer, qint64(contacts->rowCount()) + messages->rowCount() + calls->rowCount());
    ReportStall(longestWait);
    return messages->rowCount() > 0 && contacts->rowCount() > 0 && calls->rowCount() > 0
               ? 0
               : Fail(QStringLiteral("a table stayed empty"));
}

// The Privacy clean-up of the first n conversations listed (every message
// of each), ticked in the tables read from a backup made by the backup
// tool, as the page ticks them; the clean-up backs the device up afresh,
// deletes and restores.
int CleanUp(const Layout& l, const QStringList& args)
{
    if (args.size() < 4)
        return Fail(QStringLiteral("clean-up: backup folder, tool, conversations and device image needed"));
    const QString folder = args[0];
    const int conversations = args[2].toInt();
    CBackupReader reader;
    reader.CheckIosVersion(QStringLiteral("12.5.7"));
    QTableWidget contacts(0, 5), messages(0, 6), none(0, 6);
    qint64 total = 0;
    if (reader.ReadContacts(folder, &contacts, &total) <= 0 ||
        reader.ReadMessages(folder, &messages, QStringLiteral("12.5.7"), &total) < conversations)
        return Fail(QStringLiteral("the backup's conversations cannot be listed: ") + reader.LastError());
    for (int row = 0; row < conversations; ++row)
        messages.item(row, 0)->setCheckState(Qt::Checked);
    twdev::DeviceImage image(l.Image(args[3] == QLatin1String("small") ? "small" : "backup"));
    image.Attach();
    CPrivacyCleanUpThread cleanUp;
    cleanUp.SetBackupFolder(folder);
    cleanUp.SetRestoreToolPath(args[1]);
    cleanUp.SetDeviceId(image.UniqueDeviceId());
    cleanUp.SetBackupReader(&reader);
    cleanUp.SetTables(&contacts, &messages, &none, &none, &none);
    qint64 ticked = 0;
    for (const PrivacyConversation& c : cleanUp.GetSelection().conversations)
        ticked += c.messages.size();
    Clock timer;
    timer.start();
    cleanUp.start();
    cleanUp.wait();
    timer.stop();
    image.Detach();
    if (!cleanUp.IsSucceeded())
        return Fail(QStringLiteral("the clean-up failed: ") + cleanUp.GetErrorText());
    if (!cleanUp.GetRecordsLeft().isEmpty())
        return Fail(QStringLiteral("records left: %1").arg(cleanUp.GetRecordsLeft().size()));
    Report(timer, ticked);
    return 0;
}

// Start-up to the window shown, the way the program starts. It reports
// the moment it is shown, as the bare dialog does (bench_bare_dialog, the
// same wait); the processes are timed whole up to it.
int StartUp(QApplication& app)
{
    QSplashScreen splash(QPixmap(QStringLiteral(":/Skin/startScreen.png")));
    splash.show();
    app.processEvents(QEventLoop::AllEvents);
    tw::SetUpApplication(&app);
    splash.close();
    amd::CMainForm window(nullptr, amd::CMainForm::Pages::AfterFirstPaint);
    return ShowAndSay(&window) ? 0 : Fail(QStringLiteral("the window was not shown"));
}

}  // namespace

int RunWork(const QString& work, const Layout& l, int argc, char** argv, const QStringList& args)
{
    // The table is what counts here; the program's own chatter is not.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    });
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(l.registry));
    qputenv("TARNWICK_CONFIG_DIR", QFile::encodeName(l.config));
    qputenv("TARNWICK_SIM_POLL_MS", "20");
    qputenv("TMPDIR", QFile::encodeName(l.tmp));
    const QString runtime = l.tmp + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QApplication app(argc, argv);
    if (work == QLatin1String("startup"))
        return StartUp(app);
    twreg::Reload();
    CAppHelper::Instance();

    if (work == QLatin1String("cleaner-walk"))
        return CleanerWalk(l);
    if (work == QLatin1String("large-walk"))
        return LargeWalk(l);
    if (work == QLatin1String("export-big"))
        return Export(l, true);
    if (work == QLatin1String("export-small"))
        return Export(l, false);
    if (work == QLatin1String("disk-scan"))
        return DiskScan(l, args);
    if (work == QLatin1String("privacy-scan"))
        return PrivacyScan(l);
    if (work == QLatin1String("one-click-end"))
        return OneClickCopyEnd(l);
    if (work == QLatin1String("phone-leaves"))
        return PhoneLeaves(l);
    if (work == QLatin1String("cleanup"))
        return CleanUp(l, args);
    // The count of photos or contacts the phone lists.
    const int count = args.value(0).toInt();
    if (work == QLatin1String("kind-again"))
        return KindAgain(l, count);
    if (work == QLatin1String("row-click"))
        return RowClick(l, count);
    if (work == QLatin1String("privacy-press"))
        return PrivacyPress(l, count);
    return Fail(QStringLiteral("no work named ") + work);
}

}  // namespace bench
