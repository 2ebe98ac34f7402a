#include "app/SqlitePageReader.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace twsql {

// ---------------------------------------------------------------------------
// Byte-level primitives.

bool ReadRaw(FILE* stream, quint64 offset, unsigned char* out, int count)
{
    if (!out || count < 0) return false;
    std::memset(out, 0, size_t(count));
    if (!stream) return false;
    if (count == 0) return true;
    // Offsets that wrapped below zero in a caller's arithmetic end up huge:
    // they lie past any real file and simply read as zero.
    if (offset > quint64(LLONG_MAX)) return false;
    if (fseeko(stream, off_t(offset), SEEK_SET) != 0) return false;
    const size_t got = fread(out, 1, size_t(count), stream);
    if (got < size_t(count)) clearerr(stream);
    return true;
}

char* ReadHex(FILE* stream, quint64 offset, int count, char* out)
{
    if (!stream || !out || offset == 0 || count <= 0) return nullptr;
    std::vector<unsigned char> scratch(size_t(count), 0);
    if (!ReadRaw(stream, offset, scratch.data(), count)) return out;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        out[2 * i] = digits[scratch[size_t(i)] >> 4];
        out[2 * i + 1] = digits[scratch[size_t(i)] & 0x0f];
    }
    return out;
}

QByteArray HexAt(FILE* stream, quint64 offset, int count)
{
    if (count <= 0) return QByteArray();
    QByteArray text(2 * count, '\0');
    if (!ReadHex(stream, offset, count, text.data())) return QByteArray();
    return text;
}

int HexToInt(const char* text, int digits)
{
    if (!text || digits <= 0) return 0;
    if (std::strlen(text) < size_t(digits)) return 0;
    quint32 value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = text[i];
        quint32 d = 0;
        if (c >= 'a' && c <= 'f') d = quint32(c - 'a' + 10);
        else if (c >= '0' && c <= '9') d = quint32(c - '0');
        value = value * 16u + d;
    }
    return int(value);
}

int ByteAt(FILE* stream, quint64 offset)
{
    if (!stream) return -1;
    char hex[3] = {0, 0, 0};
    if (!ReadHex(stream, offset, 1, hex)) return 0;
    return HexToInt(hex, 2);
}

int PageType(FILE* stream, quint64 offset)
{
    if (offset == 0) return PageUnknown;
    switch (ByteAt(stream, offset)) {
    case 0x0d: return PageTableLeaf;
    case 0x05:
    case 0x00: return PageTableInteriorOrEmpty;
    case 0x02: return PageIndexInterior;
    case 0x0a: return PageIndexLeaf;
    default: return PageUnknown;
    }
}

int IsByte02(FILE* stream, quint64 offset)
{
    return ByteAt(stream, offset) == 0x02 ? 1 : 0;
}

int HeaderSizeFor(FILE* stream, quint64 offset)
{
    return ByteAt(stream, offset) == 0x00 ? 19 : 15;
}

char* ReadBytes(FILE* stream, char* dest, quint64 offset, int count)
{
    if (!stream || !dest || offset == 0 || count <= 0) return nullptr;
    ReadRaw(stream, offset, reinterpret_cast<unsigned char*>(dest), count);
    return dest;
}

qint64 BigEndianValue(const unsigned char* bytes, int start, int count)
{
    if (!bytes || start < 0 || count <= 0) return 0;
    quint64 value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[start + i];
    return qint64(value);
}

int SerialTypeSize(int type)
{
    if (type < 0) return 0;
    if (type <= 4) return type;
    if (type == 5) return 6;
    if (type == 6 || type == 7) return 8;
    if (type <= 13) return 0;
    return (type % 2 == 0) ? (type - 12) / 2 : (type - 13) / 2;
}

int DecodeVarint2(int first, int second)
{
    // Joined binary digits of the first value and the second one padded to
    // seven digits; a leading "10" (the continuation bit of a real varint)
    // is dropped. Bytes outside 0..255 are no varint at all.
    if (first < 0 || first > 255 || second < 0 || second > 255) return INT_MAX;
    std::string bits;
    if (first == 0) bits = "0";
    for (int b = 7; b >= 0; --b)
        if (first >> b) { for (int i = b; i >= 0; --i) bits += ((first >> i) & 1) ? '1' : '0'; break; }
    const int secondDigits = second >= 128 ? 8 : 7;
    for (int i = secondDigits - 1; i >= 0; --i) bits += ((second >> i) & 1) ? '1' : '0';
    if (bits.compare(0, 2, "10") == 0) bits.erase(0, 2);
    int value = 0;
    for (char c : bits) value = value * 2 + (c == '1' ? 1 : 0);
    return value;
}

namespace {

enum FieldKind { FieldNothing, FieldNumber, FieldBytes };

FieldKind KindOf(int t)
{
    if (t >= 14 && t % 2 == 0) return FieldBytes;
    if (t >= 15 && t % 2 == 1) return FieldBytes;
    if (t >= 1 && t <= 7) return FieldNumber;
    return FieldNothing;
}

// Copies the content of one field into dest, bounded by destSize, keeping
// a terminator. Numbers become decimal text (one 260-byte block).
void StoreField(FILE* stream, quint64 at, int size, bool asNumber, char* dest, int destSize)
{
    std::vector<unsigned char> bytes(size_t(size) + 1, 0);
    if (size > 0 && at != 0) ReadRaw(stream, at, bytes.data(), size);
    if (asNumber) {
        const qint32 value = qint32(quint32(quint64(BigEndianValue(bytes.data(), 0, size)) & 0xffffffffu));
        char block[kNumberBlock];
        std::memset(block, 0, sizeof block);
        std::snprintf(block, sizeof block, "%d", value);
        const int n = destSize < kNumberBlock ? destSize : kNumberBlock;
        std::memcpy(dest, block, size_t(n));
        dest[n - 1] = '\0';
        return;
    }
    const int n = size < destSize - 1 ? size : destSize - 1;
    if (n > 0) std::memcpy(dest, bytes.data(), size_t(n));
}

char* OneByteField(FILE* stream, quint64 typeAt, int* bodyPos, quint64 bodyAt, char* dest, int destSize)
{
    if (!stream || !bodyPos || !dest || destSize <= 0) return nullptr;
    const int t = ByteAt(stream, typeAt);
    const FieldKind kind = KindOf(t);
    if (kind == FieldNothing) return nullptr;
    const int n = SerialTypeSize(t);
    StoreField(stream, bodyAt + quint64(qint64(*bodyPos)), n, kind == FieldNumber, dest, destSize);
    *bodyPos += n;
    return dest;
}

char* TwoByteField(FILE* stream, quint64 typeAt, int* bodyPos, quint64 bodyAt, char* dest, int destSize)
{
    if (!stream || !bodyPos || !dest || destSize <= 0) return nullptr;
    const int t = DecodeVarint2(ByteAt(stream, typeAt), ByteAt(stream, typeAt + 1));
    if (t >= 4096) return nullptr;
    const int n = SerialTypeSize(t);
    StoreField(stream, bodyAt + quint64(qint64(*bodyPos)), n, false, dest, destSize);
    *bodyPos += n;
    return dest;
}

} // namespace

char* ReadRecordField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip, int bodyStart,
                       char* dest, int destSize)
{
    return OneByteField(stream, recordStart + quint64(qint64(skip)) + quint64(qint64(typePos)), bodyPos,
                        recordStart + quint64(qint64(skip)) + quint64(qint64(bodyStart)), dest, destSize);
}

char* ReadVarintField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip, int bodyStart,
                       char* dest, int destSize)
{
    return TwoByteField(stream, recordStart + quint64(qint64(skip)) + quint64(qint64(typePos)), bodyPos,
                        recordStart + quint64(qint64(skip)) + quint64(qint64(bodyStart)), dest, destSize);
}

// The plain forms: the record's header starts at recordStart itself.
char* ReadRecordField(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                      char* dest, int destSize)
{
    return ReadRecordField2(stream, typePos, bodyPos, recordStart, 0, bodyStart, dest, destSize);
}

char* ReadVarintField(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                      char* dest, int destSize)
{
    return ReadVarintField2(stream, typePos, bodyPos, recordStart, 0, bodyStart, dest, destSize);
}

namespace {

struct SignatureList {
    int kind;
    const char* const* entries;
    int count;
};

const char* const kCallHistory[] = {"01010d", "03010d", "03020d", "01020d", "01090d", "03090d"};
const char* const kMessages[] = {"00110000", "001100", "0808080808", "0808000808080808", "0108000108080808"};
const char* const kCalendar[] = {"080800080808", "080808080808", "0001000000000055", "0001000000000155",
                                 "0000000000000055", "00000108", "00000801"};
const char* const kContacts[] = {"01010809", "01010901", "09010809", "01010101", "01010801", "02010801",
                                 "02010901", "02010809", "02010101", "01090809", "0f0f080801", "0000040401",
                                 "0000040400", "0000040413", "ffd8ffe0", "00000000000000"};
const char* const kBookmarks[] = {"01010101"};
const char* const kNotes[] = {"01010101010105", "010101"};

const SignatureList kSignatures[] = {
    {KindCallHistory, kCallHistory, int(sizeof kCallHistory / sizeof *kCallHistory)},
    {KindMessages, kMessages, int(sizeof kMessages / sizeof *kMessages)},
    {KindCalendar, kCalendar, int(sizeof kCalendar / sizeof *kCalendar)},
    {KindContacts, kContacts, int(sizeof kContacts / sizeof *kContacts)},
    {KindBookmarks, kBookmarks, int(sizeof kBookmarks / sizeof *kBookmarks)},
    {KindNotes, kNotes, int(sizeof kNotes / sizeof *kNotes)},
};

} // namespace

int MatchRecordSignature(const char* hex, int kind)
{
    if (!hex) return 0;
    if (kind < KindCallHistory || kind > KindNotes) return -1;
    const SignatureList& list = kSignatures[kind - 1];
    const size_t length = std::strlen(hex);
    for (int i = 0; i < list.count; ++i) {
        const size_t n = std::strlen(list.entries[i]);
        if (n <= length && std::strncmp(hex, list.entries[i], n) == 0) return 1;
    }
    return -1;
}

int FindRecordSignature(const char* hex, int kind, int window)
{
    if (!hex || window <= 0) return 0;
    const int length = int(std::strlen(hex));
    std::vector<char> part(size_t(window) + 1, '\0');
    for (int p = 0; p < length - window; ++p) {
        std::memcpy(part.data(), hex + p, size_t(window));
        if (MatchRecordSignature(part.data(), kind) == 1) return 1;
    }
    return 0;
}

quint32 PageSizeOf(FILE* stream)
{
    const QByteArray hex = HexAt(stream, 16, 2);
    const int value = HexToInt(hex.constData(), 4);
    if (value == 1) return 65536;
    if (value < 512 || value > 32768 || (value & (value - 1)) != 0) return 0;
    return quint32(value);
}

qint64 StreamSize(FILE* stream)
{
    if (!stream) return -1;
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return -1;
    return qint64(st.st_size);
}

// ---------------------------------------------------------------------------
// Structured reader.

int GetVarint(const unsigned char* p, int available, quint64* value)
{
    if (!p || available <= 0) return 0;
    quint64 v = 0;
    for (int i = 0; i < 8; ++i) {
        if (i >= available) return 0;
        v = (v << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80)) {
            if (value) *value = v;
            return i + 1;
        }
    }
    if (available < 9) return 0;
    v = (v << 8) | p[8];
    if (value) *value = v;
    return 9;
}

namespace {

quint32 Be32(const unsigned char* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

int Be16(const unsigned char* p)
{
    return (int(p[0]) << 8) | int(p[1]);
}

const unsigned char* Bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// The deepest b-tree a real database reaches is far below this; anything
// deeper is a corrupt page pointing in circles.
constexpr int kMaxTreeDepth = 64;

} // namespace

SqlitePageFile::~SqlitePageFile()
{
    Close();
}

void SqlitePageFile::Close()
{
    if (m_pStream) fclose(m_pStream);
    m_pStream = nullptr;
    m_header = SqliteHeader();
    m_nPageCount = 0;
    m_nFileSize = 0;
}

bool SqlitePageFile::Fail(const QString& text)
{
    m_strError = text;
    return false;
}

bool SqlitePageFile::Open(const QString& path)
{
    Close();
    m_strError.clear();
    FILE* stream = fopen(QFile::encodeName(path).constData(), "rb");
    if (!stream) return Fail(QStringLiteral("cannot open %1").arg(path));
    m_pStream = stream;
    m_nFileSize = StreamSize(stream);

    unsigned char h[100];
    if (m_nFileSize < 100 || !ReadRaw(stream, 0, h, 100)) {
        Close();
        return Fail(QStringLiteral("truncated file: shorter than the 100-byte database header"));
    }
    if (std::memcmp(h, "SQLite format 3\0", 16) != 0) {
        Close();
        return Fail(QStringLiteral("not an SQLite 3 database (bad header string)"));
    }
    const int rawPageSize = Be16(h + 16);
    quint32 pageSize = rawPageSize == 1 ? 65536u : quint32(rawPageSize);
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        Close();
        return Fail(QStringLiteral("invalid page size %1").arg(rawPageSize));
    }
    SqliteHeader hd;
    hd.pageSize = pageSize;
    hd.writeVersion = h[18];
    hd.readVersion = h[19];
    hd.reservedBytes = h[20];
    hd.changeCounter = Be32(h + 24);
    hd.pageCount = Be32(h + 28);
    hd.firstFreelistTrunk = Be32(h + 32);
    hd.freelistCount = Be32(h + 36);
    hd.schemaCookie = Be32(h + 40);
    hd.schemaFormat = Be32(h + 44);
    hd.defaultCacheSize = Be32(h + 48);
    hd.largestRootPage = Be32(h + 52);
    hd.textEncoding = Be32(h + 56);
    hd.userVersion = Be32(h + 60);
    hd.incrementalVacuum = Be32(h + 64);
    hd.applicationId = Be32(h + 68);
    hd.versionValidFor = Be32(h + 92);
    hd.sqliteVersion = Be32(h + 96);
    // The format wants at least 480 usable bytes per page.
    if (pageSize - quint32(hd.reservedBytes) < 480) {
        Close();
        return Fail(QStringLiteral("invalid reserved space %1 for page size %2").arg(hd.reservedBytes).arg(pageSize));
    }
    const qint64 pages = m_nFileSize / qint64(pageSize);
    if (pages < 1) {
        Close();
        return Fail(QStringLiteral("truncated file: %1 bytes hold no whole page of %2 bytes")
                        .arg(m_nFileSize).arg(pageSize));
    }
    m_header = hd;
    m_nPageCount = pages > qint64(UINT32_MAX) ? UINT32_MAX : quint32(pages);
    return true;
}

bool SqlitePageFile::ReadPage(quint32 pageNumber, QByteArray* out)
{
    if (!m_pStream) return Fail(QStringLiteral("no database is open"));
    if (pageNumber < 1 || pageNumber > m_nPageCount)
        return Fail(QStringLiteral("page %1 lies outside the file (%2 pages)").arg(pageNumber).arg(m_nPageCount));
    const quint64 offset = quint64(pageNumber - 1) * m_header.pageSize;
    QByteArray page(int(m_header.pageSize), '\0');
    if (fseeko(m_pStream, off_t(offset), SEEK_SET) != 0)
        return Fail(QStringLiteral("cannot seek to page %1").arg(pageNumber));
    const size_t got = fread(page.data(), 1, size_t(page.size()), m_pStream);
    if (got != size_t(page.size())) {
        clearerr(m_pStream);
        return Fail(QStringLiteral("truncated file: page %1 is incomplete").arg(pageNumber));
    }
    *out = page;
    return true;
}

bool SqlitePageFile::ParsePage(quint32 pageNumber, const QByteArray& page, PageHeader* out)
{
    if (quint32(page.size()) != m_header.pageSize)
        return Fail(QStringLiteral("page %1 has the wrong size").arg(pageNumber));
    const int usable = int(UsableSize());
    const unsigned char* p = Bytes(page);
    PageHeader ph;
    ph.headerOffset = pageNumber == 1 ? 100 : 0;
    const int h = ph.headerOffset;
    ph.flag = p[h];
    if (ph.flag != FlagIndexInterior && ph.flag != FlagTableInterior && ph.flag != FlagIndexLeaf &&
        ph.flag != FlagTableLeaf)
        return Fail(QStringLiteral("page %1 is no b-tree page (flag 0x%2)")
                        .arg(pageNumber).arg(ph.flag, 2, 16, QLatin1Char('0')));
    ph.headerSize = ph.IsLeaf() ? 8 : 12;
    if (h + ph.headerSize > usable) return Fail(QStringLiteral("page %1 header runs past the page").arg(pageNumber));
    ph.firstFreeblock = Be16(p + h + 1);
    ph.cellCount = Be16(p + h + 3);
    ph.cellContentStart = Be16(p + h + 5);
    if (ph.cellContentStart == 0) ph.cellContentStart = 65536;
    ph.fragmentedBytes = p[h + 7];
    if (!ph.IsLeaf()) ph.rightChild = Be32(p + h + 8);
    const int arrayStart = h + ph.headerSize;
    const int arrayEnd = arrayStart + 2 * ph.cellCount;
    if (arrayEnd > usable)
        return Fail(QStringLiteral("page %1: %2 cells do not fit the page").arg(pageNumber).arg(ph.cellCount));
    ph.cellPointers.reserve(ph.cellCount);
    for (int i = 0; i < ph.cellCount; ++i) {
        const int ptr = Be16(p + arrayStart + 2 * i);
        if (ptr < arrayEnd || ptr >= usable)
            return Fail(QStringLiteral("page %1: cell pointer %2 (%3) points outside the cell area")
                            .arg(pageNumber).arg(i).arg(ptr));
        ph.cellPointers.append(ptr);
    }
    *out = ph;
    return true;
}

bool SqlitePageFile::ReadOverflow(quint32 firstPage, quint64 remaining, QByteArray* payload)
{
    const int chunk = int(UsableSize()) - 4;
    QSet<quint32> visited;
    quint32 page = firstPage;
    while (remaining > 0) {
        if (page == 0) return Fail(QStringLiteral("overflow chain ends %1 bytes early").arg(remaining));
        if (visited.contains(page))
            return Fail(QStringLiteral("overflow chain loops back to page %1").arg(page));
        visited.insert(page);
        QByteArray bytes;
        if (!ReadPage(page, &bytes)) return false;
        const unsigned char* p = Bytes(bytes);
        const int take = remaining < quint64(chunk) ? int(remaining) : chunk;
        payload->append(bytes.constData() + 4, take);
        remaining -= quint64(take);
        page = Be32(p);
    }
    return true;
}

bool SqlitePageFile::ReadCell(quint32 pageNumber, const QByteArray& page, const PageHeader& header, int index,
                              SqliteCell* out)
{
    if (index < 0 || index >= header.cellPointers.size())
        return Fail(QStringLiteral("page %1 has no cell %2").arg(pageNumber).arg(index));
    const int usable = int(UsableSize());
    const unsigned char* base = Bytes(page);
    int pos = header.cellPointers[index];
    auto truncated = [&]() {
        return Fail(QStringLiteral("cell %1 of page %2 runs past the page end").arg(index).arg(pageNumber));
    };
    SqliteCell cell;
    if (!header.IsLeaf()) {
        if (pos + 4 > usable) return truncated();
        cell.leftChild = Be32(base + pos);
        pos += 4;
    }
    if (header.flag == FlagTableInterior) {
        quint64 key = 0;
        const int used = GetVarint(base + pos, usable - pos, &key);
        if (!used) return truncated();
        cell.rowid = qint64(key);
        *out = cell;
        return true;
    }
    quint64 payloadSize = 0;
    int used = GetVarint(base + pos, usable - pos, &payloadSize);
    if (!used) return truncated();
    pos += used;
    if (header.flag == FlagTableLeaf) {
        quint64 key = 0;
        used = GetVarint(base + pos, usable - pos, &key);
        if (!used) return truncated();
        cell.rowid = qint64(key);
        pos += used;
    }
    cell.payloadSize = payloadSize;

    // How much of the payload stays on the page, by the format's rule.
    const quint64 u = quint64(usable);
    const quint64 maxLocal = header.flag == FlagTableLeaf ? u - 35 : ((u - 12) * 64 / 255) - 23;
    const quint64 minLocal = ((u - 12) * 32 / 255) - 23;
    quint64 local = payloadSize;
    if (payloadSize > maxLocal) {
        const quint64 k = minLocal + ((payloadSize - minLocal) % (u - 4));
        local = k <= maxLocal ? k : minLocal;
    }
    const bool overflow = local < payloadSize;
    if (quint64(pos) + local + (overflow ? 4 : 0) > u) return truncated();
    // A payload larger than everything the file could hold is garbage; do
    // not try to allocate it.
    if (payloadSize - local > quint64(m_nPageCount) * (u - 4))
        return Fail(QStringLiteral("cell %1 of page %2: payload of %3 bytes is larger than the file")
                        .arg(index).arg(pageNumber).arg(payloadSize));
    cell.localSize = int(local);
    cell.payload = QByteArray(page.constData() + pos, int(local));
    if (overflow) {
        cell.firstOverflowPage = Be32(base + pos + int(local));
        if (!ReadOverflow(cell.firstOverflowPage, payloadSize - local, &cell.payload)) return false;
    }
    *out = cell;
    return true;
}

bool SqlitePageFile::WalkTable(quint32 pageNumber, int depth, QVector<quint32>* path, QVector<SqliteCell>* rows)
{
    if (depth > kMaxTreeDepth) return Fail(QStringLiteral("b-tree deeper than %1 levels").arg(kMaxTreeDepth));
    if (path->contains(pageNumber))
        return Fail(QStringLiteral("b-tree loops back to page %1").arg(pageNumber));
    QByteArray page;
    PageHeader header;
    if (!ReadPage(pageNumber, &page) || !ParsePage(pageNumber, page, &header)) return false;
    if (!header.IsTable()) return Fail(QStringLiteral("page %1 is no table page").arg(pageNumber));
    path->append(pageNumber);
    for (int i = 0; i < header.cellCount; ++i) {
        SqliteCell cell;
        if (!ReadCell(pageNumber, page, header, i, &cell)) return false;
        if (header.IsLeaf()) rows->append(cell);
        else if (!WalkTable(cell.leftChild, depth + 1, path, rows)) return false;
    }
    if (!header.IsLeaf() && !WalkTable(header.rightChild, depth + 1, path, rows)) return false;
    path->removeLast();
    return true;
}

bool SqlitePageFile::ReadTable(quint32 rootPage, QVector<SqliteCell>* rows)
{
    if (!m_pStream) return Fail(QStringLiteral("no database is open"));
    rows->clear();
    QVector<quint32> path;
    return WalkTable(rootPage, 0, &path, rows);
}

bool SqlitePageFile::DecodeRecord(const QByteArray& payload, QVector<RecordValue>* out, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    out->clear();
    const unsigned char* p = Bytes(payload);
    const int size = payload.size();
    quint64 headerSize = 0;
    int pos = GetVarint(p, size, &headerSize);
    if (!pos) return fail(QStringLiteral("record header size runs past the record"));
    if (headerSize < quint64(pos) || headerSize > quint64(size))
        return fail(QStringLiteral("record header size %1 does not fit a record of %2 bytes").arg(headerSize).arg(size));
    QVector<quint64> types;
    while (quint64(pos) < headerSize) {
        quint64 t = 0;
        const int used = GetVarint(p + pos, int(headerSize) - pos, &t);
        if (!used) return fail(QStringLiteral("serial type runs past the record header"));
        types.append(t);
        pos += used;
    }
    quint64 body = headerSize;
    for (quint64 t : types) {
        RecordValue v;
        v.serialType = qint64(t);
        quint64 n = 0;
        if (t == 10 || t == 11) return fail(QStringLiteral("reserved serial type %1").arg(t));
        if (t >= 12) n = (t - 12) / 2;
        else n = quint64(SerialTypeSize(int(t)));
        if (n > quint64(size) - body)
            return fail(QStringLiteral("field of %1 bytes runs past the record").arg(n));
        const unsigned char* f = p + body;
        if (t == 0) {
            v.value = QVariant();
        } else if (t <= 6) {
            quint64 raw = 0;
            for (quint64 i = 0; i < n; ++i) raw = (raw << 8) | f[i];
            const int bits = int(n) * 8;
            qint64 value = bits < 64 && (raw >> (bits - 1)) ? qint64(raw | (~quint64(0) << bits)) : qint64(raw);
            v.value = value;
        } else if (t == 7) {
            quint64 raw = 0;
            for (int i = 0; i < 8; ++i) raw = (raw << 8) | f[i];
            double d;
            std::memcpy(&d, &raw, sizeof d);
            v.value = d;
        } else if (t == 8 || t == 9) {
            v.value = qint64(t == 9 ? 1 : 0);
        } else {
            v.value = QByteArray(reinterpret_cast<const char*>(f), int(n));
        }
        body += n;
        out->append(v);
    }
    return true;
}

} // namespace twsql
