// The one check every property list from a phone or a backup passes
// before anything parses it.
//
// libplist parses and frees recursively, without a limit, rebuilds an
// object once for every reference to it (a list whose arrays each hold the
// next one twice expands to millions of nodes from a few hundred bytes),
// and asserts on a UTF-16 string or key that holds U+0000. The raw bytes
// are measured here instead, in one walk that keeps its own stack and
// costs time and memory in proportion to their size, and refused when
// they are more than any real list is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace twplist {

// Deeper than this no device value or backup file nests (containers
// inside containers).
constexpr int kMaxDepth = 256;
// Values a list may expand to once shared references are followed: a
// real reply or backup file has some thousands, the largest app list a
// few hundred thousand.
constexpr uint64_t kMaxNodes = uint64_t(1) << 21;
// Bytes of text and data a list may expand to: no reply is larger than
// 16 MiB.
constexpr uint64_t kMaxExpandedBytes = uint64_t(256) << 20;

enum class Refusal {
    None,
    Malformed,     // not a property list this check can measure
    TooDeep,       // nested deeper than kMaxDepth
    NulCharacter,  // a UTF-16 string or key, or XML text, holding U+0000
    TooLarge,      // expands to more than kMaxNodes values or kMaxExpandedBytes
};

// What the refusal says, for a log line ("" for None).
const char* RefusalText(Refusal refusal);

// A binary list ("bplist00"); anything else is Malformed.
Refusal CheckBinary(const char* data, size_t size);
// An XML list, as libplist tokenizes it; text that libplist could read
// differently from this walk is Malformed.
Refusal CheckXml(const char* data, size_t size);
// Either, by its first bytes.
Refusal Check(const char* data, size_t size);

}  // namespace twplist
