// Pictures for the tests: bombs (a real, tiny JPEG whose header declares a
// far larger picture, that decoded as the header says would take hundreds
// of megabytes), pictures of many small parts that each pass every bound
// of a part, and real pictures as phone cameras and editors write them.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QVector>
#include <QtEndian>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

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

inline QByteArray Be32(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(value, out.data());
    return out;
}

inline QByteArray Le(quint32 value, int size)
{
    QByteArray out;
    for (int i = 0; i < size; ++i) out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// A JPEG of a patterned w x h picture as a phone's camera or editor writes
// it, with its colour kept whole (4:4:4) or its colour planes halved both
// ways (4:2:0, all Qt's writer makes), sequential or progressive.
inline QByteArray CameraJpeg(const QSize& size, bool progressive, bool fullColour)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(size.width());
    c.image_height = JDIMENSION(size.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = fullColour ? 1 : 2;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(size_t(size.width()) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < size.width(); ++x) {
            row[size_t(3 * x)] = JSAMPLE((x * 7) ^ y);
            row[size_t(3 * x + 1)] = JSAMPLE(y * 3 + (x >> 4));
            row[size_t(3 * x + 2)] = JSAMPLE(x ^ (y >> 2));
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&c, &line, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const QByteArray bytes(reinterpret_cast<const char*>(out), int(outSize));
    free(out);
    return bytes;
}

// A picture of the given size and format as Qt's writer writes it (a grey
// picture as a grey PNG, a colour one as a lossy WebP), patterned so that
// it is not all one run.
inline QByteArray Written(const QSize& size, QImage::Format format, const char* writer)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.bytesPerLine(); ++x) line[x] = uchar((x * 7 + y * 3) ^ (x >> 3));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return QImageWriter(&buffer, writer).write(image) ? bytes : QByteArray();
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

// ---- Pictures of many small parts, each inside every bound of a part.

// A PNG chunk with its check value.
inline QByteArray PngChunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : body) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return Be32(quint32(data.size())) + body + Be32(~crc);
}

// A picture of 16 x 16 paletted pixels as Qt's writer writes it.
inline QByteArray PalettedPng()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.setPixel(3, 3, qRgb(200, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_Indexed8).save(&buffer, "PNG");
    return bytes;
}

// png with count copies of chunk before its first data chunk.
inline QByteArray PngWithChunks(const QByteArray& png, const QByteArray& chunk, int count)
{
    const int data = png.indexOf("IDAT") - 4;
    return png.left(data) + chunk.repeated(count) + png.mid(data);
}

// png with its compressed pixels cut into chunks of piece bytes.
inline QByteArray PngInPieces(const QByteArray& png, int piece)
{
    QByteArray pixels, head, tail;
    for (int at = 8; at + 12 <= png.size();) {
        const int length = int(qFromBigEndian<quint32>(png.constData() + at));
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "IDAT")
            pixels += png.mid(at + 8, length);
        else
            (pixels.isEmpty() ? head : tail) += png.mid(at, 12 + length);
        at += 12 + length;
    }
    QByteArray out = png.left(8) + head;
    for (int at = 0; at < pixels.size(); at += piece) out += PngChunk("IDAT", pixels.mid(at, piece));
    return out + tail;
}

// A run-length coded 8-bit BMP (4-bit with fourBit) of the given size: its
// colour table, then runs, then the end mark.
inline QByteArray BmpRuns(const QSize& size, const QByteArray& runs, bool fourBit = false)
{
    const int bits = fourBit ? 4 : 8;
    const QByteArray data = runs + QByteArray("\0\1", 2);
    const QByteArray info = Le(40, 4) + Le(quint32(size.width()), 4) + Le(quint32(size.height()), 4) + Le(1, 2) +
                            Le(quint32(bits), 2) + Le(fourBit ? 2 : 1, 4) + Le(quint32(data.size()), 4) +
                            Le(2835, 4) + Le(2835, 4) + Le(0, 4) + Le(0, 4);
    QByteArray colours;
    for (int i = 0; i < (1 << bits); ++i) colours += Le(quint32(i * 0x010101), 4);
    const quint32 offset = quint32(14 + info.size() + colours.size());
    return "BM" + Le(offset + quint32(data.size()), 4) + Le(0, 4) + Le(offset, 4) + info + colours + data;
}

// A run-length coded BMP as a writer codes it: each line in runs of at
// most 255 pixels, then its end.
inline QByteArray BmpCoded(const QSize& size)
{
    QByteArray runs;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); x += 255) {
            runs += char(qMin(255, size.width() - x));
            runs += char(y & 0xFF);
        }
        runs += QByteArray("\0\0", 2);
    }
    return BmpRuns(size, runs);
}

inline QByteArray WebpChunk(const char* type, const QByteArray& data)
{
    return QByteArray(type, 4) + Le(quint32(data.size()), 4) + data + (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

// An animated 1 x 1 WebP of count frames, each the picture of Qt's writer
// (its one coded chunk), before and after count unknown chunks.
inline QByteArray WebpFrames(int frames, int unknown = 0)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::darkCyan);
    QByteArray one;
    QBuffer buffer(&one);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "webp").write(pixel)) return QByteArray();
    const QByteArray frame = WebpChunk("ANMF", Le(0, 3) + Le(0, 3) + Le(0, 3) + Le(0, 3) + Le(100, 3) +
                                                   QByteArray(1, '\0') + one.mid(12));
    const QByteArray body = "WEBP" + WebpChunk("VP8X", QByteArray(1, '\x02') + Le(0, 3) + Le(0, 3) + Le(0, 3)) +
                            WebpChunk("ANIM", QByteArray(6, '\0')) + WebpChunk("XYZW", QByteArray()).repeated(unknown) +
                            frame.repeated(frames);
    return "RIFF" + Le(quint32(body.size()), 4) + body;
}

// A GIF of count 1 x 1 frames, each after count comment blocks.
inline QByteArray GifFrames(int frames, int comments = 0)
{
    const QByteArray gif = Gif(QSize(1, 1), 0, 0, QSize(1, 1));
    const QByteArray head = gif.left(19), frame = gif.mid(19, gif.size() - 20);
    return head + (QByteArray("\x21\xFE\x01x\0", 5).repeated(comments) + frame).repeated(frames) + ';';
}

// The TIFF of TiffWithTags whose directory names itself as the next one.
inline QByteArray TiffChained()
{
    QByteArray tiff = TiffWithTags(0, 0);
    const int entries = quint8(tiff[8]);
    tiff.replace(10 + 12 * entries, 4, Le(8, 4));
    return tiff;
}

// tiff (little-endian) with one more entry in its directory: tag again, a
// long integer of value. The directory is written anew at the end.
inline QByteArray TiffWithTagAgain(QByteArray tiff, quint16 tag, quint32 value)
{
    const quint32 directory = qFromLittleEndian<quint32>(tiff.constData() + 4);
    const quint16 entries = qFromLittleEndian<quint16>(tiff.constData() + directory);
    const QByteArray kept = tiff.mid(int(directory) + 2, 12 * entries);
    if (tiff.size() % 2) tiff += '\0';
    tiff.replace(4, 4, Le(quint32(tiff.size()), 4));
    return tiff + Le(entries + 1u, 2) + kept + Le(tag, 2) + Le(4, 2) + Le(1, 4) + Le(value, 4) + Le(0, 4);
}

// A 16 x 16 grey TIFF of count strips (of one line each, the rest past its
// lines), its strip tables count long.
inline QByteArray TiffStrips(int count)
{
    struct Entry {
        quint16 tag, type;
        quint32 count, value;
    };
    const quint32 tables = 8 + 2 + 12 * 9 + 4, pixels = tables + 8 * quint32(count);
    const QVector<Entry> entries = {{256, 4, 1, 16},  {257, 4, 1, 16}, {258, 3, 1, 8},
                                    {259, 3, 1, 1},   {262, 3, 1, 1},  {273, 4, quint32(count), tables},
                                    {277, 3, 1, 1},   {278, 4, 1, 1},  {279, 4, quint32(count), tables + 4 * quint32(count)}};
    QByteArray out = "II*" + QByteArray(1, '\0') + Le(8, 4) + Le(quint32(entries.size()), 2);
    for (const Entry& e : entries) out += Le(e.tag, 2) + Le(e.type, 2) + Le(e.count, 4) + Le(e.value, 4);
    out += Le(0, 4);
    for (int i = 0; i < count; ++i) out += Le(pixels + 16 * quint32(qMin(i, 15)), 4);
    for (int i = 0; i < count; ++i) out += Le(16, 4);
    return out + QByteArray(256, '\x40');
}

// An icon file of count entries.
inline QByteArray IcoEntries(int count)
{
    QByteArray out = Le(0, 2) + Le(1, 2) + Le(quint32(count), 2);
    for (int i = 0; i < count; ++i) out += Le(0x0101, 2) + Le(0, 2) + Le(1, 2) + Le(32, 2) + Le(40, 4) + Le(6, 4);
    return out;
}

// jpeg with count restart markers standing alone before its first scan.
inline QByteArray JpegWithMarkers(const QByteArray& jpeg, int count)
{
    const int scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    return jpeg.left(scan) + QByteArray("\xFF\xD0", 2).repeated(count) + jpeg.mid(scan);
}

// A picture seen as upright, stored the way a camera stores it with an
// EXIF Orientation (1 to 8), as the standard defines each: the stored
// pixel (x, y) is the seen one the orientation names. A JPEG of it, its
// EXIF in an APP1 segment right after the start, in the byte order given.
inline QImage StoredAs(const QImage& upright, int orientation)
{
    const int w = upright.width(), h = upright.height();
    const bool swapped = orientation >= 5;
    QImage stored(swapped ? h : w, swapped ? w : h, QImage::Format_RGB32);
    for (int y = 0; y < stored.height(); ++y) {
        for (int x = 0; x < stored.width(); ++x) {
            // The seen pixel that stored row y, column x shows.
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;                    // rows run right to left
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;    // row 0 at the bottom, column 0 at the right
            case 4: sy = h - 1 - y; break;                    // row 0 at the bottom
            case 5: sx = y; sy = x; break;                    // row 0 at the left, column 0 at the top
            case 6: sx = w - 1 - y; sy = x; break;            // row 0 at the right, column 0 at the top
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;    // row 0 at the right, column 0 at the bottom
            case 8: sx = y; sy = h - 1 - x; break;            // row 0 at the left, column 0 at the bottom
            default: break;
            }
            stored.setPixel(x, y, upright.pixel(sx, sy));
        }
    }
    return stored;
}

inline QByteArray OrientedJpeg(const QImage& upright, int orientation, bool bigEndian = false)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!StoredAs(upright, orientation).save(&buffer, "JPEG", 95)) return QByteArray();
    auto u16 = [bigEndian](quint32 v) { return bigEndian ? Be16(int(v)) : Le(v, 2); };
    auto u32 = [bigEndian](quint32 v) { return bigEndian ? Be32(v) : Le(v, 4); };
    // A TIFF structure of one directory: a few tags before and after the
    // Orientation (274, a short) as cameras write them.
    QByteArray tiff = QByteArray(bigEndian ? "MM" : "II") + u16(42) + u32(8) + u16(3);
    tiff += u16(271) + u16(2) + u32(4) + QByteArray("Cam", 4);
    tiff += u16(274) + u16(3) + u32(1) + u16(quint32(orientation)) + u16(0);
    tiff += u16(282) + u16(5) + u32(1) + u32(8 + 2 + 3 * 12 + 4);
    tiff += u32(0) + u32(72) + u32(1);
    const QByteArray segment = QByteArray("Exif\0\0", 6) + tiff;
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + Be16(segment.size() + 2) + segment + jpeg.mid(2);
}

}  // namespace twtest
