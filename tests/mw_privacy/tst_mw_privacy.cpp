// Privacy Clean and One-Click Copy end to end on a simulated device, with
// the real backup tool: a failed backup is reported and offers nothing to
// clean; a scan lists the backup's contacts, conversations and calls; the
// clean-up deletes exactly the ticked records from that backup and restores
// it into the device; One-Click Copy writes media and documents.

#include "MainWindowFixture.h"

#include "backup/BackupReader.h"
#include "backup/PrivacyCleanUpThread.h"
#include "tests/backuptool/BackupFixtures.h"
#include "widgets/ChatCell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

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

} // namespace

class TestMwPrivacy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void failedBackupIsReportedAndNothingIsCleaned();
    void scanListsBackupOfDevice();
    void cleanUpDeletesTickedRowsAndRestores();
    void refusedRestoreAsksToTurnOffFindMyPhone();
    void oneClickCopyWritesMediaAndDocuments();

private:
    amd::CMainForm* W() const { return f.window.get(); }
    QTableWidget* Table(const char* name) const { return f.W<QTableWidget>(name); }
    // Presses the page's scan button and waits for the backup's end.
    void Scan();

    CMainWindowFixture f;
    twdev::DeviceImage m_img;
    QString m_strDrive;
};

void TestMwPrivacy::initTestCase()
{
    QVERIFY(f.Init());
    // Documents (the One-Click Copy folder) and backups go to our own folders.
    const QString home = f.Path("home");
    QVERIFY(QDir().mkpath(home + "/.config"));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    m_strDrive = f.Path("drive");
    QVERIFY(QDir().mkpath(m_strDrive));
    QFile registry(f.Path("registry.ini"));
    QVERIFY(registry.open(QIODevice::Append));
    registry.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\nBackupDriveRoot=" + m_strDrive.toUtf8() + "\n");
    registry.close();
    twreg::Reload();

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
    QVERIFY(QTest::qWaitFor([&] { return status->isHidden(); }, 120000));
}

void TestMwPrivacy::failedBackupIsReportedAndNothingIsCleaned()
{
    const QString sms = m_img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    const QByteArray before = ReadAll(sms);
    m_img.SetBackupError("-35");
    Scan();
    m_img.SetBackupError(QString());

    QCOMPARE(f.prompt.warnings.size(), 1);
    QVERIFY(f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    QVERIFY(f.W<QCheckBox>("fram_PrivacyContactCheckBox")->isEnabled());
    QCOMPARE(Table("frame_PrivacyContactTableWidget")->rowCount(), 0);
    QVERIFY(W()->m_strPrivacyBackupFolder.isEmpty());

    // Remove All has no backup to edit or restore.
    f.Invoke("ResponeFrame_PrivacyCleanRemoveAll");
    QCOMPARE(f.prompt.warnings.size(), 2);
    QVERIFY(W()->findChildren<CPrivacyCleanUpThread*>().isEmpty());
    QTest::qWait(200);
    QCOMPARE(ReadAll(sms), before);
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
    for (const QString& name : {"Anna", "Carl", "Eva"})
        QVERIFY2(RowWith(contacts, 0, name) >= 0, qPrintable(name));
    QCOMPARE(messages->rowCount(), 3);
    QVERIFY(RowWith(messages, 1, "+15550101") >= 0);
    QCOMPARE(calls->rowCount(), 4);
    for (QTableWidget* table : {contacts, messages, calls})
        for (int r = 0; r < table->rowCount(); ++r)
            QCOMPARE(table->item(r, 0)->checkState(), Qt::Unchecked);

    // The backup read is the fresh one, made under the backup drive.
    const QString folder = W()->m_strPrivacyBackupFolder;
    QVERIFY2(folder.startsWith(m_strDrive + "/Pellory_Backup/") && folder.endsWith("/" + m_img.UniqueDeviceId()),
             qPrintable(folder));
    QCOMPARE(W()->m_strBackupPath, folder);

    // The message viewer lays out Anna's conversation: one bubble per
    // message, the sent one on the right.
    f.Invoke("ResponePrivacyMessageCleanButton");
    QVERIFY(!f.W<QFrame>("frame_PrivacyMessage")->isHidden());
    QVERIFY(f.W<QTableWidget>("frame_PrivacyContactTableWidget")->isHidden());
    const int anna = RowWith(messages, 1, "+15550101");
    W()->ChatTabelViewItem(messages->item(anna, 0));
    int shown = 0, right = 0;
    for (CChatCell* cell : W()->m_listChatCells) {
        if (cell->isHidden())
            continue;
        ++shown;
        right += cell->x() == 140 ? 1 : 0;
    }
    QCOMPARE(shown, 3);
    QCOMPARE(right, 1);
    f.Invoke("ResponePrivacyContactCleanButton");
}

void TestMwPrivacy::cleanUpDeletesTickedRowsAndRestores()
{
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
    QVERIFY(QTest::qWaitFor([&] { return !W()->IsPrivacyCleanUpRunning(); }, 120000));
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));
    QVERIFY(removeAll->isEnabled());
    QVERIFY(f.W<QFrame>("frame_PrivacyCleanupView")->isHidden());
    QVERIFY(!f.W<QLabel>("label_privacyClean")->isHidden());

    // The device got the edited databases back.
    const QString ab = m_img.DomainFilePath("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    const QString sms = m_img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    const QString callDb = m_img.DomainFilePath("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata");
    QCOMPARE(Column(ab, "select ROWID from ABPerson order by ROWID"), (QStringList{"1", "3"}));
    QCOMPARE(Column(sms, "select ROWID from handle order by ROWID"), (QStringList{"2", "3"}));
    QCOMPARE(Column(sms, "select ROWID from message order by ROWID"), (QStringList{"3", "5", "6"}));
    QCOMPARE(Column(sms, "select ROWID from chat order by ROWID"), (QStringList{"2", "3"}));
    QCOMPARE(Column(callDb, "select Z_PK from ZCALLRECORD order by Z_PK"), (QStringList{"1", "3", "4"}));
    // It was the scan's own backup that was edited; the platform's backup
    // folder was never touched.
    const QString folder = W()->m_strPrivacyBackupFolder;
    QString backupCalls = folder + "/" + kCallsName;
    if (!QFileInfo::exists(backupCalls))
        backupCalls = folder + "/" + QString(kCallsName).left(2) + "/" + kCallsName;
    QCOMPARE(Column(backupCalls, "select Z_PK from ZCALLRECORD order by Z_PK"), (QStringList{"1", "3", "4"}));
    QVERIFY(!QFileInfo::exists(f.Path("MobileSync/Backup/") + m_img.UniqueDeviceId()));
}

void TestMwPrivacy::refusedRestoreAsksToTurnOffFindMyPhone()
{
    m_img.SetRestoreFails(true);
    f.Invoke("ResponePrivacyContactCleanButton");
    f.Invoke("ResponeFrame_PrivacyCleanRemoveAll");
    QVERIFY(QTest::qWaitFor([&] { return !W()->IsPrivacyCleanUpRunning(); }, 120000));
    m_img.SetRestoreFails(false);
    QCOMPARE(f.prompt.warnings,
             QStringList{"To use the Privacy Cleaner feature, Tarnwick requires to disable Find My iPhone/iPad/iPod "
                         "touch option on your device: Turn off Find My iPhone/iPad from Settings > iCloud"});
    QVERIFY(f.W<QPushButton>("frame_PrivacyCleanRemoveAllButton")->isEnabled());
    QVERIFY(Table("frame_PrivacyContactTableWidget")->isEnabled());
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
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, service TEXT);"
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, date INTEGER, "
        "handle_id INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, chat_identifier TEXT);"
        "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));"
        "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));"
        "INSERT INTO handle VALUES (1, '+15550101', 'SMS');"
        "INSERT INTO chat VALUES (1, 'c1', '+15550101');"
        "INSERT INTO chat_handle_join VALUES (1, 1);"
        "INSERT INTO message (ROWID, guid, text, date, handle_id, is_from_me) VALUES "
        "(1, 'm1', '<b>&\"', 500000000, 1, 0), (2, 'm2', '%1 back', 500000100, 1, 1);"
        "INSERT INTO chat_message_join VALUES (1, 1), (1, 2);"));
    const QByteArray photo = "\xFF\xD8\xFF\xE0 not really a jpeg";
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", photo));

    // The folder the window uses: "ExportPath" of config.ini, else Documents.
    QString root;
    const QString ini = QCoreApplication::applicationDirPath() + "/config.ini";
    if (QFile::exists(ini))
        root = QSettings(ini, QSettings::IniFormat).value("/config/ExportPath").toString();
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    root += "/Tarnwick/OneClickCopy/";
    if (!QFile::exists(ini))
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
    QVERIFY(QTest::qWaitFor([&] { return reminders->pixmap() && !reminders->pixmap()->isNull(); }, 120000));
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join("; ")));

    // Media.
    QCOMPARE(ReadAll(root + "Camera Roll/IMG_0001.JPG"), photo);
    // vCards: the name stays literal, the second of the same name gets "_1".
    const QString contactsDir = root + "Contacts/";
    QCOMPARE(Files(contactsDir), (QStringList{"<b>&\" %1.vcf", "Lee Ann.vcf", "Lee Ann_1.vcf"}));
    const QString card = QString::fromUtf8(ReadAll(contactsDir + "<b>&\" %1.vcf"));
    QVERIFY2(card.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\nN:<b>&\" %1\r\nORG:A\\;B"), qPrintable(card));
    QVERIFY(card.endsWith("\r\nEND:VCARD"));
    // The conversation page escapes the backup's text.
    const QStringList pages = Files(root + "Messages/");
    QCOMPARE(pages.size(), 1);
    const QString chat = QString::fromUtf8(ReadAll(root + "Messages/" + pages.first()));
    QVERIFY2(chat.contains(kHostileEscaped) && chat.contains("%1 back"), qPrintable(chat));
    QVERIFY(!chat.contains(kHostile));
    // The table pages, named after the device.
    for (const QString& page : {QString("Notes/%1's Notes.html"), QString("Call logs/%1's Call logs.html"),
                                QString("Safari Bookmarks/%1's Safari Bookmarks.html"),
                                QString("Reminders/%1's Reminders.html")}) {
        const QString path = root + page.arg(kDeviceName);
        const QString text = QString::fromUtf8(ReadAll(path));
        QVERIFY2(text.contains("Ann's &lt;Phone&gt;'s "), qPrintable(path));
        QVERIFY(!text.contains("<Phone>"));
    }
    QVERIFY(QString::fromUtf8(ReadAll(root + "Call logs/" + kDeviceName + "'s Call logs.html")).contains("+15550102"));
    // Every chosen kind is marked done.
    QVERIFY(f.W<QLabel>("frame_OneClickCopy_VideosGIF")->isHidden());
    for (const char* label : {"frame_OneClickCopy_CameraRollGIF", "frame_OneClickCopy_MusicGIF",
                              "frame_OneClickCopy_ContactsGIF", "frame_OneClickCopy_MessagesGIF",
                              "frame_OneClickCopy_CalllogsGIF", "frame_OneClickCopy_NotesGIF",
                              "frame_OneClickCopy_BookMarkGIF"}) {
        QLabel* l = f.W<QLabel>(label);
        QVERIFY2(l->pixmap() && !l->pixmap()->isNull(), label);
    }
}

QTEST_MAIN(TestMwPrivacy)
#include "tst_mw_privacy.moc"
