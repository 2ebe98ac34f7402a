/*
 * Reads the bytes of a SQLite database file from a FILE* or a ByteSource and turns them into hex
 * text, page kinds, serial-type sizes, record field content and signature matches. Each FILE*
 * overload wraps the stream in a StreamSource and forwards to the ByteSource form, so both share
 * one code path resting on ReadRaw's rule that out is zero-filled first. The field readers work
 * out a type address and a body address from recordStart, skip, typePos and bodyStart. They size
 * the field from its one- or two-byte serial type, copy or format its content into the caller's
 * buffer and advance *bodyPos, so one bodyPos carries a caller through a record column by column.
 * The hex, byte and field readers treat offset 0 as nothing to read.
 */
#include "app/SqlitePageReader.h"

#include <sys/stat.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace twsql {

// ---------------------------------------------------------------------------
// Byte-level primitives.

bool ReadRaw(FILE* stream, quint64 offset, unsigned char* out, int count)
{
    // These are refused before the memset so that a negative count is never converted into a huge
    // size_t.
    if (!out || count < 0) return false;
    // Zero-filling first is what leaves zeros in out after a null stream, a failed seek or a short
    // read.
    std::memset(out, 0, size_t(count));
    if (!stream) return false;
    if (count == 0) return true;
    // Offsets that wrapped below zero in a caller's arithmetic end up huge:
    // they lie past any real file and simply read as zero.
    if (offset > quint64(LLONG_MAX)) return false;
    if (fseeko(stream, off_t(offset), SEEK_SET) != 0) return false;
    const size_t got = fread(out, 1, size_t(count), stream);
    // A short read at end of file sets the stream's end-of-file flag; clearing it keeps the stream
    // usable for the next call, and true is still returned because the missing bytes already read
    // as zero.
    if (got < size_t(count)) clearerr(stream);
    return true;
}

namespace {

// A stream's bytes as a byte source.
class StreamSource final : public ByteSource {
public:
    // It only forwards to ReadRaw, so a StreamSource gives exactly what the FILE* overloads would
    // give on the same stream.
    explicit StreamSource(FILE* stream) : m_stream(stream) {}
    bool Read(quint64 offset, unsigned char* out, int count) const override
    {
        return ReadRaw(m_stream, offset, out, count);
    }

private:
    FILE* m_stream;
};

// Room for the bytes of one read: on the stack for every field a one- or
// two-byte serial type can describe, on the heap beyond.
class Scratch {
public:
    // ReadHex builds it only with a positive count; for example, 4096 bytes go on the heap and are
    // freed with the object.
    explicit Scratch(int count)
        : m_heap(size_t(count) > sizeof m_stack ? new unsigned char[size_t(count)] : nullptr)
    {
    }
    // The pointer points into this object, so it is valid only while the Scratch lives.
    unsigned char* Data() { return m_heap ? m_heap.get() : m_stack; }

private:
    unsigned char m_stack[2048];
    std::unique_ptr<unsigned char[]> m_heap;
};

// ByteAt reads 0 past the end of the file, so a page beyond the file comes out as
// PageTableInteriorOrEmpty, not PageUnknown.
int PageCodeOf(int byte)
{
    switch (byte) {
    case 0x0d: return PageTableLeaf;
    case 0x05:
    case 0x00: return PageTableInteriorOrEmpty;
    case 0x02: return PageIndexInterior;
    case 0x0a: return PageIndexLeaf;
    default: return PageUnknown;
    }
}

} // namespace

// out needs room for 2*count characters; for example, bytes 0x0d 0xa0 give "0da0". A failed read
// still returns out, with nothing written into it.
char* ReadHex(const ByteSource& source, quint64 offset, int count, char* out)
{
    if (!out || offset == 0 || count <= 0) return nullptr;
    Scratch scratch(count);
    unsigned char* bytes = scratch.Data();
    if (!source.Read(offset, bytes, count)) return out;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

char* ReadHex(FILE* stream, quint64 offset, int count, char* out)
{
    return stream ? ReadHex(StreamSource(stream), offset, count, out) : nullptr;
}

QByteArray HexAt(const ByteSource& source, quint64 offset, int count)
{
    if (count <= 0) return QByteArray();
    // The zero-filled text holds exactly two digits per byte; QByteArray keeps its own terminator
    // after them.
    QByteArray text(2 * count, '\0');
    if (!ReadHex(source, offset, count, text.data())) return QByteArray();
    return text;
}

QByteArray HexAt(FILE* stream, quint64 offset, int count)
{
    return stream ? HexAt(StreamSource(stream), offset, count) : QByteArray();
}

// text must be terminated for strlen; for example, "0400" with 4 digits gives 4*256 = 1024, and
// upper-case letters count as 0.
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

int ByteAt(const ByteSource& source, quint64 offset)
{
    unsigned char byte = 0;
    // Offset 0 is never read, so it gives 0, as does a failed read; -1 comes only from the FILE*
    // overload on a null stream.
    if (offset != 0) source.Read(offset, &byte, 1);
    return byte;
}

int ByteAt(FILE* stream, quint64 offset)
{
    return stream ? ByteAt(StreamSource(stream), offset) : -1;
}

int PageType(const ByteSource& source, quint64 offset)
{
    return offset == 0 ? PageUnknown : PageCodeOf(ByteAt(source, offset));
}

int PageType(FILE* stream, quint64 offset)
{
    // For a null stream, ByteAt gives -1, and PageCodeOf maps that to PageUnknown.
    return offset == 0 ? PageUnknown : PageCodeOf(ByteAt(stream, offset));
}

int IsByte02(const ByteSource& source, quint64 offset)
{
    return ByteAt(source, offset) == 0x02 ? 1 : 0;
}

int IsByte02(FILE* stream, quint64 offset)
{
    return ByteAt(stream, offset) == 0x02 ? 1 : 0;
}

int HeaderSizeFor(const ByteSource& source, quint64 offset)
{
    // Any byte other than 0x00 gives 15, and so does the -1 that the FILE* form gets for a null
    // stream.
    return ByteAt(source, offset) == 0x00 ? 19 : 15;
}

int HeaderSizeFor(FILE* stream, quint64 offset)
{
    return ByteAt(stream, offset) == 0x00 ? 19 : 15;
}

char* ReadBytes(FILE* stream, char* dest, quint64 offset, int count)
{
    if (!stream || !dest || offset == 0 || count <= 0) return nullptr;
    // The result of ReadRaw is not checked, so dest comes back zero-filled for count bytes even
    // when the seek fails.
    ReadRaw(stream, offset, reinterpret_cast<unsigned char*>(dest), count);
    return dest;
}

// Bytes are joined most significant first: {0x01, 0x02} gives 258. Past eight bytes, the earliest
// ones are shifted out; bytes must hold start + count entries.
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
    // Types of 14 and up follow the SQLite record format: 20 gives (20-12)/2 = 4 bytes, and 19
    // gives (19-13)/2 = 3.
    return (type % 2 == 0) ? (type - 12) / 2 : (type - 13) / 2;
}

int DecodeVarint2(int first, int second)
{
    // The joined binary digits of the first value (without leading zeros;
    // "0" for zero) and of the second padded to seven digits; a leading
    // "10" (the continuation bit of a real varint) is dropped. Bytes outside
    // 0..255 are no varint at all.
    if (first < 0 || first > 255 || second < 0 || second > 255) return INT_MAX;
    if (first == 0) return second;  // "0" and the second's digits
    int firstDigits = 0;
    while (first >> firstDigits) ++firstDigits;
    // A second byte of 128 or more keeps all eight of its digits, because padding to seven cannot
    // hold it.
    const int secondDigits = second >= 128 ? 8 : 7;
    const int digits = firstDigits + secondDigits;
    const int value = (first << secondDigits) | second;
    // The first digit is a 1; the second decides whether "10" leads.
    if ((value >> (digits - 2)) & 1) return value;
    // Example: 0x81, 0x00 gives 8 + 7 = 15 digits and a value of 16512; bit 13 is 0, so the
    // leading "10" is dropped: 16512 & 8191 = 128.
    return value & ((1 << (digits - 2)) - 1);
}

namespace {

enum FieldKind { FieldNothing, FieldNumber, FieldBytes };

// Types 0 and 8 to 13, and negative ones, are nothing. Since a byte is at most 255, a one-byte
// type describes at most (255-13)/2 = 121 content bytes.
FieldKind KindOf(int t)
{
    if (t >= 14 && t % 2 == 0) return FieldBytes;
    if (t >= 15 && t % 2 == 1) return FieldBytes;
    if (t >= 1 && t <= 7) return FieldNumber;
    return FieldNothing;
}

// Copies the content of one field into dest, bounded by destSize, keeping
// a terminator. Numbers become decimal text (one 260-byte block).
void StoreField(const ByteSource& source, quint64 at, int size, bool asNumber, char* dest, int destSize)
{
    if (!asNumber) {
        // Only what fits is kept: read that straight into the zero-filled
        // destination.
        const int n = size < destSize - 1 ? size : destSize - 1;
        if (n > 0 && at != 0) source.Read(at, reinterpret_cast<unsigned char*>(dest), n);
        return;
    }
    // A number has at most eight bytes (serial types 1 to 7).
    unsigned char bytes[9] = {};
    // size is at most 8 here, because asNumber is set only for types 1 to 7.
    if (size > 0 && at != 0) source.Read(at, bytes, size);
    // Only the low 32 bits are kept, read as signed: eight bytes 00 00 00 01 00 00 00 05 print
    // "5", and a one-byte 0xff prints "255".
    const qint32 value = qint32(quint32(quint64(BigEndianValue(bytes, 0, size)) & 0xffffffffu));
    char digits[16];
    const int length = int(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    // The block: the digits, zeros up to its end (or dest's), the last
    // byte written a terminator.
    const int n = destSize < kNumberBlock ? destSize : kNumberBlock;
    const int kept = length < n - 1 ? length : n - 1;
    std::memcpy(dest, digits, size_t(kept));
    // The zeros overwrite the whole block up to n, so a number does not depend on dest having been
    // zero-filled there.
    std::memset(dest + kept, 0, size_t(n - kept));
}

// The field whose serial type lies at typeAt: whether a reader stores it
// as a number, and its content's size; -1 when the readers read nothing
// there.
int FieldSize(const ByteSource& source, quint64 typeAt, bool twoByte, bool* asNumber)
{
    *asNumber = false;
    if (twoByte) {
        const int t = DecodeVarint2(ByteAt(source, typeAt), ByteAt(source, typeAt + 1));
        // The two-byte path leaves asNumber false, so types 1 to 7 are copied raw. Example: 0x81
        // 0x00 decodes to 128, which gives a size of (128-12)/2 = 58.
        return t >= 4096 ? -1 : SerialTypeSize(t);
    }
    const int t = ByteAt(source, typeAt);
    const FieldKind kind = KindOf(t);
    if (kind == FieldNothing) return -1;
    *asNumber = kind == FieldNumber;
    return SerialTypeSize(t);
}

// The content lies at bodyAt + *bodyPos. Because the full size is added even when only part of it
// fits in dest, the next call lands on the next field's content.
char* ReadField(const ByteSource& source, quint64 typeAt, bool twoByte, int* bodyPos, quint64 bodyAt, char* dest,
                int destSize)
{
    if (!bodyPos || !dest || destSize <= 0) return nullptr;
    bool asNumber = false;
    const int n = FieldSize(source, typeAt, twoByte, &asNumber);
    if (n < 0) return nullptr;
    StoreField(source, bodyAt + quint64(qint64(*bodyPos)), n, asNumber, dest, destSize);
    *bodyPos += n;
    return dest;
}

quint64 TypeAt(quint64 recordStart, int skip, int typePos)
{
    // A negative skip or typePos wraps around and so subtracts: recordStart 100 with skip -4 gives
    // 96.
    return recordStart + quint64(qint64(skip)) + quint64(qint64(typePos));
}

quint64 BodyAt(quint64 recordStart, int skip, int bodyStart)
{
    return recordStart + quint64(qint64(skip)) + quint64(qint64(bodyStart));
}

} // namespace

char* ReadRecordField2(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int skip,
                       int bodyStart, char* dest, int destSize)
{
    return ReadField(source, TypeAt(recordStart, skip, typePos), false, bodyPos, BodyAt(recordStart, skip, bodyStart),
                     dest, destSize);
}

char* ReadVarintField2(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int skip,
                       int bodyStart, char* dest, int destSize)
{
    return ReadField(source, TypeAt(recordStart, skip, typePos), true, bodyPos, BodyAt(recordStart, skip, bodyStart),
                     dest, destSize);
}

bool SkipRecordField(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int skip, bool twoByte)
{
    if (!bodyPos) return false;
    bool asNumber = false;
    // It uses the same FieldSize as ReadField, so *bodyPos ends where that read would leave it. No
    // body address is needed, because no content is read.
    const int n = FieldSize(source, TypeAt(recordStart, skip, typePos), twoByte, &asNumber);
    if (n < 0) return false;
    *bodyPos += n;
    return true;
}

// The plain forms: the record's header starts at recordStart itself.
char* ReadRecordField(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                      char* dest, int destSize)
{
    return ReadRecordField2(source, typePos, bodyPos, recordStart, 0, bodyStart, dest, destSize);
}

char* ReadVarintField(const ByteSource& source, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                      char* dest, int destSize)
{
    return ReadVarintField2(source, typePos, bodyPos, recordStart, 0, bodyStart, dest, destSize);
}

char* ReadRecordField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip, int bodyStart,
                       char* dest, int destSize)
{
    if (!stream) return nullptr;
    return ReadRecordField2(StreamSource(stream), typePos, bodyPos, recordStart, skip, bodyStart, dest, destSize);
}

char* ReadVarintField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip, int bodyStart,
                       char* dest, int destSize)
{
    // Without this check, a null stream would read every byte as 0, and the two-byte path would
    // decode that as type 0 of size 0 and report it as a read.
    if (!stream) return nullptr;
    return ReadVarintField2(StreamSource(stream), typePos, bodyPos, recordStart, skip, bodyStart, dest, destSize);
}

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

// The lookup is by kind - 1, so the rows must stay in DataKind order from 1 to 6.
const SignatureList kSignatures[] = {
    {KindCallHistory, kCallHistory, int(sizeof kCallHistory / sizeof *kCallHistory)},
    {KindMessages, kMessages, int(sizeof kMessages / sizeof *kMessages)},
    {KindCalendar, kCalendar, int(sizeof kCalendar / sizeof *kCalendar)},
    {KindContacts, kContacts, int(sizeof kContacts / sizeof *kContacts)},
    {KindBookmarks, kBookmarks, int(sizeof kBookmarks / sizeof *kBookmarks)},
    {KindNotes, kNotes, int(sizeof kNotes / sizeof *kNotes)},
};

} // namespace

// This is a prefix test and case-sensitive, so hex must be lower-case as ReadHex writes it; for
// example, "03010d2a" matches "03010d" for KindCallHistory.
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
    // The terminator at part[window] limits each test to window characters, so a signature longer
    // than the window never matches.
    std::vector<char> part(size_t(window) + 1, '\0');
    // Example: a length of 10 with a window of 4 tries starts 0 to 5; a text no longer than the
    // window tries none.
    for (int p = 0; p < length - window; ++p) {
        std::memcpy(part.data(), hex + p, size_t(window));
        if (MatchRecordSignature(part.data(), kind) == 1) return 1;
    }
    return 0;
}

quint32 PageSizeOf(FILE* stream)
{
    return stream ? PageSizeOf(StreamSource(stream)) : 0;
}

quint32 PageSizeOf(const ByteSource& source)
{
    // Bytes 16 and 17 of the file header hold the page size, big-endian; for example, "1000" gives
    // 4096. A failed read leaves an empty text, which HexToInt turns into 0.
    const QByteArray hex = HexAt(source, 16, 2);
    const int value = HexToInt(hex.constData(), 4);
    if (value == 1) return 65536;
    // value & (value - 1) is zero only for powers of two: 4096 passes, 4000 fails.
    if (value < 512 || value > 32768 || (value & (value - 1)) != 0) return 0;
    return quint32(value);
}

qint64 StreamSize(FILE* stream)
{
    if (!stream) return -1;
    struct stat st;
    // It goes by the file descriptor, so the answer does not depend on where the stream is
    // positioned.
    if (fstat(fileno(stream), &st) != 0) return -1;
    return qint64(st.st_size);
}

} // namespace twsql
