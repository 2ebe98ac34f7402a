/*
 * Encodes a list of equally sized images into an animated GIF89a byte array. EncodeGif first maps
 * every frame onto one shared palette of at most 256 entries. It then writes the header, the
 * global colour table, a looping extension when there are several frames, and for each frame a
 * control block, an image descriptor and the LZW data from EncodeLzw. EncodeLzw passes its
 * variable-width codes to a CodeStream, whose Finish must come last so the partial byte and the
 * block terminator get written.
 */
#include "GifWriter.h"

#include <QHash>

#include <algorithm>

namespace twskins {
namespace {

// Writes v as a 16-bit little-endian word; 300 becomes 0x2c then 0x01.
void PutWord(QByteArray& out, int v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// Packs variable-width codes least significant bit first and cuts the byte
// stream into the sub-blocks of at most 255 bytes that GIF wants.
class CodeStream
{
public:
    explicit CodeStream(QByteArray& out) : m_out(out) {}

    void Put(int code, int width)
    {
        // Codes stack above the bits still pending, so code 5 then code 6 at width 3 leave 5 |
        // 6<<3 = 53 with 6 bits waiting and no byte out yet.
        m_acc |= quint32(code) << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            PutByte(char(m_acc & 0xff));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }

    void Finish()
    {
        // Pads the last partial code with zero high bits into a final byte.
        if (m_bits > 0) PutByte(char(m_acc & 0xff));
        m_acc = 0;
        m_bits = 0;
        FlushBlock();
        m_out.append(char(0));  // block terminator
    }

private:
    void PutByte(char b)
    {
        m_block.append(b);
        // A sub-block's length prefix is a single byte, so the block is flushed at 255.
        if (m_block.size() == 255) FlushBlock();
    }

    void FlushBlock()
    {
        // Skipping an empty block keeps a zero length byte from being written early, because a
        // zero byte would read as the terminator.
        if (m_block.isEmpty()) return;
        m_out.append(char(m_block.size()));
        m_out.append(m_block);
        m_block.clear();
    }

    QByteArray& m_out;
    QByteArray m_block;
    quint32 m_acc = 0;
    int m_bits = 0;
};

void EncodeLzw(QByteArray& out, const QVector<uchar>& pixels, int minCodeSize)
{
    out.append(char(minCodeSize));
    CodeStream codes(out);
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    int codeSize = minCodeSize + 1;
    int nextCode = endCode + 1;
    QHash<quint32, int> table;  // (prefix code << 8 | next index) -> code
    table.reserve(4096);

    codes.Put(clearCode, codeSize);
    // An empty pixel list starts from prefix 0, so one code 0 is still sent before the end code.
    int prefix = pixels.isEmpty() ? 0 : pixels[0];
    for (int i = 1; i < pixels.size(); ++i) {
        const uchar k = pixels[i];
        // The prefix code (at most 4095) sits above the 8-bit pixel, so every prefix and pixel
        // pair gives a distinct key.
        const quint32 key = (quint32(prefix) << 8) | k;
        auto it = table.constFind(key);
        if (it != table.constEnd()) {
            prefix = it.value();
            continue;
        }
        codes.Put(prefix, codeSize);
        table.insert(key, nextCode);
        // The decoder widens its codes as soon as the table reaches the
        // next power of two; the encoder must do so at the same moment.
        if (nextCode == (1 << codeSize) && codeSize < 12) ++codeSize;
        ++nextCode;
        // Codes cannot exceed 12 bits, so a full table sends a clear code at the current width and
        // restarts from the initial state.
        if (nextCode == 4096) {
            codes.Put(clearCode, codeSize);
            table.clear();
            codeSize = minCodeSize + 1;
            nextCode = endCode + 1;
        }
        // The pixel that failed to extend the match starts the next string.
        prefix = k;
    }
    codes.Put(prefix, codeSize);
    codes.Put(endCode, codeSize);
    codes.Finish();
}

} // namespace

QByteArray EncodeGif(const QVector<QImage>& frames, int delayCentiseconds, QString* error)
{
    // Stores the message only when error is non-null and always yields an empty array.
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return QByteArray();
    };
    if (frames.isEmpty()) return fail(QStringLiteral("no frames"));
    const QSize size = frames.first().size();
    if (size.isEmpty() || size.width() > 0xffff || size.height() > 0xffff)
        return fail(QStringLiteral("bad frame size"));

    // One global palette for every frame; index 0 is the transparent colour.
    QVector<QRgb> palette{qRgb(0, 0, 0)};
    QHash<QRgb, uchar> index;
    QVector<QVector<uchar>> indexed;
    for (const QImage& source : frames) {
        if (source.size() != size) return fail(QStringLiteral("frames differ in size"));
        const QImage img = source.convertToFormat(QImage::Format_ARGB32);
        QVector<uchar> pixels;
        pixels.reserve(size.width() * size.height());
        for (int y = 0; y < img.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                if (qAlpha(line[x]) < 128) {
                    pixels.append(0);
                    continue;
                }
                const QRgb rgb = line[x] | 0xff000000u;
                auto it = index.constFind(rgb);
                if (it == index.constEnd()) {
                    // Index 0 is taken, so 255 distinct opaque colours fill all 256 slots.
                    if (palette.size() == 256)
                        return fail(QStringLiteral("more than 255 colours"));
                    it = index.insert(rgb, uchar(palette.size()));
                    palette.append(rgb);
                }
                pixels.append(it.value());
            }
        }
        indexed.append(pixels);
    }

    int tableBits = 1;  // the colour table holds 2^tableBits entries
    while ((1 << tableBits) < palette.size()) ++tableBits;
    // GIF needs an LZW minimum code size of at least 2. With tableBits 1 the clear code is 4, the
    // end code is 5, and codes start 3 bits wide.
    const int minCodeSize = std::max(2, tableBits);

    QByteArray out("GIF89a");
    PutWord(out, size.width());
    PutWord(out, size.height());
    // 0x80 flags a global table, 0x70 sets the colour resolution, and the low bits store tableBits
    // minus 1.
    out.append(char(0x80 | 0x70 | (tableBits - 1)));  // global table, 8-bit resolution
    out.append(char(0));                              // background index
    out.append(char(0));                              // no aspect ratio
    for (int i = 0; i < (1 << tableBits); ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    if (frames.size() > 1) {
        // Loop for ever.
        out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
        PutWord(out, 0);
        out.append(char(0));
    }
    for (const QVector<uchar>& pixels : indexed) {
        // Graphic control: restore to background after each frame, colour 0 transparent.
        out.append("\x21\xf9\x04", 3);
        // Disposal method 2 sits in bits 2 to 4 and bit 0 marks the transparency flag. The
        // transparent index 0 and the block terminator follow the delay.
        out.append(char((2 << 2) | 1));
        PutWord(out, delayCentiseconds);
        out.append(char(0));
        out.append(char(0));
        // Image descriptor covering the whole screen, no local table.
        out.append(char(0x2c));
        PutWord(out, 0);
        PutWord(out, 0);
        PutWord(out, size.width());
        PutWord(out, size.height());
        out.append(char(0));
        EncodeLzw(out, pixels, minCodeSize);
    }
    // GIF trailer byte.
    out.append(char(0x3b));
    return out;
}

} // namespace twskins
