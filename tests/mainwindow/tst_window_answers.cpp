// The window answers on a big phone: 40,000 photos, an address book of
// 3,000 persons with pictures of a phone's size and 30,000 messages in 300
// conversations, one of which holds 200,000 more.
// A timer of 1 ms ticks on the window's thread; the longest time between two
// of its ticks, less what a busy machine kept the thread from a processor,
// is the longest the window kept its user waiting (tests/support/
// WindowWaits.h). Held at the phone's leave, whatever its pages hold then
// (one row per page that holds the phone's rows), while a Privacy scan and
// One-Click Copy read the phone's backup, and as a clean-up starts. No
// thread but the window's walks the heap to give it back.

#include "MainWindowFixture.h"
#include "tests/support/WindowWaits.h"
#include "tests/backuptool/BackupFixtures.h"

#include "backup/BackupReader.h"
#include "TableView/Pellory_abstractTableWidget.h"
#include "widgets/OptionForm.h"
#include "workers/ScanRecords.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPushButton>
#include <QTreeWidget>

#include <sqlite3.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>

using twtest::Waits;

namespace {

// Which threads walk the heap to give its free pages back: a walk holds
// each part of the heap's lock, the window's own part among them, for as
// long as it takes (hundreds of milliseconds on a busy machine), so only
// the window's thread may walk it.
std::atomic<pid_t> g_windowThread{0};
std::atomic<int> g_heapReturns{0};
std::atomic<int> g_heapReturnsElsewhere{0};

}  // namespace

// The C library's, with a note of the thread that calls it.
extern "C" int malloc_trim(size_t pad) __THROW
{
    static const auto real = reinterpret_cast<int (*)(size_t)>(::dlsym(RTLD_NEXT, "malloc_trim"));
    ++(::gettid() == g_windowThread.load() ? g_heapReturns : g_heapReturnsElsewhere);
    return real ? real(pad) : 0;
}

namespace {

constexpr int kPhotos = 40000;
constexpr int kPersons = 3000;
constexpr int kConversations = 300;
// 30,000 messages in 299 conversations, and one conversation of 200,000
// more: its page is one document of megabytes.
constexpr int kLongConversation = 200000;
constexpr int kMessages = 30000 + kLongConversation;
// The longest the window may keep its user waiting (its own time).
constexpr qint64 kLongestWaitMs = 250;
const QString kPhone = QStringLiteral("Big Phone");

// Runs sql (statements separated by ';') and, for each row of rows, the
// insert with its values bound; false on any error.
class Sql {
public:
    explicit Sql(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        m_ok = sqlite3_open(QFile::encodeName(path).constData(), &m_db) == SQLITE_OK;
    }
    ~Sql() { sqlite3_close(m_db); }
    bool Exec(const char* sql)
    {
        m_ok = m_ok && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        return m_ok;
    }
    // insert with ?1.. bound to each row's values (integers, texts, blobs).
    bool Insert(const char* insert, int rows, const std::function<QVariantList(int)>& row)
    {
        sqlite3_stmt* stmt = nullptr;
        m_ok = m_ok && Exec("BEGIN") && sqlite3_prepare_v2(m_db, insert, -1, &stmt, nullptr) == SQLITE_OK;
        for (int r = 0; m_ok && r < rows; ++r) {
            const QVariantList values = row(r);
            for (int i = 0; i < values.size(); ++i) {
                const QVariant& v = values[i];
                if (v.type() == QVariant::ByteArray) {
                    const QByteArray b = v.toByteArray();
                    sqlite3_bind_blob(stmt, i + 1, b.constData(), b.size(), SQLITE_TRANSIENT);
                } else if (v.type() == QVariant::String) {
                    const QByteArray t = v.toString().toUtf8();
                    sqlite3_bind_text(stmt, i + 1, t.constData(), t.size(), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
                }
            }
            m_ok = sqlite3_step(stmt) == SQLITE_DONE && sqlite3_reset(stmt) == SQLITE_OK;
        }
        sqlite3_finalize(stmt);
        return m_ok && Exec("COMMIT");
    }

private:
    sqlite3* m_db = nullptr;
    bool m_ok = false;
};

// A contact's picture as a phone keeps it: a photo of 640 x 640 pixels, a
// JPEG of some 90 KB, taken by the camera and cropped to a square.
QByteArray Picture()
{
    QImage image(640, 640, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int grain = (x * 7919 + y * 104729) % 23;
            image.setPixel(x, y, qRgb((x / 3 + grain) & 0xff, (y / 3 + grain) & 0xff, ((x + y) / 6 + 2 * grain) & 0xff));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.write(image);
    return bytes;
}

QString PhoneOf(int person)
{
    return QStringLiteral("+4477009%1").arg(person, 5, 10, QLatin1Char('0'));
}

// The address book, its pictures and the messages, as the phone keeps them.
bool MakePrivacyDatabases(const twdev::DeviceImage& image)
{
    auto path = [&](const char* rel) { return image.DomainFilePath(QStringLiteral("HomeDomain"), QLatin1String(rel)); };
    Sql book(path("Library/AddressBook/AddressBook.sqlitedb"));
    book.Exec("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT, "
              "Department TEXT, DisplayName TEXT, FirstPhonetic TEXT, JobTitle TEXT, Organization TEXT, "
              "MiddlePhonetic TEXT, CreationDate INTEGER, Note TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, "
              "Birthday TEXT);"
              "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, "
              "identifier INTEGER, label INTEGER, value TEXT)");
    book.Insert("INSERT INTO ABPerson (ROWID, First, Last, Organization) VALUES (?1, ?2, ?3, ?4)", kPersons,
                [](int p) {
                    return QVariantList{p + 1, QStringLiteral("First%1").arg(p), QStringLiteral("Last%1").arg(p),
                                        QStringLiteral("Company %1").arg(p % 97)};
                });
    book.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (?1, 3, ?2)", kPersons,
                [](int p) { return QVariantList{p + 1, PhoneOf(p)}; });
    Sql pictures(path("Library/AddressBook/AddressBookImages.sqlitedb"));
    const QByteArray picture = Picture();
    qInfo("%d pictures of %d bytes", kPersons, int(picture.size()));
    pictures.Exec("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB)");
    pictures.Insert("INSERT INTO ABFullSizeImage (record_id, data) VALUES (?1, ?2)", kPersons,
                    [&](int p) { return QVariantList{p + 1, picture}; });
    Sql sms(path("Library/SMS/sms.db"));
    sms.Exec(twtest::kSmsTables);
    sms.Insert("INSERT INTO handle VALUES (?1, ?2, 'SMS')", kConversations,
               [](int c) { return QVariantList{c + 1, PhoneOf(c)}; });
    sms.Insert("INSERT INTO chat VALUES (?1, ?2, ?3)", kConversations,
               [](int c) { return QVariantList{c + 1, QStringLiteral("chat%1").arg(c), PhoneOf(c)}; });
    sms.Insert("INSERT INTO chat_handle_join VALUES (?1, ?1)", kConversations,
               [](int c) { return QVariantList{c + 1}; });
    // The long conversation first, the others share the rest.
    auto conversationOf = [](int m) {
        return m < kLongConversation ? 1 : 2 + (m - kLongConversation) % (kConversations - 1);
    };
    sms.Insert("INSERT INTO message (ROWID, guid, text, date, handle_id, is_from_me) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
               kMessages, [&](int m) {
                   return QVariantList{m + 1, QStringLiteral("g%1").arg(m),
                                       QStringLiteral("Message %1 about the train, lunch and the parcel").arg(m),
                                       500000000 + m * 60, conversationOf(m), m % 2};
               });
    return sms.Insert("INSERT INTO chat_message_join VALUES (?1, ?2)", kMessages,
                      [&](int m) { return QVariantList{conversationOf(m), m + 1}; });
}

bool MakePhotos(const twdev::DeviceImage& image)
{
    for (int n = 0; n < kPhotos; ++n) {
        const QString folder = image.HostPath(QStringLiteral("/DCIM/%1APPLE").arg(100 + n / 1000));
        if (n % 1000 == 0 && !QDir().mkpath(folder))
            return false;
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/IMG_%1.JPG").arg(n, 5, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "jpeg", 4) != 4)
            return false;
        ::close(fd);
    }
    return true;
}

}  // namespace

class TestWindowAnswers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { f.Cleanup(); }
    void init();
    void cleanup();

    void leaveFreesThePagesBesideTheWindow_data();
    void leaveFreesThePagesBesideTheWindow();
    void readsOfTheBackupBesideTheWindow_data();
    void readsOfTheBackupBesideTheWindow();
    void cleanUpStartAnswers();

private:
    amd::CMainForm* W() const { return f.window.get(); }
    // The Privacy scan of the phone, its tables listed.
    void PrivacyScan();
    void ListPhotos();
    // The pages' rows, of every table of the window.
    int WindowRows() const
    {
        int rows = 0;
        for (const QTableWidget* table : W()->findChildren<QTableWidget*>())
            rows += table->rowCount();
        return rows;
    }
    void Verdict(const std::optional<Waits>& longest);

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
};

void TestWindowAnswers::initTestCase()
{
    g_windowThread = ::gettid();
    QVERIFY(f.UseOwnHomeAndBackupDrive());
    QVERIFY(f.Init());
    m_image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("big"));
    m_image.SetValue(QStringLiteral("DeviceName"), kPhone);
    m_image.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("12.4"));
    QVERIFY(MakePrivacyDatabases(m_image));
    QVERIFY(MakePhotos(m_image));
}

void TestWindowAnswers::init()
{
    f.prompt.Clear();
    if (!m_image.IsAttached() || !f.W<QLabel>("label_12")->isHidden())
        QVERIFY(f.AttachAndWait(m_image, kPhone));
}

// The documents a function wrote of the big phone go with it: they are
// half a gigabyte, and the tests share one disk with the others that run
// beside them. The backups are the program's to remove.
void TestWindowAnswers::cleanup()
{
    QVERIFY(QDir(COptionForm::ExportPath() + QStringLiteral("/Tarnwick")).removeRecursively());
    QCOMPARE(g_heapReturnsElsewhere.load(), 0);
}

void TestWindowAnswers::Verdict(const std::optional<Waits>& longest)
{
    QVERIFY2(longest, "the window did not come to its end");
    qInfo("longest wait %lld ms, %lld ms of them the program's", longest->wall, longest->own);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    QVERIFY2(longest->own < kLongestWaitMs,
             qPrintable(QStringLiteral("the window waited %1 ms (%2 ms as the clock went)").arg(longest->own).arg(longest->wall)));
#endif
}

void TestWindowAnswers::ListPhotos()
{
    QWidget* arrow = f.W<QWidget>("frame_DiskManager_PhotoButton");
    f.Invoke("ResponeTopFrame_Device_PhotoButton");
    QVERIFY(QTest::qWaitFor([&] { return arrow->isEnabled(); }, twtest::kEventMs));
    QCOMPARE(f.W<QTableWidget>("frame_DiskManager_PhotoTableWidget")->rowCount(), kPhotos);
}

void TestWindowAnswers::PrivacyScan()
{
    f.Invoke("ResponeTopBotton_PrivacyClean");
    QWidget* view = f.W<QWidget>("frame_PrivacyCleanupView");
    QPushButton* scan = f.W<QPushButton>("frame_PrivacyCleanScan");
    scan->click();
    // The button is grey until the scan has ended.
    QVERIFY(!scan->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return scan->isEnabled(); }, twtest::kEventMs));
    QVERIFY(view->isVisible() || !f.prompt.warnings.isEmpty());
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    QCOMPARE(f.W<QTableWidget>("frame_PrivacyContactTableWidget")->rowCount(), kPersons);
    QCOMPARE(f.W<QTableWidget>("frame_PrivacyMessageTableWidget")->rowCount(), kConversations);
}

void TestWindowAnswers::leaveFreesThePagesBesideTheWindow_data()
{
    QTest::addColumn<QString>("pages");
    // Each page that holds the phone's rows, at the size of a big phone,
    // and the whole: the photos listed and a Privacy scan.
    for (const char* pages :
         {"photos listed and a Privacy scan", "Disk Manager photos of a scan under way", "Disk Manager music and videos",
          "Disk Manager books", "Disk Manager apps", "Disk Manager user data", "System Cleaner", "Find Large Files",
          "One-Click Copy's row stores"})
        QTest::newRow(pages) << QString::fromLatin1(pages);
}

// Whatever the pages hold of the phone goes as it leaves, beside the window.
void TestWindowAnswers::leaveFreesThePagesBesideTheWindow()
{
    QFETCH(QString, pages);
    amd::CMainForm* w = W();
    // A phone of the bench's many photos: the pages of the rows below are
    // filled with as many records.
    constexpr int kRecords = 200000;
    auto text = [](const char* what, int n) { return QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(n); };
    if (pages == "photos listed and a Privacy scan") {
        ListPhotos();
        PrivacyScan();
        if (QTest::currentTestFailed())
            return;
    } else if (pages == "Disk Manager photos of a scan under way") {
        // Taken in, their cells made for the fill, the fill not yet begun.
        for (int i = 0; i < kRecords; ++i) {
            auto* photo = new DiskManagerPhotoInfo;
            photo->m_strFileName = text("IMG_", i);
            photo->m_strAlbum = QStringLiteral("Camera Roll");
            photo->m_strPath = QStringLiteral("/DCIM/100APPLE/") + photo->m_strFileName;
            photo->m_nSize = 1000;
            w->ResponeDiskManagerPhotoInfoNode(photo);
        }
        QCOMPARE(w->m_preparedPhotoRows.size(), kRecords);
    } else if (pages == "Disk Manager music and videos") {
        for (int i = 0; i < kRecords; ++i) {
            auto* node = new PRTranMusicNode;
            node->SetTitle(text("Song", i));
            node->SetArtist(text("Artist", i % 300));
            node->SetPath(text("/iTunes_Control/Music/F00/", i));
            node->SetSize(4000000);
            w->ResponeDiskManagerMusicVideoNode(node, i % 2 == 0);
        }
        w->Respone_DiskManager_ScanMusicVideo();
    } else if (pages == "Disk Manager books") {
        for (int i = 0; i < kRecords; ++i) {
            auto* book = new DiskManagerBooksInfo;
            book->m_strName = text("Book", i);
            book->m_strPath = text("/Books/Purchases/Book", i);
            book->m_nSize = 100000;
            w->ResponeDiskManagerBookNode(book);
        }
        w->Respone_DiskManager_ScanBook();
    } else if (pages == "Disk Manager apps") {
        // A phone's apps, with their icons.
        QPixmap icon(58, 58);
        icon.fill(Qt::darkCyan);
        for (int i = 0; i < 2000; ++i) {
            auto* app = new DiskManagerUserAppInfo;
            app->m_strName = text("App", i);
            app->m_icon = QIcon(icon);
            app->m_nSize = 1 << 20;
            w->ResponeDiskManagerUserAppNode(app);
            auto* system = new DiskManagerSystemAppInfo;
            system->m_strName = text("System App", i);
            system->m_icon = QIcon(icon);
            w->ResponeDiskManagerSystenAppNode(system);
        }
        w->Respone_DiskManager_ScanApp();
        // The apps' end walks the user data next.
        QVERIFY(QTest::qWaitFor([w] { return !w->IsUserDataWalkRunning(); }, twtest::kEventMs));
    } else if (pages == "Disk Manager user data") {
        QTreeWidget* tree = f.W<QTreeWidget>("frame_DiskManager_UserDataTreeWidget");
        auto* root = new QTreeWidgetItem(tree, {QStringLiteral("User Data")});
        for (int i = 0; i < kRecords / 20; ++i) {
            auto* folder = new QTreeWidgetItem(root, {text("Folder", i)});
            QStringList entries;
            for (int k = 0; k < 10; ++k)
                entries << QStringLiteral("/Downloads/Folder%1/file%2|1000|file%2").arg(i).arg(k);
            w->m_mapUserDataItem->insert(folder, entries);
        }
        w->m_listUserDataRows = w->m_mapUserDataItem->value(root->child(0));
    } else if (pages == "System Cleaner") {
        for (int i = 0; i < kRecords; ++i) {
            auto* file = new SystemCleanAllFileInfo;
            file->m_strFileName = text("cache", i);
            file->m_strPath = text("/Downloads/cache", i);
            file->m_nSize = 5000;
            w->ResponeSystemCleanNode(file, 2 + i % 4);
        }
        for (int k = 1; k <= 5; ++k) {
            const auto c = w->SystemCleanCategoryOf(k);
            w->FillSystemCleanTable(c.pList, c.pTable, c.pBar, c.pArrow, *c.pTotal);
        }
    } else if (pages == "Find Large Files") {
        for (int i = 0; i < kRecords; ++i) {
            auto* file = new FindLargeFileInfo;
            file->m_strFileName = text("movie", i);
            file->m_strPath = text("/Downloads/movie", i);
            file->m_nSize = i % 2 ? 200 << 20 : 20 << 20;
            w->ResponeFindFileLargeUserDataNode(file);
        }
        w->FillLargeUserDataTable(w->m_listLargeUserDataAbove100, w->ui.frame_FindLargeFiles_UserDataAbove100);
        w->FillLargeUserDataTable(w->m_listLargeUserData2To100, w->ui.frame_FindLargeFiles_UserData2TO100_2);
    } else {
        // What a One-Click Copy run of the phone had read: they go as the
        // run ends (and a run of a phone that left ends as any other).
        for (QTableWidget* table : std::initializer_list<QTableWidget*>{
                 w->m_pContactsTable, w->m_pMessagesTable, w->m_pNoteTable, w->m_pCallHistoryTable,
                 w->m_pBookMarkTable, w->m_pCalenderTable, w->m_pRemindersTable}) {
            table->setRowCount(kRecords / 5);
            for (int r = 0; r < table->rowCount(); ++r)
                for (int c = 0; c < table->columnCount(); ++c)
                    table->setItem(r, c, new QTableWidgetItem(text("cell", r)));
        }
    }
    const int rows = WindowRows();
    QVERIFY2(rows >= 2000 || pages == "Disk Manager user data" || pages.contains("under way"),
             qPrintable(QString::number(rows)));

    // The leave, and everything it hands off finished beside the window.
    QLabel* noDevice = f.W<QLabel>("label_12");
    int after = 0;
    const bool runEnds = pages == "One-Click Copy's row stores";
    g_heapReturns = 0;
    const std::optional<Waits> longest = twtest::LongestWaitUntil(
        [&] {
            if (runEnds)
                w->EndOneClickCopyRun();
            m_image.Detach();
        },
        [&] { return !noDevice->isHidden() && w->PageRecordsFreed() && ++after > 100; });
    Verdict(longest);
    // What the pages gave up went back to the system, from the window's thread.
    QVERIFY(g_heapReturns > 0);
    QCOMPARE(WindowRows(), 0);
    QVERIFY(w->m_listPhotoInfo->isEmpty() && w->m_preparedPhotoRows.isEmpty() && w->m_listMusic->isEmpty() &&
            w->m_listBooks->isEmpty() && w->m_listUserApp->isEmpty() && w->m_listSystemApp->isEmpty());
    QVERIFY(w->m_mapUserDataItem->isEmpty() && w->m_listUserDataRows.isEmpty());
    QCOMPARE(f.W<QTreeWidget>("frame_DiskManager_UserDataTreeWidget")->topLevelItemCount(), 0);
    QVERIFY(w->m_pBackupReader->GetContactList().isEmpty());
}

void TestWindowAnswers::readsOfTheBackupBesideTheWindow_data()
{
    QTest::addColumn<QString>("run");
    QTest::newRow("Privacy scan") << "privacy";
    QTest::newRow("One-Click Copy's documents") << "one-click copy";
}

// The window answers while a Privacy scan and One-Click Copy read the
// phone's backup, fill their tables and write the documents.
void TestWindowAnswers::readsOfTheBackupBesideTheWindow()
{
    QFETCH(QString, run);
    if (run == "privacy") {
        f.Invoke("ResponeTopBotton_PrivacyClean");
        QWidget* view = f.W<QWidget>("frame_PrivacyCleanupView");
        view->hide();
        QPushButton* scan = f.W<QPushButton>("frame_PrivacyCleanScan");
        const std::optional<Waits> longest = twtest::LongestWaitUntil(
            [scan] { scan->click(); }, [&] { return view->isVisible() || !f.prompt.warnings.isEmpty(); });
        QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
        QCOMPARE(f.W<QTableWidget>("frame_PrivacyContactTableWidget")->rowCount(), kPersons);
        QCOMPARE(f.W<QTableWidget>("frame_PrivacyMessageTableWidget")->rowCount(), kConversations);
        Verdict(longest);
        return;
    }
    f.Invoke("ResponeTopBotton_OneClickCopy");
    // The media are another walk's; the documents of the phone are these.
    for (const char* off : {"frame_OneClickCopy_CameraRollState", "frame_OneClickCopy_PhotoLibraryState",
                            "frame_OneClickCopy_MusicState", "frame_OneClickCopy_PhotoStreamState",
                            "frame_OneClickCopy_VideosState"})
        f.W<QPushButton>(off)->click();
    QPushButton* start = f.W<QPushButton>("frame_OneClickCopy_BtnScan");
    const std::optional<Waits> longest =
        twtest::LongestWaitUntil([start] { start->click(); }, [&] { return start->isEnabled(); });
    const QString folder = COptionForm::ExportPath() + QStringLiteral("/Tarnwick/OneClickCopy/");
    QCOMPARE(QDir(folder + "Contacts").entryList(QDir::Files).size(), kPersons);
    QCOMPARE(QDir(folder + "Messages").entryList(QDir::Files).size(), kConversations);
    for (const char* on : {"frame_OneClickCopy_CameraRollState", "frame_OneClickCopy_PhotoLibraryState",
                           "frame_OneClickCopy_MusicState", "frame_OneClickCopy_PhotoStreamState",
                           "frame_OneClickCopy_VideosState"})
        f.W<QPushButton>(on)->click();
    Verdict(longest);
}

// Remove All with the address book and the conversations listed: the
// clean-up starts at once.
void TestWindowAnswers::cleanUpStartAnswers()
{
    PrivacyScan();
    if (QTest::currentTestFailed())
        return;
    QTableWidget* contacts = f.W<QTableWidget>("frame_PrivacyContactTableWidget");
    contacts->item(kPersons - 1, 0)->setCheckState(Qt::Checked);
    // The earlier scans' backups are gone: the clean-up removes every scan
    // backup of the phone, and one still being removed would be its to tell.
    const QDir backups(f.Path("drive/Pellory_Backup"));
    QVERIFY(QTest::qWaitFor([&] { return backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == 1; },
                            twtest::kEventMs));
    QPushButton* removeAll = f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton");
    QLabel* working = f.W<QLabel>("ContactCleanUpGIF");
    int after = 0;
    const std::optional<Waits> longest =
        twtest::LongestWaitUntil([removeAll] { removeAll->click(); }, [&] { return working->isVisible() && ++after > 100; });
    // The clean-up goes on to its end: the person is gone from the phone.
    QVERIFY(QTest::qWaitFor([&] { return working->isHidden(); }, twtest::kEventMs));
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    Verdict(longest);
}

QTEST_MAIN(TestWindowAnswers)
#include "tst_window_answers.moc"
