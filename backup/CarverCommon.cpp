#include "backup/CarverCommon.h"

#include "app/AppHelper.h"
#include "app/SqlitePageReader.h"
#include "widgets/OptionForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstring>

namespace carver {

QString FindDatabase(const QString& backupFolder, const char* first, const char* second)
{
    for (const char* name : {first, second}) {
        if (!name) continue;
        const QString path = backupFolder + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(path).isFile()) return path;
    }
    return QString();
}

QString ExportFolder(const QString& kind)
{
    QString base;
    const QString config = COptionForm::ConfigFilePath();
    if (QFile::exists(config)) {
        QSettings settings(config, QSettings::IniFormat);
        base = settings.value(QLatin1String(COptionForm::KeyExportPath), QString()).toString();
    }
    if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = QDir::cleanPath(base + QStringLiteral("/Tarnwick/OneClickCopy/") + kind) + QLatin1Char('/');
    QDir().mkpath(folder);
    return folder;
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
    if (m_pStream) fclose(m_pStream);
}

bool CarverDatabase::Open(const QString& path)
{
    if (m_pStream) fclose(m_pStream);
    m_pStream = fopen(path.toUtf8().constData(), "rb");
    if (!m_pStream) return false;
    // A page size that is no power of two from 512 to 65536 is no database
    // this reader can walk: it then has no pages.
    m_nPageSize = twsql::PageSizeOf(m_pStream);
    const qint64 size = twsql::StreamSize(m_pStream);
    m_nPageCount = (m_nPageSize && size > 0) ? quint32(size / m_nPageSize) : 0;
    m_bWal = m_pHelper->IsByte02(m_pStream, 18) == 1;
    return true;
}

int CarverDatabase::PageType(quint32 page) const
{
    return m_pHelper->PageType(m_pStream, PageStart(page));
}

int CarverDatabase::Word(quint64 offset) const
{
    const QByteArray hex = Hex(offset, 2);
    return m_pHelper->HexToInt(hex.constData(), 4);
}

int CarverDatabase::Byte(quint64 offset) const
{
    return ByteOf(m_pHelper, m_pStream, offset);
}

QByteArray CarverDatabase::Hex(quint64 offset, int count) const
{
    if (count <= 0) return QByteArray();
    QByteArray text(2 * count + 1, '\0');
    m_pHelper->ReadHex(m_pStream, offset, count, text.data());
    text.truncate(2 * count);
    return text;
}

int ByteOf(CAppHelper* helper, FILE* stream, quint64 offset)
{
    char hex[3] = {0, 0, 0};
    helper->ReadHex(stream, offset, 1, hex);
    return helper->HexToInt(hex, 2);
}

int ByteIsNot(CAppHelper* helper, FILE* stream, quint64 offset, int value)
{
    return ByteOf(helper, stream, offset) != value ? 1 : 0;
}

int ByteInRange(CAppHelper* helper, FILE* stream, quint64 offset, int low, int high)
{
    const int b = ByteOf(helper, stream, offset);
    return (b >= low && b <= high) ? 1 : 0;
}

int BackTo(CAppHelper* helper, FILE* stream, quint64 offset, int value, int limit)
{
    for (int n = 0; n < limit; ++n) {
        if (offset < quint64(n) + 1) return -1;  // reached the file's start
        if (ByteOf(helper, stream, offset - quint64(n)) == value) return n;
    }
    return -1;
}

int ForwardTo(CAppHelper* helper, FILE* stream, quint64 offset, int value, int limit)
{
    for (int n = 0; n < limit; ++n)
        if (ByteOf(helper, stream, offset + quint64(n)) == value) return n;
    return -1;
}

QByteArray CarverDatabase::PageWindow(quint32 page, int extra) const
{
    QByteArray bytes(int(m_nPageSize) + extra, '\0');
    twsql::ReadRaw(m_pStream, PageStart(page), reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return bytes;
}

QByteArray WindowHex(const QByteArray& window, int i, int count)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray text(2 * count, '0');
    for (int k = 0; k < count && i + k < window.size(); ++k) {
        const unsigned char b = static_cast<unsigned char>(window.at(i + k));
        text[2 * k] = digits[b >> 4];
        text[2 * k + 1] = digits[b & 0x0f];
    }
    return text;
}

bool WindowStartsWith(const QByteArray& window, int i, const char* hex)
{
    const int n = int(std::strlen(hex)) / 2;
    if (i < 0 || i + n > window.size()) return false;
    const QByteArray text = WindowHex(window, i, n);
    return std::strncmp(text.constData(), hex, size_t(2 * n)) == 0;
}

FieldCursor::FieldCursor(const CarverDatabase& db, quint64 recordStart, int skip, int bodyStart)
    : m_db(db)
    , m_nRecordStart(recordStart)
    , m_nSkip(skip)
    , m_nBodyStart(bodyStart)
{
}

bool FieldCursor::Read(int column, Form form)
{
    return ReadAt(column, form, m_nRecordStart, m_nSkip, m_nBodyStart);
}

bool FieldCursor::ReadAt(int column, Form form, quint64 recordStart, int skip, int bodyStart)
{
    // One page per field, and never less than the decimal block a number
    // needs.
    const int size = qMax(int(m_db.PageSize()), twsql::kNumberBlock);
    m_buffer = QByteArray(size, '\0');
    CAppHelper* h = m_db.Helper();
    FILE* f = m_db.Stream();
    const int before = m_nBodyPos;
    char* result = nullptr;
    switch (form) {
    case Plain: result = h->ReadRecordField(f, column, &m_nBodyPos, recordStart, bodyStart, m_buffer.data(), size); break;
    case Plain2: result = h->ReadRecordField2(f, column, &m_nBodyPos, recordStart, skip, bodyStart, m_buffer.data(), size); break;
    case Varint: result = h->ReadVarintField(f, column, &m_nBodyPos, recordStart, bodyStart, m_buffer.data(), size); break;
    case Varint2: result = h->ReadVarintField2(f, column, &m_nBodyPos, recordStart, skip, bodyStart, m_buffer.data(), size); break;
    }
    m_nGrowth = m_nBodyPos - before;
    return result != nullptr;
}

QString FieldCursor::Text() const
{
    return m_db.Helper()->HtmlToPlainText(QString::fromUtf8(m_buffer.constData()));
}

qint64 FieldCursor::Number() const
{
    return QByteArray(m_buffer.constData()).toLongLong();
}

int FieldCursor::TextLength() const
{
    return int(qstrnlen(m_buffer.constData(), uint(m_buffer.size())));
}

bool FieldCursor::NotEmpty() const
{
    const int length = TextLength();
    return qMax(m_nGrowth, length) != 0 && length != 0;
}

} // namespace carver
