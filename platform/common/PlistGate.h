// The one check every property list from a phone or a backup passes
// before anything parses it.
//
// libplist parses and frees recursively, without a limit, rebuilds an
// object once for every reference to it (a list whose arrays each hold the
// next one twice expands to millions of nodes from a few hundred bytes),
// asserts on a UTF-16 string or key that holds U+0000 and cuts an ASCII
// one short at it (a name that changes as it is read). The raw bytes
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
// The attributes an XML list's <plist> may carry (version="1.0" in every
// real one); no other element of a property list has any.
constexpr int kMaxPlistAttributes = 4;
// What a list of one kind may be: real ones stay far inside, and a list
// inside every bound parses (and converts, and is written back) in well
// under a second and a few tens of MB.
//
// Character references (&lt;, &#60;) cost libplist, which reads a phone's
// XML, a move of the rest of their value each: a value of n bytes holding
// k of them costs it some k * n bytes moved, and each costs a call as
// well. Their number, and that product summed over the values, are
// bounded too, so that a list inside its bounds reads in about the time of
// a plain list of its size.
struct Bounds {
    uint64_t bytes;          // the list as sent or stored
    uint64_t nodes;          // values, once shared references are followed
    uint64_t expandedBytes;  // text and data, once shared references are followed
    uint64_t valueBytes;     // one string, key or data value
    uint64_t references;     // character references in XML text
    uint64_t referenceWork;  // each value's references times its bytes, summed
};
// A phone's reply on any service (lockdown values, app lists, the backup
// protocol's messages): the transport's frame is at most 16 MiB, and a
// real reply holds some thousands of values and kilobytes of text.
// A name holds a few references (a "&amp;" or two), a real reply some
// thousands at most.
constexpr Bounds kReply{uint64_t(16) << 20, uint64_t(1) << 16, uint64_t(4) << 20, uint64_t(1) << 20,
                        uint64_t(1) << 16, uint64_t(1) << 27};
// A backup's own lists (Info.plist, Manifest.plist, Status.plist) and the
// settings files a backup carries.
constexpr Bounds kBackupFile{uint64_t(4) << 20, uint64_t(1) << 15, uint64_t(2) << 20, uint64_t(1) << 20,
                             uint64_t(1) << 16, uint64_t(1) << 27};
// One file's record in a backup's manifest: a few KB, some dozen values.
constexpr Bounds kManifestRecord{uint64_t(256) << 10, uint64_t(4096), uint64_t(1) << 20, uint64_t(64) << 10,
                                 uint64_t(1) << 16, uint64_t(1) << 27};
// The restore list a privacy clean-up hands the backup tool: 7 values and
// some 300 bytes (about 150 of text) an entry, one entry for every
// attachment a deleted conversation leaves and every ticked file: a phone
// with 100,000 attachments (30 MB) fits. Read as XML, which libplist does
// not parse (Qt's reader reads its references in one pass, so a name of
// each entry may hold some); a binary list is held to a reply's bounds as
// well.
constexpr Bounds kRestoreList{uint64_t(64) << 20, uint64_t(1) << 20, uint64_t(32) << 20, uint64_t(64) << 10,
                              uint64_t(16) << 20, uint64_t(1) << 40};

// The parse gate (PlistParseGate.h) sees every list of a process with the
// bounds of a reply, after the reader of any other kind checked its own.
constexpr bool Within(const Bounds& a, const Bounds& b)
{
    return a.bytes <= b.bytes && a.nodes <= b.nodes && a.expandedBytes <= b.expandedBytes && a.valueBytes <= b.valueBytes
        && a.references <= b.references && a.referenceWork <= b.referenceWork;
}
// What both allow.
constexpr Bounds Tightest(const Bounds& a, const Bounds& b)
{
    auto least = [](uint64_t x, uint64_t y) { return x < y ? x : y; };
    return {least(a.bytes, b.bytes),           least(a.nodes, b.nodes),
            least(a.expandedBytes, b.expandedBytes), least(a.valueBytes, b.valueBytes),
            least(a.references, b.references), least(a.referenceWork, b.referenceWork)};
}
static_assert(Within(kBackupFile, kReply) && Within(kManifestRecord, kReply), "the gate must pass what a reader passed");

enum class Refusal {
    None,
    Malformed,     // not a property list this check can measure
    TooDeep,       // nested deeper than kMaxDepth
    NulCharacter,  // a string or key (ASCII or UTF-16), or XML text, holding U+0000
    TooLarge,      // more bytes, values or expanded bytes than its bounds
    TooLong,       // one string, key or data value longer than its bounds
    References,    // more character references, or dearer ones, than its bounds
    WideText,      // XML text in UTF-16 or UTF-32 (a NUL in every other byte is no NUL in a string)
};

// What the refusal says, for a log line ("" for None).
const char* RefusalText(Refusal refusal);

// A binary list ("bplist00"); anything else is Malformed.
Refusal CheckBinary(const char* data, size_t size, const Bounds& bounds = kReply);
// An XML list, as libplist tokenizes it; text that libplist could read
// differently from this walk is Malformed.
Refusal CheckXml(const char* data, size_t size, const Bounds& bounds = kReply);
// Either, by its first bytes.
Refusal Check(const char* data, size_t size, const Bounds& bounds = kReply);

}  // namespace twplist
