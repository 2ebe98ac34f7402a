#include "app/Picture.h"

#include <QBuffer>
#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QTransform>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

std::function<QSize(const QSize&)> FitWithin(const QSize& box)
{
    if (box.isEmpty()) return {};
    return [box](const QSize& size) { return size.width() <= box.width() && size.height() <= box.height()
                                                 ? size
                                                 : size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)); };
}

// An icon of one decoded picture. Pixmaps are made on the thread that
// paints (the GUI thread), never on the worker that decoded the picture.
class PictureIconEngine : public QIconEngine {
public:
    explicit PictureIconEngine(const QImage& image) : m_image(image) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return QPixmap::fromImage(
            m_image.scaled(m_image.size().boundedTo(size).expandedTo(QSize(1, 1)), Qt::KeepAspectRatio,
                           Qt::SmoothTransformation));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return m_image.size().scaled(size.boundedTo(m_image.size()), Qt::KeepAspectRatio);
    }
    QIconEngine* clone() const override { return new PictureIconEngine(m_image); }

private:
    QImage m_image;
};

// ---- Reading the bytes. Every read is bounds-checked: past the end reads 0
// and marks the reader short, so a check never reads outside the picture.

class Bytes {
public:
    explicit Bytes(const QByteArray& data) : m_data(reinterpret_cast<const uchar*>(data.constData())), m_size(data.size()) {}
    qint64 size() const { return m_size; }
    const uchar* data() const { return m_data; }
    bool has(qint64 pos, qint64 count) const { return pos >= 0 && count >= 0 && pos <= m_size && count <= m_size - pos; }
    quint32 u8(qint64 pos) const { return has(pos, 1) ? m_data[pos] : 0; }
    quint32 be16(qint64 pos) const { return u8(pos) << 8 | u8(pos + 1); }
    quint32 be32(qint64 pos) const { return be16(pos) << 16 | be16(pos + 2); }
    quint32 le16(qint64 pos) const { return u8(pos) | u8(pos + 1) << 8; }
    quint32 le24(qint64 pos) const { return le16(pos) | u8(pos + 2) << 16; }
    quint32 le32(qint64 pos) const { return le16(pos) | le16(pos + 2) << 16; }
    bool startsWith(qint64 pos, const char* text, qint64 count) const
    {
        return has(pos, count) && memcmp(m_data + pos, text, size_t(count)) == 0;
    }

private:
    const uchar* m_data;
    qint64 m_size;
};

enum class Format { None, Jpeg, Png, Gif, Bmp, Tiff, WebP, Heic };

// HEIC: an ISO media file whose brands name HEVC-coded pictures (the
// camera's own, or an image sequence).
bool IsHeic(const Bytes& b)
{
    if (!b.startsWith(4, "ftyp", 4)) return false;
    const qint64 box = std::min<qint64>(b.be32(0), b.size());
    static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
    // The major brand, then the compatible ones (a still picture may lead
    // with the general "mif1").
    for (qint64 at = 8; at + 4 <= box; at += at == 8 ? 8 : 4)
        for (const char* brand : kBrands)
            if (b.startsWith(at, brand, 4)) return true;
    return false;
}

Format Sniff(const Bytes& b)
{
    if (b.startsWith(0, "\xFF\xD8\xFF", 3)) return Format::Jpeg;
    if (b.startsWith(0, "\x89PNG\r\n\x1A\n", 8)) return Format::Png;
    if (b.startsWith(0, "GIF87a", 6) || b.startsWith(0, "GIF89a", 6)) return Format::Gif;
    if (b.startsWith(0, "BM", 2)) return Format::Bmp;
    if (b.startsWith(0, "II*\0", 4) || b.startsWith(0, "MM\0*", 4)) return Format::Tiff;
    if (b.startsWith(0, "RIFF", 4) && b.startsWith(8, "WEBP", 4)) return Format::WebP;
    if (IsHeic(b)) return Format::Heic;
    return Format::None;
}

// What the checks of one picture found: how large it is, what its decoder
// needs, and the bytes the decoder is given.
struct Plan {
    const char* format = nullptr;  // the image plugin's name
    QSize size;                    // of the decoded picture (a GIF's canvas)
    qint64 bytesPerPixel = 4;      // of the bitmap the decoder makes
    bool scaledByDecoder = false;  // decodes straight to a smaller size
    qint64 scaleCopyBytesPerPixel = 0;  // a bitmap scaled by the reader is first
                                        // copied to 32 bits (paletted, grey, deep)
    bool jpegScaling = false;      // ... in steps of 1/2, 1/4, 1/8
    qint64 fixedBytes = 0;         // needed whatever size it decodes to
    // How the stored picture is turned to be seen (EXIF and TIFF
    // Orientation, 1 to 8; 1: as stored). 5 to 8 swap its width and height.
    int orientation = 1;
    QByteArray bytes;
    QString error;
};

// The Orientation (tag 274) of a TIFF structure's first directory, as EXIF
// keeps it: the tiff bytes run from start for length bytes; 1 when it
// holds none, or none that is valid. Every read stays inside.
int TiffOrientation(const Bytes& b, qint64 start, qint64 length)
{
    if (length < 8 || !b.has(start, length)) return 1;
    const bool big = b.startsWith(start, "MM", 2);
    if (!big && !b.startsWith(start, "II", 2)) return 1;
    auto u16 = [&](qint64 at) { return big ? b.be16(start + at) : b.le16(start + at); };
    auto u32 = [&](qint64 at) { return big ? b.be32(start + at) : b.le32(start + at); };
    if (u16(2) != 42) return 1;
    const qint64 directory = u32(4);
    if (directory < 8 || directory + 2 > length) return 1;
    const qint64 entries = u16(directory);
    for (qint64 i = 0; i < entries && directory + 2 + 12 * (i + 1) <= length; ++i) {
        const qint64 at = directory + 2 + 12 * i;
        if (u16(at) != 274) continue;
        // A short, given once, held in the entry itself.
        const quint32 value = u16(at + 2) == 3 && u32(at + 4) == 1 ? u16(at + 8) : 0;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

// The picture as it is to be seen: turned and mirrored as its Orientation
// says.
QImage Oriented(const QImage& image, int orientation)
{
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.transformed(QTransform().rotate(180));
    case 4: return image.mirrored(false, true);
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

bool Refuse(Plan* plan, const QString& why)
{
    plan->error = why;
    return false;
}

qint64 Area(qint64 width, qint64 height) { return width * height; }

// JPEG: every marker up to the end of the picture, the entropy-coded data
// of each scan passed over. A progressive picture, or one whose first scan
// holds only some of its components, is decoded through a buffer of all
// its coefficients, whatever size it is decoded to, and each further scan
// passes over that buffer again: a camera's progressive picture has about
// ten scans, a sequential one a scan per component at most. Metadata
// (EXIF, XMP, profiles, comments) is kept by the decoder whole, so it is
// bounded in total, and dropped from what the decoder is given: only the
// segments that make the pixels, and JFIF's and Adobe's colour markers,
// are handed on, up to the picture's end (what a phone appends after it,
// as further pictures of the file, is never read).
constexpr int kMaxJpegScans = 32;
constexpr int kMaxJpegSegments = 512;
constexpr qint64 kMaxJpegMetadataBytes = 8ll << 20;

bool CheckJpeg(const Bytes& b, const QByteArray& data, Plan* plan)
{
    qint64 pos = 2;
    bool progressive = false;
    int components = 0, firstScanComponents = 0, scannedComponents = 0, hMax = 1, vMax = 1;
    int scans = 0, segments = 0;
    qint64 metadata = 0;
    int sampling[4][2] = {};
    qint64 width = 0, height = 0;
    QByteArray kept;
    qint64 keptFrom = 0;  // the start of what is handed on after the last segment dropped
    qint64 end = b.size();
    while (true) {
        if (!b.has(pos, 2)) {
            if (!scans) return Refuse(plan, QStringLiteral("the JPEG ends before its first scan"));
            break;  // cut short after its scans: the decoder makes what it can of them
        }
        if (b.u8(pos) != 0xFF) return Refuse(plan, QStringLiteral("the JPEG's markers are malformed"));
        const qint64 segmentStart = pos;
        while (b.u8(pos) == 0xFF && b.has(pos, 2)) ++pos;
        const int marker = int(b.u8(pos++));
        if (marker == 0xD9) {
            if (!scans) return Refuse(plan, QStringLiteral("the JPEG ends before its first scan"));
            end = pos;
            break;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        const qint64 length = b.be16(pos);
        if (length < 2 || !b.has(pos, length)) return Refuse(plan, QStringLiteral("a JPEG segment is truncated"));
        if (++segments > kMaxJpegSegments)
            return Refuse(plan, QStringLiteral("the JPEG holds more segments than a camera writes"));
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (components) return Refuse(plan, QStringLiteral("the JPEG holds more than one frame"));
            if (marker > 0xC2) return Refuse(plan, QStringLiteral("the JPEG's coding is not one a phone writes"));
            progressive = marker == 0xC2;
            if (b.u8(pos + 2) != 8) return Refuse(plan, QStringLiteral("the JPEG's samples are not 8 bits"));
            height = b.be16(pos + 3);
            width = b.be16(pos + 5);
            components = int(b.u8(pos + 7));
            if (components < 1 || components > 4 || length < 8 + 3 * components)
                return Refuse(plan, QStringLiteral("the JPEG's frame header is malformed"));
            for (int c = 0; c < components; ++c) {
                const int h = int(b.u8(pos + 9 + 3 * c) >> 4), v = int(b.u8(pos + 9 + 3 * c) & 15);
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return Refuse(plan, QStringLiteral("the JPEG's frame header is malformed"));
                sampling[c][0] = h;
                sampling[c][1] = v;
                hMax = std::max(hMax, h);
                vMax = std::max(vMax, v);
            }
        } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            metadata += length + 2;
            if (metadata > kMaxJpegMetadataBytes)
                return Refuse(plan, QStringLiteral("the JPEG's metadata together is larger than a camera writes"));
            // The camera's EXIF says which way up the picture is: read here,
            // as the segment is not handed on.
            if (marker == 0xE1 && plan->orientation == 1 && b.startsWith(pos + 2, "Exif\0\0", 6))
                plan->orientation = TiffOrientation(b, pos + 8, length - 8);
            if (marker != 0xE0 && marker != 0xEE) {
                kept.append(data.constData() + keptFrom, int(segmentStart - keptFrom));
                keptFrom = pos + length;
            }
        } else if (marker == 0xDA) {
            if (!components) return Refuse(plan, QStringLiteral("the JPEG has no frame header"));
            const int inScan = int(b.u8(pos + 2));
            if (inScan < 1 || inScan > components || length < 6 + 2 * inScan)
                return Refuse(plan, QStringLiteral("a JPEG scan header is malformed"));
            if (++scans > kMaxJpegScans)
                return Refuse(plan, QStringLiteral("the JPEG holds more scans than a camera writes"));
            if (scans == 1) firstScanComponents = inScan;
            scannedComponents += inScan;
            if (!progressive && scannedComponents > components)
                return Refuse(plan, QStringLiteral("the JPEG holds more scans than it has components"));
            // The entropy-coded data runs to the next marker: a 0xFF that is
            // neither a stuffed zero, a restart marker nor a fill byte.
            pos += length;
            const uchar* bytes = b.data();
            while (true) {
                const void* found = pos < b.size() ? memchr(bytes + pos, 0xFF, size_t(b.size() - pos)) : nullptr;
                if (!found) {
                    pos = b.size();
                    break;
                }
                pos = static_cast<const uchar*>(found) - bytes;
                const quint32 next = b.u8(pos + 1);
                if (!b.has(pos, 2) || next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
                    pos += next == 0xFF ? 1 : 2;
                    continue;
                }
                break;
            }
            continue;
        }
        pos += length;
    }
    if (!components) return Refuse(plan, QStringLiteral("the JPEG has no frame header"));
    plan->format = "jpeg";
    plan->size = QSize(int(width), int(height));
    plan->scaledByDecoder = plan->jpegScaling = true;
    if (progressive || firstScanComponents < components) {
        for (int c = 0; c < components; ++c) {
            const qint64 blocksWide = (width * sampling[c][0] + hMax * 8 - 1) / (hMax * 8) + sampling[c][0];
            const qint64 blocksHigh = (height * sampling[c][1] + vMax * 8 - 1) / (vMax * 8) + sampling[c][1];
            plan->fixedBytes += blocksWide * blocksHigh * 64 * 2;
        }
    }
    if (keptFrom > 0 || end < b.size()) {
        kept.append(data.constData() + keptFrom, int(std::max<qint64>(end - keptFrom, 0)));
        plan->bytes = kept;
    }
    return true;
}

// A picture is decoded chunk by chunk (a PNG's, a WebP's, an animation's
// frames among them), each costing its decoder some work and memory
// however small it is: a picture of more chunks than any writer makes is
// refused before they are handed on.
constexpr int kMaxPictureChunks = 1 << 16;

// PNG: the chunks. Only those that make the pixels are handed on; text,
// profiles and the rest (some of them compressed, inflated while the header
// is read) are dropped unread. The decoder warns of every palette or
// transparency chunk given again, once for each: such a chunk given twice
// is no PNG a writer makes.
bool CheckPng(const Bytes& b, const QByteArray& data, Plan* plan)
{
    QByteArray kept = data.left(8);
    qint64 pos = 8;
    bool header = false, pixels = false, palette = false, transparency = false;
    int depth = 0, colour = 0, interlace = 0, chunks = 0;
    while (true) {
        if (!b.has(pos, 12)) return Refuse(plan, QStringLiteral("the PNG ends before its last chunk"));
        if (++chunks > kMaxPictureChunks)
            return Refuse(plan, QStringLiteral("the PNG holds more chunks than a picture's writer makes"));
        const qint64 length = b.be32(pos);
        if (length > 0x7FFFFFFF || !b.has(pos + 8, length + 4))
            return Refuse(plan, QStringLiteral("a PNG chunk is truncated"));
        const char* type = data.constData() + pos + 4;
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                return Refuse(plan, QStringLiteral("a PNG chunk is malformed"));
        auto is = [type](const char* name) { return memcmp(type, name, 4) == 0; };
        if (!header && !is("IHDR")) return Refuse(plan, QStringLiteral("the PNG does not start with its header"));
        if (is("IHDR")) {
            if (header || length != 13) return Refuse(plan, QStringLiteral("the PNG's header is malformed"));
            header = true;
            plan->size = QSize(int(std::min<quint32>(b.be32(pos + 8), 0x7FFFFFFF)),
                               int(std::min<quint32>(b.be32(pos + 12), 0x7FFFFFFF)));
            depth = int(b.u8(pos + 16));
            colour = int(b.u8(pos + 17));
            interlace = int(b.u8(pos + 20));
        } else if (is("IDAT")) {
            pixels = true;
        } else if (is("PLTE") || is("tRNS")) {
            bool& seen = is("PLTE") ? palette : transparency;
            if (seen)
                return Refuse(plan, QStringLiteral("the PNG repeats its %1 chunk").arg(QLatin1String(type, 4)));
            seen = true;
        } else if (!is("IEND")) {
            if (!(type[0] & 0x20)) return Refuse(plan, QStringLiteral("the PNG holds an unknown critical chunk"));
            pos += 12 + length;
            continue;
        }
        kept.append(data.constData() + pos, int(12 + length));
        if (is("IEND")) break;
        pos += 12 + length;
    }
    if (!pixels) return Refuse(plan, QStringLiteral("the PNG holds no pixels"));
    plan->format = "png";
    // 8-bit colour, and grey with alpha, without interlacing are decoded
    // scaled. Otherwise the decoder makes the whole bitmap: grey and
    // paletted pixels a byte each, copied to 32 bits to be scaled; deep
    // pixels 64 bits each, scaled through a copy as deep.
    const bool colour8 = depth == 8 && (colour == 2 || colour == 4 || colour == 6);
    plan->bytesPerPixel = depth > 8 ? 8 : colour8 ? 4 : 1;
    plan->scaledByDecoder = colour8 && interlace == 0;
    plan->scaleCopyBytesPerPixel = depth > 8 ? 8 : colour8 ? 0 : 4;
    plan->bytes = kept;
    return true;
}

// GIF: the blocks. The decoder paints the first frame onto a canvas of the
// logical screen (or of the frame, where it reaches past the screen), so
// the canvas is what counts, and no frame may be larger than one may be.
bool CheckGif(const Bytes& b, Plan* plan)
{
    qint64 screenWidth = b.le16(6), screenHeight = b.le16(8);
    const quint32 flags = b.u8(10);
    qint64 pos = 13 + ((flags & 0x80) ? 3 * (2 << (flags & 7)) : 0);
    auto skipSubBlocks = [&b](qint64* at) {
        while (b.has(*at, 1)) {
            const qint64 length = b.u8(*at);
            *at += 1 + length;
            if (length == 0) return true;
        }
        return false;
    };
    int frames = 0;
    qint64 largestFrame = 0;
    while (b.has(pos, 1)) {
        const quint32 block = b.u8(pos++);
        if (block == 0x3B) break;
        if (block == 0x21) {
            ++pos;
            if (!skipSubBlocks(&pos)) break;
        } else if (block == 0x2C) {
            if (!b.has(pos, 10)) break;
            const qint64 left = b.le16(pos), top = b.le16(pos + 2), width = b.le16(pos + 4), height = b.le16(pos + 6);
            const quint32 frameFlags = b.u8(pos + 8);
            if (width == 0 || height == 0) return Refuse(plan, QStringLiteral("a GIF frame is empty"));
            if (frames == 0) {
                screenWidth = std::max(screenWidth, left + width);
                screenHeight = std::max(screenHeight, top + height);
            }
            largestFrame = std::max(largestFrame, Area(width, height));
            pos += 9 + ((frameFlags & 0x80) ? 3 * (2 << (frameFlags & 7)) : 0) + 1;
            ++frames;
            if (!skipSubBlocks(&pos)) break;
        } else {
            return Refuse(plan, QStringLiteral("a GIF block is malformed"));
        }
    }
    if (!frames) return Refuse(plan, QStringLiteral("the GIF holds no frame"));
    plan->format = "gif";
    plan->size = QSize(int(screenWidth), int(screenHeight));
    // Later frames are never decoded here, but one larger than a picture
    // may be is no picture a phone sends.
    if (largestFrame * 4 > kMaxPictureDecodeBytes) return Refuse(plan, QStringLiteral("a GIF frame is too large"));
    return true;
}

bool CheckBmp(const Bytes& b, Plan* plan)
{
    const quint32 header = b.le32(14);
    qint64 width = 0, height = 0;
    quint32 bits = 0, compression = 0, colours = 0;
    if (header == 12) {
        width = qint16(b.le16(18));
        height = qint16(b.le16(20));
        bits = b.le16(24);
    } else if (header == 40 || header == 52 || header == 56 || header == 64 || header == 108 || header == 124) {
        width = qint32(b.le32(18));
        height = qint32(b.le32(22));
        bits = b.le16(28);
        compression = b.le32(30);
        colours = b.le32(46);
    } else {
        return Refuse(plan, QStringLiteral("the BMP's header is not one a BMP has"));
    }
    if (!b.has(0, 14 + header)) return Refuse(plan, QStringLiteral("the BMP's header is truncated"));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Refuse(plan, QStringLiteral("the BMP's pixel depth is not one a BMP has"));
    if (compression > 3) return Refuse(plan, QStringLiteral("the BMP's compression is not supported"));
    if (colours > 256) return Refuse(plan, QStringLiteral("the BMP's colour table is too large"));
    const qint64 lines = std::min<qint64>(std::abs(height), 0x7FFFFFFF);
    // A run-length coded picture is decoded run by run, up to its end mark
    // or the end of the file, whatever each run writes. Each run a writer
    // makes writes a pixel at least, ends a line or moves on: more runs
    // than the picture has pixels and lines are none a writer makes.
    if (compression == 1 || compression == 2) {
        const qint64 most = std::max<qint64>(width, 0) * lines + lines + 1;
        qint64 pos = b.le32(10), runs = 0;
        while (b.has(pos, 2)) {
            if (++runs > most) return Refuse(plan, QStringLiteral("the BMP holds more runs than pixels"));
            const quint32 count = b.u8(pos), code = b.u8(pos + 1);
            pos += 2;
            if (count) continue;
            if (code == 1) break;
            if (code == 2)
                pos += 2;
            else if (code > 2)  // pixels as they are, padded to a whole word
                pos += ((compression == 2 ? (code + 1) / 2 : code) + 1) & ~1u;
        }
    }
    plan->format = "bmp";
    plan->scaleCopyBytesPerPixel = bits <= 8 ? 4 : 0;
    plan->size = QSize(width > 0 ? int(width) : 0, int(lines));
    return true;
}

// TIFF: the first directory. A file of several pictures, tiles or sub-
// images, or a tag larger than the file, is none a phone sends. The
// decoder reads and keeps every tag of the directory, private ones too,
// and tags may share their bytes: what they hold together is bounded (a
// camera's tags, strip tables, profile and metadata come to far less). It
// takes the first of a tag given twice, and reads a size of any type of
// integer, from wherever its type puts it: a tag given twice, or a size
// given as other than the short or long integer writers give it, is
// refused rather than read as the decoder might not.
constexpr qint64 kMaxTiffTagBytes = 4ll << 20;

bool CheckTiff(const Bytes& b, Plan* plan)
{
    const bool big = b.u8(0) == 'M';
    auto u16 = [&](qint64 pos) { return big ? b.be16(pos) : b.le16(pos); };
    auto u32 = [&](qint64 pos) { return big ? b.be32(pos) : b.le32(pos); };
    const qint64 directory = u32(4);
    const qint64 entries = u16(directory);
    if (directory < 8 || entries == 0 || entries > 1000 || !b.has(directory, 2 + 12 * entries + 4))
        return Refuse(plan, QStringLiteral("the TIFF's directory is malformed"));
    if (u32(directory + 2 + 12 * entries) != 0)
        return Refuse(plan, QStringLiteral("the TIFF holds more than one picture"));
    static const qint64 kTypeSizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
    qint64 width = 0, height = 0, bits = 1, samples = 1, compression = 1, tagBytes = 0;
    std::vector<bool> given(1 << 16);
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 at = directory + 2 + 12 * i;
        const quint32 tag = u16(at), type = u16(at + 2);
        const qint64 count = u32(at + 4);
        if (given[tag]) return Refuse(plan, QStringLiteral("the TIFF gives a tag twice"));
        given[tag] = true;
        if ((tag == 256 || tag == 257 || tag == 258 || tag == 259 || tag == 277) && type != 3 && type != 4)
            return Refuse(plan, QStringLiteral("the TIFF gives its size as no writer gives it"));
        const qint64 typeSize = type < sizeof kTypeSizes / sizeof *kTypeSizes ? kTypeSizes[type] : 1;
        if (count * typeSize > b.size()) return Refuse(plan, QStringLiteral("a TIFF tag is larger than the file"));
        tagBytes += count * typeSize;
        if (tagBytes > kMaxTiffTagBytes)
            return Refuse(plan, QStringLiteral("the TIFF's tags together are larger than a picture's"));
        const qint64 value = type == 3 ? u16(at + 8) : u32(at + 8);
        switch (tag) {
        case 256: width = value; break;
        case 257: height = value; break;
        case 258: bits = count * typeSize <= 4 ? value : qint64(u16(u32(at + 8))); break;
        case 259: compression = value; break;
        case 274: plan->orientation = type == 3 && count == 1 && value >= 1 && value <= 8 ? int(value) : 1; break;
        case 277: samples = value; break;
        case 322: case 323: case 324: case 325: return Refuse(plan, QStringLiteral("the TIFF is tiled"));
        case 330: return Refuse(plan, QStringLiteral("the TIFF holds sub-images"));
        default: break;
        }
    }
    // Strips are decoded through buffers as wide as their samples.
    if (samples < 1 || samples > 4 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        return Refuse(plan, QStringLiteral("the TIFF's samples are not ones a picture has"));
    if (compression != 1 && compression != 5 && compression != 8 && compression != 32773 && compression != 32946)
        return Refuse(plan, QStringLiteral("the TIFF's compression is not supported"));
    plan->format = "tiff";
    plan->size = QSize(int(std::min<qint64>(width, 0x7FFFFFFF)), int(std::min<qint64>(height, 0x7FFFFFFF)));
    // Decoded through a raster of its own beside the bitmap; deep samples
    // into a 64-bit one.
    plan->bytesPerPixel = bits > 8 ? 16 : 8;
    plan->scaleCopyBytesPerPixel = 4;
    return true;
}

// WebP: the chunks, and the frames of an animation. The decoder composes
// frames on a canvas, and decodes each through buffers of the frame's size
// (a lossless one's as large as its pixels, a lossy one's planes smaller).
// It lists every chunk and frame of the file before it decodes the first.
bool CheckWebp(const Bytes& b, Plan* plan)
{
    const qint64 end = std::min<qint64>(b.size(), qint64(b.le32(4)) + 8);
    qint64 canvasWidth = 0, canvasHeight = 0, largestFrame = 0;
    int frames = 0, chunks = 0;
    // An animation frame holds chunks of its own, one level down.
    std::function<bool(qint64, qint64, bool)> walk = [&](qint64 pos, qint64 stop, bool inFrame) {
        while (pos + 8 <= stop) {
            if (++chunks > kMaxPictureChunks)
                return Refuse(plan, QStringLiteral("the WebP holds more chunks than a picture's writer makes"));
            const qint64 length = b.le32(pos + 4);
            const qint64 data = pos + 8;
            if (length > stop - data) return Refuse(plan, QStringLiteral("a WebP chunk is truncated"));
            qint64 width = 0, height = 0, perPixel = 2;
            if (b.startsWith(pos, "VP8X", 4)) {
                if (length < 10) return Refuse(plan, QStringLiteral("the WebP's header is malformed"));
                canvasWidth = 1 + qint64(b.le24(data + 4));
                canvasHeight = 1 + qint64(b.le24(data + 7));
            } else if (b.startsWith(pos, "VP8 ", 4)) {
                if (length < 10 || !b.startsWith(data + 3, "\x9D\x01\x2A", 3))
                    return Refuse(plan, QStringLiteral("a WebP frame is malformed"));
                width = b.le16(data + 6) & 0x3FFF;
                height = b.le16(data + 8) & 0x3FFF;
            } else if (b.startsWith(pos, "VP8L", 4)) {
                if (length < 5 || b.u8(data) != 0x2F) return Refuse(plan, QStringLiteral("a WebP frame is malformed"));
                const quint32 bits = b.le32(data + 1);
                width = 1 + (bits & 0x3FFF);
                height = 1 + ((bits >> 14) & 0x3FFF);
                perPixel = 4;
            } else if (b.startsWith(pos, "ANMF", 4)) {
                if (inFrame || length < 16) return Refuse(plan, QStringLiteral("a WebP frame is malformed"));
                largestFrame = std::max(largestFrame, Area(1 + b.le24(data + 6), 1 + b.le24(data + 9)) * 4);
                if (!walk(data + 16, data + length, true)) return false;
            }
            if (width && height) {
                if (!canvasWidth) {
                    canvasWidth = width;
                    canvasHeight = height;
                }
                largestFrame = std::max(largestFrame, Area(width, height) * perPixel);
                ++frames;
            }
            pos = data + length + (length & 1);
        }
        return true;
    };
    if (!walk(12, end, false)) return false;
    if (!frames) return Refuse(plan, QStringLiteral("the WebP holds no frame"));
    plan->format = "webp";
    plan->size = QSize(int(canvasWidth), int(canvasHeight));
    plan->fixedBytes = largestFrame;
    return true;
}

bool Check(const QByteArray& data, Plan* plan)
{
    const Bytes b(data);
    bool ok = false;
    switch (Sniff(b)) {
    case Format::Jpeg: ok = CheckJpeg(b, data, plan); break;
    case Format::Png: ok = CheckPng(b, data, plan); break;
    case Format::Gif: ok = CheckGif(b, plan); break;
    case Format::Bmp: ok = CheckBmp(b, plan); break;
    case Format::Tiff: ok = CheckTiff(b, plan); break;
    case Format::WebP: ok = CheckWebp(b, plan); break;
    case Format::Heic: return Refuse(plan, QStringLiteral("no preview is available for a HEIC picture"));
    case Format::None: return Refuse(plan, QStringLiteral("it is no picture of a format decoded here"));
    }
    if (ok && plan->bytes.isNull()) plan->bytes = data;
    return ok;
}

QString SizeText(const QSize& size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); }

void Report(QString* error, const QString& why)
{
    if (error) *error = QStringLiteral("The picture is refused: %1.").arg(why);
}

}  // namespace

bool IsAllowedPictureSize(const QSize& size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= kMaxPictureSide &&
           size.height() <= kMaxPictureSide && qint64(size.width()) * size.height() <= kMaxPicturePixels;
}

namespace {

// Opens path for reading into *file when it is a regular file (its size in
// *size), without waiting: a FIFO put at the name (say in a backup being
// read) would keep an open waiting for a writer for ever. False, with
// *notFile when there is no regular file there, when it cannot be opened.
bool OpenRegularFile(const QString& path, QFile* file, qint64* size, bool* notFile)
{
    *notFile = false;
    // A picture compiled into the program is read as it is.
    if (path.startsWith(QLatin1Char(':'))) {
        file->setFileName(path);
        *notFile = !file->exists();
        *size = file->size();
        return !*notFile && file->open(QIODevice::ReadOnly);
    }
    const int fd =
        path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        *notFile = true;
        return false;
    }
    *size = st.st_size;
    if (file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
    ::close(fd);
    return false;
}

}  // namespace

QByteArray ReadPictureFile(const QString& path, QString* error)
{
    QFile file;
    qint64 size = 0;
    bool notFile = false;
    if (!OpenRegularFile(path, &file, &size, &notFile)) {
        Report(error, notFile ? QStringLiteral("it is no file") : QStringLiteral("it cannot be read"));
        return QByteArray();
    }
    if (size > kMaxPictureBytes) {
        Report(error, QStringLiteral("it is larger than a picture may be"));
        return QByteArray();
    }
    // Read within the bound even if the file grew since it was measured.
    QByteArray bytes = file.read(kMaxPictureBytes + 1);
    if (bytes.size() > kMaxPictureBytes) {
        Report(error, QStringLiteral("it is larger than a picture may be"));
        return QByteArray();
    }
    return bytes;
}

QImage DecodePictureBytes(const QByteArray& data, const std::function<QSize(const QSize&)>& scale, QString* error)
{
    if (data.isEmpty()) {
        Report(error, QStringLiteral("it is empty"));
        return QImage();
    }
    if (data.size() > kMaxPictureBytes) {
        Report(error, QStringLiteral("it is larger than a picture may be"));
        return QImage();
    }
    Plan plan;
    if (!Check(data, &plan)) {
        Report(error, plan.error);
        return QImage();
    }
    const QSize declared = plan.size;
    if (!IsAllowedPictureSize(declared)) {
        Report(error, QStringLiteral("it declares %1 pixels, more than a phone's camera takes").arg(SizeText(declared)));
        return QImage();
    }
    // A picture turned a quarter is seen with its sides swapped: it is
    // fitted as seen, and decoded as stored.
    const bool swapped = plan.orientation >= 5;
    const QSize seen = swapped ? declared.transposed() : declared;
    QSize shown = scale ? scale(seen) : seen;
    if (!shown.isValid() || shown.isEmpty()) {
        Report(error, QStringLiteral("it is shown at no size"));
        return QImage();
    }
    shown = shown.boundedTo(seen);
    const QSize target = swapped ? shown.transposed() : shown;
    // What the decoder allocates: the bitmap it decodes to (the whole
    // picture unless it decodes scaled; a JPEG only in steps down to 1/8,
    // then scaled from there, through a copy where it is grey), what the
    // reader needs to scale it, and what the decoder needs at any size.
    const qint64 whole = qint64(declared.width()) * declared.height();
    qint64 decoded = whole * plan.bytesPerPixel;
    if (target != declared) {
        if (plan.jpegScaling) {
            qint64 step = 1;
            while (step < 8 && declared.width() / (step * 2) >= target.width() &&
                   declared.height() / (step * 2) >= target.height())
                step *= 2;
            decoded = ((declared.width() + step - 1) / step) * ((declared.height() + step - 1) / step) * 4 * 2;
        } else if (plan.scaledByDecoder) {
            decoded = qint64(declared.width()) * plan.bytesPerPixel * 2;
        } else {
            decoded += whole * plan.scaleCopyBytesPerPixel;
        }
        decoded += qint64(target.width()) * target.height() * 4;
    }
    // Turning makes a copy as large as the picture shown.
    if (plan.orientation != 1) decoded += qint64(target.width()) * target.height() * 4;
    if (plan.fixedBytes + decoded > kMaxPictureDecodeBytes) {
        Report(error, QStringLiteral("its %1 pixels take more memory to decode than a picture may").arg(SizeText(declared)));
        return QImage();
    }

    QBuffer buffer(&plan.bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        Report(error, QStringLiteral("it cannot be read"));
        return QImage();
    }
    QImageReader reader(&buffer, plan.format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // The orientation is applied here, once, whatever a plugin would do.
    reader.setAutoTransform(false);
    // A decoder that cannot decode scaled reads the whole picture (checked
    // above to be small) and the reader scales it down.
    if (target != declared) reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) {
        Report(error, QStringLiteral("it cannot be decoded (%1)").arg(reader.errorString()));
        return QImage();
    }
    // Kept at the size shown, whatever size the decoder made, the way up
    // it was taken.
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return Oriented(image, plan.orientation);
}

QImage DecodePicture(const QString& path, const QSize& box)
{
    QString error;
    const QByteArray bytes = ReadPictureFile(path, &error);
    QImage image = bytes.isEmpty() ? QImage() : DecodePictureBytes(bytes, FitWithin(box), &error);
    if (image.isNull() && !path.isEmpty()) qWarning("%s (%s)", qPrintable(error), qPrintable(path));
    return image;
}

QImage DecodePictureData(const QByteArray& data, const QSize& box)
{
    QString error;
    QImage image = DecodePictureBytes(data, FitWithin(box), &error);
    if (image.isNull() && !data.isEmpty()) qWarning("%s", qPrintable(error));
    return image;
}

QString PictureType(const QByteArray& data)
{
    switch (Sniff(Bytes(data))) {
    case Format::Jpeg: return QStringLiteral("JPEG");
    case Format::Png: return QStringLiteral("PNG");
    case Format::Gif: return QStringLiteral("GIF");
    case Format::Bmp: return QStringLiteral("BMP");
    case Format::Tiff: return QStringLiteral("TIFF");
    case Format::WebP: return QStringLiteral("WEBP");
    case Format::Heic: return QStringLiteral("HEIC");
    default: return QString();
    }
}

QString NoPreviewText(const QString& path)
{
    QFile file;
    qint64 size = 0;
    bool notFile = false;
    if (!OpenRegularFile(path, &file, &size, &notFile)) return QString();
    const QByteArray head = file.read(64);
    switch (Sniff(Bytes(head))) {
    case Format::None: return QString();
    case Format::Heic: return QStringLiteral("No preview is available for this HEIC picture.");
    default: return QStringLiteral("No preview is available for this picture.");
    }
}

QIcon PictureIcon(const QString& path, const QSize& box)
{
    const QImage image = DecodePicture(path, box);
    return image.isNull() ? QIcon() : QIcon(new PictureIconEngine(image));
}

}  // namespace tw
