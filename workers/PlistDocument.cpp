#include "workers/PlistDocument.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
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

bool StartsWith(const char* p, const char* end, const char* token)
{
    const size_t n = std::strlen(token);
    return p + n <= end && std::memcmp(p, token, n) == 0;
}
} // namespace

int NestingDepth(const char* text, qint64 length)
{
    const char* p = text;
    const char* end = text + length;
    int depth = 0;
    int deepest = 0;
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (StartsWith(p, end, "<!--")) {
            p = SkipPast(p + 4, end, "-->");
        } else if (StartsWith(p, end, "<![CDATA[")) {
            p = SkipPast(p + 9, end, "]]>");
        } else if (StartsWith(p, end, "<?") || StartsWith(p, end, "<!")) {
            p = SkipPast(p + 2, end, ">");
        } else if (StartsWith(p, end, "</")) {
            if (depth > 0)
                --depth;
            p = SkipPast(p + 2, end, ">");
        } else {
            const char* close = SkipPast(p + 1, end, ">");
            const bool selfClosing = close - p >= 2 && close[-1] == '>' && close[-2] == '/';
            if (!selfClosing && ++depth > deepest)
                deepest = depth;
            p = close;
        }
    }
    return deepest;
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
    const QByteArray bytes = file.readAll();
    if (NestingDepth(bytes.constData(), bytes.size()) > kMaxDepth)
        return fail(QStringLiteral("%1: nested too deeply").arg(path));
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
