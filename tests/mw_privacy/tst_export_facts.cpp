// What One-Click Copy writes keeps every fact the backup held: who a
// conversation was with when no contact is saved for it, names at the
// file system's length limit (exported again alike and changed, and two in
// one run), a message's own lines and a note's paragraphs, pictures the
// way up they were taken, a damaged picture table named, and every
// picture of an address book of thousands. Each row builds the backup it
// needs and runs the window's document step on it, into a folder of its
// own; the documents are then read as other programs read them.

#include "MainWindowFixture.h"
#include "DocumentChecks.h"

#include "app/AppHelper.h"
#include "app/Picture.h"
#include "backup/BackupReader.h"
#include "tests/backupreader/TestBackup.h"
#include "tests/support/PictureBomb.h"
#include "widgets/ChatCell.h"
#include "widgets/OptionForm.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QRandomGenerator>
#include <QtTest>
#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

using testbackup::Backup;
using testbackup::Db;

namespace {

const QString kPhone = QStringLiteral("Rowan's iPhone");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList Files(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

QString PageText(const QString& path)
{
    return twdocs::PageText(QString::fromUtf8(ReadAll(path)));
}

// A person of the address book; a picture is stored in its picture table.
struct Person {
    QString first;
    QString last;
    QStringList phones;
    QString note;
    QByteArray picture;
};

// The address book of a backup, with its picture table when any person
// has a picture.
bool WriteBook(const Backup& backup, const QVector<Person>& people)
{
    Db book(backup.PathOf(CBackupReader::kAddressBookDb));
    testbackup::AddressBookSchema(book);
    book.Exec("BEGIN");
    bool pictures = false;
    for (int i = 0; i < people.size(); ++i) {
        const Person& p = people[i];
        book.Insert("INSERT INTO ABPerson (ROWID, First, Last, Note) VALUES (?, ?, ?, ?)",
                    {i + 1, p.first, p.last.isNull() ? QVariant() : QVariant(p.last), p.note});
        for (const QString& phone : p.phones)
            book.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (?, 3, ?)", {i + 1, phone});
        pictures = pictures || !p.picture.isEmpty();
    }
    book.Exec("COMMIT");
    if (!pictures)
        return book.Ok();
    Db images(backup.PathOf(CBackupReader::kContactImagesDb));
    images.Exec("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB)");
    images.Exec("BEGIN");
    for (int i = 0; i < people.size(); ++i)
        if (!people[i].picture.isEmpty())
            images.Insert("INSERT INTO ABFullSizeImage (record_id, data) VALUES (?, ?)", {i + 1, people[i].picture});
    images.Exec("COMMIT");
    return book.Ok() && images.Ok();
}

// A name of exactly `bytes` bytes of UTF-8: quotes, CJK and Arabic, made
// up to the length with ASCII.
QString NameOfBytes(int bytes)
{
    QString name = QString::fromUtf8("Zo\xC3\xAB \"Q\" \xE6\x97\xA5\xE6\x9C\xAC \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 ");
    while (name.toUtf8().size() + 3 <= bytes - 10)
        name += QString::fromUtf8("\xE6\xBC\xA2");
    while (name.toUtf8().size() < bytes)
        name += QLatin1Char('x');
    return name;
}

// Seen upright: 96 x 64, a quarter of a colour each (the top left red).
const QRgb kQuarters[4] = {qRgb(230, 20, 20), qRgb(20, 200, 20), qRgb(20, 20, 230), qRgb(240, 240, 240)};

QImage Quartered()
{
    QImage upright(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            upright.setPixel(x, y, kQuarters[(y >= 32 ? 2 : 0) + (x >= 48 ? 1 : 0)]);
    return upright;
}

// Why a picture does not show Quartered() upright at size; "" when it does.
QString NotUpright(const QImage& image, const QSize& size)
{
    if (image.size() != size)
        return QStringLiteral("%1x%2, not %3x%4").arg(image.width()).arg(image.height()).arg(size.width()).arg(size.height());
    for (int q = 0; q < 4; ++q) {
        const QRgb seen = image.pixel((q % 2 ? 3 : 1) * size.width() / 4, (q / 2 ? 3 : 1) * size.height() / 4);
        const QRgb want = kQuarters[q];
        if (qAbs(qRed(seen) - qRed(want)) > 60 || qAbs(qGreen(seen) - qGreen(want)) > 60 ||
            qAbs(qBlue(seen) - qBlue(want)) > 60)
            return QStringLiteral("quarter %1 shows %2").arg(q).arg(seen, 6, 16, QLatin1Char('0'));
    }
    return QString();
}

// The text of a vCard property ("NOTE", "PHOTO", ...) with its folding
// undone; "" when the card has none.
QString CardValue(const QByteArray& card, const QByteArray& property)
{
    QByteArray unfolded = card;
    unfolded.replace("\r\n ", "");
    for (const QByteArray& line : unfolded.split('\n'))
        if (line.startsWith(property + ':') || line.startsWith(property + ';'))
            return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    return QString();
}

} // namespace

class TestExportFacts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { f.Cleanup(); }
    void exportsKeepEveryFact_data();
    void exportsKeepEveryFact();
    void exportsKeepThePhonesTimes_data();
    void exportsKeepThePhonesTimes();
    void aTimeNoFileCanHaveIsSaid_data();
    void aTimeNoFileCanHaveIsSaid();

private:
    // The window's document step over the chosen kinds of a backup (a
    // system version of the sub-folder layout), as a run does after its
    // backup: the run's one message, or "".
    QString RunDocuments(const QString& backup, const QStringList& kinds);
    QString Root() const { return COptionForm::ExportPath() + QStringLiteral("/Tarnwick/OneClickCopy/"); }

    void ConversationWithNoContact(const QString& folder);
    void NameAtTheLimitAgain(const QString& folder, bool changed);
    void TwoNamesAtTheLimit(const QString& folder);
    void MessageWithLineBreaks(const QString& folder);
    void NoteWithParagraphs(const QString& folder);
    void PictureTurned(const QString& folder, int orientation);
    void DamagedPictureTable(const QString& folder);
    void ThousandsOfPictures(const QString& folder);
    void PathTooLong(const QString& folder);
    void NamedByTheCard(const QString& folder);

    // The phone's files of known times, once; each route's export of them,
    // once for all its rows, and the message it gave.
    void AddTimedFiles();
    bool ScanDisk(const char* button, const char* arrow);
    QString ExportBy(const QString& route);
    bool m_bTimedFiles = false;
    QHash<QString, QString> m_exported;
    QHash<QString, QString> m_exportMessages;

    CMainWindowFixture f;
    twdev::DeviceImage m_image;
};

void TestExportFacts::initTestCase()
{
    QVERIFY(f.UseOwnHomeAndBackupDrive());
    QVERIFY(f.Init());
    // The phone whose backups the rows stand for, of a system that keeps
    // its backup files in two-character sub-folders.
    m_image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("facts"));
    m_image.SetValue(QStringLiteral("DeviceName"), kPhone);
    m_image.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("12.0"));
    QVERIFY(f.AttachAndWait(m_image, kPhone));
}

QString TestExportFacts::RunDocuments(const QString& backup, const QStringList& kinds)
{
    amd::CMainForm* w = f.window.get();
    w->m_bContacts = kinds.contains(QStringLiteral("Contacts"));
    w->m_bMessages = kinds.contains(QStringLiteral("Messages"));
    w->m_bNotes = kinds.contains(QStringLiteral("Notes"));
    w->m_bCallLogs = w->m_bBookmark = w->m_bReminders = false;
    // No media: the copier that follows the documents copies nothing.
    w->m_bCameraRoll = w->m_bPhotoLibrary = w->m_bPhotoStream = w->m_bMusic = w->m_bVideos = false;
    w->m_strOneClickCopyBackupFolder = backup;
    w->m_bOneClickCopyBackupOk = true;
    w->m_bOneClickCopyDocumentsDone = false;
    w->m_bOneClickCopyDocumentsStarted = false;
    w->m_oneClickCopyPhone = w->ShownPhone();
    f.prompt.Clear();
    w->RunOneClickCopyDocuments();
    // The kinds are read and written beside the window; the run ends once
    // the copier that follows them has.
    if (!QTest::qWaitFor([w] { return w->m_bOneClickCopyDocumentsDone; }, twtest::kEventMs))
        return QStringLiteral("the run did not end");
    return f.prompt.warnings.join(QLatin1Char('\n'));
}

void TestExportFacts::exportsKeepEveryFact_data()
{
    QTest::addColumn<QString>("fact");
    for (const char* fact :
         {"a conversation with no contact", "a name at the limit exported again alike",
          "a name at the limit exported again changed", "two names at the limit in one run",
          "a message with line breaks", "a note with paragraphs", "a picture of Orientation 3",
          "a picture of Orientation 6", "a picture of Orientation 8", "a damaged picture table",
          "3,000 contacts with pictures", "a path too long for the PC", "contacts named only by what else they hold"})
        QTest::newRow(fact) << QString::fromLatin1(fact);
}

void TestExportFacts::exportsKeepEveryFact()
{
    QFETCH(QString, fact);
    QDir(Root()).removeRecursively();
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = tmp.filePath(QStringLiteral("backup"));
    const QHash<QString, std::function<void()>> rows = {
        {"a conversation with no contact", [&] { ConversationWithNoContact(folder); }},
        {"a name at the limit exported again alike", [&] { NameAtTheLimitAgain(folder, false); }},
        {"a name at the limit exported again changed", [&] { NameAtTheLimitAgain(folder, true); }},
        {"two names at the limit in one run", [&] { TwoNamesAtTheLimit(folder); }},
        {"a message with line breaks", [&] { MessageWithLineBreaks(folder); }},
        {"a note with paragraphs", [&] { NoteWithParagraphs(folder); }},
        {"a picture of Orientation 3", [&] { PictureTurned(folder, 3); }},
        {"a picture of Orientation 6", [&] { PictureTurned(folder, 6); }},
        {"a picture of Orientation 8", [&] { PictureTurned(folder, 8); }},
        {"a damaged picture table", [&] { DamagedPictureTable(folder); }},
        {"3,000 contacts with pictures", [&] { ThousandsOfPictures(folder); }},
        {"a path too long for the PC", [&] { PathTooLong(folder); }},
        {"contacts named only by what else they hold", [&] { NamedByTheCard(folder); }},
    };
    QVERIFY(rows.contains(fact));
    rows.value(fact)();
}

// Conversations with numbers and addresses no contact holds are named,
// titled and captioned by that address, one page each.
void TestExportFacts::ConversationWithNoContact(const QString& folder)
{
    Backup backup(folder, Backup::SubFolder);
    QVERIFY(WriteBook(backup, {{"Anna", "Berg", {"+44 7700 900001"}, {}, {}}}));
    {
        Db sms(backup.PathOf(CBackupReader::kSmsDb));
        testbackup::SmsSchema(sms);
        sms.Exec("INSERT INTO handle VALUES (1, '+44 7700 900001', 'SMS'), (2, '+1 555 0100', 'SMS'), "
                 "(3, 'codes@example.com', 'iMessage')");
        sms.Exec("INSERT INTO message VALUES (1, 'g1', 'Lunch?', 1, 600000000, 0), (2, 'g2', 'Your parcel', 2, "
                 "600000100, 0), (3, 'g3', 'Thanks', 2, 600000200, 1), (4, 'g4', 'Code 1234', 3, 600000300, 0)");
        sms.Exec("INSERT INTO chat VALUES (1, 'SMS;-;+44 7700 900001', '+44 7700 900001'), "
                 "(2, 'SMS;-;+1 555 0100', '+1 555 0100'), (3, 'iMessage;-;codes@example.com', 'codes@example.com')");
        sms.Exec("INSERT INTO chat_handle_join VALUES (1, 1), (2, 2), (3, 3)");
        sms.Exec("INSERT INTO chat_message_join VALUES (1, 1), (2, 2), (2, 3), (3, 4)");
        QVERIFY(sms.Ok());
    }
    const QString message = RunDocuments(folder, {"Messages"});
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const QString messages = Root() + QStringLiteral("Messages/");
    QCOMPARE(Files(messages), (QStringList{"+1 555 0100.html", "Berg Anna.html", "codes@example.com.html"}));
    for (const QString& address : {QStringLiteral("+1 555 0100"), QStringLiteral("codes@example.com")}) {
        const QString page = QString::fromUtf8(ReadAll(messages + address + ".html"));
        QCOMPARE(twdocs::PageProblem(page), QString());
        QVERIFY2(page.contains("<title>" + address + "</title>"), qPrintable(page));
        QVERIFY2(page.contains("<b>Name</b>: " + address + "</p>"), qPrintable(page));
        // What the other party sent is captioned with the address.
        QVERIFY2(page.contains("<div align=\"center\">" + address + "  "), qPrintable(page));
    }
    const QString sent = QString::fromUtf8(ReadAll(messages + "+1 555 0100.html"));
    QVERIFY2(sent.contains("<div align=\"center\">" + kPhone.toHtmlEscaped() + "  "), qPrintable(sent));
}

// A contact whose file name is exactly the file system's limit, exported
// again into the same folder: alike, the file in place is kept; changed,
// the new one gets a numbered name cut to fit, beside the first.
void TestExportFacts::NameAtTheLimitAgain(const QString& folder, bool changed)
{
    Backup backup(folder, Backup::SubFolder);
    const QString name = NameOfBytes(255 - 4);
    QVERIFY(WriteBook(backup, {{name, QString(), {"+44 7700 900009"}, "first", {}}}));
    QString message = RunDocuments(folder, {"Contacts"});
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const QString contacts = Root() + QStringLiteral("Contacts/");
    const QStringList first = Files(contacts);
    QCOMPARE(first, QStringList{name + ".vcf"});
    QCOMPARE(QFile::encodeName(first.first()).size(), 255);
    if (changed)
        QVERIFY(WriteBook(backup, {{name, QString(), {"+44 7700 900009"}, "second", {}}}));
    message = RunDocuments(folder, {"Contacts"});
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const QStringList second = Files(contacts);
    if (!changed) {
        QCOMPARE(second, first);
        return;
    }
    QCOMPARE(second.size(), 2);
    QVERIFY(second.contains(first.first()));
    const QString numbered = second.at(second.at(0) == first.first() ? 1 : 0);
    QCOMPARE(QFile::encodeName(numbered).size(), 255);
    QVERIFY2(numbered.endsWith("_1.vcf") && name.startsWith(numbered.left(numbered.size() - 6)), qPrintable(numbered));
    QCOMPARE(CardValue(ReadAll(contacts + first.first()), "NOTE"), QStringLiteral("first"));
    QCOMPARE(CardValue(ReadAll(contacts + numbered), "NOTE"), QStringLiteral("second"));
}

// Two contacts of one name at the limit in one run: both are written.
void TestExportFacts::TwoNamesAtTheLimit(const QString& folder)
{
    Backup backup(folder, Backup::SubFolder);
    const QString name = NameOfBytes(255 - 4);
    QVERIFY(WriteBook(backup, {{name, QString(), {}, "one", {}}, {name, QString(), {}, "two", {}}}));
    const QString message = RunDocuments(folder, {"Contacts"});
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const QStringList files = Files(Root() + QStringLiteral("Contacts/"));
    QCOMPARE(files.size(), 2);
    QStringList notes;
    for (const QString& file : files) {
        QCOMPARE(QFile::encodeName(file).size(), 255);
        notes << CardValue(ReadAll(Root() + QStringLiteral("Contacts/") + file), "NOTE");
    }
    notes.sort();
    QCOMPARE(notes, (QStringList{"one", "two"}));
}

// A message's own line breaks stay lines: on its page and in the chat
// view, which still cuts long lines.
void TestExportFacts::MessageWithLineBreaks(const QString& folder)
{
    Backup backup(folder, Backup::SubFolder);
    QVERIFY(WriteBook(backup, {{"Anna", "Berg", {"+44 7700 900001"}, {}, {}}}));
    const QString text = QStringLiteral("line1\nline2\r\nline3 and a line longer than the chat view's cut");
    {
        Db sms(backup.PathOf(CBackupReader::kSmsDb));
        testbackup::SmsSchema(sms);
        sms.Exec("INSERT INTO handle VALUES (1, '+44 7700 900001', 'SMS')");
        sms.Insert("INSERT INTO message VALUES (1, 'g1', ?, 1, 600000000, 0)", {text});
        sms.Exec("INSERT INTO chat VALUES (1, 'SMS;-;+44 7700 900001', '+44 7700 900001')");
        sms.Exec("INSERT INTO chat_handle_join VALUES (1, 1)");
        sms.Exec("INSERT INTO chat_message_join VALUES (1, 1)");
        QVERIFY(sms.Ok());
    }
    const QString message = RunDocuments(folder, {"Messages"});
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const QString page = PageText(Root() + QStringLiteral("Messages/Berg Anna.html"));
    QVERIFY2(page.contains("line1\nline2\nline3 and a line longer"), qPrintable(page));
    // The chat view cuts each line at 30 characters, as it cuts any text.
    const QString last = QStringLiteral("line3 and a line longer than the chat view's cut");
    CChatCell cell(nullptr);
    cell.SetSide(true);
    cell.SetText(QStringLiteral("line1\nline2\n") + last);
    QCOMPARE(cell.Panel()->TextLabel()->text(),
             QStringLiteral("line1<br>line2<br>") + last.left(30) + "<br>" + last.mid(30) + "<br>");
}

// A note's paragraphs (block marks, an empty paragraph, a no-break space)
// stay paragraphs on the notes page.
void TestExportFacts::NoteWithParagraphs(const QString& folder)
{
    Backup backup(folder, Backup::SubFolder);
    {
        Db notes(backup.PathOf(CBackupReader::kNotesSqliteDb));
        notes.Exec("CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTITLE TEXT, ZSUMMARY TEXT, ZMODIFICATIONDATE "
                   "TIMESTAMP, ZCREATIONDATE TIMESTAMP)");
        notes.Exec("CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZCONTENT TEXT)");
        notes.Exec("INSERT INTO ZNOTE VALUES (1, 'Shopping', 'Milk', 600000000, 600000000)");
        notes.Exec("INSERT INTO ZNOTEBODY VALUES (1, 1, 'Shopping<div>Milk</div><div>Eggs</div><div><br></div>"
                   "<div>Bread&nbsp;(brown)</div>')");
        QVERIFY(notes.Ok());
    }
    const QString message = RunDocuments(folder, {"Notes"});
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const QString page = PageText(Root() + QStringLiteral("Notes/") + kPhone + QStringLiteral("'s Notes.html"));
    QVERIFY2(page.contains("Shopping\nMilk\nEggs\n\nBread (brown)"), qPrintable(page));
}

// A contact's picture stored turned, with its EXIF Orientation: shown
// upright, and carried into the vCard as stored (the orientation with it).
void TestExportFacts::PictureTurned(const QString& folder, int orientation)
{
    Backup backup(folder, Backup::SubFolder);
    const QByteArray stored = twtest::OrientedJpeg(Quartered(), orientation);
    QVERIFY(WriteBook(backup, {{"Turned", "Photo", {"+44 7700 900002"}, {}, stored}}));
    const QString message = RunDocuments(folder, {"Contacts"});
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const QByteArray card = ReadAll(Root() + QStringLiteral("Contacts/Photo Turned.vcf"));
    QCOMPARE(QByteArray::fromBase64(CardValue(card, "PHOTO;ENCODING=b;TYPE=JPEG").toLatin1()), stored);
    // The contact's picture, as the Privacy page reads it.
    CBackupReader reader;
    reader.CheckIosVersion(QStringLiteral("12.0"));
    QTableWidget table(0, 5);
    QCOMPARE(reader.ReadContacts(folder, &table, nullptr), 1);
    const QImage* picture = reader.GetContactList().at(0)->GetPhoto();
    QVERIFY(picture);
    QCOMPARE(NotUpright(*picture, QSize(60, 40)), QString());
    // A photo of it: its thumbnail and its preview.
    const QString photo = QDir(folder).filePath(QStringLiteral("IMG_0001.JPG"));
    QFile file(photo);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(stored) == stored.size());
    file.close();
    QCOMPARE(NotUpright(tw::DecodePicture(photo, QSize(48, 48)), QSize(48, 32)), QString());
    QCOMPARE(NotUpright(CAppHelper::Instance()->ScaleImageToFit(photo, 48, 40), QSize(48, 32)), QString());
}

// A picture table damaged past its first rows: the persons after the
// damage lose their pictures. Every card is still written, those before
// the damage with their pictures, and the message names what they lack.
void TestExportFacts::DamagedPictureTable(const QString& folder)
{
    Backup backup(folder, Backup::SubFolder);
    QVector<Person> people;
    for (int i = 0; i < 400; ++i)
        people.append({QStringLiteral("P%1").arg(i), QStringLiteral("Damaged"), {}, {},
                       twtest::Written(QSize(8, 8), QImage::Format_RGB32, "png") + QByteArray(1500, char(i))});
    QVERIFY(WriteBook(backup, people));
    // Pages in the middle of the table overwritten: it reads up to them.
    {
        QFile images(backup.PathOf(CBackupReader::kContactImagesDb));
        QVERIFY(images.open(QIODevice::ReadWrite));
        const qint64 size = images.size();
        QVERIFY(size > 64 * 4096);
        QVERIFY(images.seek(size / 2 / 4096 * 4096));
        QByteArray noise(16 * 4096, '\0');
        for (char& c : noise)
            c = char(QRandomGenerator::global()->bounded(256));
        QCOMPARE(images.write(noise), qint64(noise.size()));
    }
    const QString message = RunDocuments(folder, {"Contacts"});
    QVERIFY2(message.contains("Contacts: copied as far as it could be read. The address book's pictures are damaged"),
             qPrintable(message));
    const QStringList cards = Files(Root() + QStringLiteral("Contacts"));
    QCOMPARE(cards.size(), 400);
    int withPicture = 0;
    for (const QString& card : cards)
        withPicture += ReadAll(Root() + QStringLiteral("Contacts/") + card).contains("PHOTO") ? 1 : 0;
    QVERIFY2(withPicture > 0 && withPicture < 400, qPrintable(QString::number(withPicture)));
    CBackupReader reader;
    reader.CheckIosVersion(QStringLiteral("12.0"));
    QTableWidget table(0, 5);
    QCOMPARE(reader.ReadContacts(folder, &table, nullptr), 400);
    QVERIFY2(reader.LastError().startsWith("The address book's pictures are damaged"), qPrintable(reader.LastError()));
}

// An address book of 3,000 persons, each with a picture (names in several
// scripts): every card is written with its picture, and every picture is
// shown, within what a book's pictures may keep together.
void TestExportFacts::ThousandsOfPictures(const QString& folder)
{
    Backup backup(folder, Backup::SubFolder);
    constexpr int kPersons = 3000;
    const QStringList scripts = {QString::fromUtf8("\xE7\x8E\x8B"), QString::fromUtf8("\xD9\x86\xD9\x88\xD8\xB1"),
                                 QStringLiteral("\"Jo\""), QStringLiteral("Ann")};
    const QByteArray picture = twtest::Written(QSize(200, 150), QImage::Format_RGB32, "png");
    QVector<Person> people;
    for (int i = 0; i < kPersons; ++i)
        people.append({scripts[i % scripts.size()] + QString::number(i), QStringLiteral("Book"), {}, {}, picture});
    QVERIFY(WriteBook(backup, people));
    const QString message = RunDocuments(folder, {"Contacts"});
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const QStringList cards = Files(Root() + QStringLiteral("Contacts/"));
    QCOMPARE(cards.size(), kPersons);
    int withPicture = 0;
    for (const QString& card : cards)
        withPicture += ReadAll(Root() + QStringLiteral("Contacts/") + card).contains("\r\nPHOTO;") ? 1 : 0;
    QCOMPARE(withPicture, kPersons);
    CBackupReader reader;
    reader.CheckIosVersion(QStringLiteral("12.0"));
    QTableWidget table(0, 5);
    QCOMPARE(reader.ReadContacts(folder, &table, nullptr), kPersons);
    QCOMPARE(reader.LastError(), QString());
    qint64 kept = 0;
    for (const PelloryContactNode* contact : reader.GetContactList()) {
        QVERIFY(contact->GetPhoto() && !contact->GetPhoto()->isNull());
        kept += contact->GetPhoto()->sizeInBytes();
    }
    QVERIFY2(kept <= (64 << 20), qPrintable(QString("%1 MB").arg(kept >> 20)));
}

// An export folder of 3,838 bytes, and a contact whose file name (255
// bytes) the file system takes: the path is too long for it, and the
// message says so, not that the name is.
void TestExportFacts::PathTooLong(const QString& folder)
{
    Backup backup(folder, Backup::SubFolder);
    const QString name = NameOfBytes(255 - 4);
    QVERIFY(WriteBook(backup, {{name, QString(), {"+44 7700 900009"}, {}, {}}}));
    QString deep = f.Path(QStringLiteral("deep"));
    while (QFile::encodeName(deep).size() < 3838 - 201)
        deep += QStringLiteral("/") + QString(200, QLatin1Char('d'));
    deep += QStringLiteral("/") + QString(3838 - 1 - QFile::encodeName(deep).size(), QLatin1Char('e'));
    QCOMPARE(QFile::encodeName(deep).size(), 3838);
    QVERIFY(QDir().mkpath(deep));
    {
        QSettings settings(COptionForm::ConfigFilePath(), QSettings::IniFormat);
        settings.setValue(QLatin1String(COptionForm::KeyExportPath), deep);
    }
    const QString message = RunDocuments(folder, {"Contacts"});
    {
        QSettings settings(COptionForm::ConfigFilePath(), QSettings::IniFormat);
        settings.remove(QLatin1String(COptionForm::KeyExportPath));
    }
    const QString path = deep + QStringLiteral("/Tarnwick/OneClickCopy/Contacts/") + name + QStringLiteral(".vcf");
    QVERIFY2(message.contains(QStringLiteral("Contacts: not copied. The path %1 is too long for the PC's file system.")
                                  .arg(path)),
             qPrintable(message.left(300) + QStringLiteral("...") + message.right(300)));
    QVERIFY(!message.contains(QStringLiteral("The name ")));
    QCOMPARE(Files(deep + QStringLiteral("/Tarnwick/OneClickCopy/Contacts")), QStringList());
    QDir(f.Path(QStringLiteral("deep"))).removeRecursively();
}

// Contacts with no name of a person: each card's file is named as the card
// names it (a company, an address, a number), never "Unkown" and a number;
// a card with nothing to name it by is still "Unkown".
void TestExportFacts::NamedByTheCard(const QString& folder)
{
    Backup backup(folder, Backup::SubFolder);
    {
        Db book(backup.PathOf(CBackupReader::kAddressBookDb));
        testbackup::AddressBookSchema(book);
        book.Insert("INSERT INTO ABPerson (ROWID, Organization) VALUES (?, ?)", {1, "Acme Ltd"});
        book.Insert("INSERT INTO ABPerson (ROWID, Organization) VALUES (?, ?)", {2, "Harbour Dental"});
        book.Insert("INSERT INTO ABPerson (ROWID, Organization) VALUES (?, ?)", {3, "Acme Ltd"});
        book.Insert("INSERT INTO ABPerson (ROWID, Note) VALUES (?, ?)", {4, "a number only"});
        book.Insert("INSERT INTO ABMultiValue (record_id, property, value) VALUES (?, 3, ?)", {4, "+44 7700 900123"});
        book.Insert("INSERT INTO ABPerson (ROWID, Note) VALUES (?, ?)", {5, "nothing at all"});
        QVERIFY(book.Ok());
    }
    const QString message = RunDocuments(folder, {"Contacts"});
    QVERIFY2(message.isEmpty(), qPrintable(message));
    const QString contacts = Root() + QStringLiteral("Contacts/");
    QCOMPARE(Files(contacts), (QStringList{"+44 7700 900123.vcf", "Acme Ltd.vcf", "Acme Ltd_1.vcf",
                                           "Harbour Dental.vcf", "Unkown.vcf"}));
    // The file's name is the card's own.
    QCOMPARE(CardValue(ReadAll(contacts + "Harbour Dental.vcf"), "FN"), QStringLiteral("Harbour Dental"));
}

namespace {
// The times a phone's files may have, to the second: none is the time of a
// copy. Before 1970 a phone gives a negative count (with a part of a second
// here), a second after 1970 is not a second after 2001, noon of the first
// day is no count of seconds, and 2040 lies past 32 bits of seconds.
struct Day {
    const char* name;
    QDateTime when;
    int ms;  // the part of a second the phone keeps beside it
};
const Day kDays[] = {
    {"an ordinary day", QDateTime(QDate(2016, 3, 1), QTime(9, 0), Qt::UTC), 0},
    {"before 1970", QDateTime(QDate(1965, 1, 1), QTime(10, 20, 30), Qt::UTC), 500},
    {"1970-01-01 00:00:01", QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), Qt::UTC), 0},
    {"1970-01-01 12:00", QDateTime(QDate(1970, 1, 1), QTime(12, 0), Qt::UTC), 0},
    {"after 2038", QDateTime(QDate(2040, 2, 29), QTime(23, 59, 58), Qt::UTC), 0},
};
constexpr int kDayCount = int(sizeof kDays / sizeof kDays[0]);
// A book is a folder, and so are an app's: the folders keep their times too.
const QDateTime kBookFolderTime(QDate(1969, 7, 20), QTime(20, 17, 40), Qt::UTC);
const QDateTime kBookPartTime(QDate(2039, 8, 9), QTime(10, 11, 12), Qt::UTC);
const QDateTime kAppFolderTime(QDate(1970, 1, 1), QTime(0, 0, 1), Qt::UTC);
const QString kAppId = QStringLiteral("com.example.facts");

bool SetTime(const QString& hostPath, const QDateTime& when, int ms = 0)
{
    // A part of a second before 1970 lies after the whole second below it.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(when.toSecsSinceEpoch()), long(ms) * 1000000}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(hostPath).constData(), times, 0) == 0;
}

QDateTime ModifiedOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
}

// The files of each kind, one of each day: where the phone keeps it, and
// where each route writes it below its folder (%1: the day's number).
struct TimedKind {
    const char* what;
    const char* device;   // "" for a container's file
    QStringList routes;   // "route|file below the route's folder"
};
const QList<TimedKind>& TimedKinds()
{
    static const QList<TimedKind> kinds = {
        {"a photo", "/DCIM/100APPLE/IMG_000%1.JPG",
         {"one-click copy|Camera Roll/IMG_000%1.JPG", "photo export|IMG_000%1.JPG",
          "photo export over a copy of today|IMG_000%1.JPG", "user data export of /DCIM/100APPLE|IMG_000%1.JPG"}},
        {"a synced photo", "/PhotoData/Sync/100SYNCD/SYN_000%1.JPG", {"one-click copy|Photo Libary/SYN_000%1.JPG"}},
        {"a photo of a stream", "/PhotoStreamsData/1234/100APPLE/STR_000%1.JPG",
         {"one-click copy|Photo Stream/STR_000%1.JPG"}},
        {"a song", "/iTunes_Control/Music/F00/M%1.mp3", {"one-click copy|Music/M%1.mp3", "music export|Song %1.mp3"}},
        {"a video", "/iTunes_Control/Music/F00/V%1.mp4", {"one-click copy|Video/V%1.mp4", "video export|V%1.mp4"}},
        {"a user file", "/Documents/report%1.txt", {"user data export of /Documents|report%1.txt"}},
        {"a book's file", "/Books/Purchases/Moby.epub/OPS/chapter%1.xhtml", {"book export|chapter%1.xhtml"}},
        {"a System Cleaner file", "/Downloads/a%1.tmp",
         {"system cleaner export|a%1.tmp", "user data export of /Downloads|a%1.tmp"}},
        {"an app's file", "", {"app export|n%1.txt"}},
    };
    return kinds;
}
} // namespace

void TestExportFacts::AddTimedFiles()
{
    if (m_bTimedFiles)
        return;
    m_bTimedFiles = true;
    twdev::App app;
    app.bundleId = kAppId;
    app.displayName = QStringLiteral("Facts");
    QVERIFY(m_image.AddApp(app));
    // The songs and videos as the media library lists them.
    const QString library = f.Path(QStringLiteral("media.sqlitedb"));
    {
        Db db(library);
        db.Exec("CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT)");
        db.Exec("CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_type INTEGER, item_artist_pid INTEGER, "
                "album_pid INTEGER, album_artist_pid INTEGER, genre_id INTEGER, base_location_id INTEGER, "
                "disc_number INTEGER, track_number INTEGER)");
        db.Exec("CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, sort_title TEXT, disc_count "
                "INTEGER, track_count INTEGER, total_time_ms INTEGER, year INTEGER, location TEXT, file_size INTEGER, "
                "media_kind INTEGER, date_modified INTEGER)");
        db.Exec("CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT, sort_item_artist "
                "TEXT, series_name TEXT, representative_item_pid INTEGER)");
        db.Exec("CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT, sort_album TEXT, album_artist_pid "
                "INTEGER, representative_item_pid INTEGER)");
        db.Exec("CREATE TABLE genre (genre_id INTEGER PRIMARY KEY, genre TEXT)");
        db.Exec("INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00')");
        db.Exec("INSERT INTO item_artist VALUES (501, 'The Lanterns', NULL, NULL, 0)");
        db.Exec("INSERT INTO album VALUES (701, 'Tidewater', NULL, 501, 0)");
        for (int d = 0; d < kDayCount; ++d) {
            for (const int kind : {1, 2}) {
                const int pid = 1000 + 10 * d + kind;
                db.Insert("INSERT INTO item VALUES (?, 8, 501, 701, 501, 1, 1, 1, 1)", {pid});
                db.Insert("INSERT INTO item_extra VALUES (?, ?, ?, 1, 10, 61000, 2018, ?, 3000, ?, 0)",
                          {pid, kind == 1 ? QStringLiteral("Song %1").arg(d) : QStringLiteral("Film %1").arg(d),
                           QString(), kind == 1 ? QStringLiteral("M%1.mp3").arg(d) : QStringLiteral("V%1.mp4").arg(d),
                           kind});
            }
        }
        QVERIFY(db.Ok());
    }
    QVERIFY(m_image.AddFile(QStringLiteral("/iTunes_Control/iTunes/MediaLibrary.sqlitedb"), ReadAll(library)));
    for (const TimedKind& kind : TimedKinds()) {
        for (int d = 0; d < kDayCount; ++d) {
            const QByteArray data = QByteArray(kind.what) + ' ' + QByteArray::number(d) + QByteArray(3000, '.');
            if (QLatin1String(kind.device).isEmpty()) {
                const QString path = QStringLiteral("/Documents/n%1.txt").arg(d);
                QVERIFY(m_image.AddContainerFile(kAppId, path, data));
                QVERIFY(SetTime(m_image.ContainerPath(kAppId, path), kDays[d].when, kDays[d].ms));
                continue;
            }
            const QString path = QString::fromLatin1(kind.device).arg(d);
            QVERIFY(m_image.AddFile(path, data));
            QVERIFY(SetTime(m_image.HostPath(path), kDays[d].when, kDays[d].ms));
        }
    }
    // A book is listed with the size its details give.
    QVERIFY(m_image.AddFile(QStringLiteral("/Books/Purchases/Moby.epub/iTunesMetadata.plist"),
                            twdev::ToPlist(QVariantMap{{"book-info", QVariantMap{{"file-size", 7000}}}})));
    QVERIFY(m_image.AddFile(QStringLiteral("/Books/Purchases/Purchases.plist"),
                            twdev::ToPlist(QVariantMap{
                                {"Books", QVariantList{QVariantMap{{"Name", "Moby Dick"}, {"Path", "Moby.epub"}}}}})));
    // The folders' times last: a file added in one changes it.
    QVERIFY(SetTime(m_image.HostPath(QStringLiteral("/Books/Purchases/Moby.epub/OPS")), kBookPartTime));
    QVERIFY(SetTime(m_image.HostPath(QStringLiteral("/Books/Purchases/Moby.epub")), kBookFolderTime));
    QVERIFY(SetTime(m_image.ContainerPath(kAppId, QStringLiteral("/Documents")), kAppFolderTime));
}

bool TestExportFacts::ScanDisk(const char* button, const char* arrow)
{
    amd::CMainForm* w = f.window.get();
    f.W<QPushButton>(button)->click();
    if (!QTest::qWaitFor([w] { return !w->m_bDiskScanRunning; }, twtest::kEventMs))
        return false;
    QCoreApplication::processEvents();
    f.W<QPushButton>(arrow)->click();
    return true;
}

// Exports the timed files by one route into a folder of its own, once; the
// folder the route writes them to.
QString TestExportFacts::ExportBy(const QString& route)
{
    if (m_exported.contains(route))
        return m_exported.value(route);
    amd::CMainForm* w = f.window.get();
    const QString root = f.Path(QStringLiteral("times-") + QString(route).replace(QLatin1Char(' '), QLatin1Char('-')));
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    f.prompt.Clear();
    f.prompt.folder = root;
    QString folder;
    if (route == QLatin1String("one-click copy")) {
        QDir(Root()).removeRecursively();
        f.Invoke("ResponeTopBotton_OneClickCopy");
        w->m_bCameraRoll = w->m_bPhotoLibrary = w->m_bPhotoStream = w->m_bMusic = w->m_bVideos = true;
        w->m_bContacts = w->m_bMessages = w->m_bNotes = w->m_bCallLogs = w->m_bBookmark = w->m_bReminders = false;
        QPushButton* start = f.W<QPushButton>("frame_OneClickCopy_BtnScan");
        start->click();
        if (!QTest::qWaitFor([&] { return start->isEnabled(); }, twtest::kEventMs))
            return QString();
        folder = Root();
    } else if (route == QLatin1String("photo export") || route == QLatin1String("photo export over a copy of today")) {
        // Copies of the same bytes already there, as a version that kept no
        // times left them: they are kept, and take the phone's times.
        if (route != QLatin1String("photo export")) {
            const QString earlier = root + QStringLiteral("/Tarnwick/DiskManager/Photo");
            QDir().mkpath(earlier);
            for (int d = 0; d < kDayCount; ++d) {
                const QString name = QStringLiteral("/DCIM/100APPLE/IMG_000%1.JPG").arg(d);
                if (!QFile::copy(m_image.HostPath(name), earlier + QStringLiteral("/IMG_000%1.JPG").arg(d)))
                    return QString();
            }
        }
        if (!ScanDisk("Frame_Device_PhotoButton", "frame_DiskManager_PhotoButton"))
            return QString();
        f.W<QPushButton>("frame_DiskManager_PhotoExportAllButton")->click();
        folder = root + QStringLiteral("/Tarnwick/DiskManager/Photo");
    } else if (route == QLatin1String("music export") || route == QLatin1String("video export")) {
        const bool music = route == QLatin1String("music export");
        if (!ScanDisk(music ? "Frame_Device_MusicButton" : "Frame_Device_VideoButton",
                      music ? "frame_DiskManager_MusicButton" : "frame_DiskManager_VideosButton"))
            return QString();
        f.W<QPushButton>(music ? "frame_DiskManager_MusicExportAllButton" : "frame_DiskManager_VideosExportAllButton")
            ->click();
        folder = root + (music ? QStringLiteral("/Tarnwick/DiskManager/Music") : QStringLiteral("/Tarnwick/DiskManager/Videos"));
    } else if (route == QLatin1String("book export")) {
        if (!ScanDisk("Frame_Device_BookButton", "frame_DiskManager_BooksButton"))
            return QString();
        f.W<QPushButton>("frame_DiskManager_BooksExportAllButton")->click();
        folder = root + QStringLiteral("/Tarnwick/DiskManager/Books/Purchases/Moby.epub/OPS");
    } else if (route == QLatin1String("app export")) {
        if (!ScanDisk("Frame_Device_UserAppButton", "frame_DiskManager_UserAppsButton"))
            return QString();
        f.W<QPushButton>("frame_DiskManager_UserAppExportAllButton")->click();
        folder = root + QStringLiteral("/Tarnwick/DiskManager/UserApp/Facts/Documents");
    } else if (route.startsWith(QLatin1String("user data export of "))) {
        if (!ScanDisk("Frame_Device_UserDataButton", "frame_DiskManager_UserDataButton"))
            return QString();
        // The folder chosen in the tree, no file in its list.
        const QString chosen = route.mid(int(qstrlen("user data export of ")));
        QTreeWidget* tree = f.W<QTreeWidget>("frame_DiskManager_UserDataTreeWidget");
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(tree); *it && !item; ++it)
            if ((*it)->statusTip(0) == chosen)
                item = *it;
        if (!item)
            return QString();
        f.W<QTableWidget>("frame_DiskManager_UserDataTableWidget")->clearSelection();
        tree->setCurrentItem(item);
        f.W<QPushButton>("frame_DiskManager_UserDataExportButton")->click();
        folder = root + QStringLiteral("/Tarnwick/DiskManager/UserData");
    } else if (route == QLatin1String("system cleaner export")) {
        f.Invoke("ResponeTopBotton_SystemCleaner");
        f.W<QCheckBox>("frame_SystemClean_TempFilesDataCheckBox")->setChecked(true);
        w->ResponeTopBotton_SystemCleanScan();
        if (!QTest::qWaitFor([w] { return !w->m_bSysScanRunning; }, twtest::kEventMs))
            return QString();
        QCoreApplication::processEvents();
        QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
        table->selectAll();
        table->setCurrentItem(table->item(0, 0), QItemSelectionModel::NoUpdate);
        f.W<QPushButton>("frame_SystemClean_DownTempExportButton")->click();
        folder = root + QStringLiteral("/Tarnwick/SystemCleanup/Downloaded Temp Files");
    }
    // Every time a phone can hold is kept: nothing says otherwise.
    m_exportMessages.insert(route, f.prompt.warnings.join(QLatin1Char('\n')));
    m_exported.insert(route, folder);
    return folder;
}

// Every way the window writes a phone's file keeps the time the phone gave
// it, to the second: each kind of file, by every route that writes it, on
// each day a phone's file may carry.
void TestExportFacts::exportsKeepThePhonesTimes_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QDateTime>("when");
    for (const TimedKind& kind : TimedKinds()) {
        for (const QString& routeFile : kind.routes) {
            const QString route = routeFile.section(QLatin1Char('|'), 0, 0);
            for (int d = 0; d < kDayCount; ++d)
                QTest::addRow("%s by %s, %s", kind.what, qPrintable(route), kDays[d].name)
                    << route << routeFile.section(QLatin1Char('|'), 1).arg(d) << kDays[d].when;
        }
    }
    QTest::newRow("a book's folder by the book export") << "book export" << ".." << kBookFolderTime;
    QTest::newRow("a folder in a book by the book export") << "book export" << "." << kBookPartTime;
    QTest::newRow("an app's folder by the app export") << "app export" << "." << kAppFolderTime;
}

void TestExportFacts::exportsKeepThePhonesTimes()
{
    QFETCH(QString, route);
    QFETCH(QString, file);
    QFETCH(QDateTime, when);
    AddTimedFiles();
    const QString folder = ExportBy(route);
    QVERIFY2(!folder.isEmpty(), qPrintable(route));
    const QString message = m_exportMessages.value(route);
    QVERIFY2(!message.contains(QLatin1String("time")), qPrintable(message));
    const QString path = QDir::cleanPath(QDir(folder).filePath(file));
    QVERIFY2(QFileInfo(path).exists(), qPrintable(path + QStringLiteral(": ") + message));
    QCOMPARE(ModifiedOf(path), when);
}

// A file whose time is past what a phone's count of nanoseconds holds (its
// file service gives a number no file time can be): it is written all the
// same, with the time of the copy, and the export says so, on each route.
void TestExportFacts::aTimeNoFileCanHaveIsSaid_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("file");
    QTest::newRow("One-Click Copy") << "one-click copy" << "Camera Roll/IMG_2300.JPG";
    QTest::newRow("the photo export") << "photo export" << "IMG_2300.JPG";
    QTest::newRow("the book export") << "book export" << "late.xhtml";
    QTest::newRow("the System Cleaner export") << "system cleaner export" << "late.tmp";
}

void TestExportFacts::aTimeNoFileCanHaveIsSaid()
{
    QFETCH(QString, route);
    QFETCH(QString, file);
    AddTimedFiles();
    const QDateTime late(QDate(2300, 1, 1), QTime(0, 0), Qt::UTC);
    for (const char* path : {"/DCIM/100APPLE/IMG_2300.JPG", "/Books/Purchases/Moby.epub/OPS/late.xhtml",
                             "/Downloads/late.tmp"}) {
        if (QFileInfo::exists(m_image.HostPath(QLatin1String(path))))
            continue;
        QVERIFY(m_image.AddFile(QLatin1String(path), QByteArray(path) + QByteArray(2000, '-')));
        QVERIFY(SetTime(m_image.HostPath(QLatin1String(path)), late));
    }
    m_exported.remove(route);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    const QString folder = ExportBy(route);
    QVERIFY2(!folder.isEmpty(), qPrintable(route));
    const QString path = QDir::cleanPath(QDir(folder).filePath(file));
    const QString message = m_exportMessages.value(route);
    QVERIFY2(QFileInfo(path).exists(), qPrintable(path + QStringLiteral(": ") + message));
    QVERIFY2(ModifiedOf(path) >= before && ModifiedOf(path) < late, qPrintable(ModifiedOf(path).toString(Qt::ISODate)));
    QVERIFY2(message.contains(QLatin1String("1 file(s) or folder(s) carry the time they were copied, not the phone's")),
             qPrintable(message));
}

QTEST_MAIN(TestExportFacts)

#include "tst_export_facts.moc"
