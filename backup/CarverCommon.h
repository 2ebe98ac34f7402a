#pragma once
// What the record carvers share: the database stream of one scan, the page
// geometry, the anchor scan of a page, the field cursor that reads one
// record's columns in order, and the export folders of the carvers that
// write files.
//
// A carver reads a database of a device backup as plain bytes: every
// offset it computes from those bytes may point anywhere. The stream here
// never reads outside the file (bytes past the end read as zero), backward
// walks stop after one page, and field buffers are bounded.

#include <QByteArray>
#include <QMetaMethod>
#include <QString>

#include <cstdio>

class CAppHelper;

namespace carver {

// The backup's database file named first, or else second (may be null);
// empty when neither exists as a file.
QString FindDatabase(const QString& backupFolder, const char* first, const char* second = nullptr);

// The carvers' export folder for one kind ("Contact", "Note"): the export
// folder of the settings (or the documents folder) + "/Tarnwick/OneClickCopy/"
// + kind + "/", created with its parents. Ends in "/".
QString ExportFolder(const QString& kind);

// vCard 3.0 value escaping: backslash, comma, semicolon and line breaks.
QString VCardEscape(const QString& text);

// Byte tests on a raw stream, through the helper's reader. ByteOf gives 0
// past the end of the file. BackTo counts the bytes passed walking
// backwards from offset (offset itself first) to the first byte equal to
// value, ForwardTo the same forwards; both give -1 when no such byte lies
// within limit bytes (or, backwards, before the file's start). The walks
// look at record headers, which are short: the default reach keeps a page
// of hostile bytes from costing a read per byte per anchor.
int ByteOf(CAppHelper* helper, FILE* stream, quint64 offset);
// The record-header byte tests the carvers answer with 1 or 0: the byte at
// offset differs from value; the byte lies in [low, high].
int ByteIsNot(CAppHelper* helper, FILE* stream, quint64 offset, int value);
int ByteInRange(CAppHelper* helper, FILE* stream, quint64 offset, int low, int high);
// The UTF-16 and long-text type codes a field's header byte may carry.
constexpr int kWideTypeLow = 0x80, kWideTypeHigh = 0x89;
constexpr int kLongTextLow = 121, kLongTextHigh = 136;
int BackTo(CAppHelper* helper, FILE* stream, quint64 offset, int value, int limit = 512);
int ForwardTo(CAppHelper* helper, FILE* stream, quint64 offset, int value, int limit = 512);

// Frees a record after its signal when nobody is connected to that signal
// (records of an unconnected carver must not leak); connected receivers own
// what they get.
template <typename Record>
void ReleaseUnlessReceived(bool connected, Record* record)
{
    if (!connected) delete record;
}

// One database file opened for a scan; closes its stream when it goes.
class CarverDatabase {
public:
    explicit CarverDatabase(CAppHelper* helper);
    ~CarverDatabase();
    CarverDatabase(const CarverDatabase&) = delete;
    CarverDatabase& operator=(const CarverDatabase&) = delete;

    bool Open(const QString& path);
    FILE* Stream() const { return m_pStream; }
    CAppHelper* Helper() const { return m_pHelper; }

    quint32 PageSize() const { return m_nPageSize; }
    quint32 PageCount() const { return m_nPageCount; }
    bool IsWal() const { return m_bWal; }
    quint64 PageStart(quint32 page) const { return quint64(page) * m_nPageSize; }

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

private:
    CAppHelper* m_pHelper;
    FILE* m_pStream = nullptr;
    quint32 m_nPageSize = 0;
    quint32 m_nPageCount = 0;
    bool m_bWal = false;
};

// Hex text of count bytes of window at index i (the window holds enough
// bytes past the page for every anchor length used).
QByteArray WindowHex(const QByteArray& window, int i, int count);
// True when the raw bytes of window at i begin with the bytes that hex
// spells.
bool WindowStartsWith(const QByteArray& window, int i, const char* hex);

// Reads the columns of one carved record in order. Each read goes into a
// fresh zero-filled buffer of one page; the body position grows by the size
// of each field read.
class FieldCursor {
public:
    enum Form { Plain, Plain2, Varint, Varint2 };

    FieldCursor(const CarverDatabase& db, quint64 recordStart, int skip, int bodyStart);

    // Reads column with the cursor's geometry; false when the reader
    // returned null (the buffer then stays empty).
    bool Read(int column, Form form);
    // Reads column with another geometry, the same body position.
    bool ReadAt(int column, Form form, quint64 recordStart, int skip, int bodyStart);

    int BodyPos() const { return m_nBodyPos; }
    void SetBodyPos(int pos) { m_nBodyPos = pos; }

    // The last field as UTF-8 through the helper's HTML clean-up.
    QString Text() const;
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
    QByteArray m_buffer;
};

} // namespace carver
