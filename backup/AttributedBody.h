#pragma once
// The words of a message that a phone keeps only as an attributed string
// (message.attributedBody, its text column left empty): a typed stream, the
// archive format of NeXT's and Apple's object coder.
//
// A typed stream starts with the coder's version (4), the signature
// "streamtyped" (a length byte and the 11 letters) and the system's version
// (a number). What follows are values, each after the type it was written
// with ("@" an object, "+" counted bytes). Numbers take one byte, or a
// marker byte and two or four bytes (little-endian). An object is a marker
// for a new object, its class (a new class: its name and version, then its
// superclass, and so on up to a class met before or none), and then what
// the class wrote of it. Type texts and class names are written once and
// then referred to by their number, as are classes and objects.
//
// The attributed string writes its string first: an object of a string
// class, whose first value is its UTF-8 bytes ("+": a count, then the
// bytes). That string is the message's text; the attributes that follow it
// (fonts, links, the places of attachments) are not read.
//
// The blob is outside input: its size is bounded before anything is read,
// every count is checked against what is left of it, the nesting of
// objects on the way to the string is bounded, and nothing is kept but the
// text, which is never longer than the blob (the table of what was met
// grows by one entry for some bytes of it, at most).
#include <QByteArray>
#include <QString>

namespace twbackup {

enum class BodyResult {
    Text,           // the text was found (it may be empty)
    NotTypedStream, // no typed stream (another archive format, or none)
    Damaged,        // a typed stream that breaks off or does not hold a string where the text belongs
    TooLarge,       // larger than any message a phone keeps
};

// A blob larger than this is no message's (the longest text a phone sends
// takes a small part of it).
constexpr int kMaxAttributedBodyBytes = 4 << 20;
// Objects on the way from the attributed string to its string (one, in
// what phones write).
constexpr int kMaxObjectNesting = 4;

// The text of an attributed string archived as a typed stream; *pText is
// set only for BodyResult::Text.
BodyResult AttributedBodyText(const QByteArray& blob, QString* pText);

}  // namespace twbackup
