// The nesting count that guards the XML parsers against property lists
// nested deep enough to run them off the end of the stack: it counts
// elements the way the parsers tokenize, and refuses text they could read
// two ways.
#include "workers/PlistDocument.h"

#include <QtTest>

#include <limits>

class TestPlistDocument : public QObject {
    Q_OBJECT
private slots:
    void nestingDepth_data();
    void nestingDepth();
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

QTEST_APPLESS_MAIN(TestPlistDocument)
#include "test_plistdocument.moc"
