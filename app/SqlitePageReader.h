#pragma once
// Reading SQLite 3 database files byte by byte, without the SQLite library.
//
// Two layers live here:
//  - the byte-level primitives the record carvers use to find records in the
//    pages of a backup database whether or not the database still lists
//    them (hex text of bytes, page types, one- and two-byte serial types,
//    record-header signatures by data kind);
//  - a small structured reader (file header, b-tree page headers, cells,
//    varints, records and overflow chains) for walking a file the way the
//    format describes it.
//
// The files read here come from a device backup and are not trusted: every
// offset and length taken from a file is checked against the file, the page
// and the caller's buffer; bytes past the end of the file read as zero; a
// truncated or garbage file gives a clear failure, never a crash or an
// endless loop.
//
// Nothing here keeps state between calls; a stream must not be shared by two
// threads at once, since every call positions it.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdio>
#include <cstdint>

namespace twsql {

// ---------------------------------------------------------------------------
// Byte-level primitives.

// Data kinds of the record-header signature table.
enum DataKind {
    KindCallHistory = 1,
    KindMessages = 2,
    KindCalendar = 3,
    KindContacts = 4,
    KindBookmarks = 5,
    KindNotes = 6,
};

// Page codes of PageType.
enum PageCode {
    PageUnknown = -1,
    PageTableLeaf = 1,
    PageTableInteriorOrEmpty = 2,
    PageIndexInterior = 3,
    PageIndexLeaf = 4,
};

// The smallest destination for a field that may come out as a decimal text.
constexpr int kNumberBlock = 260;

// Reads count bytes at offset into out; bytes past the end of the file are
// zero. False (and out zero-filled) when the stream is null, count is
// negative or the stream cannot be positioned.
bool ReadRaw(FILE* stream, quint64 offset, unsigned char* out, int count);

// Two lower-case hex digits per byte at out[0 .. 2*count); no terminator.
// Null when the stream or out is null, the offset is 0 or count is not
// positive.
char* ReadHex(FILE* stream, quint64 offset, int count, char* out);
// The same as a terminated text (empty on the same failures).
QByteArray HexAt(FILE* stream, quint64 offset, int count);
// The first digits characters of text as lower-case hex; 0 for a null text
// or one shorter than digits. Other characters count as 0.
int HexToInt(const char* text, int digits);
// Kind of the b-tree page whose first byte lies at offset (see PageCode);
// -1 for offset 0.
int PageType(FILE* stream, quint64 offset);
int IsByte02(FILE* stream, quint64 offset);
int HeaderSizeFor(FILE* stream, quint64 offset);
// The value of the byte at offset (0 past the end); -1 for a null stream.
int ByteAt(FILE* stream, quint64 offset);
char* ReadBytes(FILE* stream, char* dest, quint64 offset, int count);
qint64 BigEndianValue(const unsigned char* bytes, int start, int count);
int SerialTypeSize(int type);
int DecodeVarint2(int first, int second);

// Field readers. A record is addressed by its start in the file; the serial
// type of a column lies at start + typePos (+ skip in the "2" forms), its
// content at start + (skip +) bodyStart + *bodyPos. A read adds the field's
// size to *bodyPos. dest must be zero-filled; at most destSize - 1 bytes are
// written, so the result always stays a terminated text. A number comes out
// as decimal text. Null (and *bodyPos untouched) when nothing was read.
char* ReadRecordField(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                      char* dest, int destSize);
char* ReadRecordField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip, int bodyStart,
                       char* dest, int destSize);
// Two-byte serial type; the content is copied raw whatever its kind.
char* ReadVarintField(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                      char* dest, int destSize);
char* ReadVarintField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip, int bodyStart,
                       char* dest, int destSize);

// 1 when hex begins with one of the kind's signatures, -1 when not (or the
// kind is unknown), 0 for a null text.
int MatchRecordSignature(const char* hex, int kind);
// Slides a window of window characters over hex (start positions
// 0 .. length - window - 1) and answers 1 at the first match, else 0.
int FindRecordSignature(const char* hex, int kind, int window);

// Page size of the file's header in bytes: 65536 for the stored value 1, 0
// for anything that is not a power of two from 512 to 65536.
quint32 PageSizeOf(FILE* stream);
// Size of the file behind the stream (-1 when it cannot be told).
qint64 StreamSize(FILE* stream);

// ---------------------------------------------------------------------------
// Structured reader.

// Reads an SQLite varint (1 to 9 bytes) from p, of which available bytes may
// be read. Returns the number of bytes used, or 0 when the varint runs past
// the available bytes.
int GetVarint(const unsigned char* p, int available, quint64* value);

struct SqliteHeader {
    quint32 pageSize = 0;          // bytes; 65536 for the stored value 1
    int writeVersion = 0;          // 1 rollback journal, 2 write-ahead log
    int readVersion = 0;
    int reservedBytes = 0;
    quint32 changeCounter = 0;
    quint32 pageCount = 0;         // the header's own count (may be stale)
    quint32 firstFreelistTrunk = 0;
    quint32 freelistCount = 0;
    quint32 schemaCookie = 0;
    quint32 schemaFormat = 0;
    quint32 defaultCacheSize = 0;
    quint32 largestRootPage = 0;   // non-zero in auto-vacuum databases
    quint32 textEncoding = 0;      // 1 UTF-8, 2 UTF-16le, 3 UTF-16be
    quint32 userVersion = 0;
    quint32 incrementalVacuum = 0;
    quint32 applicationId = 0;
    quint32 versionValidFor = 0;
    quint32 sqliteVersion = 0;
};

// Flag bytes of b-tree pages.
enum PageFlag {
    FlagIndexInterior = 0x02,
    FlagTableInterior = 0x05,
    FlagIndexLeaf = 0x0a,
    FlagTableLeaf = 0x0d,
};

struct PageHeader {
    int flag = 0;                  // one of PageFlag
    int headerOffset = 0;          // 100 on page 1, else 0
    int headerSize = 0;            // 8 on leaf pages, 12 on interior ones
    int firstFreeblock = 0;
    int cellCount = 0;
    int cellContentStart = 0;      // 65536 for the stored value 0
    int fragmentedBytes = 0;
    quint32 rightChild = 0;        // interior pages only
    QVector<int> cellPointers;     // offsets inside the page, each checked
    bool IsLeaf() const { return flag == FlagTableLeaf || flag == FlagIndexLeaf; }
    bool IsTable() const { return flag == FlagTableLeaf || flag == FlagTableInterior; }
};

struct SqliteCell {
    quint32 leftChild = 0;         // interior pages
    qint64 rowid = 0;              // table pages
    quint64 payloadSize = 0;
    int localSize = 0;
    quint32 firstOverflowPage = 0;
    QByteArray payload;            // the whole payload, overflow included
};

struct RecordValue {
    qint64 serialType = 0;
    QVariant value;                // null, qint64, double or QByteArray
};

class SqlitePageFile {
public:
    SqlitePageFile() = default;
    ~SqlitePageFile();
    SqlitePageFile(const SqlitePageFile&) = delete;
    SqlitePageFile& operator=(const SqlitePageFile&) = delete;

    // Opens the file for reading through a stream of its own and checks its
    // header. False with ErrorString() on failure.
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return m_pStream != nullptr; }
    QString ErrorString() const { return m_strError; }

    const SqliteHeader& Header() const { return m_header; }
    // Whole pages in the file (the header's count is not trusted).
    quint32 PageCount() const { return m_nPageCount; }
    quint32 UsableSize() const { return m_header.pageSize - quint32(m_header.reservedBytes); }
    qint64 FileSize() const { return m_nFileSize; }

    // Page numbers count from 1, as in the format.
    bool ReadPage(quint32 pageNumber, QByteArray* out);
    bool ParsePage(quint32 pageNumber, const QByteArray& page, PageHeader* out);
    bool ReadCell(quint32 pageNumber, const QByteArray& page, const PageHeader& header, int index,
                  SqliteCell* out);
    // Every row of the table whose b-tree starts at rootPage, in key order.
    bool ReadTable(quint32 rootPage, QVector<SqliteCell>* rows);

    // Decodes a record (header of serial types, then the body).
    static bool DecodeRecord(const QByteArray& payload, QVector<RecordValue>* out, QString* error = nullptr);

private:
    bool Fail(const QString& text);
    bool ReadOverflow(quint32 firstPage, quint64 remaining, QByteArray* payload);
    bool WalkTable(quint32 page, int depth, QVector<quint32>* path, QVector<SqliteCell>* rows);

    FILE* m_pStream = nullptr;
    SqliteHeader m_header;
    quint32 m_nPageCount = 0;
    qint64 m_nFileSize = 0;
    QString m_strError;
};

} // namespace twsql
