/*
 * Checks CAppHelper's text formatters and the tw code-page converters with Qt Test. Each *_data
 * slot declares columns and rows, and the slot of the same name runs once per row, reading its
 * values with QFETCH. plainText compares HtmlToPlainText first with fixed cases, then with a
 * reference rule over random inputs. The code-page slots use sentinel-filled buffers to show where
 * a conversion stops.
 */
#include "app/AppHelper.h"
#include "app/CodePage.h"

#include <QtTest>

// Text formatters and code-page helpers: pure functions, checked against
// tables of edge cases. Tests run with TZ=UTC.
class TestFormatters : public QObject {
    Q_OBJECT
private slots:
    // Bytes become KB at exactly 1024, and KB become MB at exactly 1024 KB. MB, however, stay up
    // to 1024.00 MB, and only 1025 MB becomes 1.00 GB. Values are rounded to two decimals, so
    // 1048575 bytes (1023.999 KB) reads 1024.00 KB. GB is the top unit: 1 TiB reads 1024.00 GB.
    void sizeText_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0 KB";
        QTest::newRow("one") << quint64(1) << "1 byte";
        QTest::newRow("1023") << quint64(1023) << "1023 byte";
        QTest::newRow("1024") << quint64(1024) << "1.00 KB";
        QTest::newRow("1536") << quint64(1536) << "1.50 KB";
        QTest::newRow("1048575") << quint64(1048575) << "1024.00 KB";
        QTest::newRow("1MB") << quint64(1048576) << "1.00 MB";
        QTest::newRow("1024MB stays MB") << quint64(1073741824) << "1024.00 MB";
        QTest::newRow("1025MB") << quint64(1074790400) << "1.00 GB";
        QTest::newRow("5e9") << quint64(5000000000ULL) << "4.66 GB";
        QTest::newRow("1TB") << quint64(1099511627776ULL) << "1024.00 GB";
        QTest::newRow("above 4GiB") << quint64(6442450944ULL) << "6.00 GB";
    }
    void sizeText()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(CAppHelper::Instance()->SizeText(bytes), text);
    }

    // ElapsedText tops out at 99:59:59, and each negative row expects an empty string.
    // DurationText lets hours pass two digits. DurationWords names only the largest whole unit,
    // truncating: 119 s is 1 minute and 7199 s is 1 hour.
    void clocks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("elapsed 0") << "elapsed" << qint64(0) << "00:00:00";
        QTest::newRow("elapsed 3599") << "elapsed" << qint64(3599) << "00:59:59";
        QTest::newRow("elapsed 359999") << "elapsed" << qint64(359999) << "99:59:59";
        QTest::newRow("elapsed cap") << "elapsed" << qint64(360000) << "More than 99 hours";
        QTest::newRow("elapsed negative") << "elapsed" << qint64(-5) << "";
        QTest::newRow("elapsed negative hour") << "elapsed" << qint64(-3600) << "";
        QTest::newRow("duration 0") << "duration" << qint64(0) << "00:00:00";
        QTest::newRow("duration 59") << "duration" << qint64(59) << "00:00:59";
        QTest::newRow("duration 60") << "duration" << qint64(60) << "00:01:00";
        QTest::newRow("duration 119") << "duration" << qint64(119) << "00:01:59";
        QTest::newRow("duration 3661") << "duration" << qint64(3661) << "01:01:01";
        QTest::newRow("duration 7322") << "duration" << qint64(7322) << "02:02:02";
        QTest::newRow("duration no cap") << "duration" << qint64(360000) << "100:00:00";
        QTest::newRow("words 0") << "words" << qint64(0) << "0 hours";
        QTest::newRow("words 1") << "words" << qint64(1) << "1 second";
        QTest::newRow("words 59") << "words" << qint64(59) << "59 seconds";
        QTest::newRow("words 119") << "words" << qint64(119) << "1 minute";
        QTest::newRow("words 3599") << "words" << qint64(3599) << "59 minutes";
        QTest::newRow("words 7199") << "words" << qint64(7199) << "1 hour";
        QTest::newRow("words 7200") << "words" << qint64(7200) << "2 hours";
    }
    void clocks()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        CAppHelper* h = CAppHelper::Instance();
        // Elapsed is narrowed to signed 32 bits so the negative rows arrive negative; the other
        // two take unsigned values.
        const QString got = kind == "elapsed"  ? h->ElapsedText(qint32(seconds))
                            : kind == "duration" ? h->DurationText(quint32(seconds))
                                                 : h->DurationWords(quint32(seconds));
        QCOMPARE(got, text);
    }

    void dates_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("variant");
        QTest::addColumn<QString>("text");  // empty: no text
        // 0 is the first second of the 2001 epoch.
        QTest::newRow("zero") << qint64(0) << false << "01-01-2001 00:00";
        // Values that would fall before 2001 count from 2001.
        QTest::newRow("apple epoch") << qint64(384948300) << false << "03-14-2013 10:05";
        // Values from 2001 on are plain 1970-based seconds.
        QTest::newRow("unix seconds") << qint64(1363255500) << false << "03-14-2013 10:05";
        // 978307200 is 2001-01-01 in 1970-based seconds, so both readings meet here. The
        // apple-epoch row gives 384948300 + 978307200 = 1363255500, the same instant as the unix
        // row. The nanosecond row is that 2001-based value times 10^9.
        QTest::newRow("2001 boundary") << qint64(978307200) << false << "01-01-2001 00:00";
        // Nanoseconds since 2001.
        QTest::newRow("nanoseconds") << qint64(384948300000000000LL) << false << "03-14-2013 10:05";
        QTest::newRow("negative") << qint64(-1) << false << "";
        QTest::newRow("past 3000") << qint64(40000000000LL) << false << "";
        QTest::newRow("variant negative") << qint64(-5) << true << "";
        // Variant: 1970-01-01 shifted to 2001, a common year: January stays.
        QTest::newRow("variant 0") << qint64(0) << true << "01-01-2001 00:00";
    }
    void dates()
    {
        QFETCH(qint64, value);
        QFETCH(bool, variant);
        QFETCH(QString, text);
        // An empty expected text stands for no value in the returned optional.
        auto result = CAppHelper::Instance()->AppleTimeText(value, variant);
        if (text.isEmpty()) {
            QVERIFY(!result.has_value());
        } else {
            QVERIFY(result.has_value());
            QCOMPARE(QString::fromStdWString(*result), text);
        }
    }

    void plainText()
    {
        CAppHelper* h = CAppHelper::Instance();
        // Line marks are line breaks, a block's start or end ends a line
        // unless one ended there already, a no-break space is a blank.
        const struct {
            const char* stored;
            const char* plain;
        } cases[] = {
            {"plain text", "plain text"},
            {"a<div>b</div>&nbsp;c<br>\r\n", "a\nb\n c\n\n"},
            {"Shopping<div>Milk</div><div>Eggs</div><div>Bread&nbsp;(brown)</div>", "Shopping\nMilk\nEggs\nBread (brown)"},
            {"<div>first</div><div><br></div><div>after a blank line</div>", "first\n\nafter a blank line"},
            {"line1\r\nline2\rline3", "line1\nline2\nline3"},
            {"<DIV>x</br>", "<DIV>x\n"},
            {"a\n<div>b</div>", "a\nb"},
            {"<b<div>r>", "<b\nr>"},
        };
        // The '<DIV>' row shows marks match case-sensitively: the upper-case tag stays as text
        // while '</br>' breaks the line.
        for (const auto& c : cases)
            QCOMPARE(h->HtmlToPlainText(QString::fromUtf8(c.stored)), QString::fromUtf8(c.plain));
        // Texts pieced together from marks and their parts, against the
        // rule written plainly.
        const char* marks[] = {"<div>", "</div>", "</br>", "<br>", "&nbsp;", "\r"};
        // Marks are tried in array order at each position, and the first match wins. A block mark
        // only sets blockEnded. endLine writes the pending break just before the next output, so a
        // text ending in '</div>' gets no trailing newline. For 'a<div>b</div>&nbsp;c' this gives
        // a, newline, b, newline, space, c.
        auto byRule = [&](const QString& text) {
            QString out;
            bool blockEnded = false;
            auto endLine = [&] {
                if (blockEnded && !out.isEmpty() && !out.endsWith('\n')) out += '\n';
                blockEnded = false;
            };
            for (int i = 0; i < text.size();) {
                int mark = -1;
                for (int k = 0; k < 6 && mark < 0; ++k)
                    if (text.midRef(i).startsWith(QLatin1String(marks[k]))) mark = k;
                if (mark < 0) {
                    // A literal newline ends the line itself, so it cancels a pending block break
                    // rather than doubling it.
                    if (text[i] == '\n') blockEnded = false;
                    endLine();
                    out += text[i++];
                    continue;
                }
                i += int(strlen(marks[mark]));
                if (mark <= 1) {
                    blockEnded = true;
                } else if (mark <= 3) {
                    endLine();
                    out += '\n';
                } else if (mark == 4) {
                    endLine();
                    out += ' ';
                } else if (i >= text.size() || text[i] != '\n') {
                    blockEnded = false;
                    out += '\n';
                }
            }
            return out;
        };
        const char* pieces[] = {"<", ">", "/", "d", "i", "v", "b", "r", "&", "nbsp", "n", "s", "p", ";", "\r", "\n",
                                "x", "\u00e9", "<div>", "</div>", "<br>", "</br>", "&nbsp;", "&amp;",
                                // Runs longer than the eight characters looked at together.
                                "a plain run of words", "r>seven", "\u4e2d\u6587 text;"};
        // The fixed seed rebuilds the same 20000 inputs on every run, so a failure repeats. Each
        // input joins 1 to 13 pieces, so marks can also form across pieces, as '&' + 'nbsp' + ';'.
        QRandomGenerator random(20261213);
        for (int round = 0; round < 20000; ++round) {
            QString text;
            for (int n = random.bounded(1, 14); n > 0; --n)
                text += QString::fromUtf8(pieces[random.bounded(int(sizeof pieces / sizeof *pieces))]);
            const QString plain = h->HtmlToPlainText(text);
            if (plain != byRule(text))
                QFAIL(qPrintable(QStringLiteral("\"%1\" became \"%2\"").arg(text, plain)));
        }
    }

    void codePages()
    {
        // E4 B8 AD is the three-byte UTF-8 form of U+4E2D, so four bytes give two units; the
        // return counts units written.
        const uint8_t zh[] = {0xE4, 0xB8, 0xAD, 0x41};
        uint16_t units[4] = {0};
        QCOMPARE(tw::Utf8ToUcs2(units, 4, zh, sizeof zh), size_t(2));
        QCOMPARE(units[0], uint16_t(0x4E2D));
        QCOMPARE(units[1], uint16_t(0x0041));

        const uint16_t e[] = {0x00E9};
        uint8_t bytes[8] = {0};
        // U+00E9 takes two UTF-8 bytes, and the return counts bytes written.
        QCOMPARE(tw::Ucs2ToUtf8(bytes, 8, e, 1), size_t(2));
        QCOMPARE(bytes[0], uint8_t(0xC3));
        QCOMPARE(bytes[1], uint8_t(0xA9));

        const uint8_t ff01[] = {0xEF, 0xBC, 0x81};
        uint16_t unit = 0;
        QCOMPARE(tw::Utf8CharToUcs2(ff01, 3, &unit), 2);
        QCOMPARE(unit, uint16_t(0xFF01));
    }

    void codePagesStopAtBounds()
    {
        // A sequence cut by the input's end is not read past it.
        const uint8_t cut[] = {0x41, 0xE4, 0xB8};
        // The 0xFFFF fill lets an untouched slot be told from a written one.
        uint16_t units[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        QCOMPARE(tw::Utf8ToUcs2(units, 4, cut, sizeof cut), size_t(1));
        QCOMPARE(units[1], uint16_t(0xFFFF));
        // An output without room for a whole character ends the conversion.
        const uint16_t in[] = {0x41, 0x4E2D};
        // 'A' uses one byte, but U+4E2D then needs three while two remain. Conversion stops at 1,
        // and out[1] keeps its 0xAA.
        uint8_t out[3] = {0, 0xAA, 0xAA};
        QCOMPARE(tw::Ucs2ToUtf8(out, 3, in, 2), size_t(1));
        QCOMPARE(out[1], uint8_t(0xAA));
        // Round trip through the 8-bit code page.
        const QByteArray text = QString::fromUtf8("Zoë 中文").toUtf8();
        uint8_t round[32] = {0};
        // Comparing the result with the UTF-8 input means the 8-bit code page is expected to pass
        // these bytes unchanged. The text's 11 bytes fit in 32.
        size_t n = tw::Utf8ToAnsi(round, sizeof round, reinterpret_cast<const uint8_t*>(text.constData()), size_t(text.size()));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(round), int(n)), text);
    }
};

QTEST_GUILESS_MAIN(TestFormatters)
#include "test_formatters.moc"
