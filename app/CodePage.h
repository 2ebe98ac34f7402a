// Character-by-character conversions between UTF-8, 16-bit units and the
// 8-bit code page, without the toolkit's codecs. The 8-bit code page is
// UTF-8 here.
//
// Every output knows its capacity and every input its length: a character
// that does not fit, or whose bytes run past the input's end, ends the
// conversion there. Nothing writes a terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// Single characters. Each returns the extra input bytes consumed or the
// extra output bytes written beyond the first, or -1 when the input is empty,
// the sequence is cut short by the input's end, or the output has no room.
int Utf8CharToUcs2(const uint8_t* in, size_t inLen, uint16_t* out);
int Ucs2CharToUtf8(uint16_t unit, uint8_t* out, size_t outCapacity);
int WideCharToAnsi(uint16_t unit, uint8_t* out, size_t outCapacity);
int AnsiCharToWide(const uint8_t* in, size_t inLen, uint16_t* out);

// Buffers: (output, its capacity in units or bytes, input, input length).
// Each returns the number of units or bytes written.
size_t Utf8ToUcs2(uint16_t* out, size_t outCapacity, const uint8_t* in, size_t inLen);
size_t Ucs2ToUtf8(uint8_t* out, size_t outCapacity, const uint16_t* in, size_t inUnits);
size_t WideToAnsi(uint8_t* out, size_t outCapacity, const uint16_t* in, size_t inUnits);
size_t AnsiToWide(uint16_t* out, size_t outCapacity, const uint8_t* in, size_t inLen);
size_t AnsiToUtf8(uint8_t* out, size_t outCapacity, const uint8_t* in, size_t inLen);
size_t Utf8ToAnsi(uint8_t* out, size_t outCapacity, const uint8_t* in, size_t inLen);

}  // namespace tw
