// Two phones, the shown one leaving after or in the middle of a job of
// each page that keeps something of a phone (Disk Manager photos and user
// data, System Cleaner, Find Large Files, Privacy Clean scan, the read of
// its backup and its clean-up, One-Click Copy held in its backup, in its
// copy and in the read of its documents, and Device Status).
// Once it has gone, no page keeps anything of it (rows, records, totals,
// previews, marks) or shows, nothing its job brings afterwards lands on
// the page of the phone shown next, and a message about it names it. A
// phone that leaves as it restarts after its restore is said to restart,
// and that notice is its own: it keeps no other phone from being shown.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"
#include "tests/support/StepHook.h"

#include "backup/BackupReader.h"
#include "device/DeviceManager.h"
#include "tests/backuptool/BackupFixtures.h"
#include "widgets/OptionForm.h"
#include "workers/ScanFindFileLargerThread.h"
#include "workers/ScanOneClickCopyThread.h"
#include "workers/ScanSystemCleanThread.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QMovie>
#include <QScopeGuard>
#include <QThread>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

const QString kFirst = QStringLiteral("First Phone");
const QString kSecond = QStringLiteral("Second Phone");
const QString kPhoto = QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG");
const QString kDownload = QStringLiteral("/Downloads/old.tmp");
const QString kLarge = QStringLiteral("/Downloads/large.mov");

const char* const kOneClickCopyLabels[] = {
    "frame_OneClickCopy_CameraRollGIF", "frame_OneClickCopy_PhotoLibraryGIF", "frame_OneClickCopy_MusicGIF",
    "frame_OneClickCopy_PhotoStreamGIF", "frame_OneClickCopy_VideosGIF",      "frame_OneClickCopy_ContactsGIF",
    "frame_OneClickCopy_MessagesGIF",   "frame_OneClickCopy_NotesGIF",         "frame_OneClickCopy_CalllogsGIF",
    "frame_OneClickCopy_BookMarkGIF",   "frame_OneClickCopy_RemindersGIF"};

enum class Hold {
    None,        // no job: the phone itself leaves
    FileAnswer,  // the phone holds its answer about one file until the test ends it
    Backup,      // the backup tool waits at its gate
    Restore,     // the backup tool waits at its gate before the clean-up's restore
    Read,        // the read of the job's backup waits at its first person (the window's only during it)
};

// A job of one page on the shown phone.
struct Job {
    QString name;
    Hold hold = Hold::None;
    QString heldFile;       // with Hold::FileAnswer
    bool namesPhone = false;  // cut by the leave, it ends with a message about the phone
    bool writesDocuments = false;  // One-Click Copy: its documents are of its phone, whichever is shown
    std::function<bool(twdev::DeviceImage&)> prepare;  // what the first phone holds for it
    std::function<void(CMainWindowFixture&)> start;    // may run the job inside the window's own loop
    std::function<bool(amd::CMainForm*)> ended;        // once started
};

}  // namespace

class TestPhoneLeft : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { f.Cleanup(); }
    void init();

    void nothingOfThePhoneStays_data();
    void nothingOfThePhoneStays();
    void jobEndingBeforeTheWindowHearsOfTheLeaveNamesThePhone();
    void restartNoticeIsTheRestoredPhones_data();
    void restartNoticeIsTheRestoredPhones();

private:
    QList<Job> Jobs() const;
    // What the pages keep: anything at all is the first phone's, as the
    // second one has nothing and was given no job. Device values count
    // while a phone is shown.
    QStringList Remnants() const;
    // What the pages keep that was there before this case began.
    QStringList RemnantsOfThisCase() const
    {
        QStringList found = Remnants();
        for (const QString& before : m_leftBefore)
            found.removeOne(before);
        return found;
    }
    bool Shown(const QString& name) const
    {
        return f.W<QLabel>("Frame_DeviceStatus_lblDeviceName")->text() == name &&
               !f.W<QFrame>("frame_DeviceStatus")->isHidden();
    }
    // Scans the shown phone for Privacy Clean and ticks one contact of it.
    static bool ScanAndTickContact(CMainWindowFixture& f);

    CMainWindowFixture f;
    QStringList m_leftBefore;
};

void TestPhoneLeft::initTestCase()
{
    QVERIFY(f.UseOwnHomeAndBackupDrive());
    QVERIFY(f.Init());
}

// The cases share the window: what an earlier case left on a page (with
// no phone shown) fails that case, not the ones after it.
void TestPhoneLeft::init()
{
    f.prompt.Clear();
    m_leftBefore = Remnants();
}

QList<Job> TestPhoneLeft::Jobs() const
{
    auto startSystemCleaner = [](CMainWindowFixture& f) {
        f.Invoke("ResponeTopBotton_SystemCleaner");
        const char* boxes[] = {"frame_SystemClean_DiagnosticUsageDataCheckBox", "frame_SystemClean_TempFilesDataCheckBox",
                               "frame_SystemClean_UserStorageCheckBox", "frame_SystemClean_iTunesPhotoCachesDataCheckBox",
                               "frame_SystemClean_iTunesSyncCheckBox"};
        for (const char* box : boxes)
            f.W<QCheckBox>(box)->setChecked(box == boxes[1]);
        f.W<QPushButton>("frame_SystemClean_BtnScan")->click();
    };
    auto startFindLargeFiles = [](CMainWindowFixture& f) {
        f.Invoke("ResponeTopBotton_FindLargreFiles");
        f.W<QCheckBox>("frame_FindLargeFiles_UserDataCheckBox")->setChecked(true);
        f.W<QCheckBox>("frame_FindLargeFiles_AppsCheckBox")->setChecked(false);
        f.W<QPushButton>("frame_FindLargeFiles_BtnScan")->click();
    };
    auto startPrivacyScan = [](CMainWindowFixture& f) {
        f.Invoke("ResponeTopBotton_PrivacyClean");
        f.W<QPushButton>("frame_PrivacyCleanScan")->click();
    };
    auto startOneClickCopy = [](CMainWindowFixture& f) {
        f.Invoke("ResponeTopBotton_OneClickCopy");
        f.W<QPushButton>("frame_OneClickCopy_BtnScan")->click();
    };
    auto photo = [](twdev::DeviceImage& a) { return a.AddFile(kPhoto, "photo"); };
    auto photoAndDocuments = [](twdev::DeviceImage& a) {
        return a.AddFile(kPhoto, "photo") && twtest::MakePrivacyData(a);
    };
    auto copyEnded = [](amd::CMainForm* w) { return !w->IsOneClickCopyRunning(); };
    // The clean-up of one ticked contact: its restore is where a phone
    // restarts.
    auto startCleanUp = [](CMainWindowFixture& f) {
        if (ScanAndTickContact(f))
            f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
    };

    QList<Job> jobs;
    jobs << Job{QStringLiteral("Device Status"), Hold::None, QString(), false, false,
                [](twdev::DeviceImage&) { return true; }, [](CMainWindowFixture&) {},
                [](amd::CMainForm*) { return true; }};
    jobs << Job{QStringLiteral("Disk Manager photos"), Hold::FileAnswer, kPhoto, false, false, photo,
                [](CMainWindowFixture& f) { f.Invoke("ResponeTopFrame_Device_PhotoButton"); },
                [](amd::CMainForm* w) { return !w->m_bDiskScanRunning; }};
    // The user-data tree is walked inside the click, while the window
    // handles its events.
    jobs << Job{QStringLiteral("Disk Manager user data"), Hold::FileAnswer, kDownload, false, false,
                [](twdev::DeviceImage& a) { return a.AddFile(kDownload, "old"); },
                [](CMainWindowFixture& f) { f.Invoke("ResponeTopFrame_Device_UserDataButton"); },
                [](amd::CMainForm* w) { return !w->m_bUserDataLoading && !w->IsUserDataWalkRunning(); }};
    jobs << Job{QStringLiteral("System Cleaner"), Hold::FileAnswer, kDownload, false, false,
                [](twdev::DeviceImage& a) { return a.AddFile(kDownload, QByteArray(200000, 'x')); },
                startSystemCleaner,
                [](amd::CMainForm* w) {
                    return !w->m_bSysScanRunning && w->m_nSysScanStaleRuns == 0 &&
                           !w->m_pScanSystemCleanThread->isRunning();
                }};
    jobs << Job{QStringLiteral("Find Large Files"), Hold::FileAnswer, kLarge, false, false,
                [](twdev::DeviceImage& a) { return a.AddSparseFile(kLarge, 3 << 20); }, startFindLargeFiles,
                [](amd::CMainForm* w) {
                    return !w->m_bLargeScanRunning && w->m_nLargeScanStaleRuns == 0 &&
                           !w->m_pScanFindFileLargerThread->isRunning();
                }};
    jobs << Job{QStringLiteral("Privacy Clean"), Hold::Backup, QString(), true, false,
                [](twdev::DeviceImage& a) { return twtest::MakePrivacyData(a); }, startPrivacyScan,
                [](amd::CMainForm* w) { return !w->m_pPrivacyBackupThread && !w->m_bPrivacyReading; }};
    // Its backup is read beside the window: the phone leaves as the read
    // has its first person.
    jobs << Job{QStringLiteral("Privacy Clean read"), Hold::Read, QString(), true, false,
                [](twdev::DeviceImage& a) { return twtest::MakePrivacyData(a); }, startPrivacyScan,
                [](amd::CMainForm* w) { return !w->m_pPrivacyBackupThread && !w->m_bPrivacyReading; }};
    jobs << Job{QStringLiteral("Privacy Clean clean-up"), Hold::Restore, QString(), true, false,
                [](twdev::DeviceImage& a) { return twtest::MakePrivacyData(a); }, startCleanUp,
                [](amd::CMainForm* w) { return !w->IsPrivacyCleanUpRunning(); }};
    jobs << Job{QStringLiteral("One-Click Copy backup"), Hold::Backup, QString(), true, false, photoAndDocuments,
                startOneClickCopy, copyEnded};
    // Its backup was made whole: the documents are written from it, in the
    // name and by the system version of the phone that left.
    jobs << Job{QStringLiteral("One-Click Copy media"), Hold::FileAnswer, kPhoto, true, true, photoAndDocuments,
                startOneClickCopy, copyEnded};
    // So when the phone leaves as its documents' read has its first person.
    jobs << Job{QStringLiteral("One-Click Copy documents read"), Hold::Read, QString(), true, true, photoAndDocuments,
                startOneClickCopy, copyEnded};
    return jobs;
}

bool TestPhoneLeft::ScanAndTickContact(CMainWindowFixture& f)
{
    f.Invoke("ResponeTopBotton_PrivacyClean");
    f.W<QPushButton>("frame_PrivacyCleanScan")->click();
    amd::CMainForm* w = f.window.get();
    if (!QTest::qWaitFor([w] { return !w->m_pPrivacyBackupThread && !w->m_bPrivacyReading; }, twtest::kEventMs))
        return false;
    QTableWidget* contacts = f.W<QTableWidget>("frame_PrivacyContactTableWidget");
    for (int row = 0; row < contacts->rowCount(); ++row)
        if (contacts->item(row, 0) && contacts->item(row, 0)->text().contains(QLatin1String("Carl"))) {
            contacts->item(row, 0)->setCheckState(Qt::Checked);
            return true;
        }
    qWarning("the scan listed no contact Carl");
    return false;
}

QStringList TestPhoneLeft::Remnants() const
{
    amd::CMainForm* w = f.window.get();
    QStringList found;
    auto note = [&found](bool kept, const QString& what) {
        if (kept)
            found << what;
    };
    // Every table and tree of every page.
    for (const QTableWidget* table : w->findChildren<QTableWidget*>())
        note(table->rowCount() > 0, table->objectName() + QStringLiteral(" has rows"));
    for (const QTreeWidget* tree : w->findChildren<QTreeWidget*>())
        note(tree->topLevelItemCount() > 0, tree->objectName() + QStringLiteral(" has items"));

    // Records and totals behind them.
    note(!w->m_listPhotoInfo->isEmpty() || !w->m_preparedPhotoRows.isEmpty(), QStringLiteral("photo records"));
    {
        std::lock_guard<std::mutex> lock(w->m_photoInboxLock);
        note(!w->m_photoInbox.isEmpty(), QStringLiteral("photo records on their way"));
    }
    note(!w->m_listMusic->isEmpty() || !w->m_listVideo->isEmpty() || !w->m_listBooks->isEmpty() ||
             !w->m_listUserApp->isEmpty() || !w->m_listSystemApp->isEmpty(),
         QStringLiteral("Disk Manager records"));
    note(!w->m_mapUserDataItem->isEmpty() || !w->m_listUserDataRows.isEmpty(), QStringLiteral("user-data entries"));
    note(w->m_nPhotoSize || w->m_nMusicSize || w->m_nVideoSize || w->m_nBooksSize || w->m_nUserAppSize ||
             w->m_nSystemAppSize || w->m_nUserDataSize,
         QStringLiteral("Disk Manager totals"));
    for (int k = 1; k <= 5; ++k) {
        const auto c = w->SystemCleanCategoryOf(k);
        note(!c.pList->isEmpty() || *c.pTotal != 0, QStringLiteral("System Cleaner category %1").arg(k));
        note(!c.pLabel->text().isEmpty() && c.pLabel->text() != QLatin1String("0 B"),
             QStringLiteral("System Cleaner total %1: %2").arg(k).arg(c.pLabel->text()));
    }
    note(!w->m_listLargeUserDataAbove100->isEmpty() || !w->m_listLargeUserData2To100->isEmpty() ||
             !w->m_listLargeAppAbove100->isEmpty() || !w->m_listLargeApp2To100->isEmpty() ||
             w->m_nLargeUserDataSize || w->m_nLargeAppSize,
         QStringLiteral("Find Large Files records"));
    for (const char* name : {"frame_DiskManager_PhotoLabel", "frame_DiskManager_MusicLabel", "frame_DiskManager_VideosLabel",
                             "frame_DiskManager_BooksLabel", "frame_DiskManager_UserAppsLabel",
                             "frame_DiskManager_SystemAppsLabel", "frame_DiskManager_UserDataLabel",
                             "frame_FindLargeFiles_UserDataLabel", "frame_FindLargeFiles_AppsLabel"})
        note(!f.W<QLabel>(name)->text().isEmpty(), QString::fromLatin1(name) + QStringLiteral(": ") + f.W<QLabel>(name)->text());
    for (const char* name : {"frame_DiskManager_PhotoPreview", "frame_DiskManager_BooksPreview", "lab_PrivacySMSAttachImage"}) {
        const QLabel* preview = f.W<QLabel>(name);
        note(!preview->pixmap(Qt::ReturnByValue).isNull() || !preview->text().isEmpty(), QString::fromLatin1(name));
    }

    // Privacy Clean: its result view, the scan's records, the viewer.
    CBackupReader* reader = w->m_pBackupReader;
    note(!reader->GetContactList().isEmpty() || !reader->GetCallHistoryList().isEmpty() ||
             !reader->GetConversationList()->isEmpty() || !reader->GetAttachmentList()->isEmpty() ||
             !reader->GetSafariList()->isEmpty(),
         QStringLiteral("Privacy Clean records"));
    note(!w->m_vecChatItems.isEmpty(), QStringLiteral("messages in the viewer"));
    note(!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden(), QStringLiteral("Privacy Clean result view"));
    note(!w->m_strPrivacyBackupFolder.isEmpty(), QStringLiteral("a Privacy Clean backup to clean"));
    for (const char* name : {"ContactCleanUpGIF", "CallHistoryCleanUpGIF", "WebCacheCleanUpGIF", "MessageCleanUpGIF",
                             "MessageAttachCleanUpGIF"})
        note(!f.W<QLabel>(name)->isHidden(), QString::fromLatin1(name));

    // One-Click Copy: its marks and waits, and the records of its documents.
    for (const char* name : kOneClickCopyLabels) {
        const QLabel* label = f.W<QLabel>(name);
        note(!label->isHidden() && (!label->pixmap(Qt::ReturnByValue).isNull() || label->movie()),
             QString::fromLatin1(name));
    }
    if (const CBackupReader* documents = w->m_pDocumentReader.get())
        note(!documents->GetContactList().isEmpty() || !documents->GetConversationList()->isEmpty() ||
                 !documents->GetCallHistoryList().isEmpty(),
             QStringLiteral("One-Click Copy document records"));

    // No page stays up without a phone, nor over the next phone's status.
    for (const char* name : {"frame_DeviceStatus", "frame_DiskManager", "frame_AppCleaner", "frame_FindLargeFiles",
                             "frame_OneClickCopy", "frame_SystemClean", "frame_PrivacyClean"})
        note(!f.W<QFrame>(name)->isHidden() && !(w->PhoneShown() && name == QLatin1String("frame_DeviceStatus")),
             QString::fromLatin1(name) + QStringLiteral(" shown"));

    // Device Status: the second phone sends no values at all.
    if (w->PhoneShown()) {
        note(f.W<QLabel>("Frame_DeviceStatus_lblDeviceName")->text() != kSecond, QStringLiteral("the name shown"));
        for (const char* name : {"Frame_DeviceStatus_Capacity", "Frame_DeviceStatus_SoftwareVersion",
                                 "Frame_DeviceStatus_SerialNumber", "Frame_DeviceStatus_PhoneNumber",
                                 "Frame_DeviceFreeStorage", "frame_DiskManager_iOSFree", "frame_DiskManager_UserFree",
                                 "frame_DiskManager_iOSUsed", "frame_DiskManager_UserUsed"})
            note(!f.W<QLabel>(name)->text().contains(QLatin1String("Unknown")),
                 QString::fromLatin1(name) + QStringLiteral(": ") + f.W<QLabel>(name)->text());
    }
    return found;
}

void TestPhoneLeft::nothingOfThePhoneStays_data()
{
    QTest::addColumn<int>("job");
    QTest::addColumn<bool>("during");
    const QList<Job> jobs = Jobs();
    for (int j = 0; j < jobs.size(); ++j) {
        if (jobs[j].hold != Hold::Read)
            QTest::addRow("%s, after it", qPrintable(jobs[j].name)) << j << false;
        if (jobs[j].hold != Hold::None)
            QTest::addRow("%s, during it", qPrintable(jobs[j].name)) << j << true;
    }
}

// After the job: its rows and marks go as the phone leaves (before any
// other phone comes), and the second phone's page is as empty. During it:
// the phone holds the job (an answer about one file, or its backup) while
// it leaves and the second phone is shown; then the job ends, and what it
// brings lands nowhere.
void TestPhoneLeft::nothingOfThePhoneStays()
{
    QFETCH(int, job);
    QFETCH(bool, during);
    const Job j = Jobs().at(job);
    const QString tag = QString::number(job) + (during ? QStringLiteral("-during") : QStringLiteral("-after"));
    twdev::DeviceImage first = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("first-") + tag);
    first.SetValue(QStringLiteral("DeviceName"), kFirst);
    first.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("12.4.1"));
    twdev::DeviceImage second = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("second-") + tag);
    second.SetValue(QStringLiteral("DeviceName"), kSecond);
    for (const char* value : {"ProductVersion", "SerialNumber", "PhoneNumber"})
        second.RemoveValue(QString::fromLatin1(value));
    second.RemoveDomain(QStringLiteral("com.apple.disk_usage"));
    std::unique_ptr<twtest::Gate> gate;
    std::unique_ptr<twtest::StepGate> readGate;
    auto unplug = qScopeGuard([&] {
        gate.reset();
        readGate.reset();
        if (!j.heldFile.isEmpty())
            first.SetDelay(j.heldFile, 0);
        first.Detach();
        second.Detach();
        if (!QTest::qWaitFor([] { return amd::DeviceManager::Instance()->Count() == 0; }, twtest::kEventMs) ||
            !twtest::Flush())
            qWarning("the phones of this case did not leave");
    });
    QVERIFY(j.prepare(first));
    QVERIFY(f.AttachAndWait(first, kFirst));

    bool started = false;
    auto ended = [&] { return started && j.ended(f.window.get()); };
    // What this case hands the event loop goes with it.
    QObject watch;
    // Started from the event loop: some jobs run inside their click.
    auto start = [&] {
        QTimer::singleShot(0, &watch, [&] {
            j.start(f);
            started = true;
        });
    };
    if (!during) {
        start();
        QVERIFY2(QTest::qWaitFor(ended, twtest::kEventMs), qPrintable(f.prompt.warnings.join(QLatin1Char('|'))));
        QVERIFY(twtest::Flush());
        // The check sees what the job showed of the phone. (What the job
        // said is about the phone shown then.)
        QVERIFY(!Remnants().isEmpty());
        f.prompt.Clear();
        QVERIFY(f.DetachAndWait(first));
        QVERIFY(twtest::Flush());
        const QStringList left = RemnantsOfThisCase();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral("; "))));
        QVERIFY(f.AttachAndWait(second, kSecond));
    } else {
        // The second phone comes while the first is shown, and is not shown.
        QVERIFY(second.Attach());
        QVERIFY(QTest::qWaitFor([] { return amd::DeviceManager::Instance()->Count() == 2; }, twtest::kEventMs));
        QVERIFY(twtest::Flush());
        QVERIFY(Shown(kFirst));
        if (j.hold == Hold::Read) {
            readGate = std::make_unique<twtest::StepGate>("from abperson");
        } else if (j.hold != Hold::FileAnswer) {
            gate = std::make_unique<twtest::Gate>(first, f.Path(QString()),
                                                  j.hold == Hold::Backup ? "BackupGate" : "RestoreGate");
        } else {
            first.SetDelay(j.heldFile, 600000);
            first.SetLateAnswers(true);
        }
        const QString delayed = first.Path() + QStringLiteral("/delayed");
        auto held = [&] { return gate ? gate->Reached() : readGate ? readGate->Reached() : QFile::exists(delayed); };
        bool left = false;
        bool secondShown = false;
        twtest::WhenTrue(&watch, held, [&] {
            first.Detach();
            left = true;
        });
        // Once the second phone is shown, the first one's held answer comes.
        twtest::WhenTrue(&watch, [&] { return left && Shown(kSecond); }, [&] {
            secondShown = true;
            if (gate)
                gate->Release();
            if (readGate)
                readGate->Release();
            first.SetDelay(j.heldFile, 0);
        });
        start();
        QVERIFY2(QTest::qWaitFor([&] { return secondShown && ended(); }, twtest::kEventMs),
                 qPrintable(QStringLiteral("held %1, left %2, shown %3").arg(held()).arg(left).arg(secondShown)));
        // The read went on beside the window, which answered meanwhile.
        if (readGate)
            QVERIFY(!readGate->HeldOnThisThread());
        QVERIFY(twtest::Flush());
        if (j.namesPhone) {
            QCOMPARE(f.prompt.warnings.size(), 1);
            QVERIFY2(f.prompt.warnings.first().startsWith(kFirst + QStringLiteral(" was unplugged during")),
                     qPrintable(f.prompt.warnings.first()));
        }
        if (j.writesDocuments) {
            // Every document read from its backup was written: the message
            // names no document kind (the media were cut short).
            for (const char* kind : {"Contacts", "Messages", "Call logs"})
                QVERIFY2(!f.prompt.warnings.first().contains(QLatin1String(kind)), qPrintable(f.prompt.warnings.first()));
            // The pages name the phone they are of; the chat pages caption
            // what it sent by its name.
            const QString root = COptionForm::ExportPath() + QStringLiteral("/Tarnwick/OneClickCopy/");
            for (const char* page : {"Messages", "Call logs"}) {
                QStringList named;
                QDirIterator it(root + QLatin1String(page), {QStringLiteral("*.html")}, QDir::Files);
                while (it.hasNext()) {
                    const QString text = QString::fromUtf8(twtest::ReadAll(it.next()));
                    QVERIFY2(!text.contains(kSecond), qPrintable(it.filePath()));
                    if (text.contains(kFirst))
                        named << it.filePath();
                }
                QVERIFY2(!named.isEmpty(), page);
            }
        }
    }
    QVERIFY(Shown(kSecond));
    // Every message said whose it was.
    for (const QString& warning : qAsConst(f.prompt.warnings))
        QVERIFY2(warning.contains(kFirst), qPrintable(warning));
    const QStringList left = RemnantsOfThisCase();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral("; "))));
}

// A job can end before the window hears of the unplug that came before its
// end: the device list knows of the leave first. One-Click Copy's copier
// is done with the phone, the phone leaves and the device list reports it
// gone, all while the window handles no event; the run's end then reaches
// the window before the leave does, and its message names the phone as
// unplugged.
void TestPhoneLeft::jobEndingBeforeTheWindowHearsOfTheLeaveNamesThePhone()
{
    twdev::DeviceImage phone = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("ending"));
    phone.SetValue(QStringLiteral("DeviceName"), kFirst);
    auto unplug = qScopeGuard([&] {
        phone.SetDelay(kPhoto, 0);
        phone.Detach();
        if (!QTest::qWaitFor([] { return amd::DeviceManager::Instance()->Count() == 0; }, twtest::kEventMs) ||
            !twtest::Flush())
            qWarning("the phone of this case did not leave");
    });
    QVERIFY(phone.AddFile(kPhoto, "photo"));
    QVERIFY(f.AttachAndWait(phone, kFirst));
    amd::CMainForm* w = f.window.get();
    // The camera roll alone: the run's end reads no document, and so
    // handles no event before its message.
    f.Invoke("ResponeTopBotton_OneClickCopy");
    for (const char* toggle : {"frame_OneClickCopy_PhotoLibraryState", "frame_OneClickCopy_MusicState",
                               "frame_OneClickCopy_PhotoStreamState", "frame_OneClickCopy_VideosState",
                               "frame_OneClickCopy_ContactsState", "frame_OneClickCopy_MessagesState",
                               "frame_OneClickCopy_RemindersState", "frame_OneClickCopy_CalllogsState",
                               "frame_OneClickCopy_NotesState", "frame_OneClickCopy_BookmarksState"})
        f.W<QPushButton>(toggle)->click();
    // The copier waits in the photo's read.
    phone.SetDelay(kPhoto, 600000);
    f.W<QPushButton>("frame_OneClickCopy_BtnScan")->click();
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(phone.Path() + QStringLiteral("/delayed")); }, twtest::kEventMs));

    // From here on the window handles no event until the device list knows
    // the phone has gone: the copier's end comes to the window before the
    // leave.
    const std::shared_ptr<amd::DeviceEntry> entry = w->m_oneClickCopyPhone.spEntry;
    QVERIFY(entry);
    phone.SetDelay(kPhoto, 0);
    QVERIFY(w->m_pScanOneClickCopyThread->wait(twtest::kEventMs));
    QVERIFY(phone.Detach());
    QElapsedTimer waited;
    waited.start();
    while (!amd::DeviceManager::Instance()->HasLeft(entry) && waited.elapsed() < twtest::kEventMs)
        QThread::msleep(5);
    QVERIFY2(amd::DeviceManager::Instance()->HasLeft(entry), "the device list did not hear of the leave");
    QVERIFY(w->PagesShow(w->m_oneClickCopyPhone));

    QVERIFY(QTest::qWaitFor([&] { return !w->IsOneClickCopyRunning(); }, twtest::kEventMs));
    QVERIFY(twtest::Flush());
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings.first().startsWith(kFirst + QStringLiteral(" was unplugged during One-Click Copy.")),
             qPrintable(f.prompt.warnings.first()));
    QVERIFY(!Shown(kFirst));
}

void TestPhoneLeft::restartNoticeIsTheRestoredPhones_data()
{
    QTest::addColumn<bool>("duringRestore");  // it leaves while its restore is held, before the clean-up's end
    QTest::addColumn<bool>("secondAttached"); // another phone is attached, not shown, when it leaves
    QTest::addColumn<bool>("restoreFails");   // its contacts change while its restore is held: nothing is restored
    QTest::newRow("left during its restore, alone") << true << false << false;
    QTest::newRow("left during its restore, which restored nothing") << true << false << true;
    QTest::newRow("left during its restore, another phone attached") << true << true << false;
    QTest::newRow("left after its restore, alone") << false << false << false;
    QTest::newRow("left after its restore, another phone attached") << false << true << false;
}

// The first phone is cleaned up (one ticked contact) and leaves, as a phone
// does when it restarts after its restore. The no-phone view says that
// this phone restarts, by its name; the clean-up's end tells what was done
// on it. Another phone attached is shown as soon as the first leaves: its
// Privacy page says whose clean-up keeps its Scan grey and shows none of
// that clean-up's working marks. The notice is the restored phone's: it
// stands while another phone is shown and comes back once that one has
// left, until the restored phone is back. Plain unplugs afterwards (of the
// restored phone once it was back) are no restart.
void TestPhoneLeft::restartNoticeIsTheRestoredPhones()
{
    QFETCH(bool, duringRestore);
    QFETCH(bool, secondAttached);
    QFETCH(bool, restoreFails);
    amd::CMainForm* w = f.window.get();
    const QString tag =
        QStringLiteral("restart-%1%2%3").arg(duringRestore).arg(secondAttached).arg(restoreFails);
    twdev::DeviceImage first = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("first-") + tag);
    first.SetValue(QStringLiteral("DeviceName"), kFirst);
    first.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("12.4.1"));
    QVERIFY(twtest::MakePrivacyData(first));
    twdev::DeviceImage second = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("second-") + tag);
    second.SetValue(QStringLiteral("DeviceName"), kSecond);
    std::unique_ptr<twtest::Gate> gate;
    std::unique_ptr<twtest::StepGate> readGate;
    auto unplug = qScopeGuard([&] {
        gate.reset();
        readGate.reset();
        first.Detach();
        second.Detach();
        if (!QTest::qWaitFor([] { return amd::DeviceManager::Instance()->Count() == 0; }, twtest::kEventMs) ||
            !twtest::Flush())
            qWarning("the phones of this case did not leave");
    });
    QVERIFY(f.AttachAndWait(first, kFirst));
    QPushButton* scan = f.W<QPushButton>("frame_PrivacyCleanScan");
    QLabel* line = f.W<QLabel>("label_33");
    QVERIFY(ScanAndTickContact(f));
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join(QLatin1Char('|'))));
    if (secondAttached) {
        QVERIFY(second.Attach());
        QVERIFY(QTest::qWaitFor([] { return amd::DeviceManager::Instance()->Count() == 2; }, twtest::kEventMs));
        QVERIFY(twtest::Flush());
        QCOMPARE(f.W<QLabel>("Frame_DeviceStatus_lblDeviceName")->text(), kFirst);
    }
    if (duringRestore)
        gate = std::make_unique<twtest::Gate>(first, f.Path(QString()), "RestoreGate");
    f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
    // The start view is up while the clean-up runs: its Scan could do
    // nothing, and does not look as if it could.
    QVERIFY(w->IsPrivacyCleanUpRunning());
    QVERIFY(!scan->isHidden());
    QVERIFY(!scan->isEnabled());
    const QString addressBook =
        first.DomainFilePath(QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"));
    auto carlLeft = [&] {
        return twtest::Column(addressBook, QStringLiteral("select First from ABPerson")).contains(QLatin1String("Carl"));
    };
    auto noticeStands = [&] {
        return !w->PhoneShown() && !f.W<QLabel>("label_12")->isHidden() && line->text().contains(kFirst) &&
               line->text().contains(QLatin1String("restarts"));
    };
    // The first phone leaves: alone, the window says it restarts; with
    // another attached, that one is read as the window hears of the leave,
    // and shown.
    auto firstLeaves = [&] {
        const int shownIndex = w->m_nDeviceIndex;
        QVERIFY(first.Detach());
        if (!secondAttached) {
            QVERIFY(QTest::qWaitFor([&] { return !f.W<QLabel>("label_12")->isHidden(); }, twtest::kEventMs));
            QVERIFY2(noticeStands(), qPrintable(line->text()));
            return;
        }
        // The window has heard of the leave once it shows the first phone no more.
        QVERIFY(QTest::qWaitFor([&] { return w->m_nDeviceIndex != shownIndex; }, twtest::kEventMs));
        QVERIFY2(w->PhoneShown() || w->StatusReadPending(), "the other phone waits for the notice to end");
        // Shown once read, not once the notice has ended.
        QVERIFY(QTest::qWaitFor([&] { return w->PhoneShown() || !w->StatusReadPending(); }, twtest::kEventMs));
        QVERIFY2(Shown(kSecond), "the other phone was read but not shown");
    };
    // The page of the phone shown while the first one's clean-up runs.
    auto secondsPrivacyPage = [&](bool cleanUpRuns) {
        f.Invoke("ResponeTopBotton_PrivacyClean");
        QLabel* note = w->findChild<QLabel*>(QStringLiteral("PrivacyBusyNote"));
        const bool noteShown = note && !note->isHidden();
        QCOMPARE(noteShown, cleanUpRuns);
        if (cleanUpRuns)
            QVERIFY2(note->text().contains(kFirst), qPrintable(note->text()));
        QCOMPARE(scan->isEnabled(), !cleanUpRuns);
        for (const char* name : {"ContactCleanUpGIF", "CallHistoryCleanUpGIF", "WebCacheCleanUpGIF", "MessageCleanUpGIF",
                                 "MessageAttachCleanUpGIF"})
            QVERIFY2(f.W<QLabel>(name)->isHidden(), name);
    };

    if (duringRestore) {
        QVERIFY(QTest::qWaitFor([&] { return gate->Reached(); }, twtest::kEventMs));
        firstLeaves();
        if (QTest::currentTestFailed())
            return;
        if (secondAttached) {
            secondsPrivacyPage(true);
            if (QTest::currentTestFailed())
                return;
        }
        if (restoreFails)
            QVERIFY(twtest::MakeDatabase(first, QStringLiteral("HomeDomain"),
                                         QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                                         QStringLiteral("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT);"
                                                        "INSERT INTO ABPerson VALUES (2, 'Carl');")));
        gate->Release();
        QVERIFY(QTest::qWaitFor([w] { return !w->IsPrivacyCleanUpRunning(); }, twtest::kEventMs));
        QVERIFY(twtest::Flush());
        QCOMPARE(f.prompt.warnings.size(), 1);
        const QString said = f.prompt.warnings.first();
        QVERIFY2(said.startsWith(kFirst), qPrintable(said));
        QCOMPARE(carlLeft(), restoreFails);
        if (secondAttached) {
            // The other phone's page is its own again.
            QVERIFY(Shown(kSecond) || !f.W<QFrame>("frame_PrivacyClean")->isHidden());
            secondsPrivacyPage(false);
        } else {
            // The no-phone view, not the page of the phone that left.
            QVERIFY(!w->PhoneShown());
            QVERIFY(!f.W<QLabel>("label_12")->isHidden());
            QVERIFY(f.W<QFrame>("frame_PrivacyClean")->isHidden());
        }
        if (restoreFails) {
            // The notice is over: the phone is not restarting.
            QVERIFY2(said.contains(QLatin1String("nothing was restored")), qPrintable(said));
            QVERIFY2(!line->text().contains(QLatin1String("restor")), qPrintable(line->text()));
        } else {
            QVERIFY2(said.contains(QLatin1String("restore was completed")), qPrintable(said));
        }
        // No scan without a phone, whatever presses it.
        if (!secondAttached) {
            f.Invoke("ResponeFrame_PrivacyCleanScan");
            QVERIFY(!w->m_pPrivacyBackupThread);
        }
    } else {
        QVERIFY(QTest::qWaitFor([w] { return !w->IsPrivacyCleanUpRunning(); }, twtest::kEventMs));
        QVERIFY(twtest::Flush());
        QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join(QLatin1Char('|'))));
        QVERIFY(!carlLeft());
        // Still shown: back at the start view, which can scan it again.
        QVERIFY(w->PhoneShown() && !f.W<QFrame>("frame_PrivacyClean")->isHidden());
        QVERIFY(scan->isEnabled());
        firstLeaves();
        if (QTest::currentTestFailed())
            return;
        if (secondAttached) {
            secondsPrivacyPage(false);
            if (QTest::currentTestFailed())
                return;
        }
    }
    if (!restoreFails) {
        // Another phone shown and gone again: the notice of the restored
        // one stands until it is back.
        if (!secondAttached)
            QVERIFY(f.AttachAndWait(second, kSecond));
        QVERIFY(f.DetachAndWait(second));
        QVERIFY2(noticeStands(), qPrintable(line->text()));
        QVERIFY2(line->text().contains(QLatin1String("restore succeeded")), qPrintable(line->text()));
        QVERIFY(f.AttachAndWait(first, kFirst));
        // Its restart was that leave: the next one is the user's.
        QVERIFY(f.DetachAndWait(first));
    } else {
        QVERIFY(f.AttachAndWait(second, kSecond));
        QVERIFY(f.DetachAndWait(second));
    }
    // The last unplug was a plain one.
    QVERIFY(!w->PhoneShown());
    QVERIFY2(!line->text().contains(QLatin1String("restor")), qPrintable(line->text()));
}

QTEST_MAIN(TestPhoneLeft)
#include "tst_phone_left.moc"
