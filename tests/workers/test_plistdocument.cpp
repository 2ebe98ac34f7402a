// The nesting count that guards the XML parsers against property lists
// nested deep enough to run them off the end of the stack: it counts
// elements the way the parsers tokenize, and refuses text they could read
// two ways.
#include "workers/PlistDocument.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <tinyxml.h>

#include "tests/support/HostilePlists.h"

class TestPlistDocument : public QObject {
    Q_OBJECT
private slots:
    void nestingDepth_data();
    void nestingDepth();
    void loadTakesWhatAListHolds_data();
    void loadTakesWhatAListHolds();
};

namespace {
constexpr int kRefused = std::numeric_limits<int>::max();
}

void TestPlistDocument::nestingDepth_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("depth");
    const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    QTest::newRow("real list") << header + "<plist version=\"1.0\"><dict><key>a</key><array><string>x</string>"
                                           "<true/></array></dict></plist>"
                               << 4;
    QTest::newRow("self-closing") << QByteArray("<plist><a/><b x='1' /></plist>") << 1;
    QTest::newRow("> and /> inside values") << QByteArray("<a x=\">\"><b y='/>'><c/></b></a>") << 2;
    QTest::newRow("markup in comment and CDATA")
        << QByteArray("<a><!-- <b><b> --><![CDATA[<b><b>]]><?pi b?><c></c></a>") << 2;
    QTest::newRow("non-ASCII text") << QByteArray("<a><b>M\xc3\xbcsli \xe6\x97\xa5</b></a>") << 2;
    QTest::newRow("stray <") << QByteArray("<a>< b><1><c></c></a>") << 2;
    QTest::newRow("closing without opening") << QByteArray("</a></a><a><b></b></a>") << 2;
    QTest::newRow("unterminated tag") << QByteArray("<a><b x=\"") << 2;
    QTest::newRow("> in a PI") << QByteArray("<?pi a>b ?><a>") << kRefused;
    QTest::newRow("?> quoted in a declaration") << QByteArray("<?xml version=\"?>\"?><a>") << kRefused;
    QTest::newRow("> quoted in a doctype") << QByteArray("<!DOCTYPE a SYSTEM \"x>\"><a>") << kRefused;
    QTest::newRow("internal subset") << QByteArray("<!DOCTYPE a [<!ENTITY e \"x\">]><a>") << kRefused;
    QTest::newRow("colon name") << QByteArray("<:a x=\">\"><a>") << kRefused;
    QTest::newRow("lead byte before markup") << QByteArray("<a>\xe0<!-- <b> --></a>") << kRefused;
    QTest::newRow("lead byte at end") << QByteArray("<a>\xf0\x9f") << kRefused;
}

void TestPlistDocument::nestingDepth()
{
    QFETCH(QByteArray, text);
    QFETCH(int, depth);
    QCOMPARE(amd::plist::NestingDepth(text.constData(), text.size()), depth);
}

// The books' reader builds TinyXML's whole tree: a list is read when it
// holds what a phone's lists hold (some thousands of books), and refused
// when its elements, attributes or other nodes are more than that, or one
// element carries more attributes than <plist version="1.0">.
void TestPlistDocument::loadTakesWhatAListHolds_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("purchase list of 3,000 books") << twtest::BooksList(3000) << true;
    QTest::newRow("4 attributes of one element") << twtest::XmlAttributesPlist(4, false) << true;
    QTest::newRow("5 attributes of one element") << twtest::XmlAttributesPlist(5, false) << false;
    QTest::newRow("64,000 attributes of the list") << twtest::XmlAttributesPlist(64000, true) << false;
    QTest::newRow("300,000 elements") << twtest::XmlRepeatedPlist("<true/>", 300000) << false;
    QTest::newRow("300,000 comments") << twtest::XmlRepeatedPlist("<!---->", 300000) << false;
    QTest::newRow("300,000 instructions") << twtest::XmlRepeatedPlist("<?a?>", 300000) << false;
    QTest::newRow("32 MiB of text") << twtest::XmlRepeatedPlist("<string>" + QByteArray(32 << 20, 's') + "</string>", 1)
                                    << false;
}

void TestPlistDocument::loadTakesWhatAListHolds()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, loaded);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("list.plist"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();
    TiXmlDocument doc;
    QString error;
    QCOMPARE(amd::plist::Load(file.fileName(), &doc, &error), loaded);
    QCOMPARE(error.isEmpty(), loaded);
}

QTEST_APPLESS_MAIN(TestPlistDocument)
#include "test_plistdocument.moc"
