#pragma once
// What the record carvers share: the database stream of one scan, the page
// geometry, the anchor scan of a page, the field cursor that reads one
// record's columns in order, and the export folders of the carvers that
// write files.
//
// A carver reads a database of a device backup as plain bytes: every
// offset it computes from those bytes may point anywhere. The database here
// never reads outside the file (bytes past the end read as zero), backward
// walks stop after one page, and field buffers are bounded. The file is read
// in blocks, each once while a scan moves through it, and every byte test,
// anchor scan and field read is answered from memory.

#include "app/SqlitePageReader.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QString>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <vector>

class CAppHelper;

namespace carver {

// The backup's database file named first, or else second (may be null);
// empty when neither exists as a file.
QString FindDatabase(const QString& backupFolder, const char* first, const char* second = nullptr);

// The carvers' export folder for one kind ("Contact", "Note"): the export
// folder of the settings (or the documents folder) + "/Tarnwick/OneClickCopy/"
// + kind + "/", created with its parents. Ends in "/".
QString ExportFolder(const QString& kind);

// True when a system version ("12.4.1") is the given one or later. The
// parts are compared as numbers ("10.2" is later than "6.0"); a missing
// part counts as 0, and a text that does not start with a number is no
// version at all (false).
bool VersionAtLeast(const QString& version, int major, int minor = 0);

// vCard 3.0 value escaping: backslash, comma, semicolon and line breaks.
QString VCardEscape(const QString& text);

class CarverDatabase;

// Byte tests on the database. ByteOf gives 0 past the end of the file.
// BackTo counts the bytes passed walking backwards from offset (offset
// itself first) to the first byte equal to value, ForwardTo the same
// forwards; both give -1 when no such byte lies within limit bytes (or,
// backwards, before the file's start). The walks look at record headers,
// which are short: the default reach keeps a page of hostile bytes from
// costing a read per byte per anchor.
int ByteOf(const CarverDatabase& db, quint64 offset);
// The record-header byte tests the carvers answer with 1 or 0: the byte at
// offset differs from value; the byte lies in [low, high].
int ByteIsNot(const CarverDatabase& db, quint64 offset, int value);
int ByteInRange(const CarverDatabase& db, quint64 offset, int low, int high);
// The UTF-16 and long-text type codes a field's header byte may carry.
constexpr int kWideTypeLow = 0x80, kWideTypeHigh = 0x89;
constexpr int kLongTextLow = 121, kLongTextHigh = 136;
int BackTo(const CarverDatabase& db, quint64 offset, int value, int limit = 512);
int ForwardTo(const CarverDatabase& db, quint64 offset, int value, int limit = 512);

// Frees a record after its signal when nobody is connected to that signal
// (records of an unconnected carver must not leak); connected receivers own
// what they get.
template <typename Record>
void ReleaseUnlessReceived(bool connected, Record* record)
{
    if (!connected) delete record;
}

// One database file opened for a scan; closes it when it goes. The bytes
// come from blocks of the file kept in memory: a scan that moves forward
// through the file reads each block once.
class CarverDatabase : public twsql::ByteSource {
public:
    explicit CarverDatabase(CAppHelper* helper);
    ~CarverDatabase();
    CarverDatabase(const CarverDatabase&) = delete;
    CarverDatabase& operator=(const CarverDatabase&) = delete;

    bool Open(const QString& path);
    CAppHelper* Helper() const { return m_pHelper; }

    quint32 PageSize() const { return m_nPageSize; }
    quint32 PageCount() const { return m_nPageCount; }
    bool IsWal() const { return m_bWal; }
    quint64 PageStart(quint32 page) const { return quint64(page) * m_nPageSize; }

    // As a stream over the file would give them (twsql::ReadRaw).
    bool Read(quint64 offset, unsigned char* out, int count) const override;

    // Page type code of the page (-1 for page 0).
    int PageType(quint32 page) const;
    // The two-byte value at offset (a cell pointer, the content-area start).
    int Word(quint64 offset) const;
    // The value of one byte (0 past the end of the file).
    int Byte(quint64 offset) const;
    // Hex text of count bytes at offset, terminated.
    QByteArray Hex(quint64 offset, int count) const;
    // Raw bytes of the page plus extra bytes after it, for anchor scans
    // (zero past the end of the file).
    QByteArray PageWindow(quint32 page, int extra) const;

    // The field buffer of the scan: lent to one cursor at a time (null while
    // lent), all zero when lent out. dirty counts the bytes that may not be.
    struct FieldBuffer {
        QByteArray bytes;
        int dirty = 0;
        bool lent = false;
    };
    FieldBuffer* LendFieldBuffer() const;
    void ReturnFieldBuffer() const;

private:
    static constexpr int kBlock = 1 << 16;
    static constexpr int kBlocks = 4;
    struct Block {
        qint64 index = -1;  // block number in the file, -1 for none
        std::unique_ptr<unsigned char[]> bytes;
        quint64 used = 0;   // when it was last needed
    };
    // The block holding offset, read when not kept; null past the file's end.
    const unsigned char* BlockAt(quint64 offset) const;

    CAppHelper* m_pHelper;
    int m_nFd = -1;
    qint64 m_nFileSize = 0;
    quint32 m_nPageSize = 0;
    quint32 m_nPageCount = 0;
    bool m_bWal = false;
    mutable Block m_blocks[kBlocks];
    mutable quint64 m_nUse = 0;
    mutable Block* m_pLast = nullptr;  // the block of the last read
    mutable FieldBuffer m_fieldBuffer;
};

// Hex text of count bytes of window at index i into out (room for
// 2 * count + 1), terminated; returns out. Bytes past the window read as
// zero (the window holds enough bytes past the page for every anchor
// length used).
const char* WindowHex(const QByteArray& window, int i, int count, char* out);
// True when the raw bytes of window at i begin with the bytes that hex
// spells.
bool WindowStartsWith(const QByteArray& window, int i, const char* hex);
// True when WindowHex(window, i, n) begins with hex (n long enough for
// it), without making the text.
bool WindowMatches(const QByteArray& window, int i, const char* hex);

// A set of anchor texts (hex, as the carvers write them) to look for at
// every offset of a page window: At(window, i) is true when one of them
// matches there as WindowMatches would say, and costs one table look-up
// at the many offsets where none can start.
class Anchors {
public:
    explicit Anchors(std::initializer_list<const char*> hex);
    bool At(const QByteArray& window, int i) const;
    // The first offset from i on, below end, where At is true; end when
    // there is none.
    int Next(const QByteArray& window, int i, int end) const;

private:
    std::vector<QByteArray> m_bytes;
    bool m_first[256] = {};
    // The first byte of every anchor when they all begin with the same
    // non-zero byte (-1 otherwise): candidates are then found with memchr.
    int m_nOnlyFirst = -1;
};

// Reads the columns of one carved record in order. Each read goes into a
// zero-filled buffer of one page (the database's, cleared of what the
// previous read wrote); the body position grows by the size of each field
// read.
class FieldCursor {
public:
    enum Form { Plain, Plain2, Varint, Varint2 };

    FieldCursor(const CarverDatabase& db, quint64 recordStart, int skip, int bodyStart);
    ~FieldCursor();
    FieldCursor(const FieldCursor&) = delete;
    FieldCursor& operator=(const FieldCursor&) = delete;

    // Reads column with the cursor's geometry; false when the reader
    // returned null (the buffer then stays empty).
    bool Read(int column, Form form);
    // Reads column with another geometry, the same body position.
    bool ReadAt(int column, Form form, quint64 recordStart, int skip, int bodyStart);
    // Moves past column as Read would, for a field whose value is not
    // wanted: nothing is copied, and the last field read stays as it was.
    bool Skip(int column, Form form);

    int BodyPos() const { return m_nBodyPos; }
    void SetBodyPos(int pos) { m_nBodyPos = pos; }

    // The last field as UTF-8 through the helper's HTML clean-up.
    QString Text() const;
    // Text() == ascii, without making the text when the field holds none
    // of the marks the clean-up removes.
    bool TextIs(const char* ascii) const;
    // The last field's decimal text as a number (0 when it is none).
    qint64 Number() const;
    // The length of the last field's text.
    int TextLength() const;
    // Stored-only-when-not-empty rule: the field's size and its text length
    // are both non-zero.
    bool NotEmpty() const;

private:
    const CarverDatabase& m_db;
    quint64 m_nRecordStart;
    int m_nSkip;
    int m_nBodyStart;
    int m_nBodyPos = 0;
    int m_nGrowth = 0;
    // The database's field buffer, or this cursor's own when another cursor
    // holds that one.
    CarverDatabase::FieldBuffer* m_pBuffer;
    std::unique_ptr<CarverDatabase::FieldBuffer> m_pOwnBuffer;
};

} // namespace carver
