#pragma once
// Reading SQLite 3 database files byte by byte, without the SQLite library:
// the primitives the record carvers use to find records in the pages of a
// backup database whether or not the database still lists them (hex text of
// bytes, page types, one- and two-byte serial types, record-header
// signatures by data kind).
//
// The files read here come from a device backup and are not trusted: every
// offset and length taken from a file is checked against the file, the page
// and the caller's buffer; bytes past the end of the file read as zero; a
// truncated or garbage file gives a clear failure, never a crash or an
// endless loop.
//
// Nothing here keeps state between calls; a stream must not be shared by two
// threads at once, since every call positions it. Every reader also takes
// its bytes from a ByteSource, such as pages a caller keeps in memory, with
// the same results as from a stream over the same file.

#include <QByteArray>
#include <QString>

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

// Where the readers below take their bytes from. Read behaves as ReadRaw
// on a stream over the same bytes: out zero-filled, then filled from
// offset; bytes past the end are zero; false for an offset no file reaches.
class ByteSource {
public:
    virtual bool Read(quint64 offset, unsigned char* out, int count) const = 0;

protected:
    ~ByteSource() = default;
};

// Two lower-case hex digits per byte at out[0 .. 2*count); no terminator.
// Null when the stream or out is null, the offset is 0 or count is not
// positive.
char* ReadHex(FILE* stream, quint64 offset, int count, char* out);
char* ReadHex(const ByteSource& source, quint64 offset, int count, char* out);
// The same as a terminated text (empty on the same failures).
QByteArray HexAt(FILE* stream, quint64 offset, int count);
QByteArray HexAt(const ByteSource& source, quint64 offset, int count);
// The first digits characters of text as lower-case hex; 0 for a null text
// or one shorter than digits. Other characters count as 0.
int HexToInt(const char* text, int digits);
// Kind of the b-tree page whose first byte lies at offset (see PageCode);
// -1 for offset 0.
int PageType(FILE* stream, quint64 offset);
int PageType(const ByteSource& source, quint64 offset);
int IsByte02(FILE* stream, quint64 offset);
int IsByte02(const ByteSource& source, quint64 offset);
int HeaderSizeFor(FILE* stream, quint64 offset);
int HeaderSizeFor(const ByteSource& source, quint64 offset);
// The value of the byte at offset (0 past the end, and at offset 0); -1
// for a null stream.
int ByteAt(FILE* stream, quint64 offset);
int ByteAt(const ByteSource& source, quint64 offset);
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
// The same four from a byte source.
char* ReadRecordField(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                      char* dest, int destSize);
char* ReadRecordField2(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int skip,
                       int bodyStart, char* dest, int destSize);
char* ReadVarintField(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                      char* dest, int destSize);
char* ReadVarintField2(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int skip,
                       int bodyStart, char* dest, int destSize);

// Moves *bodyPos past the field a reader above would read at typePos
// (twoByte: the Varint forms) without copying it: the same position as
// that read leaves, and false where it reads nothing.
bool SkipRecordField(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int skip, bool twoByte);

// 1 when hex begins with one of the kind's signatures, -1 when not (or the
// kind is unknown), 0 for a null text.
int MatchRecordSignature(const char* hex, int kind);
// Slides a window of window characters over hex (start positions
// 0 .. length - window - 1) and answers 1 at the first match, else 0.
int FindRecordSignature(const char* hex, int kind, int window);

// Page size of the file's header in bytes: 65536 for the stored value 1, 0
// for anything that is not a power of two from 512 to 65536.
quint32 PageSizeOf(FILE* stream);
quint32 PageSizeOf(const ByteSource& source);
// Size of the file behind the stream (-1 when it cannot be told).
qint64 StreamSize(FILE* stream);

} // namespace twsql
