// XML property lists (version 1.0) in and out.
#include "platform/corefoundation/CFObjects.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

using namespace twcf;

namespace {

// ------------------------------------------------------------------ reading

struct Parser {
    // p is the read cursor and end is one past the last byte. Each scanner checks p against end
    // before it reads a byte and advances p past whatever it accepts.
    const char* p;
    const char* end;
    // Holds the first failure message. An empty string means nothing has failed so far.
    std::string error;

    // Keeps only the first message, so a generic failure reported further out never hides the
    // specific reason found deeper in. Returning false lets callers write "return Fail(...)".
    bool Fail(const std::string& what)
    {
        if (error.empty()) error = what;
        return false;
    }

    void SkipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    }

    bool StartsWith(const char* s) const
    {
        size_t n = std::strlen(s);
        // The length check comes before memcmp, so the compare never reads past end. For example,
        // with two bytes left, StartsWith("<!--") is false without touching them.
        return static_cast<size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
    }

    // Skips white space, comments, processing instructions and the DOCTYPE.
    bool SkipMisc()
    {
        // Loops because these items may follow one another, such as a declaration, then a DOCTYPE,
        // then a comment. It returns true at the first byte that starts none of them.
        for (;;) {
            SkipSpace();
            if (StartsWith("<?")) {
                const char* q = static_cast<const char*>(memmem(p, end - p, "?>", 2));
                if (!q) return Fail("unterminated processing instruction");
                p = q + 2;
            } else if (StartsWith("<!--")) {
                const char* q = static_cast<const char*>(memmem(p, end - p, "-->", 3));
                if (!q) return Fail("unterminated comment");
                p = q + 3;
            } else if (StartsWith("<!DOCTYPE")) {
                // Counts square brackets so that a '>' inside an internal subset does not end the
                // DOCTYPE. Only a '>' at depth zero or below does.
                int depth = 0;
                while (p < end) {
                    if (*p == '[') ++depth;
                    else if (*p == ']') --depth;
                    else if (*p == '>' && depth <= 0) break;
                    ++p;
                }
                if (p >= end) return Fail("unterminated DOCTYPE");
                ++p;
            } else {
                return true;
            }
        }
    }

    // Reads "<name attrs>" or "<name/>"; sets *empty for the latter.
    bool OpenTag(std::string* name, bool* empty)
    {
        if (!SkipMisc()) return false;
        // A closing tag here means a value was expected but its container ended instead.
        if (p >= end || *p != '<' || StartsWith("</")) return Fail("element expected");
        ++p;
        const char* s = p;
        while (p < end && *p != '>' && *p != '/' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
        name->assign(s, p);
        while (p < end && *p != '>') ++p;
        // On success p sits on '>', so the byte before it tells the self-closing form apart. For
        // example, "<dict/>" sets *empty.
        if (p >= end) return Fail("unterminated tag");
        *empty = p[-1] == '/';
        ++p;
        // A tag such as "<>" or "< x>" yields an empty name and fails.
        return !name->empty() || Fail("empty tag name");
    }

    bool CloseTag(const std::string& name)
    {
        if (!SkipMisc()) return false;
        // Matches "</name" first and then allows white space before '>', so "</dict >" is
        // accepted.
        std::string want = "</" + name;
        if (!StartsWith(want.c_str())) return Fail("</" + name + "> expected");
        p += want.size();
        SkipSpace();
        if (p >= end || *p != '>') return Fail("bad closing tag");
        ++p;
        return true;
    }

    // True only when the next token after misc items is a closing tag, which tells a container
    // that its members have ended. A failure inside SkipMisc also gives false, so callers check
    // error right after.
    bool PeekClose() { return SkipMisc() && StartsWith("</"); }

    // Character data up to the next tag, with entities and CDATA resolved.
    bool Text(std::string* out)
    {
        // Gathers decoded text until a '<' that starts neither CDATA nor a comment. Running out of
        // data first fails, because a leaf must always be closed.
        out->clear();
        while (p < end) {
            if (StartsWith("<![CDATA[")) {
                const char* q = static_cast<const char*>(memmem(p, end - p, "]]>", 3));
                if (!q) return Fail("unterminated CDATA");
                // CDATA content is copied verbatim, without entity decoding, skipping the
                // nine-byte "<![CDATA[" opener.
                out->append(p + 9, q);
                p = q + 3;
                continue;
            }
            if (StartsWith("<!--")) {
                const char* q = static_cast<const char*>(memmem(p, end - p, "-->", 3));
                if (!q) return Fail("unterminated comment");
                p = q + 3;
                continue;
            }
            if (*p == '<') return true;
            if (*p == '&') {
                const char* semi = static_cast<const char*>(std::memchr(p, ';', end - p));
                // A ';' more than 12 bytes after the '&', or none at all, fails. A stray '&'
                // therefore cannot swallow a long run of text.
                if (!semi || semi - p > 12) return Fail("bad entity");
                std::string ent(p + 1, semi);
                if (ent == "lt") out->push_back('<');
                else if (ent == "gt") out->push_back('>');
                else if (ent == "amp") out->push_back('&');
                else if (ent == "quot") out->push_back('"');
                else if (ent == "apos") out->push_back('\'');
                else if (ent.size() > 1 && ent[0] == '#') {
                    char* e = nullptr;
                    // Reads hex after "#x" or "#X" and decimal after "#". For example, "&#65;"
                    // gives 65 and "&#x263A;" gives 0x263A.
                    unsigned long cp = ent[1] == 'x' || ent[1] == 'X' ? std::strtoul(ent.c_str() + 2, &e, 16)
                                                                      : std::strtoul(ent.c_str() + 1, &e, 10);
                    // Refuses trailing characters, zero, anything beyond U+10FFFF and lone
                    // surrogate code points, which have no UTF-8 encoding of their own.
                    if (!e || *e || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                        return Fail("bad character reference");
                    AppendUtf8(out, static_cast<char32_t>(cp));
                } else {
                    return Fail("unknown entity &" + ent + ";");
                }
                p = semi + 1;
                continue;
            }
            // Any other byte, including each byte of a multi-byte UTF-8 sequence, is copied as it
            // is. Encoding is checked only when the text becomes a string.
            out->push_back(*p++);
        }
        return Fail("unexpected end of document");
    }

    bool LeafText(const std::string& name, bool empty, std::string* out)
    {
        out->clear();
        // A self-closing leaf such as "<string/>" gives empty text and has no closing tag to read.
        if (empty) return true;
        return Text(out) && CloseTag(name);
    }

    // Reads one value at the cursor. It returns a new reference that the caller must release, or
    // nullptr with error set. depth bounds the recursion.
    CFTypeRef Value(int depth);
};

// Decodes 6 bits per symbol into acc and emits a byte whenever 8 or more bits are pending. For
// "TQ==", 'T'=19 and 'Q'=16 give acc=1232 with 12 bits, which emits (1232>>4)&0xFF = 77; the 4
// leftover bits are dropped.
bool DecodeBase64(const std::string& in, std::vector<UInt8>* out)
{
    out->clear();
    uint32_t acc = 0;
    int bits = 0;
    bool pad = false;
    for (unsigned char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { pad = true; continue; }
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        else return false;
        // Once any '=' has been seen, a later symbol fails, so padding may only trail, though
        // white space may still follow it. Old bits shifted off the top of acc are never needed,
        // since at most 13 low bits are ever pending.
        if (pad) return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<UInt8>((acc >> bits) & 0xFF));
        }
    }
    return true;
}

// "2015-03-07T14:05:09Z" -> seconds since 2001-01-01 UTC.
bool ParseDate(const std::string& s, double* out)
{
    int Y, M, D, h = 0, m = 0, sec = 0;
    // At least year, month and day must be read. For a date-only text such as "2015-03-07", the
    // time fields keep their zero defaults, giving midnight.
    if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &Y, &M, &D, &h, &m, &sec) < 3) return false;
    struct tm t {};
    t.tm_year = Y - 1900;
    t.tm_mon = M - 1;
    t.tm_mday = D;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = sec;
    // timegm reads t as UTC. Subtracting 978307200, the Unix time of the 2001 epoch named above,
    // makes "2001-01-01T00:00:00Z" yield 0.
    time_t unix = timegm(&t);
    *out = static_cast<double>(unix) - 978307200.0;
    return true;
}

CFTypeRef Parser::Value(int depth)
{
    // Caps nesting at 512 levels so that a deeply nested document fails instead of exhausting the
    // stack.
    if (depth > 512) {
        Fail("nesting too deep");
        return nullptr;
    }
    std::string name;
    bool empty = false;
    if (!OpenTag(&name, &empty)) return nullptr;
    std::string text;
    if (name == "dict") {
        CFMutableDictionaryRef d =
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        // "<dict/>" yields an empty dictionary, with no closing tag to look for.
        if (empty) return d;
        // Each pass reads one <key> and then its value. If SkipMisc failed inside PeekClose, the
        // error check on the next line ends the loop.
        while (PeekClose() == false) {
            if (!error.empty()) break;
            std::string kname;
            bool kempty = false;
            if (!OpenTag(&kname, &kempty)) break;
            if (kname != "key") {
                Fail("<key> expected in <dict>");
                break;
            }
            if (!LeafText("key", kempty, &text)) break;
            CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
            if (!key) {
                Fail("key is not UTF-8");
                break;
            }
            CFTypeRef v = Value(depth + 1);
            if (!v) {
                CFRelease(key);
                break;
            }
            // A repeated key replaces the earlier value. The dictionary's callbacks retain key and
            // value, so the local references are released right after.
            CFDictionarySetValue(d, key, v);
            CFRelease(key);
            CFRelease(v);
        }
        // On any failure the partly built dictionary is released with what it holds, and the first
        // error message stays for the caller.
        if (error.empty() && CloseTag("dict")) return d;
        CFRelease(d);
        return nullptr;
    }
    if (name == "array") {
        CFMutableArrayRef a = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        if (empty) return a;
        while (PeekClose() == false) {
            if (!error.empty()) break;
            CFTypeRef v = Value(depth + 1);
            if (!v) break;
            CFArrayAppendValue(a, v);
            CFRelease(v);
        }
        if (error.empty() && CloseTag("array")) return a;
        CFRelease(a);
        return nullptr;
    }
    // Accepts both "<true/>" and "<true></true>" and returns the shared boolean constants.
    if (name == "true" || name == "false") {
        if (!empty && !CloseTag(name)) return nullptr;
        return name == "true" ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (!LeafText(name, empty, &text)) return nullptr;
    if (name == "string") {
        CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
        // Also refuses text holding a NUL byte, for example one carried in CDATA, because building
        // from c_str() would cut the string at that byte.
        if (!s || text.find('\0') != std::string::npos) {
            if (s) CFRelease(s);
            Fail("string is not UTF-8 text");
            return nullptr;
        }
        return s;
    }
    if (name == "integer") {
        const char* b = text.c_str();
        while (*b == ' ' || *b == '\t' || *b == '\r' || *b == '\n') ++b;
        char* e = nullptr;
        errno = 0;
        long long v = 0;
        // Negative text goes through strtoll, which reports ERANGE below INT64_MIN.
        if (*b == '-') {
            v = std::strtoll(b, &e, 10);
        } else {
            // Values above INT64_MAX keep their bit pattern, as unsigned 64-bit.
            v = static_cast<long long>(std::strtoull(b, &e, 10));
        }
        while (e && (*e == ' ' || *e == '\t' || *e == '\r' || *e == '\n')) ++e;
        // Fails when no digits were read, when anything but white space follows them, or when the
        // value is out of range. errno was cleared beforehand, so a stale ERANGE cannot cause a
        // false failure.
        if (e == b || !e || *e || errno == ERANGE) {
            Fail("bad integer '" + text + "'");
            return nullptr;
        }
        int64_t i = v;
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &i);
    }
    if (name == "real") {
        char* e = nullptr;
        double d = std::strtod(text.c_str(), &e);
        // Only when strtod reads nothing are the exact spellings that Write emits for NaN and the
        // infinities tried.
        if (e == text.c_str()) {
            if (text == "nan") d = NAN;
            else if (text == "+infinity" || text == "infinity") d = INFINITY;
            else if (text == "-infinity") d = -INFINITY;
            else {
                Fail("bad real '" + text + "'");
                return nullptr;
            }
        }
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
    }
    if (name == "data") {
        std::vector<UInt8> bytes;
        if (!DecodeBase64(text, &bytes)) {
            Fail("bad base64 data");
            return nullptr;
        }
        // Empty text gives empty data.
        return CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
    }
    if (name == "date") {
        double at = 0;
        if (!ParseDate(text, &at)) {
            Fail("bad date '" + text + "'");
            return nullptr;
        }
        return CFDateCreate(kCFAllocatorDefault, at);
    }
    Fail("unknown element <" + name + ">");
    return nullptr;
}

// ------------------------------------------------------------------ writing

void Escape(const std::string& s, std::string* out)
{
    // Escapes only '<', '>' and '&', which is enough for element content. Quotes pass through
    // unchanged.
    for (char c : s) {
        switch (c) {
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '&': *out += "&amp;"; break;
        default: out->push_back(c);
        }
    }
}

void Base64(const std::vector<UInt8>& in, const std::string& indent, std::string* out)
{
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    size_t i = 0;
    // Encodes each whole 3-byte group as four symbols. For example, 0x4D 0x61 0x6E give v=0x4D616E
    // and "TWFu".
    while (i + 2 < in.size()) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        enc += tbl[v >> 18]; enc += tbl[(v >> 12) & 63]; enc += tbl[(v >> 6) & 63]; enc += tbl[v & 63];
        i += 3;
    }
    // One leftover byte gives two symbols plus "==", and two leftover bytes give three symbols
    // plus "=". The output length is therefore always a multiple of 4.
    if (i + 1 == in.size()) {
        uint32_t v = in[i] << 16;
        enc += tbl[v >> 18]; enc += tbl[(v >> 12) & 63]; enc += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
        enc += tbl[v >> 18]; enc += tbl[(v >> 12) & 63]; enc += tbl[(v >> 6) & 63]; enc += '=';
    }
    // Splits the encoding into lines of at most 68 characters, each with the element's indent.
    // Empty data writes no lines.
    for (size_t at = 0; at < enc.size(); at += 68) *out += indent + enc.substr(at, 68) + "\n";
}

bool Write(CFTypeRef v, int depth, std::string* out)
{
    // One tab per nesting level.
    const std::string indent(static_cast<size_t>(depth), '\t');
    const CFObj* o = AsObj(v);
    // A null or unrecognised object, or nesting beyond 512, fails the whole write, the same depth
    // the reader allows.
    if (!o || depth > 512) return false;
    switch (o->type) {
    case kStringTypeId:
        *out += indent + "<string>";
        Escape(static_cast<const TwCFString*>(o)->text, out);
        *out += "</string>\n";
        return true;
    case kNumberTypeId: {
        auto n = static_cast<const TwCFNumber*>(o);
        char buf[64];
        if (!n->isFloat) {
            // The value is printed signed, so an integer that the parser kept above INT64_MAX is
            // written back as a negative number.
            std::snprintf(buf, sizeof buf, "%" PRId64, n->i);
            *out += indent + "<integer>" + buf + "</integer>\n";
        } else {
            // "%.17g" carries enough digits for the same double to be read back. NaN and the
            // infinities use the spellings that Value accepts.
            if (std::isnan(n->d)) std::snprintf(buf, sizeof buf, "nan");
            else if (std::isinf(n->d)) std::snprintf(buf, sizeof buf, n->d > 0 ? "+infinity" : "-infinity");
            else std::snprintf(buf, sizeof buf, "%.17g", n->d);
            *out += indent + "<real>" + buf + "</real>\n";
        }
        return true;
    }
    case kBooleanTypeId:
        *out += indent + (static_cast<const TwCFBoolean*>(o)->value ? "<true/>\n" : "<false/>\n");
        return true;
    case kDataTypeId:
        *out += indent + "<data>\n";
        Base64(static_cast<const TwCFData*>(o)->bytes, indent, out);
        *out += indent + "</data>\n";
        return true;
    case kDateTypeId: {
        double t = static_cast<const TwCFDate*>(o)->time;
        // Adds the epoch offset back and floors toward the earlier second. For example, t=-0.5
        // gives 978307199, written as "2000-12-31T23:59:59Z".
        time_t unix = static_cast<time_t>(std::floor(t + 978307200.0));
        struct tm tmv;
        gmtime_r(&unix, &tmv);
        char buf[64];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tmv);
        *out += indent + "<date>" + buf + "</date>\n";
        return true;
    }
    case kArrayTypeId: {
        auto a = static_cast<const TwCFArray*>(o);
        // An empty container is written in self-closing form.
        if (a->values.empty()) {
            *out += indent + "<array/>\n";
            return true;
        }
        *out += indent + "<array>\n";
        for (const void* e : a->values)
            if (!Write(e, depth + 1, out)) return false;
        *out += indent + "</array>\n";
        return true;
    }
    case kDictionaryTypeId: {
        auto d = static_cast<const TwCFDictionary*>(o);
        if (d->entries.empty()) {
            *out += indent + "<dict/>\n";
            return true;
        }
        *out += indent + "<dict>\n";
        for (auto& e : d->entries) {
            const CFObj* k = AsObj(e.first);
            // Every key must be a string. Any other key type fails the whole write.
            if (!k || k->type != kStringTypeId) return false;
            *out += indent + "\t<key>";
            Escape(static_cast<const TwCFString*>(k)->text, out);
            *out += "</key>\n";
            if (!Write(e.second, depth + 1, out)) return false;
        }
        *out += indent + "</dict>\n";
        return true;
    }
    default: return false;
    }
}

}  // namespace

extern "C" {

// Returns a new property list, or nullptr. In that case, if errorString is given, it receives a
// new message string that the caller owns.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags,
                                                  CFStringRef* errorString)
{
    if (errorString) *errorString = nullptr;
    const UInt8* bytes = CFDataGetBytePtr(xmlData);
    CFIndex n = CFDataGetLength(xmlData);
    // The cursor is set up before the emptiness check, but bytes are read only in the non-empty
    // branch.
    Parser ps{reinterpret_cast<const char*>(bytes), reinterpret_cast<const char*>(bytes) + n, std::string()};
    CFTypeRef result = nullptr;
    if (!bytes || n <= 0) {
        ps.Fail("no data");
    } else {
        // Skips this three-byte prefix when present, so the first tag is found.
        if (n >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) ps.p += 3;
        std::string name;
        bool empty = false;
        // save lets the bare-value path below restart from the first tag.
        const char* save = ps.p;
        // The wrapped form is exactly one value inside <plist>…</plist>.
        if (ps.OpenTag(&name, &empty) && name == "plist") {
            if (empty) {
                ps.Fail("empty plist");
            } else {
                result = ps.Value(0);
                if (result && !ps.CloseTag("plist")) {
                    CFRelease(result);
                    result = nullptr;
                }
            }
        } else if (ps.error.empty() || name != "plist") {
            // A bare value without the <plist> wrapper is accepted too.
            ps.error.clear();
            // Rewinds so that Value reparses the first tag as the value itself, as in a document
            // that is only "<dict>…</dict>".
            ps.p = save;
            result = ps.Value(0);
        }
        // After the value, only white space, comments and processing instructions may remain.
        if (result && (!ps.SkipMisc() || ps.p != ps.end)) {
            CFRelease(result);
            result = nullptr;
            ps.Fail("junk after the property list");
        }
    }
    // Falls back to a generic message when no specific error was recorded.
    if (!result && errorString) {
        std::string msg = ps.error.empty() ? std::string("not a property list") : ps.error;
        *errorString = CFStringCreateWithCString(kCFAllocatorDefault, msg.c_str(), kCFStringEncodingUTF8);
    }
    return result;
}

// Returns new XML data with declaration, DOCTYPE and plist wrapper, or nullptr if any object in
// the tree cannot be written.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    if (!Write(propertyList, 0, &out)) return nullptr;
    out += "</plist>\n";
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(out.data()), static_cast<CFIndex>(out.size()));
}

}  // extern "C"
