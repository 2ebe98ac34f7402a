// The raw SQLite reader: the byte-level primitives the carvers use.

#include "CarverTestSupport.h"

#include "app/AppHelper.h"
#include "app/SqlitePageReader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace carvertest;
using namespace twsql;

namespace {

// Opens the file read-only in binary mode and closes it on destruction; f stays null when fopen
// fails, which the tests check before reading.
struct Stream {
    FILE* f = nullptr;
    explicit Stream(const QString& path) { f = fopen(QFile::encodeName(path).constData(), "rb"); }
    ~Stream() { if (f) fclose(f); }
};

// The same bytes held in memory.
class Bytes final : public ByteSource {
public:
    explicit Bytes(const QByteArray& bytes) : m_bytes(bytes) {}
    // Zero-fills the whole buffer first and then copies only bytes that lie inside m_bytes, so a
    // read past the end still succeeds with zeros; with 4 held bytes, offset 2 and count 4 give
    // two real bytes and then two zeros.
    bool Read(quint64 offset, unsigned char* out, int count) const override
    {
        std::memset(out, 0, size_t(count));
        for (int i = 0; i < count && offset + quint64(i) < quint64(m_bytes.size()); ++i)
            out[i] = static_cast<unsigned char>(m_bytes.at(int(offset) + i));
        return true;
    }

private:
    QByteArray m_bytes;
};

} // namespace

class TestSqlitePageReader : public QObject
{
    Q_OBJECT

private:
    // Every test writes its files here, and rows of the same test reuse one file name, so each row
    // overwrites the previous row's file.
    QTemporaryDir m_tmp;

private slots:
    void initTestCase();

    void hexToInt_data();
    void hexToInt();
    void serialTypeSize_data();
    void serialTypeSize();
    void decodeVarint2_data();
    void decodeVarint2();
    void signatures_data();
    void signatures();
    void byteReads();
    void recordFields_data();
    void recordFields();

    void pageSize_data();
    void pageSize();
};

// Fails the run early if the temporary folder could not be made, since every file-based test
// writes into it.
void TestSqlitePageReader::initTestCase()
{
    QVERIFY(m_tmp.isValid());
}

void TestSqlitePageReader::hexToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("value");
    // Only lower-case hex digits count: "0D" reads as 0, text shorter than digits reads as 0, and
    // "ffee" with 2 digits reads just "ff", giving 255.
    QTest::newRow("0d") << QByteArray("0d") << 2 << 13;
    QTest::newRow("1000") << QByteArray("1000") << 4 << 4096;
    QTest::newRow("upper case counts 0") << QByteArray("0D") << 2 << 0;
    QTest::newRow("shorter than digits") << QByteArray("a") << 2 << 0;
    QTest::newRow("first digits only") << QByteArray("ffee") << 2 << 255;
}

void TestSqlitePageReader::hexToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(int, digits);
    QFETCH(int, value);
    QCOMPARE(HexToInt(text.constData(), digits), value);
    // The free function and the helper's method must agree on every row, and null text yields 0.
    QCOMPARE(CAppHelper::Instance()->HexToInt(text.constData(), digits), value);
    QCOMPARE(HexToInt(nullptr, 2), 0);
}

void TestSqlitePageReader::serialTypeSize_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    // Rows of serial type and body size: 5 gives 6 and 6 or 7 give 8; 9 and 11 give 0, as does a
    // negative type; odd types from 13 give (t - 13) / 2, so 27 gives 7 and 15 gives 1; 14 gives
    // 1.
    for (auto [t, s] : {std::pair{0, 0}, {4, 4}, {5, 6}, {6, 8}, {7, 8}, {9, 0}, {11, 0}, {13, 0}, {14, 1}, {15, 1},
                        {27, 7}, {-3, 0}})
        QTest::newRow(qPrintable(QString::number(t))) << t << s;
}

void TestSqlitePageReader::serialTypeSize()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QCOMPARE(SerialTypeSize(type), size);
}

void TestSqlitePageReader::decodeVarint2_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("value");
    // The value is (first & 0x7f) * 128 + second when first has its high bit: 0x81 0x05 gives 1 *
    // 128 + 5 = 133 and 0xa0 0x00 gives 32 * 128 = 4096; when first lacks that bit only second
    // counts.
    QTest::newRow("81 05") << 0x81 << 0x05 << 133;
    QTest::newRow("9f 7f") << 0x9f << 0x7f << 4095;
    QTest::newRow("a0 00") << 0xa0 << 0x00 << 4096;
    QTest::newRow("02 05 drops the leading 10") << 0x02 << 0x05 << 5;
    QTest::newRow("00 05") << 0x00 << 0x05 << 5;
}

void TestSqlitePageReader::decodeVarint2()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, value);
    QCOMPARE(DecodeVarint2(first, second), value);
}

void TestSqlitePageReader::signatures_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("window");  // 0: MatchRecordSignature
    QTest::addColumn<int>("result");
    // Rows give hex text, a signature kind and the expected result; a match gives 1, and a miss,
    // an unknown kind or an entry longer than the text gives -1.
    QTest::newRow("call history") << QByteArray("01010d0000") << 1 << 0 << 1;
    QTest::newRow("call history miss") << QByteArray("01010e") << 1 << 0 << -1;
    QTest::newRow("notes long entry") << QByteArray("0101010101010599") << 6 << 0 << 1;
    QTest::newRow("unknown kind") << QByteArray("01010101") << 7 << 0 << -1;
    QTest::newRow("entry longer than text") << QByteArray("0f0f08") << 4 << 0 << -1;
    // With window 8 the search finds a signature that starts at text position 7 but not one at 8,
    // and a miss gives 0 rather than -1.
    QTest::newRow("window at 7 is tried") << QByteArray("aaaaaaa01010101b") << 5 << 8 << 1;
    QTest::newRow("window at 8 is not") << QByteArray("aaaaaaaa01010101") << 5 << 8 << 0;
    QTest::newRow("text no longer than window") << QByteArray("01010101") << 5 << 8 << 0;
}

void TestSqlitePageReader::signatures()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, kind);
    QFETCH(int, window);
    QFETCH(int, result);
    if (window == 0) QCOMPARE(MatchRecordSignature(hex.constData(), kind), result);
    else QCOMPARE(FindRecordSignature(hex.constData(), kind, window), result);
    // Null text gives 0 from both functions, whatever the kind.
    QCOMPARE(MatchRecordSignature(nullptr, kind), 0);
    QCOMPARE(FindRecordSignature(nullptr, kind, 8), 0);
}

void TestSqlitePageReader::byteReads()
{
    const QString path = m_tmp.filePath(QStringLiteral("bytes.bin"));
    // Bytes at offsets 0 to 7: aa 00 7f 80 ff 0e 0d 02.
    QVERIFY(WriteAll(path, QByteArray::fromHex("aa007f80ff0e0d02")));
    Stream s(path);
    QVERIFY(s.f);
    char out[16] = {};
    // Offset 1 reads the byte at index 1, so four bytes give "007f80ff"; offset 100, past the end,
    // reads "00" and succeeds, while offset 0 and a null stream are refused.
    QVERIFY(ReadHex(s.f, 1, 4, out));
    QCOMPARE(QByteArray(out), QByteArray("007f80ff"));
    char tail[8] = {};
    QVERIFY(ReadHex(s.f, 100, 1, tail));
    QCOMPARE(QByteArray(tail), QByteArray("00"));
    QVERIFY(!ReadHex(s.f, 0, 1, tail));
    QVERIFY(!ReadHex(nullptr, 1, 1, tail));
    // Offsets that wrapped below zero read as zero instead of failing hard.
    QCOMPARE(ByteAt(s.f, quint64(0) - 3), 0);
    // Byte 00 at offset 1 counts as an interior-or-empty page, 0x0d at offset 6 as a table leaf,
    // and 0x0e at offset 5 as unknown, as is offset 0.
    QCOMPARE(PageType(s.f, 1), int(PageTableInteriorOrEmpty));
    QCOMPARE(PageType(s.f, 5), int(PageUnknown));
    QCOMPARE(PageType(s.f, 6), int(PageTableLeaf));
    QCOMPARE(PageType(s.f, 0), int(PageUnknown));
    QCOMPARE(IsByte02(s.f, 7), 1);
    // The expected header sizes are 19 for byte 00 and 15 for byte 7f.
    QCOMPARE(HeaderSizeFor(s.f, 1), 19);
    QCOMPARE(HeaderSizeFor(s.f, 2), 15);
    char raw[4] = {};
    // Copies three raw bytes from offset 2; offset 0 is refused here as in ReadHex.
    QVERIFY(ReadBytes(s.f, raw, 2, 3));
    QCOMPARE(QByteArray(raw, 3), QByteArray::fromHex("7f80ff"));
    QVERIFY(!ReadBytes(s.f, raw, 0, 3));
    const unsigned char be[] = {0x01, 0x02, 0xff};
    // Reads 2 bytes starting at index 1, most significant first: 0x02, 0xff gives 0x02ff.
    QCOMPARE(BigEndianValue(be, 1, 2), qint64(0x02ff));
}

void TestSqlitePageReader::recordFields_data()
{
    // Record at offset 16: its serial type at 17, its body at 16 + 4.
    QTest::addColumn<QByteArray>("bytes");   // from offset 16 on
    QTest::addColumn<int>("form");           // 0 plain, 1 two-byte type
    QTest::addColumn<int>("destSize");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("bodyPos");
    // bodyPos is how far pos advances, the body size: a 1-byte int moves 1, type 0x11 is 2-byte
    // text "hi", and type 9 reads nothing and moves 0.
    QTest::newRow("int 0xff") << QByteArray::fromHex("0001ff00ff") << 0 << 300 << true << QByteArray("255") << 1;
    QTest::newRow("int -2") << QByteArray::fromHex("0004fffffffffffe") << 0 << 300 << true << QByteArray("-2") << 4;
    QTest::newRow("two-byte text") << QByteArray::fromHex("0011ffff6869") << 0 << 300 << true << QByteArray("hi") << 2;
    QTest::newRow("constant one") << QByteArray::fromHex("0009ffff") << 0 << 300 << false << QByteArray() << 0;
    // Type 0x2d is 16 bytes of text, but an 8-byte buffer keeps 7 characters and a terminator; pos
    // still moves the full 16.
    QTest::newRow("text cut to the buffer") << QByteArray::fromHex("002dffff") + QByteArray(16, 'x') << 0 << 8 << true
                                           << QByteArray(7, 'x') << 16;
    // 0x12345678 is 305419896, which a 4-byte buffer cuts to "305".
    QTest::newRow("number in a small buffer") << QByteArray::fromHex("0004ffff12345678") << 0 << 4 << true
                                             << QByteArray("305") << 4;
    // Two-byte type 0x81 0x05 is 133, that is (133 - 13) / 2 = 60 bytes of text read from offset
    // 20; type 4096 is refused and pos stays 0.
    QTest::newRow("varint type 133") << QByteArray::fromHex("008105") + QByteArray(61, 'y') << 1 << 300 << true
                                     << QByteArray(60, 'y') << 60;
    QTest::newRow("varint type 4096 refused") << QByteArray::fromHex("00a000ff") << 1 << 300 << false << QByteArray() << 0;
}

void TestSqlitePageReader::recordFields()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, form);
    QFETCH(int, destSize);
    QFETCH(bool, read);
    QFETCH(QByteArray, value);
    QFETCH(int, bodyPos);
    const QString path = m_tmp.filePath(QStringLiteral("record.bin"));
    QVERIFY(WriteAll(path, QByteArray(16, '\x55') + bytes));
    Stream s(path);
    // Bytes past destSize must stay 0x7e, so no reader writes beyond its limit.
    QByteArray dest(destSize + 8, '\x7e');  // guard bytes past destSize must survive
    std::memset(dest.data(), 0, size_t(destSize));
    int pos = 0;
    char* r = form == 0 ? ReadRecordField(s.f, 1, &pos, 16, 4, dest.data(), destSize)
                        : ReadVarintField(s.f, 1, &pos, 16, 4, dest.data(), destSize);
    QCOMPARE(r != nullptr, read);
    QCOMPARE(pos, bodyPos);
    QCOMPARE(QByteArray(dest.constData()), value);
    QCOMPARE(dest.mid(destSize), QByteArray(8, '\x7e'));
    // Stepping over the field moves exactly as far as reading it.
    int skipped = 0;
    // The in-memory source is given body offset 0 and the two-byte type flag from form; it must
    // report success exactly when the file read did.
    QCOMPARE(SkipRecordField(Bytes(QByteArray(16, '\x55') + bytes), 1, &skipped, 16, 0, form == 1), read);
    QCOMPARE(skipped, bodyPos);
    // The skip form reads the same record from three bytes earlier.
    if (form == 0 && read && destSize >= 260) {
        int pos2 = 0;
        QByteArray dest2(destSize, '\0');
        QVERIFY(ReadRecordField2(s.f, 1, &pos2, 13, 3, 4, dest2.data(), destSize));
        QCOMPARE(QByteArray(dest2.constData()), value);
    }
}

void TestSqlitePageReader::pageSize_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QString>("journal");
    QTest::newRow("4096 rollback") << 4096 << QStringLiteral("DELETE");
    QTest::newRow("512 wal") << 512 << QStringLiteral("WAL");
    QTest::newRow("65536") << 65536 << QStringLiteral("DELETE");
}

// The carvers' reading of a real database header.
void TestSqlitePageReader::pageSize()
{
    QFETCH(int, pageSize);
    QFETCH(QString, journal);
    const QString path = m_tmp.filePath(QStringLiteral("header.db"));
    QString error;
    QVERIFY2(MakeDatabase(path, {QStringLiteral("CREATE TABLE t (x)"), QStringLiteral("INSERT INTO t VALUES (1)")},
                          &error, pageSize, journal),
             qPrintable(error));
    Stream s(path);
    // In the SQLite header the page size sits at offset 16, and a stored 1 means 65536; the reader
    // must return 65536 in that case.
    QCOMPARE(PageSizeOf(s.f), quint32(pageSize));
    // Header byte 18 is 2 for a database in WAL mode, and 1 for the rollback journal.
    QCOMPARE(IsByte02(s.f, 18), journal == QLatin1String("WAL") ? 1 : 0);
    // StreamSize must equal the file's size on disk.
    QCOMPARE(StreamSize(s.f), QFileInfo(path).size());
}

QTEST_MAIN(TestSqlitePageReader)
#include "tst_sqlite_page_reader.moc"
