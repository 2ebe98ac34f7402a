// The One-Click Copy document writers on their own: text from a backup is
// escaped in HTML pages and vCards, templates are filled in one pass, chat
// text is wrapped, and files never replace an earlier export.

#include "mainwindow/MainForm.h"

#include "backup/PrivacyRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    void vCardEscapesValues();
    void exportFilesNeverOverwrite();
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
             QString("<html><body><p><table width=\"100%\"  border=\"0\"  cellspacing=\"1\"  bgcolor=\"#000000\">"
                     "<caption><font size=\"10\">" + kHostileEscaped + "'s Notes</font></caption>"
                     "<tr><td bgcolor=\"#FFFFFF\">Title</td ><td bgcolor=\"#FFFFFF\">Date</td>"
                     "<td bgcolor=\"#FFFFFF\">Note</td></tr>"
                     "<tr><td bgcolor=\"#FFFFFF\">%2</td><td bgcolor=\"#FFFFFF\">" + kHostileEscaped + "</td>"
                     "<td bgcolor=\"#FFFFFF\">n</td></tr>"
                     "<tr><td bgcolor=\"#FFFFFF\">only</td><td bgcolor=\"#FFFFFF\"></td><td bgcolor=\"#FFFFFF\"></td></tr>"
                     "</tr></table></body>"));
}

void TestMwPrivacyDocs::chatPageEscapesAndLaysOut()
{
    PRMessageNode conversation;
    conversation.SetName("%1 " + kHostile);
    conversation.AddItem(Message(kHostile, "Send", "01-02-2015 10:00"));
    conversation.AddItem(Message(QString(131, 'x'), "Received"));
    conversation.AddItem(Message(QString(), "Send"));
    conversation.AddItem(Message("hi", "send"));  // any other text is laid out as received
    const QString page = CMainForm::ChatPageText(&conversation);
    const QString name = "%1 " + kHostileEscaped;
    const QString spacer = "<th width=85></th>";
    QString expected = "<html><body><p align=\"center\"><b>Name</b>: " + name + "</p><p align=\"center\">" +
                       QString(94, '-') + "</p>";
    expected += "<p align=\"center\">" + name + "  01-02-2015 10:00<table border=\"0\"><tr>" + spacer + spacer +
                "<th  colspan=\"2\" bgColor=#94D340 width=241 height = 85 style=\"font-size:13px;\">" + kHostileEscaped +
                "</th></tr></table>";
    expected += "<p align=\"center\">" + name + "  d<table border=\"0\"><tr>"
                "<th colspan=\"2\" bgColor=#DEDEDE width=241 height = 275 style=\"font-size:13px;\">" +
                CMainForm::WrapChatText(QString(131, 'x')) + "</th>" + spacer + spacer + "</tr></table>";
    expected += "<p align=\"center\">" + name + "  d<table border=\"0\"><tr>" + spacer + spacer + "</tr></table>";
    expected += "<p align=\"center\">" + name + "  d<table border=\"0\"><tr>"
                "<th colspan=\"2\" bgColor=#DEDEDE width=243 height = 98 style=\"font-size:13px;\">hi</th>" + spacer +
                spacer + "</tr></table>";
    expected += "</tr></p></body></html>";
    QCOMPARE(page, expected);
    QVERIFY(!page.contains(kHostile));
}

void TestMwPrivacyDocs::chatTextWrapping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString a25(25, 'a'), a26(26, 'a');
    QTest::newRow("25 unchanged") << a25 << a25;
    QTest::newRow("26 one piece") << a26 << a26 + "<br>";
    QTest::newRow("27 two pieces") << a26 + "b" << a26 + "<br>b<br>";
    QTest::newRow("pieces cut before escaping") << QString(25, 'a') + "<b>" << QString(25, 'a') + "&lt;<br>b&gt;<br>";
    QTest::newRow("short text escaped") << kHostile << kHostileEscaped;
    QTest::newRow("unsaved-file marker kept")
        << "<font color=#FF0000>Unsaved File</font>" << "<font color=#FF0000>Unsaved File</font>";
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("surrogate pair not split") << QString(25, 'a') + smile + "z" << QString(25, 'a') + "<br>" + smile + "z<br>";
}

void TestMwPrivacyDocs::chatTextWrapping()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CMainForm::WrapChatText(text), expected);
}

void TestMwPrivacyDocs::vCardEscapesValues()
{
    QCOMPARE(CMainForm::VCardText(kHostile + " %1", QString(), QString(), QString(), QString()),
             QString("BEGIN:VCARD\r\nVERSION:3.0\r\nN:<b>&\" %1\r\nORG:\r\nEMAIL;INTERNET;HOME;PREF:\r\n"
                     "TEL;CELL;PREF:\r\nURL:\r\nEND:VCARD"));
    // A value cannot end the card or add lines of its own.
    const QString card = CMainForm::VCardText("a;b,c\\d", "Org\r\nEND:VCARD\r\nBEGIN:VCARD", "x@y\nz", " 555-0101", "u");
    QCOMPARE(card, QString("BEGIN:VCARD\r\nVERSION:3.0\r\nN:a\\;b\\,c\\\\d\r\nORG:Org\\nEND:VCARD\\nBEGIN:VCARD\r\n"
                           "EMAIL;INTERNET;HOME;PREF:x@y\\nz\r\nTEL;CELL;PREF: 555-0101\r\nURL:u\r\nEND:VCARD"));
}

void TestMwPrivacyDocs::exportFilesNeverOverwrite()
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("Contacts/");
    QVERIFY(QDir().mkpath(folder));
    const QString first = CMainForm::WriteExportFile(folder, "Anna", "Unkown", ".vcf", "1");
    const QString second = CMainForm::WriteExportFile(folder, "Anna", "Unkown", ".vcf", "2");
    const QString third = CMainForm::WriteExportFile(folder, "Anna", "Unkown", ".vcf", "3");
    QCOMPARE(first, folder + "Anna.vcf");
    QCOMPARE(second, folder + "Anna_1.vcf");
    QCOMPARE(third, folder + "Anna_2.vcf");
    QCOMPARE(ReadAll(first), QByteArray("1"));
    QCOMPARE(ReadAll(second), QByteArray("2"));
    QCOMPARE(CMainForm::WriteExportFile(folder, "", "Unkown", ".vcf", "e"), folder + "Unkown.vcf");
    QCOMPARE(CMainForm::WriteExportFile(folder, "", "Unkown", ".vcf", "e"), folder + "Unkown_1.vcf");
    // Names from a backup stay one file inside the folder.
    for (const QString& name : {QString("../../escape"), QString("a/b"), QString(".."), QString("/etc/passwd")}) {
        const QString path = CMainForm::WriteExportFile(folder, name, "Unkown", ".vcf", "x");
        QVERIFY2(!path.isEmpty(), qPrintable(name));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder + "x").absolutePath());
    }
    QVERIFY(!QFileInfo::exists(tmp.filePath("escape.vcf")));
    // A link planted under the next free name is not written through.
    const QString outside = tmp.filePath("outside.txt");
    QVERIFY(QFile::link(outside, folder + "Bo.vcf"));
    const QString linked = CMainForm::WriteExportFile(folder, "Bo", "Unkown", ".vcf", "x");
    QCOMPARE(linked, folder + "Bo_1.vcf");
    QVERIFY(!QFileInfo::exists(outside));
}

QTEST_GUILESS_MAIN(TestMwPrivacyDocs)
#include "tst_mw_privacy_docs.moc"
