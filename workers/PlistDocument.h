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

// Largest list read, and the deepest element nesting accepted. Real lists
// are a few kilobytes and a handful of levels deep.
constexpr qint64 kMaxBytes = 64ll * 1024 * 1024;
constexpr int kMaxDepth = 256;

// Parses the file at path into doc (default encoding). False when it is
// refused or has no root element; *error then says why.
bool Load(const QString& path, TiXmlDocument* doc, QString* error);

// Deepest element nesting that TinyXML or Qt's DOM would build from an XML
// text, found by tokenizing it without building anything. Text the two
// could tokenize differently (or that hides markup in a document type
// declaration) gives the largest int, so it is refused as too deep.
int NestingDepth(const char* text, qint64 length);

// Text of an element as UTF-8; empty when it has none.
QString Text(const TiXmlElement* element);

} // namespace plist
} // namespace amd
