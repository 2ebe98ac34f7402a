// A picture bomb for the tests: a real, tiny JPEG whose header declares a
// far larger picture. Decoded as the header says, a few hundred bytes would
// take hundreds of megabytes.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QVector>
#include <QtEndian>

namespace twtest {

// A 16 x 16 JPEG with the width and height of its frame header (SOF0)
// replaced by declared; empty if the writer made no such header.
inline QByteArray ForgedJpeg(const QSize& declared)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!small.save(&buffer, "JPEG")) return QByteArray();
    // FF C0, length (2), precision (1), height (2), width (2).
    const int sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0 || sof + 9 > bytes.size()) return QByteArray();
    bytes[sof + 5] = char(declared.height() >> 8);
    bytes[sof + 6] = char(declared.height() & 0xFF);
    bytes[sof + 7] = char(declared.width() >> 8);
    bytes[sof + 8] = char(declared.width() & 0xFF);
    return bytes;
}

// A real JPEG of a patterned w x h picture, as Qt's writer makes it.
inline QByteArray Jpeg(const QSize& size, bool progressive)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, qRgb((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

inline QByteArray Be16(int value)
{
    QByteArray out(2, '\0');
    qToBigEndian<quint16>(quint16(value), out.data());
    return out;
}

// jpeg with count further scans of its first component before its end:
// each a refinement of the DC coefficients (progressive) or the component
// coded again (sequential), with one byte of coded data.
inline QByteArray JpegWithScans(QByteArray jpeg, int count, bool progressive)
{
    jpeg.chop(2);  // its end marker
    const QByteArray scan = QByteArray("\xFF\xDA", 2) + Be16(8) + QByteArray("\x01\x01\x00", 3) +
                            (progressive ? QByteArray("\x00\x00\x10", 3) : QByteArray("\x00\x3F\x00", 3)) +
                            QByteArray(1, '\0');
    for (int i = 0; i < count; ++i) jpeg += scan;
    return jpeg + QByteArray("\xFF\xD9", 2);
}

// jpeg with segments of marker (0xFE comments, 0xE1 EXIF or XMP, 0xE2
// profiles) holding total bytes together, each no larger than a segment
// may be, each starting with prefix; at most pieces bytes each.
inline QByteArray JpegWithSegments(const QByteArray& jpeg, int marker, const QByteArray& prefix, qint64 total,
                                   int piece = 65533)
{
    QByteArray segments;
    const int room = piece - prefix.size();
    for (qint64 left = total; left > 0; left -= room) {
        const int body = prefix.size() + int(qMin<qint64>(room, left));
        segments += char(0xFF);
        segments += char(marker);
        segments += Be16(body + 2) + prefix + QByteArray(body - prefix.size(), '\0');
    }
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// An uncompressed 64 x 48 TIFF whose directory holds, besides its own
// tags, count private tags of tagBytes bytes each, all of them over the
// same bytes of the file.
inline QByteArray TiffWithTags(int count, int tagBytes)
{
    struct Entry {
        quint16 tag, type;
        quint32 count, value;
    };
    const quint32 w = 64, h = 48, stripBytes = w * h * 3;
    QVector<Entry> entries = {{256, 4, 1, w},   {257, 4, 1, h}, {258, 3, 1, 8},          {259, 3, 1, 1},
                              {262, 3, 1, 2},   {273, 4, 1, 0}, {277, 3, 1, 3},          {278, 4, 1, h},
                              {279, 4, 1, stripBytes}};
    for (int i = 0; i < count; ++i) entries.append({quint16(40000 + i), 7, quint32(tagBytes), 0});
    const quint32 strip = 8 + 2 + 12 * quint32(entries.size()) + 4, shared = strip + stripBytes;
    QByteArray out("II*\0", 4);
    auto le = [&out](quint32 value, int size) {
        for (int i = 0; i < size; ++i) out += char((value >> (8 * i)) & 0xFF);
    };
    le(8, 4);
    le(quint32(entries.size()), 2);
    for (const Entry& e : entries) {
        le(e.tag, 2);
        le(e.type, 2);
        le(e.count, 4);
        const quint32 value = e.tag == 273 ? strip : e.tag >= 40000 ? shared : e.value;
        le(value, e.type == 3 ? 2 : 4);
        if (e.type == 3) le(0, 2);
    }
    le(0, 4);
    return out + QByteArray(int(stripBytes), '\x40') + QByteArray(tagBytes, '\0');
}

// A GIF of one w x h frame at (left, top) on a screen of the given size.
inline QByteArray Gif(const QSize& screen, int left, int top, const QSize& frame)
{
    auto le16 = [](int value) { return QByteArray(1, char(value & 0xFF)) + char((value >> 8) & 0xFF); };
    return QByteArray("GIF89a") + le16(screen.width()) + le16(screen.height()) + QByteArray("\x80\0\0", 3) +
           QByteArray("\0\0\0\xFF\xFF\xFF", 6) + QByteArray(1, '\x2C') + le16(left) + le16(top) +
           le16(frame.width()) + le16(frame.height()) + QByteArray(1, '\0') +
           // Code size 2: clear, pixel 0, end, three bits each.
           QByteArray("\x02\x02\x44\x01\x00\x3B", 6);
}

// The start of a HEIC file as a phone writes it: its file-type box, then
// an (empty) metadata box. Enough to be known, not to be decoded.
inline QByteArray Heic()
{
    return QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0" "mif1heic", 24) + QByteArray("\0\0\0\x0C" "meta\0\0\0\0", 12);
}

}  // namespace twtest
