// Chat rows: wrapping, escaping, bubble height and placement.
#include "TestSupport.h"

#include "app/AppHelper.h"
#include "widgets/ChatCell.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>

using namespace tw_test;

namespace {

// What a rich-text label shows, as plain text (line breaks dropped).
QString Shown(const QLabel* label)
{
    // Parsing the label's HTML turns entities such as "&amp;" back into the characters they stand
    // for and each "<br>" into a break. Dropping both kinds of break below lets the result equal
    // the raw input, so a test can check that no character was lost or added.
    QTextDocument doc;
    doc.setHtml(label->text());
    QString text = doc.toPlainText();
    text.remove(QChar::LineSeparator);
    text.remove(QLatin1Char('\n'));
    return text;
}

// The bubble height by the rule: every "<br>" piece counts its width over
// 200 pixels (at least 1), a fraction above one half adds one, 20 pixels a
// line plus 8, at least 98.
int ExpectedHeight(const QStringList& shownPieces)
{
    // Widths come from the Tahoma 9 font that the app helper makes. The expected heights only hold
    // if the label draws its text in that font.
    const QFontMetrics metrics(CAppHelper::Instance()->MakeTahomaFont(false, 9));
    float sum = 0.0f;
    for (const QString& piece : shownPieces)
        sum += qMax(200, metrics.horizontalAdvance(piece)) / 200.0f;
    // A fraction above one half bumps the sum by a whole line, not up to the next integer. For
    // example, 2.6 becomes 3.6, which gives 80 and then the floor of 98. A sum of 2.4 stays as it
    // is.
    if (sum + 0.5f > int(sum) + 1)
        sum += 1.0f;
    // For "hello", the sum is 1, so 1 * 20 + 8 = 28, raised to the floor of 98. Five narrow pieces
    // plus the empty trailing piece give 6, so 6 * 20 + 8 = 128.
    return qMax(98, int(sum * 20.0f + 8.0f));
}

} // namespace

class TestChat : public QObject
{
    Q_OBJECT
private slots:
    void wrap_data();
    void wrap();
    void wrapNeverSplitsASurrogatePair();
    void keepsEveryCharacter_data();
    void keepsEveryCharacter();
    void height_data();
    void height();
    void sides();
    void clearKeepsTime();
    void newCellIsInitialised();
    void paints();
};

// The rows pin the wrapping rule. Under 30 UTF-16 units nothing changes. Once wrapping applies,
// every 30-unit piece and the short remainder each get a trailing "<br>", as in the 61-unit row,
// where "b" ends with one too.
void TestChat::wrap_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("wrapped");
    const QString a29(29, QLatin1Char('a'));
    const QString a30(30, QLatin1Char('a'));
    QTest::newRow("29 units unchanged") << a29 << a29;
    QTest::newRow("30 units") << a30 << a30 + "<br>";
    QTest::newRow("61 units") << a30 + a30 + "b" << a30 + "<br>" + a30 + "<br>b<br>";
    QTest::newRow("unsaved marker never wrapped") << CChatCell::UnsavedFileMarker() << CChatCell::UnsavedFileMarker();
    QTest::newRow("empty") << QString() << QString();
}

void TestChat::wrap()
{
    QFETCH(QString, text);
    QFETCH(QString, wrapped);
    QCOMPARE(CChatCell::WrapText(text), wrapped);
}

// With 25 to 31 leading 'x' units followed by 24 units of emoji pairs, an odd lead puts a high
// surrogate at index 29. A plain 30-unit cut there would split a pair, so the test checks every
// lead around the boundary.
void TestChat::wrapNeverSplitsASurrogatePair()
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    for (int lead = 25; lead <= 31; ++lead) {
        QString text = QString(lead, QLatin1Char('x'));
        for (int i = 0; i < 12; ++i)
            text += smile;
        // Wrapped text ends in "<br>", so the split leaves an empty last piece. The isEmpty guard
        // skips it, and joining the pieces must give back the exact input.
        const QStringList pieces = CChatCell::WrapText(text).split(QStringLiteral("<br>"));
        QString joined;
        for (const QString& piece : pieces) {
            QVERIFY(piece.size() <= 30);
            if (!piece.isEmpty()) {
                QVERIFY2(!piece.front().isLowSurrogate(), qPrintable(QString::number(lead)));
                QVERIFY2(!piece.back().isHighSurrogate(), qPrintable(QString::number(lead)));
            }
            joined += piece;
        }
        QCOMPARE(joined, text);
    }
}

// The third row puts "<b>" right at the 30-unit wrap point, so escaping and wrapping must not cut
// an entity or a tag apart.
void TestChat::keepsEveryCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << "a<b & c";
    QTest::newRow("tags") << "<b>bold</b> &amp; <img src=x>";
    QTest::newRow("long with markup across pieces")
        << "1234567890123456789012345678<b>ab & c > d 123456789012345678901234567890 \"q\" 'r'";
    QTest::newRow("a break typed by the sender") << "line<br>still the same line";
}

void TestChat::keepsEveryCharacter()
{
    QFETCH(QString, text);
    CChatCell cell(nullptr);
    cell.SetSide(true);
    cell.SetText(text);
    // Shown drops line breaks, so the inserted wrap breaks do not matter. A sender's "<br>" that
    // was rendered as a break would vanish from the result, so equality proves it was escaped.
    QCOMPARE(Shown(cell.Panel()->TextLabel()), text);
}

void TestChat::height_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces"); // as shown, split at our breaks
    // Rows with -1 depend on font widths, so only the rule decides their value. The other rows
    // also pin the rule to a fixed number.
    QTest::addColumn<int>("height");         // -1: by the rule only
    const QString i30(30, QLatin1Char('i'));
    QTest::newRow("one narrow line") << "hello" << QStringList { "hello" } << 98;
    QTest::newRow("five narrow pieces") << i30.repeated(5) << QStringList { i30, i30, i30, i30, i30, QString() }
                                        << 128;
    const QString w30(30, QLatin1Char('W'));
    // Pieces of 'W' are wider than 200 pixels, so each counts as a fraction above 1. This
    // exercises the half-line bump.
    QTest::newRow("wide pieces") << w30 + w30 << QStringList { w30, w30, QString() } << -1;
    QTest::newRow("escaped text is measured as shown")
        << QString("&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&") << QStringList { QString(30, '&'), QString() } << -1;
}

void TestChat::height()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QFETCH(int, height);
    CChatCell cell(nullptr);
    cell.SetSide(false);
    cell.SetText(text);
    const int expected = ExpectedHeight(pieces);
    if (height >= 0)
        QCOMPARE(expected, height);
    QCOMPARE(cell.GetHeight(), expected);
    // The cell is 281 wide and the panel 241. The text label sits at (30, 25) and is 200 wide, the
    // same 200 the rule divides by. All three share the computed height.
    QCOMPARE(cell.size(), QSize(281, expected));
    QCOMPARE(cell.Panel()->size(), QSize(241, expected));
    QCOMPARE(cell.Panel()->TextLabel()->geometry(), QRect(30, 25, 200, expected));
}

// A received cell is 100 tall over a 244 by 98 panel. A sent cell is 87 tall over a 243 by 85
// panel. The received avatar stays empty until one is set.
void TestChat::sides()
{
    QWidget frame;
    CChatCell received(&frame);
    received.SetSide(true);
    QCOMPARE(received.GetHeight(), 100);
    QCOMPARE(received.size(), QSize(281, 100));
    QCOMPARE(received.Panel()->size(), QSize(244, 98));
    QVERIFY(received.AvatarLabel()->pixmap(Qt::ReturnByValue).isNull());

    CChatCell sent(&frame);
    sent.SetSide(false);
    QCOMPARE(sent.GetHeight(), 87);
    QCOMPARE(sent.size(), QSize(281, 87));
    QCOMPARE(sent.Panel()->size(), QSize(243, 85));
    sent.SetAvatar(nullptr);
    // A sent avatar with no image still gets placed at x 241, so its 40-pixel box ends at the
    // cell's right edge of 281.
    QCOMPARE(sent.AvatarLabel()->geometry(), QRect(241, 22, 40, 40));

    QImage face(80, 60, QImage::Format_RGB32);
    face.fill(Qt::red);
    received.SetAvatar(&face);
    QCOMPARE(received.AvatarLabel()->geometry(), QRect(0, 29, 40, 40));
    // An 80 by 60 image is drawn at 35 by 35, so its aspect ratio is not kept.
    QCOMPARE(received.AvatarLabel()->pixmap(Qt::ReturnByValue).size(), QSize(35, 35));
}

// Clear empties and hides the text label but keeps the time that was set. The leading spaces of
// the time are kept as given.
void TestChat::clearKeepsTime()
{
    CChatCell cell(nullptr);
    cell.SetSide(true);
    cell.SetTime(QStringLiteral("  03-04-2015 10:20"));
    cell.SetText(QStringLiteral("hi"));
    cell.Clear();
    QCOMPARE(cell.Panel()->TimeLabel()->text(), QStringLiteral("  03-04-2015 10:20"));
    QCOMPARE(cell.Panel()->TextLabel()->text(), QString());
    QVERIFY(cell.Panel()->TextLabel()->isHidden());
}

// A cell that was never given a side or any text already has the received-side size, a 98 bubble
// and a 20 by 20 avatar at the origin.
void TestChat::newCellIsInitialised()
{
    CChatCell cell(nullptr);
    QCOMPARE(cell.size(), QSize(281, 100));
    QCOMPARE(cell.GetHeight(), 100);
    QVERIFY(cell.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(cell.Panel()->BubbleHeight(), 98);
    QCOMPARE(cell.AvatarLabel()->geometry(), QRect(0, 0, 20, 20));
}

void TestChat::paints()
{
    TW_REQUIRE_SKIN("ChatReviceBg.png");
    const QImage bubble = Skin("ChatReviceBg.png");
    CChatCell cell(nullptr);
    cell.SetSide(true);
    // 150 narrow units wrap into five pieces plus an empty one. The rule then gives 6 * 20 + 8 =
    // 128, which is above 98.
    cell.SetText(QString(150, QLatin1Char('i'))); // five pieces: taller than the image
    const int H = cell.GetHeight();
    QVERIFY(H > 98);
    cell.show();
    const QImage shot = Grab(&cell);
    // Right of the bubble: the row's own grey.
    QCOMPARE(QColor(shot.pixel(270, H / 2)), QColor(59, 59, 59));
    // The top and bottom slices keep the image's rows; the middle stretches.
    QCOMPARE(qAlpha(bubble.pixel(120, 3)), 255);
    // Row 3 of the shot must match row 3 of the image. The alpha check on the line above makes
    // sure the grabbed colour can equal the image pixel, because an opaque pixel is not mixed with
    // the background.
    QCOMPARE(QColor(shot.pixel(120, 3)), QColor(bubble.pixel(120, 3)));
    // Three rows from the bottom of the taller cell must match image row 95, three rows from the
    // bottom of its 98 rows. This shows the bottom slice is drawn unstretched.
    QCOMPARE(QColor(shot.pixel(120, H - 3)), QColor(bubble.pixel(120, 95)));
    QCOMPARE(qAlpha(bubble.pixel(20, 48)), 255);
    // The middle of the cell shows the image's middle row, because the middle slice is stretched
    // to fill the extra height.
    QCOMPARE(QColor(shot.pixel(20, H / 2)), QColor(bubble.pixel(20, 48)));
}

QTEST_MAIN(TestChat)
#include "tst_chat.moc"
