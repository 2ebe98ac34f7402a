/*
 * Computes SHA-1 over bytes fed in any number of pieces, and turns a backup file's domain and
 * relative path into its stored name. Input gathers bytes into a 64-byte block, counts the message
 * length in bits across two 32-bit words, and compresses each full block into the five hash words.
 * Result pads once, marks the digest computed and copies the words out. Input after Result, a null
 * pointer or a length past 2^64 bits marks the object corrupted, so Result fails until Reset.
 */
#include "backup/SHAH.h"

#include <QByteArray>

#include <cstdio>
#include <cstring>

SHAH::SHAH()
{
    Reset();
}

SHAH::~SHAH() = default;

void SHAH::Reset()
{
    m_hash[0] = 0x67452301u;
    m_hash[1] = 0xEFCDAB89u;
    m_hash[2] = 0x98BADCFEu;
    m_hash[3] = 0x10325476u;
    m_hash[4] = 0xC3D2E1F0u;
    m_lengthLow = 0;
    m_lengthHigh = 0;
    std::memset(m_block, 0, sizeof(m_block));
    m_blockIndex = 0;
    m_computed = false;
    m_corrupted = false;
}

void SHAH::Input(const unsigned char* bytes, uint32_t length)
{
    // A zero length returns before the corrupted checks, so it changes nothing even after Result.
    if (length == 0) return;
    if (m_computed || m_corrupted || !bytes) {
        m_corrupted = true;
        return;
    }
    while (length-- && !m_corrupted) {
        m_block[m_blockIndex++] = *bytes++;
        // The length is kept in bits: the low word wraps after 2^29 bytes and carries into the
        // high word.
        m_lengthLow += 8;
        if (m_lengthLow == 0) {
            ++m_lengthHigh;
            if (m_lengthHigh == 0) m_corrupted = true;
        }
        // ProcessMessageBlock sets m_blockIndex back to 0, so the next byte starts a new block.
        if (m_blockIndex == 64) ProcessMessageBlock();
    }
}

void SHAH::Input(const char* bytes, uint32_t length)
{
    Input(reinterpret_cast<const unsigned char*>(bytes), length);
}

void SHAH::Input(unsigned char byte)
{
    Input(&byte, 1);
}

void SHAH::Input(char byte)
{
    Input(reinterpret_cast<const unsigned char*>(&byte), 1);
}

// Stops at the first NUL; a null pointer feeds nothing.
SHAH& SHAH::operator<<(const char* text)
{
    while (text && *text) Input(*text++);
    return *this;
}

SHAH& SHAH::operator<<(const unsigned char* text)
{
    while (text && *text) Input(*text++);
    return *this;
}

SHAH& SHAH::operator<<(char byte)
{
    Input(byte);
    return *this;
}

SHAH& SHAH::operator<<(unsigned char byte)
{
    Input(byte);
    return *this;
}

bool SHAH::Result(uint32_t digest[5])
{
    if (m_corrupted) return false;
    // A second call skips the padding and returns the same digest.
    if (!m_computed) {
        PadMessage();
        m_computed = true;
    }
    for (int i = 0; i < 5; ++i) digest[i] = m_hash[i];
    return true;
}

bool SHAH::ToHexString(const uint32_t digest[5], char* text)
{
    if (!text) return false;
    // Clears only up to the NUL already there; each snprintf writes 8 digits and a NUL, which the
    // next call overwrites, so one NUL follows the 40th digit.
    std::memset(text, 0, std::strlen(text));
    char* out = text;
    for (int i = 0; i < 5; ++i) {
        std::snprintf(out, 9, "%08x", static_cast<unsigned>(digest[i]));
        out += 8;
    }
    return std::strlen(text) == 40;
}

uint32_t SHAH::RotateLeft(int bits, uint32_t word)
{
    return (word << bits) | (word >> (32 - bits));
}

void SHAH::ProcessMessageBlock()
{
    static const uint32_t k[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        w[t] = (uint32_t(m_block[t * 4]) << 24) | (uint32_t(m_block[t * 4 + 1]) << 16)
             | (uint32_t(m_block[t * 4 + 2]) << 8) | uint32_t(m_block[t * 4 + 3]);
    }
    // Each later word is the rotated XOR of four earlier ones.
    for (int t = 16; t < 80; ++t) w[t] = RotateLeft(1, w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16]);

    uint32_t a = m_hash[0], b = m_hash[1], c = m_hash[2], d = m_hash[3], e = m_hash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        // Rounds 0-19 choose, 20-39 and 60-79 take parity, 40-59 take the majority; k[t / 20]
        // picks one constant per 20 rounds.
        if (t < 20) f = (b & c) | (~b & d);
        else if (t < 40) f = b ^ c ^ d;
        else if (t < 60) f = (b & c) | (b & d) | (c & d);
        else f = b ^ c ^ d;
        const uint32_t temp = RotateLeft(5, a) + f + e + w[t] + k[t / 20];
        e = d;
        d = c;
        c = RotateLeft(30, b);
        b = a;
        a = temp;
    }
    m_hash[0] += a;
    m_hash[1] += b;
    m_hash[2] += c;
    m_hash[3] += d;
    m_hash[4] += e;
    m_blockIndex = 0;
}

void SHAH::PadMessage()
{
    // Past 55 bytes there is no room for 0x80 and the 8-byte length: with 60 bytes, 0x80 goes at
    // 60, zeros fill to 64, that block is compressed, and a block of zeros up to 56 follows.
    if (m_blockIndex > 55) {
        m_block[m_blockIndex++] = 0x80;
        while (m_blockIndex < 64) m_block[m_blockIndex++] = 0;
        ProcessMessageBlock();
        while (m_blockIndex < 56) m_block[m_blockIndex++] = 0;
    } else {
        m_block[m_blockIndex++] = 0x80;
        while (m_blockIndex < 56) m_block[m_blockIndex++] = 0;
    }
    // The bit length goes big-endian into the last 8 bytes, high word first.
    for (int i = 0; i < 4; ++i) {
        m_block[56 + i] = static_cast<unsigned char>(m_lengthHigh >> (24 - 8 * i));
        m_block[60 + i] = static_cast<unsigned char>(m_lengthLow >> (24 - 8 * i));
    }
    ProcessMessageBlock();
}

QString BackupFileName(const QString& domain, const QString& relativePath)
{
    const QByteArray joined = domain.toUtf8() + '-' + relativePath.toUtf8();
    SHAH sha;
    sha.Input(joined.constData(), static_cast<uint32_t>(joined.size()));
    uint32_t digest[5];
    char text[64] = {0};
    if (!sha.Result(digest) || !SHAH::ToHexString(digest, text)) return QString();
    return QString::fromLatin1(text);
}
