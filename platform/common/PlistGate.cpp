#include "platform/common/PlistGate.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace twplist {

namespace {

uint64_t BigEndian(const unsigned char* p, size_t size)
{
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b, uint64_t limit)
{
    return a > limit || b > limit - std::min(a, limit) ? limit + 1 : a + b;
}

// The tables of a binary list, from its trailer.
class Binary {
public:
    // One object: its references (for containers) and the bytes of text or
    // data it holds.
    struct Object {
        bool container = false;
        size_t first = 0;  // where its references start
        uint64_t refs = 0;
        uint64_t payload = 0;
    };

    bool Open(const unsigned char* bytes, size_t size)
    {
        m_bytes = bytes;
        if (size < 8 + 32 || std::memcmp(bytes, "bplist00", 8) != 0) return false;
        const unsigned char* trailer = bytes + size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_count = BigEndian(trailer + 8, 8);
        m_top = BigEndian(trailer + 16, 8);
        m_table = BigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_count == 0 || m_top >= m_count)
            return false;
        if (m_table < 8 || m_table >= size - 32 || m_count > (size - 32 - m_table) / m_offsetSize) return false;
        m_objectsEnd = static_cast<size_t>(m_table);
        return true;
    }

    uint64_t Count() const { return m_count; }
    uint64_t Top() const { return m_top; }
    uint64_t Ref(size_t at) const { return BigEndian(m_bytes + at, m_refSize); }
    size_t RefSize() const { return m_refSize; }

    Refusal Describe(uint64_t index, Object* o) const
    {
        const uint64_t at = BigEndian(m_bytes + m_table + index * m_offsetSize, m_offsetSize);
        if (at < 8 || at >= m_objectsEnd) return Refusal::Malformed;
        const unsigned char marker = m_bytes[at];
        const unsigned kind = marker >> 4;
        const bool sized = kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0xA || kind == 0xC || kind == 0xD;
        if (!sized) return Refusal::None;  // a number, date, boolean or uid: its bytes are libplist's to check
        uint64_t length = marker & 0x0F;
        size_t pos = static_cast<size_t>(at) + 1;
        if (length == 0x0F) {  // the length follows as an integer object
            if (pos >= m_objectsEnd || (m_bytes[pos] >> 4) != 0x1) return Refusal::Malformed;
            const size_t width = size_t(1) << (m_bytes[pos] & 0x0F);
            if (width > 8 || width > m_objectsEnd - pos - 1) return Refusal::Malformed;
            length = BigEndian(m_bytes + pos + 1, width);
            pos += 1 + width;
        }
        const size_t room = m_objectsEnd - pos;
        switch (kind) {
        case 0x4:
        case 0x5:
            if (length > room) return Refusal::Malformed;
            if (kind == 0x5 && std::memchr(m_bytes + pos, 0, size_t(length))) return Refusal::NulCharacter;
            o->payload = length;
            return Refusal::None;
        case 0x6:
            if (length > room / 2) return Refusal::Malformed;
            for (uint64_t i = 0; i < length; ++i)
                if (m_bytes[pos + 2 * i] == 0 && m_bytes[pos + 2 * i + 1] == 0) return Refusal::NulCharacter;
            o->payload = 2 * length;
            return Refusal::None;
        default: {
            const uint64_t refs = kind == 0xD ? length * 2 : length;
            if (length > room || refs > room / m_refSize) return Refusal::Malformed;
            o->container = true;
            o->first = pos;
            o->refs = refs;
            return Refusal::None;
        }
        }
    }

private:
    const unsigned char* m_bytes = nullptr;
    size_t m_offsetSize = 0, m_refSize = 0, m_objectsEnd = 0;
    uint64_t m_count = 0, m_top = 0, m_table = 0;
};

// Position of the first of what in [p, end), or end. With quotes, text
// between quotes is passed over, as libplist does inside a tag.
const char* Find(const char* p, const char* end, const char* what, bool quotes)
{
    char quote = 0;
    for (; p < end; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (quotes && (*p == '"' || *p == '\'')) {
            quote = *p;
        } else if (std::strchr(what, *p)) {
            return p;
        }
    }
    return end;
}

// Where a tag-like construct ends at one of stops: only where libplist,
// which passes over quoted text there, and a plain search agree.
const char* AgreedEnd(const char* p, const char* end, const char* stops)
{
    const char* quoted = Find(p, end, stops, true);
    return quoted == Find(p, end, stops, false) ? quoted : nullptr;
}

// Position of marker in [p, end), or end; with quotes as in Find.
const char* FindMarker(const char* p, const char* end, const char* marker, bool quotes)
{
    const size_t n = std::strlen(marker);
    char quote = 0;
    for (; static_cast<size_t>(end - p) >= n; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (quotes && (*p == '"' || *p == '\'')) {
            quote = *p;
        } else if (std::memcmp(p, marker, n) == 0) {
            return p;
        }
    }
    return end;
}

// Just past the end marker of a comment or CDATA section, or null.
const char* SkipPast(const char* p, const char* end, const char* marker)
{
    const char* at = FindMarker(p, end, marker, false);
    return at < end ? at + std::strlen(marker) : nullptr;
}

bool StartsWith(const char* p, const char* end, const char* what)
{
    const size_t n = std::strlen(what);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, what, n) == 0;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The attributes of a tag, between its name and its end (without the '/'
// of an empty element): name="value" or name='value' pairs apart from
// white space. How many, or -1 when the text is anything else.
int Attributes(const char* p, const char* end)
{
    int n = 0;
    for (;;) {
        while (p < end && IsSpace(*p)) ++p;
        if (p == end) return n;
        const char* name = p;
        while (p < end && !IsSpace(*p) && *p != '=' && *p != '"' && *p != '\'') ++p;
        if (p == name) return -1;
        while (p < end && IsSpace(*p)) ++p;
        if (p == end || *p != '=') return -1;
        ++p;
        while (p < end && IsSpace(*p)) ++p;
        if (p == end || (*p != '"' && *p != '\'')) return -1;
        const char* close = static_cast<const char*>(std::memchr(p + 1, *p, static_cast<size_t>(end - p - 1)));
        if (!close) return -1;
        p = close + 1;
        if (p < end && !IsSpace(*p)) return -1;
        ++n;
    }
}

}  // namespace

const char* RefusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None: return "";
    case Refusal::Malformed: return "not a property list that can be read safely";
    case Refusal::TooDeep: return "nested deeper than any real property list";
    case Refusal::NulCharacter: return "a string or key holds a NUL character";
    case Refusal::TooLarge: return "larger, or expanding to more values, than any real property list";
    case Refusal::TooLong: return "a string or data value is longer than in any real property list";
    case Refusal::References:
        return "it holds more character references (such as &lt;), or longer values with them, than any real property list";
    case Refusal::WideText: return "it is XML in UTF-16 or UTF-32, and property lists are read here in UTF-8 only";
    }
    return "";
}

Refusal CheckBinary(const char* data, size_t size, const Bounds& bounds)
{
    if (size > bounds.bytes) return Refusal::TooLarge;
    Binary list;
    if (!data || !list.Open(reinterpret_cast<const unsigned char*>(data), size)) return Refusal::Malformed;
    // Every object counts as a value at least once where anything refers
    // to it: a trailer declaring more than the kind's values is refused
    // before anything is kept per object (a padded offset table would
    // otherwise cost tens of bytes for each of millions of objects that
    // nothing reaches).
    if (list.Count() > bounds.nodes) return Refusal::TooLarge;

    // Depth first, on a stack of our own. Each object is measured once:
    // its height, the values and the bytes it expands to are kept for
    // every other reference to it. An object met again while it is being
    // walked refers to itself.
    enum : unsigned char { kNew, kOpen, kDone };
    const size_t count = static_cast<size_t>(list.Count());
    std::vector<unsigned char> state(count, kNew);
    std::vector<int> height(count, 0);
    std::vector<uint64_t> nodes(count, 0), bytes(count, 0);
    uint64_t described = 0;  // bytes of text and data looked at; each counts at least once below
    struct Frame {
        uint64_t index;
        size_t first;
        uint64_t n, next;
        int height;
        uint64_t nodes, bytes;
    };
    std::vector<Frame> stack;

    // Adds a measured object to the container on top of the stack.
    auto add = [&](uint64_t child) {
        if (stack.empty()) return Refusal::None;
        Frame& f = stack.back();
        if (stack.size() + static_cast<size_t>(height[child]) > static_cast<size_t>(kMaxDepth)) return Refusal::TooDeep;
        f.height = std::max(f.height, height[child]);
        f.nodes = SaturatingAdd(f.nodes, nodes[child], bounds.nodes);
        f.bytes = SaturatingAdd(f.bytes, bytes[child], bounds.expandedBytes);
        return f.nodes > bounds.nodes || f.bytes > bounds.expandedBytes ? Refusal::TooLarge : Refusal::None;
    };
    auto enter = [&](uint64_t index) {
        Binary::Object o;
        const Refusal r = list.Describe(index, &o);
        if (r != Refusal::None) return r;
        if (o.payload > bounds.valueBytes) return Refusal::TooLong;
        described += o.payload;
        if (described > bounds.expandedBytes) return Refusal::TooLarge;
        if (!o.container) {
            state[index] = kDone;
            nodes[index] = 1;
            bytes[index] = o.payload;
            return add(index);
        }
        state[index] = kOpen;
        stack.push_back({index, o.first, o.refs, 0, 0, 1, 0});
        return stack.size() > static_cast<size_t>(kMaxDepth) ? Refusal::TooDeep : Refusal::None;
    };

    Refusal r = enter(list.Top());
    while (r == Refusal::None && !stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.n) {
            const Frame done = f;
            stack.pop_back();
            state[done.index] = kDone;
            height[done.index] = done.height + 1;
            nodes[done.index] = done.nodes;
            bytes[done.index] = done.bytes;
            r = add(done.index);
            continue;
        }
        const uint64_t child = list.Ref(f.first + f.next * list.RefSize());
        ++f.next;
        if (child >= list.Count() || state[child] == kOpen) r = Refusal::Malformed;
        else if (state[child] == kDone) r = add(child);
        else r = enter(child);
    }
    return r;
}

Refusal CheckXml(const char* data, size_t size, const Bounds& bounds)
{
    if (!data) return Refusal::Malformed;
    if (size > bounds.bytes) return Refusal::TooLarge;
    const char* p = data;
    const char* end = data + size;
    // Wide text starts with its byte-order mark or a NUL beside its "<":
    // its NULs are its encoding's, not a string's.
    const auto* u = reinterpret_cast<const unsigned char*>(data);
    if (size >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE) || u[0] == 0 || u[1] == 0))
        return Refusal::WideText;
    // A writer may end its text with NULs; one inside it ends a string early.
    while (end > p && end[-1] == '\0') --end;
    if (std::memchr(p, '\0', static_cast<size_t>(end - p))) return Refusal::NulCharacter;

    int depth = 0;
    uint64_t nodes = 0;
    // Every node an XML reader makes (elements, their attributes, comments,
    // instructions, CDATA sections, the document type) counts as a value:
    // Qt's DOM makes an object of each, and its stream reader compares each
    // attribute of an element with all before it.
    auto addNode = [&](uint64_t n) { return (nodes += n) > bounds.nodes ? Refusal::TooLarge : Refusal::None; };
    // Text and CDATA only shrink when parsed (entities are shorter than
    // what they stand for, and no internal subset defines others): their
    // raw length bounds each value and the whole.
    uint64_t text = 0, value = 0;
    auto addText = [&](size_t n) {
        text += n;
        value += n;
        return value > bounds.valueBytes ? Refusal::TooLong : text > bounds.expandedBytes ? Refusal::TooLarge : Refusal::None;
    };
    // The character references of the value read so far, all of the list's,
    // and the cost of those of the values ended (each value's references
    // times its length: the value is at most 1 MiB, its references fewer
    // than that, so the product fits).
    uint64_t valueReferences = 0, references = 0, work = 0;
    auto addReferences = [&](const char* from, const char* to) {
        for (const char* a = from; (a = static_cast<const char*>(std::memchr(a, '&', size_t(to - a)))); ++a) {
            ++valueReferences;
            if (++references > bounds.references) return Refusal::References;
        }
        return Refusal::None;
    };
    auto endValue = [&] {
        work += valueReferences * value;
        valueReferences = 0;
        value = 0;
        return work > bounds.referenceWork ? Refusal::References : Refusal::None;
    };
    for (;;) {
        const char* from = p;
        p = Find(p, end, "<", false);
        Refusal r = addText(static_cast<size_t>(p - from));
        if (r == Refusal::None) r = addReferences(from, p);
        if (r != Refusal::None) return r;
        if (p == end) break;
        const bool closing = StartsWith(p, end, "</");
        if (!closing && addNode(1) != Refusal::None) return Refusal::TooLarge;
        if (StartsWith(p, end, "<!--")) {
            p = SkipPast(p + 4, end, "-->");
        } else if (StartsWith(p, end, "<![CDATA[")) {
            const char* body = p + 9;
            p = SkipPast(body, end, "]]>");
            const Refusal c = p ? addText(static_cast<size_t>(p - 3 - body)) : Refusal::None;
            if (c != Refusal::None) return c;
        } else if (StartsWith(p, end, "<?")) {
            const char* q = FindMarker(p + 2, end, "?>", true);
            p = q < end && q == FindMarker(p + 2, end, "?>", false) ? q + 2 : nullptr;
        } else if (StartsWith(p, end, "<!DOCTYPE")) {
            // No internal subset: its declarations would add what no walk sees.
            const char* q = AgreedEnd(p + 9, end, "[>");
            p = q && q < end && *q == '>' ? q + 1 : nullptr;
        } else if (StartsWith(p, end, "<!")) {
            p = nullptr;
        } else {
            const char* nameEnd = Find(p + 1, end, " \r\n\t<>", false);
            const char* close = nameEnd < end && *nameEnd != '>' ? AgreedEnd(nameEnd, end, "<>") : nameEnd;
            if (!close || close == end || *close != '>') return Refusal::Malformed;
            const bool empty = close[-1] == '/';
            size_t nameLength = static_cast<size_t>(nameEnd - p - 1);
            if (empty && close == nameEnd) --nameLength;  // "<dict/>"
            const std::string name(p + 1, nameLength);
            // A value's text lies between its own tags.
            if (endValue() != Refusal::None) return Refusal::References;
            // A property list's only attributes are those of <plist>
            // (version="1.0"); a closing tag has none.
            const int attributes = Attributes(p + 1 + nameLength, empty ? close - 1 : close);
            if (attributes < 0 || (attributes > 0 && (name != "plist" || attributes > kMaxPlistAttributes)))
                return Refusal::Malformed;
            if (addNode(uint64_t(attributes)) != Refusal::None) return Refusal::TooLarge;
            if (name == "dict" || name == "array") {
                if (!empty && ++depth > kMaxDepth) return Refusal::TooDeep;
            } else if (name == "/dict" || name == "/array") {
                if (depth > 0) --depth;
            }
            p = close + 1;
        }
        if (!p) return Refusal::Malformed;
    }
    return endValue();
}

Refusal Check(const char* data, size_t size, const Bounds& bounds)
{
    if (data && size >= 8 && std::memcmp(data, "bplist00", 8) == 0) return CheckBinary(data, size, bounds);
    return CheckXml(data, size, bounds);
}

}  // namespace twplist
