#pragma once
// Loading XML property lists that were copied from a device (the books'
// purchase list and metadata lists). They are outside input: a file that is
// missing, huge, nested absurdly deep or not XML is refused with a reason
// instead of being handed to the XML parser, whose recursion a hostile
// nesting could otherwise run off the end of the thread's stack.

#include <QString>

class TiXmlDocument;
class TiXmlElement;

namespace amd {
namespace plist {

// Largest list read, the deepest element nesting accepted, and the most
// nodes (elements, attributes, comments, instructions) and attributes of
// one element. A book's metadata list is a few kilobytes and a handful of
// levels deep; the purchase list holds some 25 elements a book. TinyXML
// builds its whole tree at some 400 bytes and a few microseconds an
// element with its text: a list inside the bounds costs at most some tens
// of MB and well under a second.
constexpr qint64 kMaxBytes = 16ll * 1024 * 1024;
constexpr int kMaxDepth = 256;
constexpr qint64 kMaxNodes = qint64(1) << 17;
constexpr int kMaxAttributes = 4;

// Parses the file at path into doc (default encoding). False when it is
// refused or has no root element; *error then says why.
bool Load(const QString& path, TiXmlDocument* doc, QString* error);

// Deepest element nesting that TinyXML or Qt's DOM would build from an XML
// text, found by tokenizing it without building anything. Text the two
// could tokenize differently (or that hides markup in a document type
// declaration) gives the largest int, so it is refused as too deep.
int NestingDepth(const char* text, qint64 length);

// What the tree built from an XML text would hold, by the same walk:
// depth as NestingDepth, the nodes and the most attributes of one element.
struct Measure {
    int depth = 0;
    qint64 nodes = 0;
    int mostAttributes = 0;
};
Measure MeasureText(const char* text, qint64 length);

// Text of an element as UTF-8; empty when it has none.
QString Text(const TiXmlElement* element);

} // namespace plist
} // namespace amd
