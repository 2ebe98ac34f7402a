// SHA-1 (FIPS 180-1) over a byte string fed in pieces, and the name under
// which a device backup stores a file: the SHA-1 text of its domain, "-"
// and its relative path.
#pragma once

#include <QString>

#include <cstdint>

class SHAH {
public:
    SHAH();
    virtual ~SHAH();

    // Back to the initial hash value; clears the computed and corrupted state.
    void Reset();

    // Feed bytes. Input after the digest was taken marks the object
    // corrupted until the next Reset (a zero length changes nothing).
    void Input(const unsigned char* bytes, uint32_t length);
    void Input(const char* bytes, uint32_t length);
    void Input(unsigned char byte);
    void Input(char byte);

    // Feed a NUL-terminated text, or one byte.
    SHAH& operator<<(const char* text);
    SHAH& operator<<(const unsigned char* text);
    SHAH& operator<<(char byte);
    SHAH& operator<<(unsigned char byte);

    // Pads once and copies the five digest words; false (digest untouched)
    // when the object is corrupted.
    bool Result(uint32_t digest[5]);

    // Writes the 40 lower-case hex digits of digest into text, which must
    // hold at least 41 bytes and end in a NUL on entry.
    static bool ToHexString(const uint32_t digest[5], char* text);

private:
    void ProcessMessageBlock();
    void PadMessage();
    static uint32_t RotateLeft(int bits, uint32_t word);

    uint32_t m_hash[5];
    uint32_t m_lengthLow;
    uint32_t m_lengthHigh;
    unsigned char m_block[64];
    int32_t m_blockIndex;
    bool m_computed;
    bool m_corrupted;
};

// The 40-character name of a backup file: SHA-1 of the UTF-8 bytes of
// domain + "-" + relativePath, e.g. ("HomeDomain", "Library/SMS/sms.db")
// gives "3d0d7e5fb2ce288813306e4d4636395e047a3d28". Empty only if hashing
// failed.
QString BackupFileName(const QString& domain, const QString& relativePath);
