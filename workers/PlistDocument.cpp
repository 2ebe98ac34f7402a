#include "workers/PlistDocument.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <tinyxml.h>

namespace amd {
namespace plist {

namespace {
// Position just past the first occurrence of token at or after p, or end.
const char* SkipPast(const char* p, const char* end, const char* token)
{
    const size_t n = std::strlen(token);
    for (; p + n <= end; ++p) {
        if (std::memcmp(p, token, n) == 0)
            return p + n;
    }
    return end;
}

bool StartsWith(const char* p, const char* end, const char* token, bool anyCase = false)
{
    const size_t n = std::strlen(token);
    if (p + n > end)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = anyCase ? char(std::tolower(static_cast<unsigned char>(p[i]))) : p[i];
        if (c != token[i])
            return false;
    }
    return true;
}

const char* FirstOf(const char* p, const char* end, char c)
{
    const void* hit = std::memchr(p, c, size_t(end - p));
    return hit ? static_cast<const char*>(hit) : end;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsNameStart(unsigned char c)
{
    return c >= 0x7f || c == '_' || std::isalpha(c);
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || std::isdigit(c) || c == '-' || c == '.' || c == ':';
}

// TinyXML skips a byte-order mark wherever it skips white space.
const char* SkipSpace(const char* p, const char* end)
{
    while (p < end) {
        if (IsSpace(*p))
            ++p;
        else if (StartsWith(p, end, "\xef\xbb\xbf") || StartsWith(p, end, "\xef\xbf\xbe")
                 || StartsWith(p, end, "\xef\xbf\xbf"))
            p += 3;
        else
            break;
    }
    return p;
}

// Where TinyXML ends an "<?xml" declaration: it honours quotes only in the
// values of version, encoding and standalone. nullptr when it gives up
// (it then stops reading the document).
const char* TinyDeclarationEnd(const char* p, const char* end)
{
    p += 5;
    while (p < end && *p) {
        if (*p == '>')
            return p + 1;
        p = SkipSpace(p, end);
        if (StartsWith(p, end, "version", true) || StartsWith(p, end, "encoding", true)
            || StartsWith(p, end, "standalone", true)) {
            while (p < end && IsNameChar(static_cast<unsigned char>(*p)))
                ++p;
            p = SkipSpace(p, end);
            if (p >= end || *p != '=')
                return nullptr;
            p = SkipSpace(p + 1, end);
            if (p >= end)
                return nullptr;
            if (*p == '"' || *p == '\'') {
                const char* close = FirstOf(p + 1, end, *p);
                if (close == end)
                    return nullptr;
                p = close + 1;
            } else {
                for (; p < end && *p && !IsSpace(*p) && *p != '/' && *p != '>'; ++p) {
                    if (*p == '"' || *p == '\'')
                        return nullptr;
                }
            }
        } else {
            while (p < end && *p && *p != '>' && !IsSpace(*p))
                ++p;
        }
    }
    return nullptr;
}

// TinyXML reads a UTF-8 lead byte together with the bytes it announces,
// whatever they are; a lead byte followed by markup would make it read
// that markup as part of a character.
bool CharactersSplitCleanly(const char* p, const char* end)
{
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p++);
        const int more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
        for (int i = 0; i < more; ++i, ++p) {
            if (p >= end || (static_cast<unsigned char>(*p) & 0xc0) != 0x80)
                return false;
        }
    }
    return true;
}
} // namespace

Measure MeasureText(const char* text, qint64 length)
{
    // Counts the way TinyXML and Qt's XML reader both tokenize; where the
    // two could split the text differently (a construct that only one of
    // them ends at a given '>'), the text is refused rather than guessed.
    constexpr int kRefused = std::numeric_limits<int>::max();
    const Measure refused{kRefused, 0, 0};
    const char* p = text;
    const char* end = text + length;
    if (!CharactersSplitCleanly(p, end))
        return refused;
    int depth = 0;
    Measure m;
    while (p < end) {
        p = FirstOf(p, end, '<');
        if (p == end)
            break;
        // Each construct but a closing tag is a node of the tree (the text
        // between two of them one more at most).
        if (!StartsWith(p, end, "</"))
            ++m.nodes;
        if (StartsWith(p, end, "<!--")) {
            p = SkipPast(p + 4, end, "-->");
        } else if (StartsWith(p, end, "<![CDATA[")) {
            p = SkipPast(p + 9, end, "]]>");
        } else if (StartsWith(p, end, "<?")) {
            // A processing instruction ends at "?>"; TinyXML ends it at the
            // first '>' (a declaration: outside its quoted values).
            const char* gt = FirstOf(p + 2, end, '>');
            if (gt == end)
                break;
            if (gt[-1] != '?')
                return refused;
            if (StartsWith(p, end, "<?xml", true)) {
                const char* tinyEnd = TinyDeclarationEnd(p, end);
                if (tinyEnd && tinyEnd != gt + 1)
                    return refused;
            }
            p = gt + 1;
        } else if (StartsWith(p, end, "<!")) {
            // A document type declaration ends at the first '>' outside its
            // quoted literals and internal subset; TinyXML ends it at the
            // first '>'. Entities an internal subset declares would also add
            // markup that no scan of the text sees.
            char quote = 0;
            const char* q = p + 2;
            for (; q < end && (quote || *q != '>'); ++q) {
                if (quote) {
                    if (*q == quote)
                        quote = 0;
                    else if (*q == '>')
                        return refused;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '[') {
                    return refused;
                }
            }
            p = q < end ? q + 1 : end;
        } else if (StartsWith(p, end, "</")) {
            if (depth > 0)
                --depth;
            p = FirstOf(p + 2, end, '>');
            if (p < end)
                ++p;
        } else if (p + 1 < end && IsNameStart(static_cast<unsigned char>(p[1]))) {
            // A start tag ends at the first '>' outside its quoted attribute
            // values, and closes itself when that '>' follows a '/'.
            // Each '=' outside them may start an attribute, a node of its
            // own, which both parsers compare with all before it.
            char quote = 0;
            int attributes = 0;
            const char* q = p + 1;
            for (; q < end && (quote || *q != '>'); ++q) {
                if (quote) {
                    if (*q == quote)
                        quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '=') {
                    ++attributes;
                }
            }
            m.nodes += attributes;
            m.mostAttributes = std::max(m.mostAttributes, attributes);
            const bool selfClosing = q < end && q[-1] == '/';
            if (!selfClosing && ++depth > m.depth)
                m.depth = depth;
            p = q < end ? q + 1 : end;
        } else if (p + 1 < end && p[1] == ':') {
            // A name only Qt's reader takes for an element.
            return refused;
        } else {
            // Neither reader sees an element here; TinyXML skips to the
            // first '>'.
            p = FirstOf(p + 1, end, '>');
            if (p < end)
                ++p;
        }
    }
    return m;
}

int NestingDepth(const char* text, qint64 length)
{
    return MeasureText(text, length).depth;
}

bool Load(const QString& path, TiXmlDocument* doc, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(path);
    if (!info.isFile())
        return fail(QStringLiteral("%1: no such file").arg(path));
    if (info.size() > kMaxBytes)
        return fail(QStringLiteral("%1: too large for a property list").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: cannot be read").arg(path));
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes)
        return fail(QStringLiteral("%1: too large for a property list").arg(path));
    const Measure measure = MeasureText(bytes.constData(), bytes.size());
    if (measure.depth > kMaxDepth)
        return fail(QStringLiteral("%1: nested too deeply").arg(path));
    if (measure.nodes > kMaxNodes || measure.mostAttributes > kMaxAttributes)
        return fail(QStringLiteral("%1: more elements or attributes than a property list holds").arg(path));
    doc->Parse(bytes.constData(), nullptr, TIXML_DEFAULT_ENCODING);
    if (doc->Error() || !doc->RootElement())
        return fail(QStringLiteral("%1: not an XML property list (%2)")
                        .arg(path, QString::fromUtf8(doc->Error() ? doc->ErrorDesc() : "no root element")));
    return true;
}

QString Text(const TiXmlElement* element)
{
    const char* text = element ? element->GetText() : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace plist
} // namespace amd
