/*
 * Converts text one character at a time between UTF-8 bytes and 16-bit units, and the 8-bit code
 * page functions pass straight to the UTF-8 ones. The buffer functions walk their input through
 * the single-character converters, advance by the extra count each returns plus one, and stop at
 * the first character that is cut short or does not fit. Bytes from 0xF8 up are skipped without
 * output.
 */
#include "app/CodePage.h"

namespace tw {

namespace {
// Bytes in the sequence that starts with lead byte b (0 for leads from 0xF8).
size_t SequenceLength(uint8_t b)
{
    if (b < 0x80) return 1;
    if (b <= 0xDF) return 2;
    if (b <= 0xEF) return 3;
    if (b <= 0xF7) return 4;
    return 0;
}
}  // namespace

int Utf8CharToUcs2(const uint8_t* in, size_t inLen, uint16_t* out)
{
    if (!in || inLen == 0 || !out) return -1;
    const uint8_t b = in[0];
    const size_t len = SequenceLength(b);
    if (len == 0) return 0;  // nothing is written for leads from 0xF8
    if (len > inLen) return -1;
    switch (len) {
    case 1:
        *out = b;
        break;
    // Example: C3 A9 gives a high byte of (0xC3>>2)&0x0F = 0 and a low byte of 0xC0|0x29 = 0xE9,
    // so U+00E9, and the function returns 1.
    case 2:
        *out = static_cast<uint16_t>((((b >> 2) & 0x0F) << 8) | static_cast<uint8_t>((b << 6) | (in[1] & 0x3F)));
        break;
    // Example: E2 82 AC gives a high byte of 0x20|0 and a low byte of 0x80|0x2C, so 0x20AC, and
    // the function returns 2.
    case 3:
        *out = static_cast<uint16_t>((static_cast<uint8_t>((b << 4) | ((in[1] >> 2) & 0x0F)) << 8) |
                                     static_cast<uint8_t>((in[1] << 6) | (in[2] & 0x3F)));
        break;
    default:
        // One unit per character: a four-byte sequence keeps the low 16 bits.
        *out = static_cast<uint16_t>((static_cast<uint8_t>((in[1] << 4) | ((in[2] >> 2) & 0x0F)) << 8) |
                                     static_cast<uint8_t>((in[2] << 6) | (in[3] & 0x3F)));
        break;
    }
    return static_cast<int>(len - 1);
}

int Ucs2CharToUtf8(uint16_t u, uint8_t* out, size_t outCapacity)
{
    if (!out) return -1;
    // Units up to 127 take one byte, units up to 2047 take two, and every other unit takes three,
    // surrogate halves included; for example, 0xE9 becomes C3 A9 and the function returns 1.
    if (u <= 127) {
        if (outCapacity < 1) return -1;
        out[0] = static_cast<uint8_t>(u);
        return 0;
    }
    if (u <= 2047) {
        if (outCapacity < 2) return -1;
        out[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        return 1;
    }
    if (outCapacity < 3) return -1;
    out[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    return 2;
}

int WideCharToAnsi(uint16_t unit, uint8_t* out, size_t outCapacity)
{
    return Ucs2CharToUtf8(unit, out, outCapacity);
}

int AnsiCharToWide(const uint8_t* in, size_t inLen, uint16_t* out)
{
    return Utf8CharToUcs2(in, inLen, out);
}

size_t Utf8ToUcs2(uint16_t* out, size_t outCapacity, const uint8_t* in, size_t inLen)
{
    size_t pos = 0, written = 0;
    while (pos < inLen && written < outCapacity) {
        // For a lead from 0xF8, Utf8CharToUcs2 returns 0 without writing, which would count as a
        // one-byte character with an unwritten unit, so such a lead is skipped here.
        if (SequenceLength(in[pos]) == 0) { ++pos; continue; }
        int extra = Utf8CharToUcs2(in + pos, inLen - pos, out + written);
        // A sequence cut off by the input's end stops the conversion, and the units already
        // written are kept.
        if (extra < 0) break;
        pos += static_cast<size_t>(extra) + 1;
        ++written;
    }
    return written;
}

size_t Ucs2ToUtf8(uint8_t* out, size_t outCapacity, const uint16_t* in, size_t inUnits)
{
    size_t written = 0;
    for (size_t i = 0; i < inUnits; ++i) {
        // Each character gets only the room that is left, so the output never overflows.
        int extra = Ucs2CharToUtf8(in[i], out + written, outCapacity - written);
        if (extra < 0) break;
        written += static_cast<size_t>(extra) + 1;
    }
    return written;
}

size_t WideToAnsi(uint8_t* out, size_t outCapacity, const uint16_t* in, size_t inUnits)
{
    return Ucs2ToUtf8(out, outCapacity, in, inUnits);
}

size_t AnsiToWide(uint16_t* out, size_t outCapacity, const uint8_t* in, size_t inLen)
{
    return Utf8ToUcs2(out, outCapacity, in, inLen);
}

size_t AnsiToUtf8(uint8_t* out, size_t outCapacity, const uint8_t* in, size_t inLen)
{
    size_t pos = 0, written = 0;
    while (pos < inLen && written < outCapacity) {
        // ASCII bytes are copied straight across; every other character goes through one 16-bit
        // unit and back.
        if (in[pos] < 0x80) { out[written++] = in[pos++]; continue; }
        uint16_t unit = 0;
        int consumed = AnsiCharToWide(in + pos, inLen - pos, &unit);
        if (consumed < 0) break;
        if (SequenceLength(in[pos]) == 0) { ++pos; continue; }
        int extra = Ucs2CharToUtf8(unit, out + written, outCapacity - written);
        if (extra < 0) break;
        pos += static_cast<size_t>(consumed) + 1;
        written += static_cast<size_t>(extra) + 1;
    }
    return written;
}

size_t Utf8ToAnsi(uint8_t* out, size_t outCapacity, const uint8_t* in, size_t inLen)
{
    size_t pos = 0, written = 0;
    while (pos < inLen && written < outCapacity) {
        if (in[pos] < 0x80) { out[written++] = in[pos++]; continue; }
        if (SequenceLength(in[pos]) == 0) { ++pos; continue; }
        uint16_t unit = 0;
        int consumed = Utf8CharToUcs2(in + pos, inLen - pos, &unit);
        if (consumed < 0) break;
        // A four-byte sequence comes back as the UTF-8 of its low 16 bits, at most three bytes, so
        // the output can be shorter than the input.
        int extra = WideCharToAnsi(unit, out + written, outCapacity - written);
        if (extra < 0) break;
        pos += static_cast<size_t>(consumed) + 1;
        written += static_cast<size_t>(extra) + 1;
    }
    return written;
}

}  // namespace tw
