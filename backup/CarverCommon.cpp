/*
 * Shared plumbing for the record carvers. CarverDatabase reads a database file through a raw
 * descriptor with a small least-recently-used block cache, and knows its page size, page count and
 * WAL flag. It also lends out one reusable field buffer. FieldCursor borrows that buffer, or owns
 * one when it is already lent, and reads record fields through the twsql readers into it. It then
 * exposes the field as text or a number. Free helpers locate database files, compare versions,
 * escape vCard text, search bytes backward or forward, and match hex patterns or Anchors against a
 * page window.
 */
#include "backup/CarverCommon.h"

#include "app/AppHelper.h"
#include "platform/common/BeneathOpen.h"
#include "widgets/OptionForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace carver {

QString FindDatabase(const QString& backupFolder, const char* first, const char* second)
{
    // Null names are skipped; the first name that is a regular file wins, and an empty string
    // means neither exists.
    for (const char* name : {first, second}) {
        if (!name) continue;
        const QString path = backupFolder + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(path).isFile()) return path;
    }
    return QString();
}

QString ExportFolder(const QString& kind)
{
    const QString base = COptionForm::ExportPath();
    // The folder is created when missing; the trailing slash lets callers append a file name
    // directly.
    const QString folder = QDir::cleanPath(base + QStringLiteral("/Tarnwick/OneClickCopy/") + kind) + QLatin1Char('/');
    QDir().mkpath(folder);
    return folder;
}

bool VersionAtLeast(const QString& version, int major, int minor)
{
    // Only the major and minor parts count. A non-numeric major fails; a missing or non-numeric
    // minor counts as 0. Example: "6.1" against 6 and 0 gives equal majors and 1 >= 0, so true;
    // "10" against 6 is true.
    const QStringList parts = version.trimmed().split(QLatin1Char('.'));
    int numbers[2] = {0, 0};
    for (int i = 0; i < 2 && i < parts.size(); ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toInt(&ok);
        if (!ok) {
            if (i == 0) return false;
            numbers[i] = 0;
        }
    }
    return numbers[0] != major ? numbers[0] > major : numbers[1] >= minor;
}

QString VCardEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) out += QLatin1String("\\\\");
        else if (c == QLatin1Char(',')) out += QLatin1String("\\,");
        else if (c == QLatin1Char(';')) out += QLatin1String("\\;");
        else if (c == QLatin1Char('\r')) {
            // CR LF, a lone CR and a lone LF each become the two characters backslash and n.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\n')) out += QLatin1String("\\n");
        else out += c;
    }
    return out;
}

CarverDatabase::CarverDatabase(CAppHelper* helper)
    : m_pHelper(helper)
{
}

CarverDatabase::~CarverDatabase()
{
    if (m_nFd >= 0) ::close(m_nFd);
}

bool CarverDatabase::Open(const QString& path)
{
    if (m_nFd >= 0) ::close(m_nFd);
    // Reopening drops every cached block and the last-block shortcut, so no byte of the previous
    // file is served.
    for (Block& b : m_blocks) b.index = -1;
    m_pLast = nullptr;
    // The database lies at the top of the backup folder: opened from the
    // folder, never through a link, never waiting, a regular file only.
    const QFileInfo where(path);
    twfs::BeneathFile file = twfs::OpenBeneath(QFile::encodeName(where.path()).toStdString(),
                                               QFile::encodeName(where.fileName()).toStdString(), false);
    if (!file.Ok()) return false;
    m_nFd = file.file.Release();
    struct stat st;
    // If fstat fails the size is -1: there are no pages, and BlockAt returns null for every
    // offset.
    m_nFileSize = ::fstat(m_nFd, &st) == 0 ? qint64(st.st_size) : -1;
    // A page size that is no power of two from 512 to 65536 is no database
    // this reader can walk: it then has no pages.
    m_nPageSize = twsql::PageSizeOf(*this);
    // A partial page at the end of the file is not counted.
    m_nPageCount = (m_nPageSize && m_nFileSize > 0) ? quint32(m_nFileSize / m_nPageSize) : 0;
    // Byte 18 of the SQLite header is the write version, where 2 means WAL.
    m_bWal = twsql::IsByte02(*this, 18) == 1;
    return true;
}

const unsigned char* CarverDatabase::BlockAt(quint64 offset) const
{
    if (m_nFd < 0 || m_nFileSize <= 0 || offset >= quint64(m_nFileSize)) return nullptr;
    const qint64 index = qint64(offset / kBlock);
    // Reads come mostly from the block of the read before.
    if (m_pLast && m_pLast->index == index) return m_pLast->bytes.get();
    // A miss in the linear search evicts the block with the smallest use counter; the shortcut
    // above leaves counters untouched.
    Block* oldest = &m_blocks[0];
    for (Block& b : m_blocks) {
        if (b.index == index) {
            b.used = ++m_nUse;
            m_pLast = &b;
            return b.bytes.get();
        }
        if (b.used < oldest->used) oldest = &b;
    }
    if (!oldest->bytes) oldest->bytes.reset(new unsigned char[kBlock]);
    // Zeroing first means a short read at the end of the file leaves zeros; an interrupted pread
    // is retried.
    std::memset(oldest->bytes.get(), 0, kBlock);
    qint64 got = 0;
    while (got < kBlock) {
        const ssize_t n = ::pread(m_nFd, oldest->bytes.get() + got, size_t(kBlock - got), off_t(index * kBlock + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of the file, or a read error: zeros, as from a stream
        got += n;
    }
    oldest->index = index;
    oldest->used = ++m_nUse;
    m_pLast = oldest;
    return oldest->bytes.get();
}

bool CarverDatabase::Read(quint64 offset, unsigned char* out, int count) const
{
    if (!out || count < 0) return false;
    // Most reads are a few bytes of the block of the read before.
    if (m_pLast && offset / kBlock == quint64(m_pLast->index) && offset % kBlock + quint64(count) <= quint64(kBlock)) {
        std::memcpy(out, m_pLast->bytes.get() + offset % kBlock, size_t(count));
        return true;
    }
    std::memset(out, 0, size_t(count));
    if (m_nFd < 0) return false;
    // Offsets that wrapped below zero in a caller's arithmetic end up huge:
    // they lie past any real file and simply read as zero.
    if (offset > quint64(LLONG_MAX)) return false;
    // Copies block by block; bytes past the file end stay zero and the call still returns true. It
    // fails only for a null buffer, a negative count, no open file or a wrapped offset.
    int done = 0;
    while (done < count) {
        const quint64 at = offset + quint64(done);
        const unsigned char* block = BlockAt(at);
        if (!block) break;
        const int inBlock = int(at % kBlock);
        const int n = std::min(count - done, kBlock - inBlock);
        std::memcpy(out + done, block + inBlock, size_t(n));
        done += n;
    }
    return true;
}

int CarverDatabase::PageType(quint32 page) const
{
    return twsql::PageType(*this, PageStart(page));
}

int CarverDatabase::Word(quint64 offset) const
{
    // Offset 0 reads as 0; otherwise the value is big-endian, so bytes 0x01 0x2c give 300.
    if (offset == 0) return 0;
    unsigned char bytes[2];
    Read(offset, bytes, 2);
    return (bytes[0] << 8) | bytes[1];
}

int CarverDatabase::Byte(quint64 offset) const
{
    return twsql::ByteAt(*this, offset);
}

QByteArray CarverDatabase::Hex(quint64 offset, int count) const
{
    if (count <= 0) return QByteArray();
    // One byte beyond the digits gives ReadHex room for a terminator, which truncate then drops.
    QByteArray text(2 * count + 1, '\0');
    twsql::ReadHex(*this, offset, count, text.data());
    text.truncate(2 * count);
    return text;
}

int ByteOf(const CarverDatabase& db, quint64 offset)
{
    return db.Byte(offset);
}

int ByteIsNot(const CarverDatabase& db, quint64 offset, int value)
{
    return db.Byte(offset) != value ? 1 : 0;
}

int ByteInRange(const CarverDatabase& db, quint64 offset, int low, int high)
{
    const int b = db.Byte(offset);
    return (b >= low && b <= high) ? 1 : 0;
}

int BackTo(const CarverDatabase& db, quint64 offset, int value, int limit)
{
    // Checks offset itself first and steps back at most limit bytes, returning the distance. It
    // gives -1 when nothing matches or the next step would reach offset 0, whose byte is never
    // checked. Example: value at offset-2 gives 2.
    for (int n = 0; n < limit; ++n) {
        if (offset < quint64(n) + 1) return -1;  // reached the file's start
        if (db.Byte(offset - quint64(n)) == value) return n;
    }
    return -1;
}

int ForwardTo(const CarverDatabase& db, quint64 offset, int value, int limit)
{
    for (int n = 0; n < limit; ++n)
        if (db.Byte(offset + quint64(n)) == value) return n;
    return -1;
}

QByteArray CarverDatabase::PageWindow(quint32 page, int extra) const
{
    // Read fills every byte (zeros past the end of the file).
    QByteArray bytes(int(m_nPageSize) + extra, Qt::Uninitialized);
    // The extra bytes let patterns that start near the page end be compared.
    Read(PageStart(page), reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return bytes;
}

namespace {
const char kDigits[] = "0123456789abcdef";
}

const char* WindowHex(const QByteArray& window, int i, int count, char* out)
{
    for (int k = 0; k < count; ++k) {
        // Bytes past the window read as zero, and out needs room for 2*count+1 characters.
        // Example: byte 0xa5 gives "a5".
        const unsigned char b = i + k < window.size() ? static_cast<unsigned char>(window.at(i + k)) : 0;
        out[2 * k] = kDigits[b >> 4];
        out[2 * k + 1] = kDigits[b & 0x0f];
    }
    out[2 * count] = '\0';
    return out;
}

bool WindowMatches(const QByteArray& window, int i, const char* hex)
{
    // Compares digit pairs up to the terminator, so an odd last digit is ignored and an empty
    // pattern matches. Patterns must be lower-case, like kDigits.
    for (int k = 0; hex[2 * k] && hex[2 * k + 1]; ++k) {
        const unsigned char b = i + k < window.size() ? static_cast<unsigned char>(window.at(i + k)) : 0;
        if (kDigits[b >> 4] != hex[2 * k] || kDigits[b & 0x0f] != hex[2 * k + 1]) return false;
    }
    return true;
}

Anchors::Anchors(std::initializer_list<const char*> hex)
{
    for (const char* h : hex) {
        const QByteArray bytes = QByteArray::fromHex(QByteArray(h));
        m_bytes.push_back(bytes);
        // m_first flags each byte some anchor begins with; an empty anchor flags byte 0.
        m_first[bytes.isEmpty() ? 0 : static_cast<unsigned char>(bytes.at(0))] = true;
    }
    const int firsts = int(std::count(std::begin(m_first), std::end(m_first), true));
    // With a single nonzero first byte, Next can jump between its occurrences with memchr.
    if (firsts == 1 && !m_first[0])
        m_nOnlyFirst = int(std::find(std::begin(m_first), std::end(m_first), true) - std::begin(m_first));
}

int Anchors::Next(const QByteArray& window, int i, int end) const
{
    if (m_nOnlyFirst < 0) {
        // Without a single first byte, every position is tested; end means no match.
        for (; i < end; ++i)
            if (At(window, i)) return i;
        return end;
    }
    // Past the window every byte reads as zero, which no anchor begins with.
    const int last = std::min(end, window.size());
    const char* bytes = window.constData();
    while (i < last) {
        const void* hit = std::memchr(bytes + i, m_nOnlyFirst, size_t(last - i));
        if (!hit) break;
        i = int(static_cast<const char*>(hit) - bytes);
        if (At(window, i)) return i;
        ++i;
    }
    return end;
}

bool Anchors::At(const QByteArray& window, int i) const
{
    const unsigned char first = i < window.size() ? static_cast<unsigned char>(window.at(i)) : 0;
    // The first-byte table rejects most positions before any anchor is compared.
    if (!m_first[first]) return false;
    for (const QByteArray& bytes : m_bytes) {
        int k = 0;
        for (; k < bytes.size(); ++k) {
            const char b = i + k < window.size() ? window.at(i + k) : '\0';
            if (b != bytes.at(k)) break;
        }
        if (k == bytes.size()) return true;
    }
    return false;
}

bool WindowStartsWith(const QByteArray& window, int i, const char* hex)
{
    const int n = int(std::strlen(hex)) / 2;
    // Unlike WindowMatches, the whole pattern must lie inside the window. Example: a 4104-byte
    // window and a six-byte pattern at 4100 give false, since 4106 > 4104.
    if (i < 0 || i + n > window.size()) return false;
    return WindowMatches(window, i, hex);
}

CarverDatabase::FieldBuffer* CarverDatabase::LendFieldBuffer() const
{
    // While the one shared buffer is lent, a second cursor gets null and allocates its own; only
    // the dirty bytes are cleared.
    if (m_fieldBuffer.lent) return nullptr;
    std::memset(m_fieldBuffer.bytes.data(), 0, size_t(m_fieldBuffer.dirty));
    m_fieldBuffer.dirty = 0;
    m_fieldBuffer.lent = true;
    return &m_fieldBuffer;
}

void CarverDatabase::ReturnFieldBuffer() const
{
    m_fieldBuffer.lent = false;
}

FieldCursor::FieldCursor(const CarverDatabase& db, quint64 recordStart, int skip, int bodyStart)
    : m_db(db)
    , m_nRecordStart(recordStart)
    , m_nSkip(skip)
    , m_nBodyStart(bodyStart)
    , m_pBuffer(db.LendFieldBuffer())
{
    if (!m_pBuffer) {
        m_pOwnBuffer = std::make_unique<CarverDatabase::FieldBuffer>();
        m_pBuffer = m_pOwnBuffer.get();
    }
}

FieldCursor::~FieldCursor()
{
    // Only a borrowed buffer goes back to the database.
    if (!m_pOwnBuffer) m_db.ReturnFieldBuffer();
}

bool FieldCursor::Read(int column, Form form)
{
    return ReadAt(column, form, m_nRecordStart, m_nSkip, m_nBodyStart);
}

bool FieldCursor::ReadAt(int column, Form form, quint64 recordStart, int skip, int bodyStart)
{
    // One page per field, and never less than the decimal block a number
    // needs; zero-filled as new, though only what a read wrote is cleared.
    const int size = qMax(int(m_db.PageSize()), twsql::kNumberBlock);
    QByteArray& bytes = m_pBuffer->bytes;
    // A change of page size reallocates the buffer zero-filled.
    if (bytes.size() != size) {
        bytes = QByteArray(size, '\0');
        m_pBuffer->dirty = 0;
    }
    // Clears what the previous read wrote, so the new field ends in zeros.
    std::memset(bytes.data(), 0, size_t(m_pBuffer->dirty));
    char* buffer = bytes.data();
    const int before = m_nBodyPos;
    char* result = nullptr;
    switch (form) {
    case Plain: result = twsql::ReadRecordField(m_db, column, &m_nBodyPos, recordStart, bodyStart, buffer, size); break;
    case Plain2: result = twsql::ReadRecordField2(m_db, column, &m_nBodyPos, recordStart, skip, bodyStart, buffer, size); break;
    case Varint: result = twsql::ReadVarintField(m_db, column, &m_nBodyPos, recordStart, bodyStart, buffer, size); break;
    case Varint2: result = twsql::ReadVarintField2(m_db, column, &m_nBodyPos, recordStart, skip, bodyStart, buffer, size); break;
    }
    // m_nGrowth is how far the body position moved, and NotEmpty reads it.
    m_nGrowth = m_nBodyPos - before;
    // A read writes the field's bytes, or a number's block, and nothing else.
    m_pBuffer->dirty = result ? qMin(size, qMax(m_nGrowth, int(twsql::kNumberBlock))) : 0;
    return result != nullptr;
}

bool FieldCursor::Skip(int column, Form form)
{
    const bool twoByte = form == Varint || form == Varint2;
    // Only the forms ending in 2 apply the cursor's skip.
    const int skip = (form == Plain2 || form == Varint2) ? m_nSkip : 0;
    return twsql::SkipRecordField(m_db, column, &m_nBodyPos, m_nRecordStart, skip, twoByte);
}

QString FieldCursor::Text() const
{
    const char* text = m_pBuffer->bytes.constData();
    // The marks the clean-up removes are ASCII: a text without those bytes
    // decodes to one without those characters.
    if (!std::strpbrk(text, "<&\r")) return QString::fromUtf8(text);
    return m_db.Helper()->HtmlToPlainText(QString::fromUtf8(text));
}

bool FieldCursor::TextIs(const char* ascii) const
{
    const char* text = m_pBuffer->bytes.constData();
    // Without marks the clean-up changes nothing, and only these very bytes
    // decode to the ASCII text.
    if (!std::strpbrk(text, "<&\r")) return std::strcmp(text, ascii) == 0;
    return Text() == QLatin1String(ascii);
}

qint64 FieldCursor::Number() const
{
    const char* text = m_pBuffer->bytes.constData();
    // Most fields hold a number's plain digits: read them here, and leave
    // anything else (blanks, a "+", too many digits) to the full parser.
    const char* p = text + (*text == '-' ? 1 : 0);
    qint64 value = 0;
    int digits = 0;
    // Eighteen digits always fit a qint64, so "-42" gives -42 here. Empty text or other characters
    // go to toLongLong, which yields 0 when it cannot parse.
    for (; digits < 18 && *p >= '0' && *p <= '9'; ++p, ++digits) value = value * 10 + (*p - '0');
    if (*p == '\0' && digits > 0) return *text == '-' ? -value : value;
    return QByteArray::fromRawData(text, int(qstrlen(text))).toLongLong();
}

int FieldCursor::TextLength() const
{
    // Bounded by the buffer size, so a buffer without a terminator is never read past.
    return int(qstrnlen(m_pBuffer->bytes.constData(), uint(m_pBuffer->bytes.size())));
}

bool FieldCursor::NotEmpty() const
{
    const int length = TextLength();
    // True exactly when the buffer holds a non-empty string.
    return qMax(m_nGrowth, length) != 0 && length != 0;
}

} // namespace carver
