// The One-Click Copy document writers on their own: text from a backup is
// escaped in HTML pages and vCards, templates are filled in one pass, chat
// text is wrapped, and files never replace an earlier export.

#include "mainwindow/MainForm.h"

#include "app/Picture.h"
#include "workers/ExportFile.h"
#include "backup/BackupReader.h"
#include "backup/PrivacyRecords.h"
#include "DocumentChecks.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PictureBomb.h"
#include "tests/backupreader/TestBackup.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using amd::CMainForm;

namespace {

const QString kHostile = QStringLiteral("<b>&\"");
const QString kHostileEscaped = QStringLiteral("&lt;b&gt;&amp;&quot;");

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

PRMessageItem* Message(const QString& text, const QString& direction, const QString& date = QStringLiteral("d"))
{
    auto* item = new PRMessageItem;
    item->SetText(text);
    item->SetDirection(direction);
    item->SetDate(date);
    return item;
}

} // namespace

class TestMwPrivacyDocs : public QObject {
    Q_OBJECT

private slots:
    void templatesFillInOnePass_data();
    void templatesFillInOnePass();
    void tablePageEscapesBackupText();
    void chatPageEscapesAndLaysOut();
    void chatTextWrapping_data();
    void chatTextWrapping();
    void vCardsPassStrictReader();
    void vCardKeepsNoteAndStoredPicture_data();
    void vCardKeepsNoteAndStoredPicture();
    void vCardOfTheLargestPictureCostsLittle();
    void everyCorpusPictureAsAContact();
    void exportFilesNeverOverwrite();
    void batchEndsBetweenTwoDocuments_data();
    void batchEndsBetweenTwoDocuments();
};

void TestMwPrivacyDocs::templatesFillInOnePass_data()
{
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "<%1|%2>" << QStringList{"a", "b"} << "<a|b>";
    QTest::newRow("value holding a later marker") << "%1|%2" << QStringList{"%2", "x"} << "%2|x";
    QTest::newRow("value holding its own marker") << "%1" << QStringList{"%1%1"} << "%1%1";
    QTest::newRow("repeated marker") << "%1-%1" << QStringList{"v"} << "v-v";
    QTest::newRow("two digits") << "%10,%2" << QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"} << "j,b";
    QTest::newRow("two digits naming no value") << "%12" << QStringList{"a"} << "a2";
    QTest::newRow("percent without marker") << "100%\"%" << QStringList{"a"} << "100%\"%";
}

void TestMwPrivacyDocs::templatesFillInOnePass()
{
    QFETCH(QString, tmpl);
    QFETCH(QStringList, values);
    QFETCH(QString, expected);
    QCOMPARE(CMainForm::FillTemplate(tmpl, values), expected);
}

void TestMwPrivacyDocs::tablePageEscapesBackupText()
{
    const QString page = CMainForm::TablePageText(kHostile + "'s Notes", {"Title", "Date", "Note"},
                                                  {{"%2", kHostile, "n"}, {"only"}});
    QCOMPARE(page,
             QString("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\" /><title>" + kHostileEscaped +
                     "'s Notes</title></head><body>"
                     "<table width=\"100%\" border=\"0\" cellspacing=\"1\" bgcolor=\"#000000\">"
                     "<caption><font size=\"10\">" + kHostileEscaped + "'s Notes</font></caption>"
                     "<tr><td bgcolor=\"#FFFFFF\">Title</td ><td bgcolor=\"#FFFFFF\">Date</td>"
                     "<td bgcolor=\"#FFFFFF\">Note</td></tr>"
                     "<tr><td bgcolor=\"#FFFFFF\">%2</td><td bgcolor=\"#FFFFFF\">" + kHostileEscaped + "</td>"
                     "<td bgcolor=\"#FFFFFF\">n</td></tr>"
                     "<tr><td bgcolor=\"#FFFFFF\">only</td><td bgcolor=\"#FFFFFF\"></td><td bgcolor=\"#FFFFFF\"></td></tr>"
                     "</table></body></html>\n"));
    QCOMPARE(twdocs::PageProblem(page), QString());
    // An HTML reader shows each value once, as the backup held it.
    const QString text = twdocs::PageText(CMainForm::TablePageText("N", {"Note"}, {{"Fish & Chips <b>"}}));
    QVERIFY2(text.contains("Fish & Chips <b>") && !text.contains("&amp;"), qPrintable(text));
}

void TestMwPrivacyDocs::chatPageEscapesAndLaysOut()
{
    PRMessageNode conversation;
    conversation.SetName("%1 " + kHostile);
    conversation.AddItem(Message(kHostile, "Send", "01-02-2015 10:00"));
    conversation.AddItem(Message(QString(131, 'x'), "Received"));
    conversation.AddItem(Message(QString(), "Send"));
    conversation.AddItem(Message("hi", "send"));  // any other text is laid out as received
    // A member of a group chat: captioned by its own sender, escaped.
    PRMessageItem* member = Message("yo", "Received");
    member->SetSender("Bo <i>");
    conversation.AddItem(member);
    const QString page = CMainForm::ChatPageText(&conversation, "Ann's <Phone>");
    const QString name = "%1 " + kHostileEscaped;
    const QString owner = "Ann's &lt;Phone&gt;";
    const QString spacer = "<th width=\"85\"></th>";
    QString expected = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\" /><title>" + name +
                       "</title></head><body><p align=\"center\"><b>Name</b>: " + name + "</p><p align=\"center\">" +
                       QString(94, '-') + "</p>";
    // What the owner sent is captioned with the owner.
    expected += "<div align=\"center\">" + owner + "  01-02-2015 10:00<table border=\"0\"><tr>" + spacer + spacer +
                "<th colspan=\"2\" bgcolor=\"#94D340\" width=\"241\" height=\"85\" style=\"font-size:13px;\">" +
                kHostileEscaped + "</th></tr></table></div>";
    expected += "<div align=\"center\">" + name + "  d<table border=\"0\"><tr>"
                "<th colspan=\"2\" bgcolor=\"#DEDEDE\" width=\"241\" height=\"275\" style=\"font-size:13px;\">" +
                CMainForm::WrapChatText(QString(131, 'x')) + "</th>" + spacer + spacer + "</tr></table></div>";
    expected += "<div align=\"center\">" + owner + "  d<table border=\"0\"><tr>" + spacer + spacer + "</tr></table></div>";
    expected += "<div align=\"center\">" + name + "  d<table border=\"0\"><tr>"
                "<th colspan=\"2\" bgcolor=\"#DEDEDE\" width=\"243\" height=\"98\" style=\"font-size:13px;\">hi</th>" +
                spacer + spacer + "</tr></table></div>";
    expected += "<div align=\"center\">Bo &lt;i&gt;  d<table border=\"0\"><tr>"
                "<th colspan=\"2\" bgcolor=\"#DEDEDE\" width=\"243\" height=\"98\" style=\"font-size:13px;\">yo</th>" +
                spacer + spacer + "</tr></table></div>";
    expected += "</body></html>\n";
    QCOMPARE(page, expected);
    QVERIFY(!page.contains(kHostile));
    QCOMPARE(twdocs::PageProblem(page), QString());
}

void TestMwPrivacyDocs::chatTextWrapping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString a25(25, 'a'), a26(26, 'a');
    QTest::newRow("25 unchanged") << a25 << a25;
    QTest::newRow("26 one piece") << a26 << a26 + "<br />";
    QTest::newRow("27 two pieces") << a26 + "b" << a26 + "<br />b<br />";
    QTest::newRow("pieces cut before escaping") << QString(25, 'a') + "<b>" << QString(25, 'a') + "&lt;<br />b&gt;<br />";
    QTest::newRow("short text escaped") << kHostile << kHostileEscaped;
    QTest::newRow("unsaved-file marker kept")
        << "<font color=#FF0000>Unsaved File</font>" << "<font color=\"#FF0000\">Unsaved File</font>";
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("surrogate pair not split") << QString(25, 'a') + smile + "z" << QString(25, 'a') + "<br />" + smile + "z<br />";
}

void TestMwPrivacyDocs::chatTextWrapping()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CMainForm::WrapChatText(text), expected);
}

// vCards that a strict vCard 3.0 reader takes: structured name, one TEL and
// one EMAIL per value, no value that ends the card or adds lines, long lines
// folded, CR LF after every line.
void TestMwPrivacyDocs::vCardsPassStrictReader()
{
    QTemporaryDir tmp;
    PelloryContactNode hostile;
    PelloryContactNode::NameParts parts;
    parts.first = "a;b,c\\d";
    parts.last = kHostile + " %1";
    parts.company = "Org\r\nEND:VCARD\r\nBEGIN:VCARD";
    parts.jobTitle = "Chief";
    hostile.SetNameParts(parts);
    hostile.SetName(parts.last + " " + parts.first);
    hostile.AddPhone(" 555-0101");
    hostile.AddPhone("+44 20 7946 0000");
    hostile.AddEmail("x@y\nz");
    hostile.AddHomepage(QString(120, 'u'));
    PelloryContactNode bare; // nothing but a number
    bare.AddPhone("123");
    PelloryContactNode wide;
    parts = {};
    parts.first = QString(40, QChar(0x65E5)); // three octets each
    wide.SetNameParts(parts);

    QStringList files;
    for (const PelloryContactNode* contact : {&hostile, &bare, &wide}) {
        const QByteArray card = CMainForm::VCardText(*contact);
        QVERIFY(card.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n") && card.endsWith("END:VCARD\r\n"));
        files << tmp.filePath(QString("c%1.vcf").arg(files.size()));
        QFile f(files.last());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(card);
    }
    QString error;
    const QJsonArray cards = twdocs::ReadVCards(files, &error);
    QVERIFY2(cards.size() == 3, qPrintable(error));
    for (const QJsonValue& card : cards)
        QVERIFY2(card["problems"].toArray().isEmpty(), qPrintable(QJsonDocument(card.toObject()).toJson()));
    const QJsonObject first = cards[0].toObject();
    QCOMPARE(first["family"].toString(), kHostile + " %1");
    QCOMPARE(first["given"].toString(), QString("a;b,c\\d"));
    QCOMPARE(first["fn"].toString(), QString("a;b,c\\d ") + kHostile + " %1");
    QCOMPARE(first["org"].toArray().first().toString(), QString("Org\nEND:VCARD\nBEGIN:VCARD"));
    QCOMPARE(first["title"].toString(), QString("Chief"));
    QCOMPARE(first["tel"].toArray(), (QJsonArray{"555-0101", "+44 20 7946 0000"}));
    QCOMPARE(first["email"].toArray(), (QJsonArray{"x@y\nz"}));
    QCOMPARE(cards[1]["fn"].toString(), QString("123"));
    QCOMPARE(cards[2]["given"].toString(), QString(40, QChar(0x65E5)));
}

// A note keeps its TABs, and the picture is the address book's own bytes,
// typed by what they are, never decoded and made again: a phone camera's
// picture too, and one the decoder refused.
void TestMwPrivacyDocs::vCardKeepsNoteAndStoredPicture_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("type");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    for (const char* format : {"PNG", "JPEG", "WEBP"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, format, 100));
        QTest::newRow(format) << bytes << format;
    }
    // No writer here makes one: the start of a phone's file is enough, the
    // bytes being carried as they are.
    QTest::newRow("HEIC") << twtest::Heic() << "HEIC";
    QTest::newRow("a camera's progressive JPEG") << twtest::CameraJpeg(QSize(4032, 3024), true, true) << "JPEG";
    QTest::newRow("a grey PNG of a camera's size")
        << twtest::Written(QSize(4032, 3024), QImage::Format_Grayscale8, "png") << "PNG";
    QTest::newRow("a WebP of a camera's size")
        << twtest::Written(QSize(4032, 3024), QImage::Format_RGB32, "webp") << "WEBP";
    QTest::newRow("a PNG the decoder refuses")
        << twtest::PngWithChunks(twtest::PalettedPng(), twtest::PngChunk("tRNS", QByteArray(1, '\x80')), 1000)
        << "PNG";
}

void TestMwPrivacyDocs::vCardKeepsNoteAndStoredPicture()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, type);
    PelloryContactNode contact;
    PelloryContactNode::NameParts parts;
    parts.first = "Tab";
    contact.SetNameParts(parts);
    contact.SetNote("tab\there\tand there");

    QTemporaryDir tmp;
    const QString file = tmp.filePath("tab.vcf");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(CMainForm::VCardText(contact, stored));
    f.close();
    QString error;
    const QJsonArray cards = twdocs::ReadVCards({file}, &error);
    QVERIFY2(cards.size() == 1, qPrintable(error));
    const QJsonObject card = cards[0].toObject();
    QVERIFY2(card["problems"].toArray().isEmpty(), qPrintable(QJsonDocument(card).toJson()));
    QCOMPARE(card["note"].toString(), QString("tab\there\tand there"));
    QCOMPARE(card["photo_type"].toString(), type);
    QCOMPARE(QByteArray::fromBase64(card["photo"].toString().toLatin1()), stored);
}

// A card is made for tens of MB whatever its picture, one as large as a
// picture may be among them: never the picture whole as text. Its lines
// still hold 75 octets at most and give the very bytes back.
void TestMwPrivacyDocs::vCardOfTheLargestPictureCostsLittle()
{
    const QByteArray stored = twtest::PngWithChunks(twtest::PalettedPng(), twtest::PngChunk("tEXt", QByteArray(1000, 't')),
                                                    (32 << 20) / 1012);
    PelloryContactNode contact;
    contact.AddPhone("123");
    twtest::PeakMemory memory;
    const QByteArray card = CMainForm::VCardText(contact, stored);
    const qint64 growth = memory.Growth();
    QVERIFY(memory.Started() || twtest::kSanitized);
    // The card alone is 44 MB.
    QVERIFY2(!memory.Started() || growth <= (64 << 20), qPrintable(QString("%1 MB").arg(growth >> 20)));
    QVERIFY(card.endsWith("\r\nEND:VCARD\r\n"));
    const QList<QByteArray> lines = card.split('\n');
    for (const QByteArray& line : lines)
        QVERIFY2(line.size() <= 76, line.left(80).constData());  // 75 octets and the CR
    const int photo = card.indexOf("PHOTO;ENCODING=b;TYPE=PNG:");
    QVERIFY(photo > 0);
    const int start = card.indexOf(':', photo) + 1;
    QByteArray text = card.mid(start, card.indexOf("\r\nEND:VCARD") - start);
    text.replace("\r\n ", "");
    QCOMPARE(QByteArray::fromBase64(text), stored);
}

// Every picture of the picture corpus (each format phones send, and
// hostile ones of every family) as a contact's picture: the address book is
// read for tens of MB, each picture decoded no larger than a contact's is
// kept, and each carried into its vCard as stored whenever its type is
// known, whatever the decoder made of it.
void TestMwPrivacyDocs::everyCorpusPictureAsAContact()
{
    const QDir corpus(QStringLiteral(TW_PICTURE_CORPUS));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY(files.size() > 30);
    QTemporaryDir tmp;
    testbackup::Backup backup(tmp.path(), testbackup::Backup::SubFolder);
    QVector<QByteArray> pictures;
    {
        testbackup::Db book(backup.PathOf(CBackupReader::kAddressBookDb));
        testbackup::AddressBookSchema(book);
        testbackup::Db images(backup.PathOf(CBackupReader::kContactImagesDb));
        images.Exec("CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, data BLOB)");
        for (const QString& file : files) {
            pictures << ReadAll(corpus.filePath(file));
            book.Insert("INSERT INTO ABPerson (ROWID, First) VALUES (?, ?)", {pictures.size(), file});
            images.Insert("INSERT INTO ABFullSizeImage (record_id, data) VALUES (?, ?)", {pictures.size(), pictures.last()});
        }
        QVERIFY(book.Ok() && images.Ok());
    }
    CBackupReader reader;
    reader.CheckIosVersion("12.0");
    QTableWidget table(0, 5);
    twtest::PeakMemory memory;
    QCOMPARE(reader.ReadContacts(backup.Folder(), &table, nullptr), files.size());
    const qint64 growth = memory.Growth();
    QVERIFY(memory.Started() || twtest::kSanitized);
    // A camera's progressive picture of full colour alone takes 74 MB to
    // decode, and the heap keeps some of what the pictures before it gave
    // back, to use again: what eighty pictures cost, not their sum.
    QVERIFY2(!memory.Started() || growth <= (128 << 20), qPrintable(QString("%1 MB").arg(growth >> 20)));
    for (int i = 0; i < files.size(); ++i) {
        const PelloryContactNode* contact = reader.GetContactList().at(i);
        QCOMPARE(contact->GetName(), files[i]);
        QVERIFY2(contact->GetPhoto() && contact->GetPhoto()->width() <= 120 && contact->GetPhoto()->height() <= 120,
                 qPrintable(files[i]));
        const QByteArray stored = ReadStoredPicture(contact->GetStoredPhoto());
        QVERIFY2(stored == pictures[i], qPrintable(files[i]));
        const QByteArray card = CMainForm::VCardText(*contact, stored);
        QVERIFY2(card.contains("\r\nPHOTO;") == !tw::PictureType(stored).isEmpty(), qPrintable(files[i]));
    }
}

// Documents are placed as exports are: the same document again is kept, a
// different one of that name gets the next free name, nothing is written
// outside the folder or through a link.
void TestMwPrivacyDocs::exportFilesNeverOverwrite()
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("Contacts/");
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(CMainForm::WriteExportFile(folder, "Anna", "Unkown", ".vcf", "1"), folder + "Anna.vcf");
    QCOMPARE(CMainForm::WriteExportFile(folder, "Anna", "Unkown", ".vcf", "2"), folder + "Anna_1.vcf");
    QCOMPARE(CMainForm::WriteExportFile(folder, "Anna", "Unkown", ".vcf", "1"), folder + "Anna.vcf");
    QCOMPARE(CMainForm::WriteExportFile(folder, "Anna", "Unkown", ".vcf", "2"), folder + "Anna_1.vcf");
    QCOMPARE(CMainForm::WriteExportFile(folder, "Anna", "Unkown", ".vcf", "3"), folder + "Anna_2.vcf");
    QCOMPARE(ReadAll(folder + "Anna.vcf"), QByteArray("1"));
    QCOMPARE(ReadAll(folder + "Anna_1.vcf"), QByteArray("2"));
    // Within one run, two documents of one name are two files, even alike.
    amd::ExportNames names;
    QCOMPARE(CMainForm::WriteExportFile(folder, "", "Unkown", ".vcf", "e", &names), folder + "Unkown.vcf");
    QCOMPARE(CMainForm::WriteExportFile(folder, "", "Unkown", ".vcf", "e", &names), folder + "Unkown_1.vcf");
    // Names from a backup stay one file inside the folder.
    for (const QString& name : {QString("../../escape"), QString("a/b"), QString(".."), QString("/etc/passwd")}) {
        const QString path = CMainForm::WriteExportFile(folder, name, "Unkown", ".vcf", "x");
        QVERIFY2(!path.isEmpty(), qPrintable(name));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder + "x").absolutePath());
    }
    QVERIFY(!QFileInfo::exists(tmp.filePath("escape.vcf")));
    // A link planted under the name is not written through.
    const QString outside = tmp.filePath("outside.txt");
    QVERIFY(QFile::link(outside, folder + "Bo.vcf"));
    QCOMPARE(CMainForm::WriteExportFile(folder, "Bo", "Unkown", ".vcf", "x"), folder + "Bo_1.vcf");
    QVERIFY(!QFileInfo::exists(outside));
    QCOMPARE(QDir(folder).entryList(QDir::Hidden | QDir::Files).filter(".part"), QStringList());
}

// A kind's documents are written beside the window as one batch: a close
// (the stop) ends it between two documents, and a folder that went ends it
// at the first document it refused; each document not written counts.
void TestMwPrivacyDocs::batchEndsBetweenTwoDocuments_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("nothing ends it") << "none";
    QTest::newRow("a close while the third is built") << "stop";
    QTest::newRow("the folder moved away while the third is built") << "moved";
}

void TestMwPrivacyDocs::batchEndsBetweenTwoDocuments()
{
    QFETCH(QString, end);
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("Contacts");
    QVERIFY(QDir().mkpath(folder));
    std::atomic<bool> stop{false};
    CMainForm::DocumentBatch batch;
    batch.folder = folder;
    for (int i = 0; i < 5; ++i)
        batch.documents.push_back({QStringLiteral("Card %1").arg(i), "Unkown", ".vcf", [&, i] {
                                       // Built just before it is written.
                                       if (i == 2 && end == "stop")
                                           stop.store(true);
                                       if (i == 2 && end == "moved")
                                           QDir().rename(folder, tmp.filePath("Moved"));
                                       return QByteArray("card ") + QByteArray::number(i);
                                   }});
    const CMainForm::DocumentWriteResult written = CMainForm::WriteDocuments(batch, stop);
    // A close while the third is built: it is written whole, the rest are
    // not. The folder gone before the third: it and the rest are not.
    const int expected = end == "none" ? 5 : end == "stop" ? 3 : 2;
    QCOMPARE(written.nWritten, expected);
    QCOMPARE(written.nFailed, 5 - expected);
    if (end == "moved") {
        QCOMPARE(written.strProblem, QStringLiteral("The folder %1 could not be written: it no longer exists.").arg(folder));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(QDir(tmp.filePath("Moved")).entryList(QDir::Files | QDir::Hidden).size(), 2);
    } else {
        QCOMPARE(written.strProblem, QString());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), expected);
    }
}

QTEST_MAIN(TestMwPrivacyDocs)
#include "tst_mw_privacy_docs.moc"
