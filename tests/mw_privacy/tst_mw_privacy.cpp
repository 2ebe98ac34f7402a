// Privacy Clean and One-Click Copy end to end on a simulated device, with
// the real backup tool: a failed backup is reported and offers nothing to
// clean; a scan lists the backup's contacts, conversations and calls; the
// clean-up deletes exactly the ticked records (also on a retry after a
// refused restore) and restores them into the device, then removes the
// scans' backups; check indicators show their state; the message viewer
// reaches every message; closing waits for a restore; One-Click Copy writes
// media and documents.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"
#include "DocumentChecks.h"

#include "app/AppHelper.h"
#include "backup/BackupRemover.h"
#include "backup/BackupReader.h"
#include "backup/PrivacyCleanUpThread.h"
#include "tests/backupreader/TestBackup.h"
#include "tests/backuptool/BackupFixtures.h"
#include "tests/support/PictureBomb.h"
#include "workers/PreviewCopyThread.h"
#include "widgets/OptionForm.h"
#include "widgets/ChatCell.h"
#include "widgets/WaitOper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOption>
#include <QTimer>
#include <QWheelEvent>

using namespace twtest;

namespace {

const QString kDeviceName = QStringLiteral("Ann's <Phone>");
const QString kHostile = QStringLiteral("<b>&\"");
const QString kHostileEscaped = QStringLiteral("&lt;b&gt;&amp;&quot;");

int RowWith(QTableWidget* table, int column, const QString& part)
{
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, column) && table->item(r, column)->text().contains(part))
            return r;
    return -1;
}

QStringList Files(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// The backup folders Privacy Clean scans left under the drive.
QStringList ScanBackups(const QString& drive)
{
    QStringList out;
    for (const QString& stamp : QDir(drive + "/Pellory_Backup").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& entry : QDir(drive + "/Pellory_Backup/" + stamp)
                                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            out << stamp + "/" + entry;
    return out;
}

// The backups the window removes go on a thread of their own: true once
// none is left below drive.
bool NoScanBackupLeft(const QString& drive)
{
    return QTest::qWaitFor([&] { return ScanBackups(drive).isEmpty(); }, twtest::kEventMs);
}

// The pixels of a check indicator as it is drawn now.
QImage TableIndicator(QTableWidget* table, int row)
{
    QStyleOptionViewItem option;
    option.initFrom(table->viewport());
    option.rect = table->visualItemRect(table->item(row, 0));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = table->item(row, 0)->text();
    const QRect box = table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table);
    return table->viewport()->grab(box).toImage();
}

QImage BoxIndicator(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QRect rect = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    return box->parentWidget()->grab(rect.translated(box->pos())).toImage();
}

// A phone with two group chats and two one-to-one chats (beside the
// privacy data's contacts and calls): "Climbing", a group with its own
// name, of Anna and Carl (contacts) and +15550188 (none); a group without
// a name of Anna and +15550177; Anna's and Carl's own chats. Each group
// holds messages of the owner and of its members. Every text is short
// enough to stay one line on a page.
struct GroupChatPhone {
    struct Message {
        int chat;    // 0: in no chat
        int handle;  // 0: the owner's
        const char* text;
    };
    static const QVector<Message>& Messages()
    {
        static const QVector<Message> messages = {
            {1, 1, "hi from Anna"},  {1, 0, "hi Anna"},      {2, 2, "hi from Carl"},  {2, 0, "hi Carl"},
            {3, 1, "climb? Anna"},   {3, 3, "climb! 0188"},  {3, 0, "climb, me"},     {3, 2, "climb. Carl"},
            {4, 0, "dinner, me"},    {4, 1, "dinner? Anna"}, {4, 4, "dinner! 0177"},
            {5, 0, "anyone?"},       {0, 0, "sent alone"},
        };
        return messages;
    }
    // The chats' pages and rows, in the order of their first messages (the
    // last the messages in no chat), and the caption of each handle's
    // messages ("" for the owner's). Chat 5 has nothing else to name it.
    static QStringList Names()
    {
        return {"Berg Anna", "Dahl Carl", "Climbing", "Berg Anna, +15550177", "Group chat 5", "Messages in no chat"};
    }
    static int ChatOfPage(int page) { return page < 5 ? page + 1 : 0; }
    static QString Caption(int handle)
    {
        return QStringList{"", "Berg Anna", "Dahl Carl", "+15550188", "+15550177"}.value(handle);
    }
    static bool Make(twdev::DeviceImage& img)
    {
        QString sql =
            "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, service TEXT);"
            "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, date INTEGER, "
            "handle_id INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0);"
            "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, style INTEGER, chat_identifier TEXT, "
            "display_name TEXT);"
            "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));"
            "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));"
            "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, filename TEXT);"
            "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, UNIQUE(message_id, attachment_id));";
        sql += QLatin1String(twdev::kPhoneMessageCascades);
        sql +=
            "INSERT INTO handle VALUES (1, '+15550101', 'SMS'), (2, '+15550102', 'SMS'), (3, '+15550188', 'SMS'),"
            " (4, '+15550177', 'SMS');"
            "INSERT INTO chat VALUES (1, 'c1', 45, '+15550101', ''), (2, 'c2', 45, '+15550102', NULL),"
            " (3, 'c3', 43, 'chat31', 'Climbing'), (4, 'c4', 43, 'chat42', ''), (5, NULL, 43, NULL, NULL);"
            "INSERT INTO chat_handle_join VALUES (1, 1), (2, 2), (3, 1), (3, 2), (3, 3), (4, 1), (4, 4);";
        int rowid = 0;
        for (const Message& m : Messages()) {
            ++rowid;
            sql += QString("INSERT INTO message VALUES (%1, 'm%1', '%2', %3, %4, %5);")
                       .arg(rowid)
                       .arg(m.text)
                       .arg(500000000 + rowid * 60)
                       .arg(m.handle)
                       .arg(m.handle == 0 ? 1 : 0);
            if (m.chat != 0) sql += QString("INSERT INTO chat_message_join VALUES (%1, %2);").arg(m.chat).arg(rowid);
        }
        return MakePrivacyData(img) && MakeDatabase(img, "HomeDomain", "Library/SMS/sms.db", sql);
    }
};

} // namespace

class TestMwPrivacy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void failedBackupIsReportedAndNothingIsCleaned();
    void unreadableDatabaseEndsScanWithMessage();
    void scanListsBackupOfDevice();
    void checkIndicatorsShowTheirState();
    void secondScanShowsFirstCategory();
    void scanListsOnlyWhatItsBackupHolds_data();
    void scanListsOnlyWhatItsBackupHolds();
    void retryDeletesOnlyWhatIsTickedNow();
    void cleanUpDeletesTickedRowsAndRestores();
    void cleanUpKeepsWhatChangedAfterTheScan();
    void groupChatsStayChats();
    void messagesAsNewerPhonesKeepThem();
    void removeAllWithNothingTickedDoesNothing_data();
    void removeAllWithNothingTickedDoesNothing();
    void messageViewerReachesEveryMessage();
    void phoneIsWarnedBeforeAWholeRestore();
    void detachDuringCleanUpEndsIt();
    void detachAndReattachShowsStartView();
    void oneClickCopyWritesMediaAndDocuments();
    void encryptedBackupsAreExplained();
    void closeQuestionGoesWithItsReason_data();
    void closeQuestionGoesWithItsReason();
    void closingWaitsForRestore();
    void closingStopsACleanUpBeforeItsRestore();
    void restartAfterRestoreIsAnnounced();
    void fileTheDeviceCannotSend();
    void attachmentPreviewsComeFromTheWorker();

private:
    amd::CMainForm* W() const { return f.window.get(); }
    QTableWidget* Table(const char* name) const { return f.W<QTableWidget>(name); }
    // Presses the page's scan button and waits for the backup's end.
    void Scan();
    // Back to the start view, scanned anew.
    void Rescan();
    // Presses Remove All and waits for the clean-up's end.
    void RemoveAll();
    // Runs One-Click Copy to its end.
    void OneClickCopy();
    // Shows the conversation of the message table's row in the viewer: the
    // caption of each bubble, top to bottom ("" for the owner's, which sit
    // on the right with their date alone).
    QStringList ViewerCaptions(int row);

    CMainWindowFixture f;
    twdev::DeviceImage m_img;
    QString m_strDrive;
};

void TestMwPrivacy::initTestCase()
{
    QVERIFY(f.UseOwnHomeAndBackupDrive());
    QVERIFY(f.Init());
    m_strDrive = f.Path("drive");

    m_img = twdev::DeviceImage::Create(f.DevicesDir(), "phone");
    m_img.SetValue("DeviceName", kDeviceName);
    m_img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(m_img));
    QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    f.Invoke("ResponeTopBotton_PrivacyClean");
}

void TestMwPrivacy::cleanupTestCase()
{
    f.Cleanup();
}

void TestMwPrivacy::init()
{
    f.prompt.Clear();
}

void TestMwPrivacy::Scan()
{
    QLabel* status = f.W<QLabel>("ContactCleanUpGIF");
    f.W<QPushButton>("frame_PrivacyCleanScan")->click();
    QVERIFY(!status->isHidden());
    QVERIFY(!f.W<QCheckBox>("fram_PrivacyContactCheckBox")->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return status->isHidden(); }, twtest::kEventMs));
}

void TestMwPrivacy::Rescan()
{
    if (!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden())
        f.W<QPushButton>("frame_PrivacyCleanBackButton")->click();
    Scan();
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
}

void TestMwPrivacy::RemoveAll()
{
    f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return !W()->IsPrivacyCleanUpRunning(); }, twtest::kEventMs));
}

void TestMwPrivacy::OneClickCopy()
{
    f.Invoke("ResponeTopBotton_OneClickCopy");
    QPushButton* start = f.W<QPushButton>("frame_OneClickCopy_BtnScan");
    start->click();
    QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, twtest::kEventMs));
    f.prompt.Clear();
}

QStringList TestMwPrivacy::ViewerCaptions(int row)
{
    QTableWidget* messages = Table("frame_PrivacyMessageTableWidget");
    W()->ChatTabelViewItem(messages->item(row, 0));
    QStringList captions;
    for (CChatCell* cell : W()->m_listChatCells) {
        if (cell->isHidden())
            continue;
        const QString line = cell->Panel()->TimeLabel()->text().trimmed();
        const bool sent = cell->x() == 140;
        // A date alone starts with its month.
        if (sent && !(line.startsWith("0") || line.startsWith("1")))
            return {"sent, captioned " + line};
        captions << (sent ? QString() : line.section("  ", 0, 0));
    }
    return captions;
}

void TestMwPrivacy::failedBackupIsReportedAndNothingIsCleaned()
{
    // After a scan that listed: nothing of that scan stays either, in the
    // tables or in memory.
    Scan();
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    QVERIFY(!W()->m_pBackupReader->GetContactList().isEmpty());
    m_img.SetBackupError("-35");
    f.W<QPushButton>("frame_PrivacyCleanBackButton")->click();
    Scan();
    m_img.SetBackupError(QString());

    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY(W()->m_pBackupReader->GetContactList().isEmpty());
    QVERIFY(W()->m_pBackupReader->GetCallHistoryList().isEmpty());
    QVERIFY(W()->m_pBackupReader->GetConversationList()->isEmpty());
    QVERIFY(f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    QVERIFY(f.W<QCheckBox>("fram_PrivacyContactCheckBox")->isEnabled());
    QCOMPARE(Table("frame_PrivacyContactTableWidget")->rowCount(), 0);
    QVERIFY(W()->m_strPrivacyBackupFolder.isEmpty());
    // A failed backup leaves no folder behind.
    QVERIFY2(NoScanBackupLeft(m_strDrive), qPrintable(ScanBackups(m_strDrive).join(", ")));

    // Remove All has no backup to edit or restore: it says so, and starts
    // nothing (a clean-up would take a fresh backup and set the page to
    // work at once).
    f.Invoke("ResponeFrame_PrivacyCleanRemoveAll");
    QCOMPARE(f.prompt.warnings.size(), 2);
    QVERIFY2(f.prompt.warnings[1].contains("no complete backup"), qPrintable(f.prompt.warnings[1]));
    QVERIFY(W()->findChildren<CPrivacyCleanUpThread*>().isEmpty());
    QVERIFY(!W()->IsPrivacyCleanUpRunning());
    QVERIFY(f.W<QCheckBox>("fram_PrivacyContactCheckBox")->isEnabled());
    QVERIFY(f.W<QLabel>("ContactCleanUpGIF")->isHidden());
    QVERIFY2(NoScanBackupLeft(m_strDrive), qPrintable(ScanBackups(m_strDrive).join(", ")));
}

// A message database whose message table is a view over a query without
// end: the scan still ends, at once, and says what it could not read.
void TestMwPrivacy::unreadableDatabaseEndsScanWithMessage()
{
    QVERIFY(MakeDatabase(m_img, "HomeDomain", "Library/SMS/sms.db",
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
        "CREATE VIEW message AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
        "SELECT x AS ROWID, 'a' AS text, 0 AS date, 0 AS handle_id, 0 AS is_from_me FROM r;"));
    Scan();  // fails when the scan has not ended within its wait
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings[0].contains("message database"), qPrintable(f.prompt.warnings[0]));
    QCOMPARE(Table("frame_PrivacyMessageTableWidget")->rowCount(), 0);
    QCOMPARE(Table("frame_PrivacyContactTableWidget")->rowCount(), 3);
    QVERIFY(MakePrivacyData(m_img));
    f.W<QPushButton>("frame_PrivacyCleanBackButton")->click();
}

void TestMwPrivacy::scanListsBackupOfDevice()
{
    Scan();
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    QVERIFY(!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());

    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    QTableWidget* messages = Table("frame_PrivacyMessageTableWidget");
    QTableWidget* calls = Table("frame_PrivacyCallTableWidget");
    QCOMPARE(contacts->rowCount(), 3);
    for (const char* name : {"Anna", "Carl", "Eva"})
        QVERIFY2(RowWith(contacts, 0, name) >= 0, name);
    // A conversation per chat: Anna's, Carl's, the group chat of both, and
    // Eva's message in no chat; each named.
    QCOMPARE(messages->rowCount(), 4);
    for (int r = 0; r < messages->rowCount(); ++r)
        QVERIFY(!messages->item(r, 0)->text().isEmpty());
    const int group = RowWith(messages, 1, "+15550101, +15550102");
    QVERIFY(group >= 0);
    QCOMPARE(messages->item(group, 0)->text(), QString("Berg Anna, Dahl Carl"));
    QCOMPARE(calls->rowCount(), 4);
    for (QTableWidget* table : {contacts, messages, calls})
        for (int r = 0; r < table->rowCount(); ++r)
            QCOMPARE(table->item(r, 0)->checkState(), Qt::Unchecked);

    // Columns hold what their headers name.
    const int carl = RowWith(contacts, 0, "Carl");
    QCOMPARE(contacts->horizontalHeaderItem(1)->text(), QString("Contact Phone"));
    QCOMPARE(contacts->item(carl, 1)->text().trimmed(), QString("555-0102"));
    QCOMPARE(contacts->horizontalHeaderItem(2)->text(), QString("Contact Email"));
    QCOMPARE(contacts->item(carl, 2)->text().trimmed(), QString("carl@example.com"));
    const int first = RowWith(calls, 1, "+15550101");
    QCOMPARE(calls->horizontalHeaderItem(5)->text(), QString("Call During"));
    QCOMPARE(calls->item(first, 5)->text(), CAppHelper::Instance()->DurationWords(60));
    QCOMPARE(calls->horizontalHeaderItem(4)->text(), QString("Call State"));
    QVERIFY(!calls->item(first, 4) || calls->item(first, 4)->text().isEmpty());  // the database keeps none
    QCOMPARE(calls->item(first, 3)->text(), QString("Outgoing"));
    // A call from a saved number gets its contact's name ("+1 555-0101").
    QCOMPARE(calls->item(first, 0)->text(), QString("Berg Anna"));
    QCOMPARE(calls->item(RowWith(calls, 1, "it's me"), 0)->text(), QString());

    // The result view alone: the start view's controls do not show through.
    for (const char* name : {"fram_PrivacyMessageCheckBox", "fram_PrivacyContactCheckBox"})
        QVERIFY(f.W<QCheckBox>(name)->isHidden());
    QVERIFY(f.W<QPushButton>("frame_PrivacyCleanScan")->isHidden());

    // The backup read is the fresh one, made under the backup drive, marked
    // as the scan's and private to the user.
    const QString folder = W()->m_strPrivacyBackupFolder;
    QVERIFY2(folder.startsWith(m_strDrive + "/Pellory_Backup/") && folder.endsWith("/" + m_img.UniqueDeviceId()),
             qPrintable(folder));
    QCOMPARE(W()->m_strBackupPath, folder);
    QVERIFY(QFileInfo::exists(QFileInfo(folder).path() + "/." + m_img.UniqueDeviceId() + ".privacy"));
    QCOMPARE(NotPrivate(m_strDrive + "/Pellory_Backup"), QStringList());

    // The message viewer lays out a conversation: one bubble per message,
    // the sent one on the right, each received one captioned by who wrote it.
    f.Invoke("ResponePrivacyMessageCleanButton");
    QVERIFY(!f.W<QFrame>("frame_PrivacyMessage")->isHidden());
    QVERIFY(f.W<QTableWidget>("frame_PrivacyContactTableWidget")->isHidden());
    QCOMPARE(ViewerCaptions(RowWith(messages, 1, "+15550101")), (QStringList{"Berg Anna", ""}));
    QCOMPARE(ViewerCaptions(group), (QStringList{"Berg Anna", "Dahl Carl"}));
    f.Invoke("ResponePrivacyContactCleanButton");
}

// A scan shows its results at once, on the first category, whichever
// category the previous scan's results were left on.
void TestMwPrivacy::secondScanShowsFirstCategory()
{
    f.Invoke("ResponePrivacyMessageCleanButton");
    QVERIFY(!f.W<QFrame>("frame_PrivacyMessage")->isHidden());
    Rescan();
    QVERIFY(!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    QVERIFY(f.W<QTableWidget>("frame_PrivacyContactTableWidget")->isVisible());
    QVERIFY(f.W<QFrame>("frame_PrivacyMessage")->isHidden());
    QVERIFY(Table("frame_PrivacyContactTableWidget")->rowCount() > 0);
}

void TestMwPrivacy::scanListsOnlyWhatItsBackupHolds_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("table");
    QTest::newRow("address book") << "Library/AddressBook/AddressBook.sqlitedb" << "frame_PrivacyContactTableWidget";
    QTest::newRow("messages") << "Library/SMS/sms.db" << "frame_PrivacyMessageTableWidget";
    QTest::newRow("calls") << "Library/CallHistoryDB/CallHistory.storedata" << "frame_PrivacyCallTableWidget";
}

// A scan whose backup lacks a database that the scan before it read lists
// none of that kind: nothing of an earlier run stands for this phone's
// answer. The other kinds are listed as ever.
void TestMwPrivacy::scanListsOnlyWhatItsBackupHolds()
{
    QFETCH(QString, database);
    QFETCH(QString, table);
    QVERIFY(MakePrivacyData(m_img));
    Rescan();
    const QStringList tables = {"frame_PrivacyContactTableWidget", "frame_PrivacyMessageTableWidget",
                                "frame_PrivacyCallTableWidget"};
    for (const QString& name : tables)
        QVERIFY2(Table(qPrintable(name))->rowCount() > 0, qPrintable(name));
    QVERIFY(QFile::remove(m_img.DomainFilePath("HomeDomain", database)));
    auto restore = qScopeGuard([&] { MakePrivacyData(m_img); });
    Rescan();
    QVERIFY(!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    for (const QString& name : tables)
        QVERIFY2((Table(qPrintable(name))->rowCount() == 0) == (name == table), qPrintable(name));
    QCOMPARE(W()->m_pBackupReader->GetContactList().isEmpty(), table == tables[0]);
    QCOMPARE(W()->m_pBackupReader->GetConversationList()->isEmpty(), table == tables[1]);
    QCOMPARE(W()->m_pBackupReader->GetCallHistoryList().isEmpty(), table == tables[2]);
}

// The indicators of the result tables and of the form's check boxes show
// their state: ticked and unticked draw differently, and an unticked box
// draws something.
void TestMwPrivacy::checkIndicatorsShowTheirState()
{
    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    QVERIFY(contacts->rowCount() >= 2 && !contacts->isHidden());
    contacts->item(0, 0)->setCheckState(Qt::Checked);
    const QImage ticked = TableIndicator(contacts, 0);
    const QImage unticked = TableIndicator(contacts, 1);
    contacts->item(0, 0)->setCheckState(Qt::Unchecked);
    QVERIFY(!ticked.isNull());
    QVERIFY(ticked != unticked);
    QCOMPARE(TableIndicator(contacts, 0), unticked);

    f.W<QPushButton>("frame_PrivacyCleanBackButton")->click();
    for (const char* name : {"fram_PrivacyMessageCheckBox", "frame_SystemClean_TempFilesDataCheckBox",
                             "frame_FindLargeFiles_UserDataCheckBox"}) {
        QCheckBox* box = f.W<QCheckBox>(name);
        const bool was = box->isChecked();
        box->setChecked(true);
        const QImage on = BoxIndicator(box);
        box->setChecked(false);
        const QImage off = BoxIndicator(box);
        box->hide();
        const QImage none = BoxIndicator(box);
        box->show();
        box->setChecked(was);
        QVERIFY2(on != off, name);
        QVERIFY2(off != none, name);
    }
}

// A refused restore, then a retry with other ticks: the device loses the
// record ticked at the retry and nothing else, not the one ticked before.
void TestMwPrivacy::retryDeletesOnlyWhatIsTickedNow()
{
    Rescan();  // another scan: the earlier scan's backup went with it
    QCOMPARE(ScanBackups(m_strDrive).filter(QRegularExpression("/" + m_img.UniqueDeviceId() + "$")).size(), 1);
    const QStringList before = DumpDatabases(m_img);
    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    const int carl = RowWith(contacts, 0, "Carl");
    const int eva = RowWith(contacts, 0, "Eva");
    contacts->item(carl, 0)->setCheckState(Qt::Checked);
    m_img.SetRestoreFails(true);
    RemoveAll();
    m_img.SetRestoreFails(false);
    QCOMPARE(f.prompt.warnings,
             QStringList{"To use the Privacy Cleaner feature, Tarnwick requires to disable Find My iPhone/iPad/iPod "
                         "touch option on your device: Turn off Find My iPhone/iPad from Settings > iCloud"});
    QVERIFY(f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->isEnabled());
    QVERIFY(contacts->isEnabled());
    QCOMPARE(DumpDatabases(m_img), before);

    f.prompt.Clear();
    contacts->item(carl, 0)->setCheckState(Qt::Unchecked);
    contacts->item(eva, 0)->setCheckState(Qt::Checked);
    RemoveAll();
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    // Eva (person 3, her number 13) is gone, and nothing else changed.
    QStringList expected = before;
    const QString book = "HomeDomain/Library/AddressBook/AddressBook.sqlitedb:";
    QCOMPARE(expected.removeAll(book + "ABPerson:3|Eva|Falk|||||||||||||"), 1);
    QCOMPARE(expected.removeAll(book + "ABMultiValue:13|3|3|||555-0103"), 1);
    QCOMPARE(DumpDatabases(m_img), expected);
    // Neither scan's backup is left, nor a copy of one.
    QVERIFY2(NoScanBackupLeft(m_strDrive), qPrintable(ScanBackups(m_strDrive).join(", ")));
    QVERIFY(W()->m_strPrivacyBackupFolder.isEmpty());
}

void TestMwPrivacy::cleanUpDeletesTickedRowsAndRestores()
{
    QVERIFY(MakePrivacyData(m_img));
    Rescan();
    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    QTableWidget* messages = Table("frame_PrivacyMessageTableWidget");
    QTableWidget* calls = Table("frame_PrivacyCallTableWidget");
    QVERIFY(contacts->rowCount() == 3 && !f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());

    auto tick = [](QTableWidget* t, int row) {
        QVERIFY(row >= 0);
        t->item(row, 0)->setCheckState(Qt::Checked);
    };
    tick(contacts, RowWith(contacts, 0, "Carl"));
    // A ticked row that is hidden is not deleted.
    const int eva = RowWith(contacts, 0, "Eva");
    tick(contacts, eva);
    contacts->setRowHidden(eva, true);
    tick(messages, RowWith(messages, 1, "+15550101"));
    // The call with row id 2; call 3 has the same address and stays.
    const QVector<PRCallHistoryNode*> callList = W()->m_pBackupReader->GetCallHistoryList();
    int second = -1;
    for (int i = 0; i < callList.size(); ++i)
        if (callList[i]->GetRowId() == 2)
            second = i;
    tick(calls, second);

    QPushButton* removeAll = f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton");
    removeAll->click();
    QVERIFY(!removeAll->isEnabled());
    QVERIFY(!contacts->isEnabled());
    // Back during the clean-up does not offer a second one.
    f.W<QPushButton>("frame_PrivacyCleanBackButton")->click();
    QVERIFY(!removeAll->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return !W()->IsPrivacyCleanUpRunning(); }, twtest::kEventMs));
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    QVERIFY(removeAll->isEnabled());
    QVERIFY(f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    QVERIFY(!f.W<QLabel>("label_privacyClean")->isHidden());
    QVERIFY(!f.W<QCheckBox>("fram_PrivacyMessageCheckBox")->isHidden());

    // The device got the edited databases back. Anna's own chat is gone;
    // her message in the group chat with Carl stays, and so does her
    // handle: she is still a member of it.
    const QString ab = m_img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    const QString sms = m_img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    const QString callDb = m_img.DomainFilePath("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata");
    QCOMPARE(Column(ab, "select ROWID from ABPerson order by ROWID"), (QStringList{"1", "3"}));
    QCOMPARE(Column(sms, "select ROWID from handle order by ROWID"), (QStringList{"1", "2", "3"}));
    QCOMPARE(Column(sms, "select ROWID from message order by ROWID"), (QStringList{"3", "4", "5", "6"}));
    QCOMPARE(Column(sms, "select ROWID from chat order by ROWID"), (QStringList{"2", "3"}));
    QCOMPARE(Column(sms, "select chat_id || ':' || handle_id from chat_handle_join order by 1"),
             (QStringList{"2:2", "3:1", "3:2"}));
    QCOMPARE(Column(callDb, "select Z_PK from ZCALLRECORD order by Z_PK"), (QStringList{"1", "3", "4"}));
    // The scan's backup is gone; the platform's backup folder was never touched.
    QVERIFY2(NoScanBackupLeft(m_strDrive), qPrintable(ScanBackups(m_strDrive).join(", ")));
    QVERIFY(!QFileInfo::exists(f.Path("MobileSync/Backup/") + m_img.UniqueDeviceId()));
    // A new clean-up needs a new scan.
    f.Invoke("ResponeFrame_PrivacyCleanRemoveAll");
    QCOMPARE(f.prompt.warnings.size(), 1);
    f.prompt.Clear();
}

void TestMwPrivacy::removeAllWithNothingTickedDoesNothing_data()
{
    QTest::addColumn<bool>("hiddenTicked");
    QTest::newRow("no row ticked") << false;
    // A hidden row is never removed, ticked or not.
    QTest::newRow("only a hidden row ticked") << true;
}

// Remove All with nothing to remove: the phone is neither backed up nor
// restored, the word says why, and the scan's rows stay for the ticks.
void TestMwPrivacy::removeAllWithNothingTickedDoesNothing()
{
    QFETCH(bool, hiddenTicked);
    Rescan();
    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    const int rows = contacts->rowCount();
    QVERIFY(rows > 0);
    if (hiddenTicked) {
        contacts->item(0, 0)->setCheckState(Qt::Checked);
        contacts->setRowHidden(0, true);
    }
    const QStringList backups = ScanBackups(m_strDrive);
    const QStringList before = DumpDatabases(m_img);
    // However often it is pressed.
    for (int press = 1; press <= 3; ++press) {
        f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
        QCOMPARE(f.prompt.warnings.size(), press);
        QVERIFY2(f.prompt.warnings.last().startsWith("Nothing is ticked"), qPrintable(f.prompt.warnings.last()));
        QVERIFY(!W()->IsPrivacyCleanUpRunning());
        QVERIFY(f.W<QLabel>("ContactCleanUpGIF")->isHidden());
        QVERIFY(f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->isEnabled());
        QVERIFY(!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
        QCOMPARE(contacts->rowCount(), rows);
    }
    QCOMPARE(ScanBackups(m_strDrive), backups);
    QCOMPARE(DumpDatabases(m_img), before);
    contacts->setRowHidden(0, false);
    contacts->item(0, 0)->setCheckState(Qt::Unchecked);
}

// The phone changes between the scan and Remove All: a note and a call are
// added, a photo with an older time put into the camera roll, a photo
// deleted, a ticked contact's number changed. Only the other ticked contact
// goes; every later change stays, and the changed contact is named.
void TestMwPrivacy::cleanUpKeepsWhatChangedAfterTheScan()
{
    QVERIFY(MakePrivacyData(m_img));
    QVERIFY(MakeDatabase(m_img, "HomeDomain", "Library/Notes/notes.sqlite",
        "CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTITLE VARCHAR, ZSUMMARY VARCHAR);"
        "INSERT INTO ZNOTE VALUES (1, 'first', 'written before the scan');"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "first photo"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0002.JPG", "second photo"));
    Rescan();
    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    contacts->item(RowWith(contacts, 0, "Carl"), 0)->setCheckState(Qt::Checked);
    contacts->item(RowWith(contacts, 0, "Eva"), 0)->setCheckState(Qt::Checked);

    const QString ab = m_img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    QVERIFY(ExecSql(m_img.DomainFilePath("HomeDomain", "Library/Notes/notes.sqlite"),
                    "INSERT INTO ZNOTE VALUES (2, 'second', 'written after the scan');"));
    QVERIFY(ExecSql(m_img.DomainFilePath("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"),
                    "INSERT INTO ZCALLRECORD (Z_PK, ZCALLTYPE, ZORIGINATED, ZDATE, ZDURATION, ZADDRESS) "
                    "VALUES (5, 1, 5, 500000900, 20, '+15550109');"));
    QVERIFY(ExecSql(ab, "UPDATE ABMultiValue SET value='555-0199' WHERE UID=13;"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0003.JPG", "an older photo"));
    QVERIFY(m_img.SetModified("/DCIM/100APPLE/IMG_0003.JPG", QDateTime(QDate(2019, 5, 1), QTime(12, 0), Qt::UTC)));
    QVERIFY(m_img.RemovePath("/DCIM/100APPLE/IMG_0002.JPG"));
    const QStringList before = DumpDatabases(m_img);

    RemoveAll();
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings[0].contains("Eva") && !f.prompt.warnings[0].contains("Carl"),
             qPrintable(f.prompt.warnings[0]));
    QStringList expected = before;
    const QString book = "HomeDomain/Library/AddressBook/AddressBook.sqlitedb:";
    QCOMPARE(expected.removeAll(book + "ABPerson:2|Carl|Dahl|||||||||||||"), 1);
    QCOMPARE(expected.removeAll(book + "ABMultiValue:11|2|3|||555-0102"), 1);
    QCOMPARE(expected.removeAll(book + "ABMultiValue:12|2|4|||carl@example.com"), 1);
    QCOMPARE(DumpDatabases(m_img), expected);
    QCOMPARE(ReadAll(m_img.HostPath("/DCIM/100APPLE/IMG_0001.JPG")), QByteArray("first photo"));
    QCOMPARE(ReadAll(m_img.HostPath("/DCIM/100APPLE/IMG_0003.JPG")), QByteArray("an older photo"));
    QVERIFY(!QFileInfo::exists(m_img.HostPath("/DCIM/100APPLE/IMG_0002.JPG")));
    QVERIFY2(NoScanBackupLeft(m_strDrive), qPrintable(ScanBackups(m_strDrive).join(", ")));
    f.prompt.Clear();
    QVERIFY(m_img.RemovePath("/DCIM"));
}

// A phone with two group chats and two one-to-one chats of the groups'
// members: the page lists four conversations, each named; the viewer and
// One-Click Copy's pages caption each message by its sender, each page
// holding exactly its chat's messages; ticking one group removes exactly
// that chat's messages and joins, nothing of the other group or of the
// members' own chats.
void TestMwPrivacy::groupChatsStayChats()
{
    QVERIFY(GroupChatPhone::Make(m_img));
    auto restore = qScopeGuard([&] { MakePrivacyData(m_img); });
    const QString sms = m_img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    const QVector<GroupChatPhone::Message>& sent = GroupChatPhone::Messages();

    // One-Click Copy: a page per chat. Its documents go with the test.
    const QString root = COptionForm::ExportPath() + "/Tarnwick/OneClickCopy/";
    QVERIFY(QDir(root).removeRecursively());
    auto documents = qScopeGuard([&] { QDir(root).removeRecursively(); });
    OneClickCopy();
    QStringList expectedPages;
    for (const QString& name : GroupChatPhone::Names())
        expectedPages << name + ".html";
    expectedPages.sort();
    QCOMPARE(Files(root + "Messages/"), expectedPages);
    const QRegularExpression block("<div align=\"center\">(.*?)  (\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d)<table border=\"0\"><tr>"
                                   "(?:<th width=\"85\"></th>)*(?:<th [^>]*>(.*?)</th>)?");
    const QString owner = "Ann's &lt;Phone&gt;";
    for (int p = 0; p < GroupChatPhone::Names().size(); ++p) {
        const int chat = GroupChatPhone::ChatOfPage(p);
        const QString name = GroupChatPhone::Names()[p];
        const QString page = QString::fromUtf8(ReadAll(root + "Messages/" + name + ".html"));
        QCOMPARE(twdocs::PageProblem(page), QString());
        QVERIFY2(page.contains("<title>" + name + "</title>") && page.contains("<b>Name</b>: " + name + "</p>"),
                 qPrintable(page));
        // Exactly the chat's messages, in order, each captioned by its sender.
        QStringList shown, expected;
        for (auto m = block.globalMatch(page); m.hasNext();) {
            const QRegularExpressionMatch one = m.next();
            shown << one.captured(1) + ": " + one.captured(3);
        }
        for (const GroupChatPhone::Message& m : sent)
            if (m.chat == chat)
                expected << (m.handle ? GroupChatPhone::Caption(m.handle) : owner) + ": " + m.text;
        QCOMPARE(shown, expected);
    }

    // The Privacy list: six conversations, each named.
    f.Invoke("ResponeTopBotton_PrivacyClean");
    Rescan();
    QTableWidget* messages = Table("frame_PrivacyMessageTableWidget");
    QStringList names;
    for (int r = 0; r < messages->rowCount(); ++r)
        names << messages->item(r, 0)->text();
    QCOMPARE(names, GroupChatPhone::Names());
    QCOMPARE(messages->item(2, 1)->text(), QString("+15550101, +15550102, +15550188"));
    f.Invoke("ResponePrivacyMessageCleanButton");
    QCOMPARE(ViewerCaptions(2), (QStringList{"Berg Anna", "+15550188", "", "Dahl Carl"}));
    // Senders too long for the line, alike but for their last digits, stay
    // apart, each with its date.
    {
        const CChatCell* cell = W()->m_listChatCells.value(0);
        QVERIFY(cell);
        QStringList captions;
        for (const char* last : {"18", "75"}) {
            PRMessageItem item;
            item.SetDirection("Received");
            item.SetDate("07-14-2017 04:13");
            item.SetSender("+44 7800 " + QString(300, '2') + last);
            captions << W()->ChatCaption(cell, &item);
            QVERIFY2(captions.last().endsWith("  07-14-2017 04:13") && captions.last().contains(last + QString("  07")),
                     qPrintable(captions.last()));
        }
        QVERIFY(captions[0] != captions[1]);
    }

    // Ticking "Climbing" removes its four messages, its joins and the
    // handle only it used; the other group and Anna's and Carl's own
    // chats keep everything.
    auto counts = [&] {
        QStringList out;
        for (const char* table : {"message", "chat", "chat_message_join", "chat_handle_join", "handle"})
            out << QString(table) + " " + Column(sms, QString("select count(*) from ") + table).value(0);
        return out;
    };
    QCOMPARE(counts(), (QStringList{"message 13", "chat 5", "chat_message_join 12", "chat_handle_join 7", "handle 4"}));
    messages->item(2, 0)->setCheckState(Qt::Checked);
    RemoveAll();
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    QCOMPARE(counts(), (QStringList{"message 9", "chat 4", "chat_message_join 8", "chat_handle_join 4", "handle 3"}));
    QCOMPARE(Column(sms, "select group_concat(ROWID) from (select ROWID from message order by ROWID)"),
             QStringList{"1,2,3,4,9,10,11,12,13"});
    QCOMPARE(Column(sms, "select group_concat(chat_id || ':' || message_id) from "
                         "(select * from chat_message_join order by chat_id, message_id)"),
             QStringList{"1:1,1:2,2:3,2:4,4:9,4:10,4:11,5:12"});
    QCOMPARE(Column(sms, "select group_concat(chat_id || ':' || handle_id) from "
                         "(select * from chat_handle_join order by chat_id, handle_id)"),
             QStringList{"1:1,2:2,4:1,4:4"});
    QCOMPARE(Column(sms, "select group_concat(ROWID) from (select ROWID from handle order by ROWID)"),
             QStringList{"1,2,4"});
}

// Messages as newer phones keep them: most words only in an attributed
// string, a message sent to two chats, a group all but one member left, a
// message in no chat. The Privacy list and the One-Click Copy pages tell
// every conversation apart, and the chat view and the pages show every
// message's words.
void TestMwPrivacy::messagesAsNewerPhonesKeepThem()
{
    struct Message {
        QVector<int> chats;  // none: in no chat
        int handle;          // 0: the owner's
        const char* words;
        bool attributed;     // kept only in an attributed string
    };
    const QVector<Message> sent = {
        {{1}, 1, "Are we still on for lunch? \xF0\x9F\x98\x80", true},
        {{1}, 0, "Yes, 12:30 at the usual place", true},
        {{2}, 1, "in the group, where only Anna is left", true},
        {{2}, 0, "to the group", true},
        {{1, 3}, 0, "to both of you", true},
        {{}, 1, "lost one", false},
        {{3}, 2, "plain text", false},
    };
    QString sql =
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, service TEXT);"
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, date INTEGER, "
        "handle_id INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0, attributedBody BLOB);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, style INTEGER, chat_identifier TEXT, "
        "service_name TEXT, display_name TEXT);"
        "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));"
        "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));"
        "INSERT INTO handle VALUES (1, '+15550101', 'iMessage'), (2, '+15550102', 'iMessage');"
        "INSERT INTO chat VALUES (1, 'iMessage;-;+15550101', 45, '+15550101', 'iMessage', NULL),"
        " (2, 'iMessage;+;chat77', 43, 'chat77', 'iMessage', ''),"
        " (3, 'iMessage;-;+15550102', 45, '+15550102', 'iMessage', NULL);"
        "INSERT INTO chat_handle_join VALUES (1, 1), (3, 2);";
    for (int m = 0; m < sent.size(); ++m) {
        const QByteArray words(sent[m].words);
        sql += QString("INSERT INTO message VALUES (%1, 'm%1', %2, %3, %4, %5, %6);")
                   .arg(m + 1)
                   .arg(sent[m].attributed ? QString("NULL") : "'" + QString::fromUtf8(words) + "'")
                   .arg(600000000 + m * 60)
                   .arg(sent[m].handle)
                   .arg(sent[m].handle == 0 ? 1 : 0)
                   .arg(sent[m].attributed ? "X'" + QString::fromLatin1(testbackup::TypedStreamOf(words).toHex()) + "'"
                                           : QString("NULL"));
        for (int chat : sent[m].chats)
            sql += QString("INSERT INTO chat_message_join VALUES (%1, %2);").arg(chat).arg(m + 1);
    }
    QVERIFY(MakePrivacyData(m_img) && MakeDatabase(m_img, "HomeDomain", "Library/SMS/sms.db", sql));
    auto restore = qScopeGuard([&] { MakePrivacyData(m_img); });
    // Each conversation, in the order of its first message, and its words.
    const QStringList names = {"Berg Anna", "Group chat with Berg Anna", "Dahl Carl",
                               "Messages in no chat with Berg Anna"};
    const QVector<QVector<int>> words = {{0, 1, 4}, {2, 3}, {4, 6}, {5}};

    // One-Click Copy: a page each, with every message's words.
    const QString root = COptionForm::ExportPath() + "/Tarnwick/OneClickCopy/";
    QVERIFY(QDir(root).removeRecursively());
    auto documents = qScopeGuard([&] { QDir(root).removeRecursively(); });
    OneClickCopy();
    QStringList pages;
    for (const QString& name : names) pages << name + ".html";
    pages.sort();
    QCOMPARE(Files(root + "Messages/"), pages);
    const QRegularExpression bubble("<th [^>]*style=\"font-size:13px;\">(.*?)</th>");
    for (int p = 0; p < names.size(); ++p) {
        const QString page = QString::fromUtf8(ReadAll(root + "Messages/" + names[p] + ".html"));
        QCOMPARE(twdocs::PageProblem(page), QString());
        QStringList shown, expected;
        for (auto m = bubble.globalMatch(page); m.hasNext();)
            shown << m.next().captured(1).remove("<br />");
        for (int m : words[p]) expected << QString::fromUtf8(sent[m].words).toHtmlEscaped();
        QCOMPARE(shown, expected);
    }

    // The Privacy list names them alike; the chat view shows the words.
    f.Invoke("ResponeTopBotton_PrivacyClean");
    Rescan();
    QTableWidget* messages = Table("frame_PrivacyMessageTableWidget");
    QStringList listed;
    for (int r = 0; r < messages->rowCount(); ++r) listed << messages->item(r, 0)->text();
    QCOMPARE(listed, names);
    f.Invoke("ResponePrivacyMessageCleanButton");
    for (int r = 0; r < names.size(); ++r) {
        W()->ChatTabelViewItem(messages->item(r, 0));
        QStringList shown, expected;
        for (CChatCell* cell : W()->m_listChatCells)
            if (!cell->isHidden()) shown << cell->Panel()->TextLabel()->text().remove("<br>");
        for (int m : words[r]) expected << QString::fromUtf8(sent[m].words);
        QCOMPARE(shown, expected);
    }
    f.Invoke("ResponePrivacyContactCleanButton");
}

// A conversation of 40 messages: every page and the last message can be
// reached, by the scroll bar and by the wheel.
void TestMwPrivacy::messageViewerReachesEveryMessage()
{
    QString inserts;
    for (int m = 1; m <= 40; ++m)
        inserts += QString("INSERT INTO message (ROWID, guid, text, date, handle_id, is_from_me) VALUES "
                           "(%1, 'g%1', 'message %1', %2, 1, %3);")
                       .arg(m)
                       .arg(500000000 + m * 60)
                       .arg(m % 2);
    QVERIFY(MakeDatabase(m_img, "HomeDomain", "Library/SMS/sms.db",
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, service TEXT);"
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, date INTEGER, "
        "handle_id INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0);"
        "INSERT INTO handle VALUES (1, '+15550101', 'SMS');" + inserts));
    Rescan();
    f.Invoke("ResponePrivacyMessageCleanButton");
    QTableWidget* messages = Table("frame_PrivacyMessageTableWidget");
    QCOMPARE(messages->rowCount(), 1);
    W()->ChatTabelViewItem(messages->item(0, 0));

    QScrollArea* area = W()->m_pChatScrollArea;
    QWidget* frame = f.W<QWidget>("ScanFrame_ChatPanel");
    // The scroll area lies inside its frame, scroll bar and all.
    QVERIFY(frame->rect().contains(QRect(area->mapTo(frame, QPoint(0, 0)), area->size())));
    QScrollBar* bar = area->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QWheelEvent wheel(QPointF(50, 50), area->viewport()->mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(area->viewport(), &wheel);
    QVERIFY(bar->value() > 0);

    // "more..." at the end of each page, until all 40 are laid out. It shows
    // its label: a face that is not black, and text that stands out from it.
    for (int page = 0; page < 2; ++page) {
        bar->setValue(bar->maximum());
        QVERIFY(W()->m_pBtnChatMore->isVisibleTo(area));
        QPushButton* more = W()->m_pBtnChatMore;
        const QImage face = W()->grab(QRect(more->mapTo(W(), QPoint(0, 0)), more->size())).toImage();
        QHash<int, int> shades;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                ++shades[qGray(face.pixel(x, y))];
        int background = 0;
        for (auto it = shades.constBegin(); it != shades.constEnd(); ++it)
            if (it.value() > shades.value(background)) background = it.key();
        int label = 0;
        for (auto it = shades.constBegin(); it != shades.constEnd(); ++it)
            if (qAbs(it.key() - background) >= 100) label += it.value();
        QVERIFY2(background >= 40 && label >= 20, qPrintable(QString("face %1, label pixels %2").arg(background).arg(label)));
        QVERIFY(area->viewport()->rect().contains(
            QRect(W()->m_pBtnChatMore->mapTo(area->viewport(), QPoint(0, 0)), W()->m_pBtnChatMore->size())));
        W()->m_pBtnChatMore->click();
    }
    QVERIFY(W()->m_pBtnChatMore->isHidden());
    int shown = 0;
    CChatCell* last = nullptr;
    for (CChatCell* cell : W()->m_listChatCells)
        if (!cell->isHidden()) {
            ++shown;
            if (!last || cell->y() > last->y())
                last = cell;
        }
    QCOMPARE(shown, 40);
    bar->setValue(bar->maximum());
    const QRect lastShown(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
    QVERIFY2(area->viewport()->rect().intersected(lastShown).height() >= qMin(lastShown.height(), 40),
             qPrintable(QString("last cell at %1, viewport %2").arg(lastShown.y()).arg(area->viewport()->height())));
    // A conversation chosen again opens at its start, not where the last
    // one was scrolled to.
    W()->ChatTabelViewItem(messages->item(0, 0));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
    f.Invoke("ResponePrivacyContactCleanButton");
}

// After a detach and a new attach the page is at its start view, whole.
// A phone removes files only in a restore of the whole backup: before a
// clean-up of messages it is said that the phone must not be used until
// it restarts, and No starts nothing.
void TestMwPrivacy::phoneIsWarnedBeforeAWholeRestore()
{
    if (!UsbDevices()) QSKIP("a simulated device takes a restore of single files");
    QVERIFY(MakePrivacyData(m_img));
    Rescan();
    const QStringList before = DumpDatabases(m_img);
    QTableWidget* messages = Table("frame_PrivacyMessageTableWidget");
    const int anna = RowWith(messages, 1, "+15550101");
    QVERIFY(anna >= 0);
    messages->item(anna, 0)->setCheckState(Qt::Checked);
    const int threads = W()->findChildren<CPrivacyCleanUpThread*>().size();
    f.prompt.confirmAnswer = false;
    f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
    f.prompt.confirmAnswer = true;
    QCOMPARE(f.prompt.confirms.size(), 1);
    QVERIFY2(f.prompt.confirms[0].contains("restarted"), qPrintable(f.prompt.confirms[0]));
    QVERIFY(!W()->IsPrivacyCleanUpRunning());
    QCOMPARE(W()->findChildren<CPrivacyCleanUpThread*>().size(), threads);
    QVERIFY(f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->isEnabled());
    QCOMPARE(DumpDatabases(m_img), before);
    messages->item(anna, 0)->setCheckState(Qt::Unchecked);
}

// The device goes while the clean-up backs it up: that backup ends,
// nothing is restored, and the message says that the device, by its name,
// was unplugged.
void TestMwPrivacy::detachDuringCleanUpEndsIt()
{
    if (UsbDevices()) QSKIP("the backup tool waits at a gate of simulated images only");
    QVERIFY(MakePrivacyData(m_img));
    Rescan();
    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    contacts->item(RowWith(contacts, 0, "Carl"), 0)->setCheckState(Qt::Checked);
    const QStringList before = DumpDatabases(m_img);
    {
        Gate gate(m_img, f.Path(QString()), "BackupGate");
        f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), twtest::kEventMs);
        QVERIFY(f.DetachAndWait(m_img));
        QTRY_VERIFY_WITH_TIMEOUT(!W()->IsPrivacyCleanUpRunning(), twtest::kEventMs);
    }
    m_img.SetSetting("BackupGate", QVariant());
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings[0].startsWith(kDeviceName + " was unplugged during the clean-up")
                 && !f.prompt.warnings[0].contains("ERROR"),
             qPrintable(f.prompt.warnings[0]));
    QCOMPARE(DumpDatabases(m_img), before);
    QVERIFY2(NoScanBackupLeft(m_strDrive), qPrintable(ScanBackups(m_strDrive).join(", ")));
    QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    f.Invoke("ResponeTopBotton_PrivacyClean");
    f.prompt.Clear();
    Rescan();
}

void TestMwPrivacy::detachAndReattachShowsStartView()
{
    QVERIFY(!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    QVERIFY(!ScanBackups(m_strDrive).isEmpty());
    QVERIFY(f.DetachAndWait(m_img));
    // The scan's backup went with the device.
    QVERIFY2(NoScanBackupLeft(m_strDrive), qPrintable(ScanBackups(m_strDrive).join(", ")));
    QVERIFY(W()->m_strPrivacyBackupFolder.isEmpty());
    QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    f.Invoke("ResponeTopBotton_PrivacyClean");
    QVERIFY(f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    QVERIFY(!f.W<QLabel>("label_privacyClean")->isHidden());
    QVERIFY(!f.W<QPushButton>("frame_PrivacyCleanScan")->isHidden());
    for (const char* name : {"fram_PrivacyContactCheckBox", "fram_PrivacyMessageCheckBox", "fram_PrivacyCallCheckBox"}) {
        QVERIFY2(!f.W<QCheckBox>(name)->isHidden(), name);
        QVERIFY2(f.W<QCheckBox>(name)->isEnabled(), name);
    }
}

void TestMwPrivacy::oneClickCopyWritesMediaAndDocuments()
{
    // Contacts and a message whose texts look like markup and placeholders;
    // two contacts of the same name.
    QVERIFY(MakeDatabase(m_img, "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb",
        "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT, "
        "Department TEXT, DisplayName TEXT, FirstPhonetic TEXT, JobTitle TEXT, Organization TEXT, MiddlePhonetic TEXT, "
        "CreationDate INTEGER, Note TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, Birthday TEXT);"
        "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER, "
        "label INTEGER, value TEXT);"
        "INSERT INTO ABPerson (ROWID, First, Last, Organization) VALUES (1, '%1', '<b>&\"', 'A;B'), (2, 'Ann', 'Lee', ''),"
        " (3, 'Ann', 'Lee', '');"
        "INSERT INTO ABMultiValue (UID, record_id, property, value) VALUES (10, 1, 3, '+15550101');"));
    QVERIFY(MakeDatabase(m_img, "HomeDomain", "Library/SMS/sms.db",
        QLatin1String(kSmsTables) +
        "INSERT INTO handle VALUES (1, '+15550101', 'SMS');"
        "INSERT INTO chat VALUES (1, 'c1', '+15550101');"
        "INSERT INTO chat_handle_join VALUES (1, 1);"
        "INSERT INTO message (ROWID, guid, text, date, handle_id, is_from_me) VALUES "
        "(1, 'm1', '<b>&\"', 500000000, 1, 0), (2, 'm2', '%1 back', 500000100, 1, 1);"
        "INSERT INTO chat_message_join VALUES (1, 1), (1, 2);"));
    const QByteArray photo = "\xFF\xD8\xFF\xE0 not really a jpeg";
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", photo));
    // The contacts' pictures, each of a phone camera's size: progressive of
    // full colour, a grey PNG and a WebP. Each goes into its vCard as stored.
    const QSize camera(4032, 3024);
    const QByteArray pictures[] = {twtest::CameraJpeg(camera, true, true),
                                   twtest::Written(camera, QImage::Format_Grayscale8, "png"),
                                   twtest::Written(camera, QImage::Format_RGB32, "webp")};
    QString rows;
    for (int i = 0; i < 3; ++i)
        rows += QString("%1(%2, X'%3')").arg(i ? "," : "").arg(i + 1).arg(QString::fromLatin1(pictures[i].toHex()));
    const QString images = m_img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb");
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } removeImages{images};
    QVERIFY(MakeDatabase(m_img, "HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb",
                         "CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, "
                         "data BLOB); INSERT INTO ABFullSizeImage (record_id, data) VALUES " + rows + ";"));

    // The test's own settings name no export folder: Documents of its home.
    const QString root = COptionForm::ExportPath() + "/Tarnwick/OneClickCopy/";
    QVERIFY(root.startsWith(f.Path("home")));

    f.Invoke("ResponeTopBotton_OneClickCopy");
    // Videos switched off: the documents follow the copier's end instead of
    // its video step. A toggle pressed twice is chosen again.
    QPushButton* videos = f.W<QPushButton>("frame_OneClickCopy_VideosState");
    videos->click();
    QVERIFY(videos->styleSheet().contains("button_on.png") && !videos->styleSheet().contains("button_off.png"));
    QPushButton* music = f.W<QPushButton>("frame_OneClickCopy_MusicState");
    music->click();
    music->click();
    QVERIFY(music->styleSheet().contains("button_off.png") && !music->styleSheet().contains("button_on.png"));
    QPushButton* start = f.W<QPushButton>("frame_OneClickCopy_BtnScan");
    start->click();
    QVERIFY(!start->isEnabled());
    QVERIFY(!f.W<QPushButton>("frame_OneClickCopy_NotesState")->isEnabled());
    QLabel* reminders = f.W<QLabel>("frame_OneClickCopy_RemindersGIF");
    QVERIFY(reminders->movie() != nullptr);
    QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, twtest::kEventMs));
    // The backup holds no notes, bookmarks or calendar: those kinds are
    // named, get no page and no mark.
    QCOMPARE(f.prompt.warnings.size(), 1);
    const QStringList lines = f.prompt.warnings.first().split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("One-Click Copy did not copy everything:"));
    QVERIFY2(lines[1].startsWith("Notes: not copied. The ") && lines[1].contains("notes"), qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("Safari Bookmarks: not copied. The backup holds no bookmarks."));
    QCOMPARE(lines[3], QStringLiteral("Reminders: not copied. The backup holds no calendar."));
    for (const char* page : {"Notes", "Safari Bookmarks", "Reminders"})
        QCOMPARE(Files(root + page + "/"), QStringList());
    for (QLabel* label : {f.W<QLabel>("frame_OneClickCopy_NotesGIF"), f.W<QLabel>("frame_OneClickCopy_BookMarkGIF"),
                          reminders})
        QVERIFY2(label->isHidden(), qPrintable(label->objectName()));

    // Media.
    QCOMPARE(ReadAll(root + "Camera Roll/IMG_0001.JPG"), photo);
    // vCards: the name stays literal, the second of the same name gets "_1".
    const QString contactsDir = root + "Contacts/";
    QCOMPARE(Files(contactsDir), (QStringList{"<b>&\" %1.vcf", "Lee Ann.vcf", "Lee Ann_1.vcf"}));
    QString error;
    const QJsonArray cards = twdocs::ReadVCards({contactsDir + "<b>&\" %1.vcf"}, &error);
    QVERIFY2(cards.size() == 1 && cards[0]["problems"].toArray().isEmpty(), qPrintable(error));
    QCOMPARE(cards[0]["family"].toString(), QStringLiteral("<b>&\""));
    QCOMPARE(cards[0]["given"].toString(), QStringLiteral("%1"));
    QCOMPARE(cards[0]["org"].toArray(), QJsonArray{"A;B"});
    QCOMPARE(cards[0]["tel"].toArray(), QJsonArray{"+15550101"});
    const QStringList vCards = {"<b>&\" %1.vcf", "Lee Ann.vcf", "Lee Ann_1.vcf"};
    for (int i = 0; i < 3; ++i) {
        const QJsonArray read = twdocs::ReadVCards({contactsDir + vCards[i]}, &error);
        QVERIFY2(read.size() == 1 && read[0]["problems"].toArray().isEmpty(), qPrintable(error));
        QCOMPARE(QByteArray::fromBase64(read[0]["photo"].toString().toLatin1()), pictures[i]);
    }
    // The conversation page escapes the backup's text.
    const QStringList pages = Files(root + "Messages/");
    QCOMPARE(pages.size(), 1);
    const QString chat = QString::fromUtf8(ReadAll(root + "Messages/" + pages.first()));
    QVERIFY2(chat.contains(kHostileEscaped) && chat.contains("%1 back"), qPrintable(chat));
    QVERIFY(!chat.contains(kHostile));
    // The table pages, named after the device.
    for (const QString& page : {QString("Call logs/%1's Call logs.html")}) {
        const QString path = root + page.arg(kDeviceName);
        const QString text = QString::fromUtf8(ReadAll(path));
        QVERIFY2(text.contains("Ann's &lt;Phone&gt;'s "), qPrintable(path));
        QVERIFY(!text.contains("<Phone>"));
    }
    // The call-log page: the caller's name found by number, the duration
    // under "Duration".
    const QString callLog = QString::fromUtf8(ReadAll(root + "Call logs/" + kDeviceName + "'s Call logs.html"));
    QVERIFY(callLog.contains("+15550102"));
    QVERIFY2(callLog.contains("&lt;b&gt;&amp;&quot; %1") && callLog.contains(CAppHelper::Instance()->DurationWords(60)),
             qPrintable(callLog));
    // Every chosen kind is marked done.
    QVERIFY(f.W<QLabel>("frame_OneClickCopy_VideosGIF")->isHidden());
    for (const char* label : {"frame_OneClickCopy_CameraRollGIF", "frame_OneClickCopy_MusicGIF",
                              "frame_OneClickCopy_ContactsGIF", "frame_OneClickCopy_MessagesGIF",
                              "frame_OneClickCopy_CalllogsGIF"}) {
        QLabel* l = f.W<QLabel>(label);
        QVERIFY2(!l->pixmap(Qt::ReturnByValue).isNull(), label);
    }
    // The run's backup went once its documents were written.
    QVERIFY2(NoScanBackupLeft(m_strDrive), qPrintable(ScanBackups(m_strDrive).join(", ")));
}

// A device whose "Encrypt local backup" is on: both pages say so and what
// to do, instead of showing empty tables, and no backup is left behind.
void TestMwPrivacy::encryptedBackupsAreExplained()
{
    m_img.SetDomainValue("com.apple.mobile.backup", "WillEncrypt", true);
    const auto plain = qScopeGuard([&] { m_img.SetDomainValue("com.apple.mobile.backup", "WillEncrypt", false); });
    const QStringList backups = ScanBackups(m_strDrive);
    f.Invoke("ResponeTopBotton_PrivacyClean");
    if (!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden())
        f.W<QPushButton>("frame_PrivacyCleanBackButton")->click();
    Scan();
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings.first().contains("are encrypted") &&
                 f.prompt.warnings.first().contains("Turn \"Encrypt local backup\" off"),
             qPrintable(f.prompt.warnings.first()));
    QVERIFY(f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    QCOMPARE(Table("frame_PrivacyContactTableWidget")->rowCount(), 0);
    QVERIFY(W()->m_strPrivacyBackupFolder.isEmpty());
    QCOMPARE(ScanBackups(m_strDrive), backups);

    // One-Click Copy: the documents are not copied, and its closing message says why.
    f.prompt.Clear();
    f.Invoke("ResponeTopBotton_OneClickCopy");
    f.W<QPushButton>("frame_OneClickCopy_BtnScan")->click();
    QVERIFY(QTest::qWaitFor([&] { return W()->m_bOneClickCopyDocumentsDone; }, twtest::kEventMs));
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings.first().contains("are encrypted") &&
                 f.prompt.warnings.first().contains("Turn \"Encrypt local backup\" off") &&
                 f.prompt.warnings.first().contains("not copied: Contacts"),
             qPrintable(f.prompt.warnings.first()));
    QVERIFY(f.W<QLabel>("frame_OneClickCopy_ContactsGIF")->isHidden());
    QCOMPARE(ScanBackups(m_strDrive), backups);
    f.prompt.Clear();
}

// A phone restarts once it has taken the cleaned backup back: its detach
// says that the restore succeeded, not only that a phone is wanted, and the
// phone is shown again once it is back.
void TestMwPrivacy::restartAfterRestoreIsAnnounced()
{
    if (!twtest::UsbDevices())
        QSKIP("simulated phones do not restart");
    QVERIFY(MakePrivacyData(m_img));
    m_img.SetSetting("RestartAfterRestore", true);
    // The phone comes back also when a check below fails.
    auto back = qScopeGuard([&] { m_img.SetSetting("RestartAfterRestore", false); });
    Rescan();
    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    contacts->item(RowWith(contacts, 0, "Carl"), 0)->setCheckState(Qt::Checked);
    f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
    QLabel* line = f.W<QLabel>("label_33");
    QVERIFY2(QTest::qWaitFor([&] { return !line->isHidden() && !line->text().contains(QLatin1String("Please connect")); },
                             twtest::kEventMs),
             qPrintable(line->text()));
    QVERIFY2(line->text().contains(kDeviceName + " restarts") || line->text().contains("restored to " + kDeviceName),
             qPrintable(line->text()));
    QVERIFY(QTest::qWaitFor([&] { return !W()->IsPrivacyCleanUpRunning(); }, twtest::kEventMs));
    // The phone may leave before the tool has ended: the clean-up's end
    // then tells, by its name, that the restore was completed.
    QVERIFY2(f.prompt.warnings.isEmpty()
                 || (f.prompt.warnings.size() == 1 && f.prompt.warnings[0].startsWith(kDeviceName)
                     && f.prompt.warnings[0].contains("restore was completed")),
             qPrintable(f.prompt.warnings.join("; ")));
    QCOMPARE(line->text(),
             "The restore succeeded: " + kDeviceName + " restarts now and shows here again once it is back.");

    back.dismiss();
    m_img.SetSetting("RestartAfterRestore", false);  // the phone is back
    QLabel* name = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName");
    QVERIFY(QTest::qWaitFor([&] { return name->text() == kDeviceName && line->isHidden(); }, twtest::kEventMs));
    f.Invoke("ResponeTopBotton_PrivacyClean");
}

// A phone that cannot send one file: a clean-up that must edit it fails and
// says which file and why, the scan goes on without it and names it, and a
// clean-up that does not need it goes through.
void TestMwPrivacy::fileTheDeviceCannotSend()
{
    if (!twtest::UsbDevices())
        QSKIP("a fault of a phone's backup service");
    QVERIFY(MakePrivacyData(m_img));
    Rescan();
    const QString callDb = m_img.DomainFilePath("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata");
    const QStringList callsBefore = Column(callDb, "select Z_PK from ZCALLRECORD order by Z_PK");
    const QString unsent =
        QStringLiteral("The device could not send HomeDomain-Library/CallHistoryDB/CallHistory.storedata (Input/output error)");
    m_img.SetSetting("BackupFileErrors", QStringList{"HomeDomain-Library/CallHistoryDB/CallHistory.storedata"});
    auto sendAll = qScopeGuard([&] { m_img.SetSetting("BackupFileErrors", QStringList()); });

    QTableWidget* calls = Table("frame_PrivacyCallTableWidget");
    QVERIFY(calls->rowCount() > 0);
    calls->item(0, 0)->setCheckState(Qt::Checked);
    RemoveAll();
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings.first().contains(unsent), qPrintable(f.prompt.warnings.first()));
    QCOMPARE(Column(callDb, "select Z_PK from ZCALLRECORD order by Z_PK"), callsBefore);
    f.prompt.Clear();

    if (!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden())
        f.W<QPushButton>("frame_PrivacyCleanBackButton")->click();
    Scan();
    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY2(f.prompt.warnings.first().contains(unsent), qPrintable(f.prompt.warnings.first()));
    QVERIFY(!f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    QCOMPARE(contacts->rowCount(), 3);
    f.prompt.Clear();
    for (int row = 0; row < calls->rowCount(); ++row)
        calls->item(row, 0)->setCheckState(Qt::Unchecked);
    contacts->item(RowWith(contacts, 0, "Carl"), 0)->setCheckState(Qt::Checked);
    RemoveAll();
    m_img.SetSetting("BackupFileErrors", QStringList());
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    const QString ab = m_img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    QCOMPARE(Column(ab, "select ROWID from ABPerson order by ROWID"), (QStringList{"1", "3"}));
    QCOMPARE(Column(callDb, "select Z_PK from ZCALLRECORD order by Z_PK"), callsBefore);
}

void TestMwPrivacy::closeQuestionGoesWithItsReason_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("said");
    QTest::newRow("One-Click Copy") << "frame_OneClickCopy_BtnScan" << "One-Click Copy is running";
    QTest::newRow("a Privacy Clean scan's backup") << "frame_PrivacyCleanScan" << "A backup of the device is running";
}

// The question on closing is true for as long as it is up: asked while a
// job runs (held at its backup), it names that job; once the job has ended
// it asks nothing any more, and the close goes ahead.
void TestMwPrivacy::closeQuestionGoesWithItsReason()
{
    if (UsbDevices()) QSKIP("the backup tool waits at a gate of simulated images only");
    QFETCH(QString, job);
    QFETCH(QString, said);
    QVERIFY(MakePrivacyData(m_img));
    if (job.startsWith(QLatin1String("frame_OneClickCopy")))
        f.Invoke("ResponeTopBotton_OneClickCopy");
    else
        f.Invoke("ResponeTopBotton_PrivacyClean");
    Gate gate(m_img, f.Path(QString()), "BackupGate");
    auto ungate = qScopeGuard([&] { m_img.SetSetting("BackupGate", QVariant()); });
    QPushButton* start = f.W<QPushButton>(job.toLatin1().constData());
    start->click();
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), twtest::kEventMs);

    QString asked;
    QString afterEnd;
    f.prompt.onAskWhile = [&](const std::function<QString()>& question) {
        asked = question();
        // The job goes on to its end while the question is up.
        gate.Release();
        if (!QTest::qWaitFor([&] { return start->isEnabled() && !W()->IsOneClickCopyRunning(); }, twtest::kEventMs))
            return amd::IPrompt::Answer::Cancel;
        afterEnd = question();
        return afterEnd.isEmpty() ? amd::IPrompt::Answer::Gone : amd::IPrompt::Answer::Cancel;
    };
    const bool closed = W()->close();
    f.prompt.onAskWhile = nullptr;
    QVERIFY2(asked.startsWith(said), qPrintable(asked));
    QCOMPARE(afterEnd, QString());
    QVERIFY(closed);
    QVERIFY(!W()->isVisible());
    // The window is the fixture's for the tests after this one: the program
    // never shows a closed window again, the fixture does.
    W()->m_bStop = false;
    W()->m_bCloseAgreed = false;
    W()->show();
}

// Closing while a restore runs asks first; staying lets it run, closing
// waits for it (with the wait dialog) instead of ending it. The restore is
// held at its start until the window shows that it waits for it.
void TestMwPrivacy::closingWaitsForRestore()
{
    if (UsbDevices()) QSKIP("the backup tool waits at a gate of simulated images only");
    QVERIFY(MakePrivacyData(m_img));
    f.Invoke("ResponeTopBotton_PrivacyClean");
    Rescan();
    QTableWidget* contacts = Table("frame_PrivacyContactTableWidget");
    contacts->item(RowWith(contacts, 0, "Carl"), 0)->setCheckState(Qt::Checked);
    Gate gate(m_img, f.Path(QString()), "RestoreGate");
    auto ungate = qScopeGuard([&] { m_img.SetSetting("RestoreGate", QVariant()); });
    f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), twtest::kEventMs);
    QVERIFY(W()->IsPrivacyCleanUpRunning());

    f.prompt.confirmAnswer = false;
    QVERIFY(!W()->close());
    QCOMPARE(f.prompt.confirms.size(), 1);
    QVERIFY(W()->isVisible());
    QVERIFY(W()->IsPrivacyCleanUpRunning());

    f.prompt.confirmAnswer = true;
    bool waitShown = false;
    QObject watch;
    twtest::WhenTrue(&watch, [this] { return W()->m_pWaitOper && W()->m_pWaitOper->isVisible(); },
                     [&] {
                         waitShown = W()->IsPrivacyCleanUpRunning();
                         gate.Release();
                     });
    QVERIFY(W()->close());
    QVERIFY(waitShown);
    QVERIFY(!W()->isVisible());
    QVERIFY(!W()->IsPrivacyCleanUpRunning());
    // The restore ran to its end.
    const QString ab = m_img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    QCOMPARE(Column(ab, "select ROWID from ABPerson order by ROWID"), (QStringList{"1", "3"}));
    // The window is the fixture's for the tests after this one.
    W()->m_bStop = false;
    W()->m_bCloseAgreed = false;
    W()->show();
}

// Closing while the clean-up edits its backup, held in a trigger of the
// phone's database that never ends: the question names the clean-up, not
// a restore; OK hides the window at once and the clean-up ends within a
// step, not at its statement's bound, with nothing restored, nothing to
// tell, and its backup of every contact and message gone.
void TestMwPrivacy::closingStopsACleanUpBeforeItsRestore()
{
    QVERIFY(MakePrivacyData(m_img));
    f.Invoke("ResponeTopBotton_PrivacyClean");
    const QString sms = m_img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    QVERIFY(ExecSql(sms, kEndlessTrigger));
    auto undo = qScopeGuard([&] { ExecSql(sms, "DROP TRIGGER endless; DROP TABLE pad;"); });
    Rescan();
    QTableWidget* messages = Table("frame_PrivacyMessageTableWidget");
    bool ticked = false;
    for (int row = 0; row < messages->rowCount(); ++row)
        if (messages->item(row, 1)->text() == "+15550102") {
            messages->item(row, 0)->setCheckState(Qt::Checked);
            ticked = true;
        }
    QVERIFY(ticked);
    const QStringList rows = DumpDatabases(m_img);
    const QStringList scans = ScanBackups(m_strDrive);
    // Over the wire the phone is first warned of its restart: agreed.
    f.prompt.confirmAnswer = true;
    f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return EditUnderWay(m_strDrive); }, twtest::kEventMs));
    QTest::qWait(2000);  // into the trigger

    f.prompt.confirms.clear();
    QElapsedTimer closing;
    closing.start();
    QVERIFY(W()->close());
    QVERIFY(!W()->isVisible());
    QCOMPARE(f.prompt.confirms.size(), 1);
    const QString asked = f.prompt.confirms.first();
    QVERIFY2(asked.startsWith("The Privacy clean-up is running. Closing now stops it") && !asked.contains("restore"),
             qPrintable(asked));
    QVERIFY(QTest::qWaitFor([&] { return !W()->IsPrivacyCleanUpRunning(); }, twtest::kEventMs));
    QVERIFY2(closing.elapsed() < 5000, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(f.prompt.warnings, QStringList());
    QCOMPARE(DumpDatabases(m_img), rows);
    // Only the scan's backup is left, for the window's end to remove: the
    // clean-up's own went to the program's remover, which is waited for.
    tw::ProgramRemover().WaitIdle();
    QCOMPARE(ScanBackups(m_strDrive), scans);
    // The window is the fixture's for the tests after this one.
    W()->m_bStop = false;
    W()->m_bCloseAgreed = false;
    W()->show();
}

QTEST_MAIN(TestMwPrivacy)
// A message attachment is decoded by the preview worker, never on the
// window's thread: the click shows nothing until its picture comes; a HEIC
// picture says that no preview is available; and the backup's file stays.
void TestMwPrivacy::attachmentPreviewsComeFromTheWorker()
{
    const QString folder = "Library/SMS/Attachments/ab/01/AT-9/";
    QVERIFY(m_img.AddDomainFile("MediaDomain", folder + "IMG_0001.JPG", twtest::Jpeg(QSize(640, 480), false)));
    QVERIFY(m_img.AddDomainFile("MediaDomain", folder + "IMG_0002.HEIC", twtest::Heic()));
    auto removeAttachments = qScopeGuard([&] {
        QDir(m_img.DomainFilePath("MediaDomain", "Library/SMS/Attachments/ab")).removeRecursively();
    });
    Rescan();
    QTableWidget* table = Table("frame_PrivacySMSAttachTableWidget");
    QLabel* preview = f.W<QLabel>("lab_PrivacySMSAttachImage");
    const QList<PRItemNode*>* list = W()->m_pBackupReader->GetAttachmentList();
    auto rowOf = [&](const QString& name) {
        for (int r = 0; list && r < list->size(); ++r)
            if (list->at(r) && list->at(r)->GetRelativePath().endsWith(name))
                return r;
        return -1;
    };
    const int jpeg = rowOf("IMG_0001.JPG"), heic = rowOf("IMG_0002.HEIC");
    QVERIFY(jpeg >= 0 && heic >= 0);

    // The click returns having decoded nothing; the picture follows.
    emit table->itemClicked(table->item(jpeg, 0));
    QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull(), twtest::kEventMs);
    QCOMPARE(preview->pixmap(Qt::ReturnByValue).size(), QSize(240, 180));

    emit table->itemClicked(table->item(heic, 0));
    QTRY_COMPARE_WITH_TIMEOUT(preview->text(), QString("No preview is available for this HEIC picture."), twtest::kEventMs);
    QVERIFY(QFileInfo::exists(list->at(heic)->GetFilePath()));
    QVERIFY(QFileInfo::exists(list->at(jpeg)->GetFilePath()));
}

#include "tst_mw_privacy.moc"
