// The raw SQLite reader: the byte-level primitives the carvers use, and the
// structured reader on real database files made here, including truncated,
// looping and garbage files that must fail cleanly.

#include "CarverTestSupport.h"

#include "app/AppHelper.h"
#include "app/SqlitePageReader.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace carvertest;
using namespace twsql;

namespace {

struct Stream {
    FILE* f = nullptr;
    explicit Stream(const QString& path) { f = fopen(QFile::encodeName(path).constData(), "rb"); }
    ~Stream() { if (f) fclose(f); }
};

// Reads every table of the schema the structured way; false with the
// reader's error on the first failure.
bool WalkEverything(SqlitePageFile& file, QString* error, int* rows = nullptr)
{
    QVector<SqliteCell> schema;
    if (!file.ReadTable(1, &schema)) { *error = file.ErrorString(); return false; }
    int count = 0;
    for (const SqliteCell& cell : schema) {
        QVector<RecordValue> values;
        if (!SqlitePageFile::DecodeRecord(cell.payload, &values, error)) return false;
        if (values.size() < 5 || values[0].value.toByteArray() != "table") continue;
        const qint64 root = values[3].value.toLongLong();
        if (root < 1 || root > qint64(file.PageCount())) { *error = QStringLiteral("bad root"); return false; }
        QVector<SqliteCell> cells;
        if (!file.ReadTable(quint32(root), &cells)) { *error = file.ErrorString(); return false; }
        for (const SqliteCell& c : cells) {
            if (!SqlitePageFile::DecodeRecord(c.payload, &values, error)) return false;
            ++count;
        }
    }
    if (rows) *rows = count;
    return true;
}

quint32 RootPage(SqlitePageFile& file, const QByteArray& name)
{
    QVector<SqliteCell> schema;
    if (!file.ReadTable(1, &schema)) return 0;
    for (const SqliteCell& cell : schema) {
        QVector<RecordValue> v;
        if (SqlitePageFile::DecodeRecord(cell.payload, &v) && v.size() >= 4 && v[1].value.toByteArray() == name)
            return quint32(v[3].value.toLongLong());
    }
    return 0;
}

} // namespace

class TestSqlitePageReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_db;        // rows, an index, a large blob, extreme rowids
    QByteArray m_bytes;  // its bytes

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

    void varints_data();
    void varints();
    void header_data();
    void header();
    void pagesAndCells();
    void overflow();
    void brokenFiles_data();
    void brokenFiles();
    void fuzzMutatedDatabase();
};

void TestSqlitePageReader::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_db = m_tmp.filePath(QStringLiteral("main.db"));
    QStringList sql = {
        QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB)"),
        QStringLiteral("CREATE INDEX items_name ON items(name)"),
        QStringLiteral("CREATE TABLE small (a, b)"),
        QStringLiteral("INSERT INTO small VALUES (1, 'one')"),
        QStringLiteral("INSERT INTO items VALUES (-5, 'negative', 1.5, NULL)"),
        QStringLiteral("INSERT INTO items VALUES (4611686018427387904, 'huge', -2.25, x'00ff')"),
        // 10000 bytes do not fit a 1024-byte page: a chain of overflow pages.
        QStringLiteral("INSERT INTO items VALUES (7, 'blob', 0, randomblob(10000))"),
        QStringLiteral("PRAGMA user_version = 7"),
        QStringLiteral("PRAGMA application_id = 4660"),
    };
    for (int i = 100; i < 400; ++i)
        sql << QStringLiteral("INSERT INTO items VALUES (%1, 'row %1', %1.25, NULL)").arg(i);
    QString error;
    QVERIFY2(MakeDatabase(m_db, sql, &error, 1024), qPrintable(error));
    m_bytes = ReadAll(m_db);
    QVERIFY(!m_bytes.isEmpty());
}

void TestSqlitePageReader::hexToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("value");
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
    QCOMPARE(CAppHelper::Instance()->HexToInt(text.constData(), digits), value);
    QCOMPARE(HexToInt(nullptr, 2), 0);
}

void TestSqlitePageReader::serialTypeSize_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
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
    QTest::newRow("call history") << QByteArray("01010d0000") << 1 << 0 << 1;
    QTest::newRow("call history miss") << QByteArray("01010e") << 1 << 0 << -1;
    QTest::newRow("notes long entry") << QByteArray("0101010101010599") << 6 << 0 << 1;
    QTest::newRow("unknown kind") << QByteArray("01010101") << 7 << 0 << -1;
    QTest::newRow("entry longer than text") << QByteArray("0f0f08") << 4 << 0 << -1;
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
    QCOMPARE(MatchRecordSignature(nullptr, kind), 0);
    QCOMPARE(FindRecordSignature(nullptr, kind, 8), 0);
}

void TestSqlitePageReader::byteReads()
{
    const QString path = m_tmp.filePath(QStringLiteral("bytes.bin"));
    QVERIFY(WriteAll(path, QByteArray::fromHex("aa007f80ff0e0d02")));
    Stream s(path);
    QVERIFY(s.f);
    char out[16] = {};
    QVERIFY(ReadHex(s.f, 1, 4, out));
    QCOMPARE(QByteArray(out), QByteArray("007f80ff"));
    char tail[8] = {};
    QVERIFY(ReadHex(s.f, 100, 1, tail));
    QCOMPARE(QByteArray(tail), QByteArray("00"));
    QVERIFY(!ReadHex(s.f, 0, 1, tail));
    QVERIFY(!ReadHex(nullptr, 1, 1, tail));
    // Offsets that wrapped below zero read as zero instead of failing hard.
    QCOMPARE(ByteAt(s.f, quint64(0) - 3), 0);
    QCOMPARE(PageType(s.f, 1), int(PageTableInteriorOrEmpty));
    QCOMPARE(PageType(s.f, 5), int(PageUnknown));
    QCOMPARE(PageType(s.f, 6), int(PageTableLeaf));
    QCOMPARE(PageType(s.f, 0), int(PageUnknown));
    QCOMPARE(IsByte02(s.f, 7), 1);
    QCOMPARE(HeaderSizeFor(s.f, 1), 19);
    QCOMPARE(HeaderSizeFor(s.f, 2), 15);
    char raw[4] = {};
    QVERIFY(ReadBytes(s.f, raw, 2, 3));
    QCOMPARE(QByteArray(raw, 3), QByteArray::fromHex("7f80ff"));
    QVERIFY(!ReadBytes(s.f, raw, 0, 3));
    const unsigned char be[] = {0x01, 0x02, 0xff};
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
    QTest::newRow("int 0xff") << QByteArray::fromHex("0001ff00ff") << 0 << 300 << true << QByteArray("255") << 1;
    QTest::newRow("int -2") << QByteArray::fromHex("0004fffffffffffe") << 0 << 300 << true << QByteArray("-2") << 4;
    QTest::newRow("two-byte text") << QByteArray::fromHex("0011ffff6869") << 0 << 300 << true << QByteArray("hi") << 2;
    QTest::newRow("constant one") << QByteArray::fromHex("0009ffff") << 0 << 300 << false << QByteArray() << 0;
    QTest::newRow("text cut to the buffer") << QByteArray::fromHex("002dffff") + QByteArray(16, 'x') << 0 << 8 << true
                                           << QByteArray(7, 'x') << 16;
    QTest::newRow("number in a small buffer") << QByteArray::fromHex("0004ffff12345678") << 0 << 4 << true
                                             << QByteArray("305") << 4;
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
    QByteArray dest(destSize + 8, '\x7e');  // guard bytes past destSize must survive
    std::memset(dest.data(), 0, size_t(destSize));
    int pos = 0;
    char* r = form == 0 ? ReadRecordField(s.f, 1, &pos, 16, 4, dest.data(), destSize)
                        : ReadVarintField(s.f, 1, &pos, 16, 4, dest.data(), destSize);
    QCOMPARE(r != nullptr, read);
    QCOMPARE(pos, bodyPos);
    QCOMPARE(QByteArray(dest.constData()), value);
    QCOMPARE(dest.mid(destSize), QByteArray(8, '\x7e'));
    // The skip form reads the same record from three bytes earlier.
    if (form == 0 && read && destSize >= 260) {
        int pos2 = 0;
        QByteArray dest2(destSize, '\0');
        QVERIFY(ReadRecordField2(s.f, 1, &pos2, 13, 3, 4, dest2.data(), destSize));
        QCOMPARE(QByteArray(dest2.constData()), value);
    }
}

void TestSqlitePageReader::varints_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("used");
    QTest::addColumn<quint64>("value");
    QTest::newRow("one byte") << QByteArray::fromHex("7f") << 1 << quint64(127);
    QTest::newRow("two bytes") << QByteArray::fromHex("8100") << 2 << quint64(128);
    QTest::newRow("nine bytes") << QByteArray::fromHex("ffffffffffffffffff") << 9 << ~quint64(0);
    QTest::newRow("nine bytes, -5") << QByteArray::fromHex("fffffffffffffffffb") << 9 << quint64(qint64(-5));
    QTest::newRow("truncated") << QByteArray::fromHex("8181") << 0 << quint64(0);
    QTest::newRow("truncated nine") << QByteArray::fromHex("ffffffffffffffff") << 0 << quint64(0);
}

void TestSqlitePageReader::varints()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, used);
    QFETCH(quint64, value);
    quint64 v = 0;
    QCOMPARE(GetVarint(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), &v), used);
    if (used) QCOMPARE(v, value);
}

void TestSqlitePageReader::header_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QString>("journal");
    QTest::addColumn<int>("writeVersion");
    QTest::newRow("4096 rollback") << 4096 << QStringLiteral("DELETE") << 1;
    QTest::newRow("512 wal") << 512 << QStringLiteral("WAL") << 2;
    QTest::newRow("65536") << 65536 << QStringLiteral("DELETE") << 1;
}

void TestSqlitePageReader::header()
{
    QFETCH(int, pageSize);
    QFETCH(QString, journal);
    QFETCH(int, writeVersion);
    const QString path = m_tmp.filePath(QStringLiteral("header.db"));
    QString error;
    QVERIFY2(MakeDatabase(path, {QStringLiteral("CREATE TABLE t (x)"), QStringLiteral("INSERT INTO t VALUES (1)"),
                                 QStringLiteral("PRAGMA user_version = 42")},
                          &error, pageSize, journal),
             qPrintable(error));
    SqlitePageFile file;
    QVERIFY2(file.Open(path), qPrintable(file.ErrorString()));
    QCOMPARE(file.Header().pageSize, quint32(pageSize));
    QCOMPARE(file.Header().writeVersion, writeVersion);
    QCOMPARE(file.Header().userVersion, quint32(42));
    QCOMPARE(file.Header().textEncoding, quint32(1));
    QCOMPARE(file.Header().schemaFormat, quint32(4));
    QCOMPARE(file.PageCount(), file.Header().pageCount);
    // The carvers' own reading of the same header.
    Stream s(path);
    QCOMPARE(PageSizeOf(s.f), quint32(pageSize));
    QCOMPARE(IsByte02(s.f, 18), writeVersion == 2 ? 1 : 0);
}

void TestSqlitePageReader::pagesAndCells()
{
    SqlitePageFile file;
    QVERIFY2(file.Open(m_db), qPrintable(file.ErrorString()));
    QCOMPARE(file.Header().applicationId, quint32(4660));
    QCOMPARE(file.Header().userVersion, quint32(7));

    struct Want { QByteArray name; int flag; int code; };
    const Want wants[] = {
        {"items", FlagTableInterior, PageTableInteriorOrEmpty},
        {"small", FlagTableLeaf, PageTableLeaf},
        {"items_name", FlagIndexInterior, PageIndexInterior},
    };
    Stream s(m_db);
    for (const Want& w : wants) {
        const quint32 root = RootPage(file, w.name);
        QVERIFY2(root > 1, w.name.constData());
        QByteArray page;
        PageHeader header;
        QVERIFY(file.ReadPage(root, &page));
        QVERIFY2(file.ParsePage(root, page, &header), qPrintable(file.ErrorString()));
        QCOMPARE(header.flag, w.flag);
        QCOMPARE(PageType(s.f, quint64(root - 1) * 1024), w.code);
        if (w.flag == FlagIndexInterior) {
            // Its children are index leaves.
            SqliteCell cell;
            QVERIFY(file.ReadCell(root, page, header, 0, &cell));
            QCOMPARE(PageType(s.f, quint64(cell.leftChild - 1) * 1024), int(PageIndexLeaf));
        }
    }

    QVector<SqliteCell> rows;
    QVERIFY2(file.ReadTable(RootPage(file, "items"), &rows), qPrintable(file.ErrorString()));
    QCOMPARE(rows.size(), 303);
    // Key order, with the 9-byte varints of the extreme rowids.
    QCOMPARE(rows.first().rowid, qint64(-5));
    QCOMPARE(rows.last().rowid, qint64(4611686018427387904LL));
    QVector<RecordValue> v;
    QVERIFY(SqlitePageFile::DecodeRecord(rows.first().payload, &v));
    QCOMPARE(v.size(), 4);
    QVERIFY(v[0].value.isNull());  // the rowid alias is stored as NULL
    QCOMPARE(v[1].value.toByteArray(), QByteArray("negative"));
    QCOMPARE(v[2].value.toDouble(), 1.5);
    QVERIFY(SqlitePageFile::DecodeRecord(rows.last().payload, &v));
    QCOMPARE(v[3].value.toByteArray(), QByteArray::fromHex("00ff"));
    QCOMPARE(v[2].value.toDouble(), -2.25);

    QString error;
    int count = 0;
    QVERIFY2(WalkEverything(file, &error, &count), qPrintable(error));
    QCOMPARE(count, 304);
    QVERIFY(!file.ReadPage(file.PageCount() + 1, &rows.first().payload));
    QVERIFY(file.ErrorString().contains(QStringLiteral("outside the file")));
}

void TestSqlitePageReader::overflow()
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(m_db.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "SELECT data FROM items WHERE id = 7", -1, &st, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    const QByteArray blob(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    QCOMPARE(blob.size(), 10000);

    SqlitePageFile file;
    QVERIFY(file.Open(m_db));
    QVector<SqliteCell> rows;
    QVERIFY(file.ReadTable(RootPage(file, "items"), &rows));
    const SqliteCell* cell = nullptr;
    for (const SqliteCell& c : rows)
        if (c.rowid == 7) cell = &c;
    QVERIFY(cell);
    QVERIFY(cell->firstOverflowPage > 1);
    QVERIFY(cell->localSize < 1024);
    QCOMPARE(cell->payload.size(), int(cell->payloadSize));
    QVector<RecordValue> v;
    QVERIFY(SqlitePageFile::DecodeRecord(cell->payload, &v));
    QCOMPARE(v[3].value.toByteArray(), blob);
}

void TestSqlitePageReader::brokenFiles_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    QTest::newRow("shorter than the header") << QStringLiteral("cut50") << QStringLiteral("truncated");
    QTest::newRow("no whole page") << QStringLiteral("cut900") << QStringLiteral("no whole page");
    QTest::newRow("overflow chain cut off") << QStringLiteral("cutchain") << QStringLiteral("outside the file");
    QTest::newRow("overflow chain loops") << QStringLiteral("loop") << QStringLiteral("loops back");
    QTest::newRow("b-tree child loops") << QStringLiteral("treeloop") << QStringLiteral("loops back");
    QTest::newRow("cell pointer off the page") << QStringLiteral("cellptr") << QStringLiteral("points outside");
    QTest::newRow("random garbage") << QStringLiteral("garbage") << QStringLiteral("not an SQLite 3 database");
    QTest::newRow("bad page size") << QStringLiteral("pagesize") << QStringLiteral("invalid page size");
}

void TestSqlitePageReader::brokenFiles()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    SqlitePageFile good;
    QVERIFY(good.Open(m_db));
    const quint32 itemsRoot = RootPage(good, "items");
    QVector<SqliteCell> rows;
    QVERIFY(good.ReadTable(itemsRoot, &rows));
    quint32 firstOverflow = 0;
    for (const SqliteCell& c : rows)
        if (c.rowid == 7) firstOverflow = c.firstOverflowPage;
    QVERIFY(firstOverflow > 1);
    good.Close();

    QByteArray bytes = m_bytes;
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    const int rootAt = int(itemsRoot - 1) * 1024;
    if (damage == QLatin1String("cut50")) bytes.truncate(50);
    else if (damage == QLatin1String("cut900")) bytes.truncate(900);
    else if (damage == QLatin1String("cutchain")) bytes.truncate(int(firstOverflow - 1) * 1024 + 10);
    else if (damage == QLatin1String("loop")) put32(int(firstOverflow - 1) * 1024, firstOverflow);
    else if (damage == QLatin1String("treeloop")) put32(rootAt + 8, itemsRoot);  // right child = itself
    else if (damage == QLatin1String("cellptr")) { bytes[rootAt + 12] = char(0xff); bytes[rootAt + 13] = char(0xf0); }
    else if (damage == QLatin1String("pagesize")) { bytes[16] = 0x03; bytes[17] = 0x00; }
    else if (damage == QLatin1String("garbage")) {
        QRandomGenerator rng(1234);
        for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(rng.generate() & 0xff);
    }
    const QString path = m_tmp.filePath(QStringLiteral("broken.db"));
    QVERIFY(WriteAll(path, bytes));

    SqlitePageFile file;
    QString why;
    bool ok = file.Open(path);
    if (!ok) why = file.ErrorString();
    else {
        QVector<SqliteCell> cells;
        ok = file.ReadTable(itemsRoot, &cells);
        if (!ok) why = file.ErrorString();
    }
    QVERIFY(!ok);
    QVERIFY2(why.contains(error), qPrintable(why));

    // The carvers' primitives read the same file without trouble.
    Stream s(path);
    char buffer[300] = {};
    int pos = 0;
    for (quint64 at = 1; at < quint64(bytes.size()) + 64; at += 37) {
        PageType(s.f, at);
        ReadRecordField(s.f, 1, &pos, at, 5, buffer, sizeof buffer);
        ReadVarintField(s.f, 1, &pos, at, 5, buffer, sizeof buffer);
        pos = 0;
    }
}

// Random damage to a real database never crashes the reader or makes it
// loop: it reads or it fails.
void TestSqlitePageReader::fuzzMutatedDatabase()
{
    QRandomGenerator rng(20240611);
    const QString path = m_tmp.filePath(QStringLiteral("fuzz.db"));
    int opened = 0, walked = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = m_bytes;
        const int flips = 1 + int(rng.bounded(24));
        for (int i = 0; i < flips; ++i) {
            // Most damage goes where the structure lives: page headers and
            // cell pointers at the start of pages, and the file header.
            int at = int(rng.bounded(bytes.size()));
            if (rng.bounded(2)) at = int(rng.bounded(bytes.size() / 1024)) * 1024 + int(rng.bounded(24));
            bytes[at] = char(rng.generate() & 0xff);
        }
        if (rng.bounded(10) == 0) bytes.truncate(int(rng.bounded(bytes.size())));
        QVERIFY(WriteAll(path, bytes));
        SqlitePageFile file;
        if (!file.Open(path)) continue;
        ++opened;
        QString error;
        if (WalkEverything(file, &error)) ++walked;
        for (quint32 p = 1; p <= file.PageCount(); ++p) {
            QByteArray page;
            PageHeader header;
            if (!file.ReadPage(p, &page) || !file.ParsePage(p, page, &header)) continue;
            for (int i = 0; i < header.cellCount; ++i) {
                SqliteCell cell;
                QVector<RecordValue> v;
                if (file.ReadCell(p, page, header, i, &cell)) SqlitePageFile::DecodeRecord(cell.payload, &v);
            }
        }
    }
    QVERIFY(opened > 0);
    QVERIFY(walked > 0);
}

QTEST_MAIN(TestSqlitePageReader)
#include "tst_sqlite_page_reader.moc"
