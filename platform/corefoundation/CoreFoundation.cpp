// Our core-foundation library: reference-counted values (strings, numbers,
// booleans, data, dates, arrays, dictionaries) behind the C entry points
// that the program binds by name.
#include "platform/corefoundation/CFObjects.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <type_traits>

namespace twcf {

namespace {
// Tally of mortal objects currently alive. Relaxed ordering is enough because the value is only a
// count read by LiveObjects and TwCFLiveObjectCount; nothing else is ordered by it.
std::atomic<long> g_live{0};
}

// Immortal objects (the allocator, null and boolean singletons and constant strings) are left out
// of the tally. Once every created object has been released, the count is back to its starting
// value.
CFObj::CFObj(CFTypeID t, bool immortalObject) : type(t), immortal(immortalObject)
{
    if (!immortal) g_live.fetch_add(1, std::memory_order_relaxed);
}

CFObj::~CFObj()
{
    // Immortal singletons stay recognisable during process exit.
    if (immortal) return;
    // Zeroing magic makes AsObj stop recognising this memory as one of our objects once it is torn
    // down, so the entry points treat the address like a foreign pointer.
    magic = 0;
    g_live.fetch_sub(1, std::memory_order_relaxed);
}

long LiveObjects() { return g_live.load(); }

// Any non-null pointer is read as a CFObj and accepted only when its magic field equals kMagic, so
// callers must pass pointers to readable memory.
const CFObj* AsObj(CFTypeRef ref)
{
    if (!ref) return nullptr;
    const CFObj* o = static_cast<const CFObj*>(ref);
    return o->magic == kMagic ? o : nullptr;
}

bool DecodeUtf8(const std::string& in, std::u32string* out)
{
    // Cleared first, so after a false return out holds only the code points decoded before the bad
    // sequence.
    out->clear();
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        char32_t cp;
        size_t len;
        // The lead byte fixes the sequence length and its payload bits; each continuation byte
        // adds six more bits. Example C3 A9: C3 matches 110xxxxx, so cp=0x03 and len=2; A9 matches
        // 10xxxxxx, so cp=(0x03<<6)|0x29=0xE9.
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else return false;
        // A sequence cut off by the end of the input fails instead of reading past the string.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out->push_back(cp);
        i += len;
    }
    return true;
}

// Encodes one code point without checking it, choosing 1 to 4 bytes by the thresholds below.
// U+00E9 gives C3 A9; U+1F600 gives F0 9F 98 80.
void AppendUtf8(std::string* out, char32_t cp)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Code points at or above U+10000 take a surrogate pair, so U+1F600 counts 2 and U+00E9 counts 1.
// This is the length that CFStringGetLength later reports.
size_t Utf16Length(const std::u32string& cps)
{
    size_t n = 0;
    for (char32_t c : cps) n += c >= 0x10000 ? 2 : 1;
    return n;
}

}  // namespace twcf

using namespace twcf;

namespace {

// These are constructed immortal, and their addresses are exported below as kCFAllocatorDefault,
// kCFNull, kCFBooleanTrue and kCFBooleanFalse. CFRetain and CFRelease leave them untouched.
TwCFAllocator g_allocator;
TwCFNull g_null;
TwCFBoolean g_true(true);
TwCFBoolean g_false(false);

// Gives null for null, foreign or wrongly typed references. The const_cast is there because the C
// API passes const references, while the mutating entry points write through the result.
template <typename T>
T* Cast(CFTypeRef ref, CFTypeID type)
{
    const CFObj* o = AsObj(ref);
    if (!o || o->type != type) return nullptr;
    return static_cast<T*>(const_cast<CFObj*>(o));
}

TwCFString* Str(CFTypeRef r) { return Cast<TwCFString>(r, kStringTypeId); }
TwCFNumber* Num(CFTypeRef r) { return Cast<TwCFNumber>(r, kNumberTypeId); }
TwCFData* Dat(CFTypeRef r) { return Cast<TwCFData>(r, kDataTypeId); }
TwCFArray* Arr(CFTypeRef r) { return Cast<TwCFArray>(r, kArrayTypeId); }
TwCFDictionary* Dict(CFTypeRef r) { return Cast<TwCFDictionary>(r, kDictionaryTypeId); }
TwCFDate* Date(CFTypeRef r) { return Cast<TwCFDate>(r, kDateTypeId); }
TwCFBoolean* Bool(CFTypeRef r) { return Cast<TwCFBoolean>(r, kBooleanTypeId); }

// These adapt the generic CF functions to the container callback signatures, so containers built
// with the kCFType callback tables retain, release, compare and hash their elements as CF objects.
// The allocator argument is ignored.
const void* TypeRetain(CFAllocatorRef, const void* v) { return CFRetain(v); }
void TypeRelease(CFAllocatorRef, const void* v) { CFRelease(v); }
CFStringRef TypeCopyDescription(const void* v) { return CFCopyDescription(v); }
Boolean TypeEqual(const void* a, const void* b) { return CFEqual(a, b); }
CFHashCode TypeHash(const void* v) { return CFHash(v); }

// Text from bytes in one of the encodings we take; false when the bytes are
// not valid in it.
bool BytesToUtf8(const char* bytes, size_t n, CFStringEncoding enc, std::string* out, size_t* len16)
{
    std::u32string cps;
    // With UTF-8 the input bytes are stored unchanged once they validate; only the UTF-16 length
    // needs computing.
    if (enc == kCFStringEncodingUTF8) {
        // Plain ASCII, the usual case, needs no decoding to be counted.
        size_t i = 0;
        while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        // All bytes are ASCII, so each one is a single UTF-16 unit and the length equals the byte
        // count.
        if (i == n) {
            out->assign(bytes, n);
            *len16 = n;
            return true;
        }
        // The copy is stored as given once DecodeUtf8 accepts it; the decoded code points are used
        // only for counting.
        std::string s(bytes, n);
        if (!DecodeUtf8(s, &cps)) return false;
        *out = std::move(s);
        *len16 = Utf16Length(cps);
        return true;
    }
    // Latin-1 byte values equal their code points, so each byte is re-encoded through AppendUtf8.
    // For example, 0xE9 becomes C3 A9 in text while len16 still counts it as 1.
    if (enc == kCFStringEncodingASCII || enc == kCFStringEncodingISOLatin1 || enc == kCFStringEncodingMacRoman) {
        out->clear();
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            // ASCII and MacRoman accept only bytes below 0x80 here, so for them the stored text is
            // byte-for-byte the input.
            if (c >= 0x80 && enc != kCFStringEncodingISOLatin1) return false;
            AppendUtf8(out, c);
        }
        *len16 = n;
        return true;
    }
    // Any other encoding fails, which makes the string-creating entry points return null.
    return false;
}

// Formats the address with the platform's %p conversion; 40 bytes is ample for a 64-bit pointer.
std::string Hex(const void* p)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// This prefix opens every description: the kind, the object's address, and the default allocator's
// address in brackets.
std::string Head(const char* kind, const void* p)
{
    return "<" + std::string(kind) + " " + Hex(p) + " [" + Hex(&g_allocator) + "]>";
}

// CFNumberCreate only ever stores SInt8, SInt16, SInt32, Float32, Float64 or the default SInt64,
// so the default branch covers the 64-bit case.
const char* NumberTypeName(CFNumberType t)
{
    switch (t) {
    case kCFNumberSInt8Type: return "kCFNumberSInt8Type";
    case kCFNumberSInt16Type: return "kCFNumberSInt16Type";
    case kCFNumberSInt32Type: return "kCFNumberSInt32Type";
    case kCFNumberFloat32Type: return "kCFNumberFloat32Type";
    case kCFNumberFloat64Type: return "kCFNumberFloat64Type";
    default: return "kCFNumberSInt64Type";
    }
}

std::string Describe(CFTypeRef ref);

// Uses the container's copyDescription callback when it has one. A result that is not one of our
// strings yields empty text. The description is released after its text is copied. Without a
// callback, or when the callback returns null, the raw pointer is shown in angle brackets.
std::string DescribeOrPointer(const void* v, CFStringRef (*copy)(const void*))
{
    if (copy) {
        CFStringRef s = copy(v);
        if (s) {
            std::string t = Str(s) ? Str(s)->text : std::string();
            CFRelease(s);
            return t;
        }
    }
    return "<" + Hex(v) + ">";
}

// Builds a CF-style debug text for each known type. Null and foreign pointers, and unknown type
// ids, come out as a bare pointer.
std::string Describe(CFTypeRef ref)
{
    const CFObj* o = AsObj(ref);
    if (!o) return "<" + Hex(ref) + ">";
    char buf[128];
    switch (o->type) {
    case kStringTypeId:
        return Head("CFString", o) + "{contents = \"" + static_cast<const TwCFString*>(o)->text + "\"}";
    case kNumberTypeId: {
        auto n = static_cast<const TwCFNumber*>(o);
        // Floats print signed with 20 decimals (1.5 gives +1.50000000000000000000); integers print
        // signed, so 7 gives +7.
        if (n->isFloat) std::snprintf(buf, sizeof buf, "%+.20f", n->d);
        else std::snprintf(buf, sizeof buf, "%+" PRId64, n->i);
        return Head("CFNumber", o) + "{value = " + buf + ", type = " + NumberTypeName(n->storedType) + "}";
    }
    case kBooleanTypeId:
        return Head("CFBoolean", o) + "{value = " + (static_cast<const TwCFBoolean*>(o)->value ? "true" : "false") + "}";
    case kNullTypeId:
        return Head("CFNull", o);
    case kAllocatorTypeId:
        return Head("CFAllocator", o) + "{default}";
    case kDataTypeId: {
        auto d = static_cast<const TwCFData*>(o);
        std::string hex;
        static const char digits[] = "0123456789abcdef";
        // Up to 24 bytes are shown in full; longer data shows only its first 16 bytes followed by
        // " ... ". For example, 30 bytes show 32 hex digits and then the marker.
        size_t shown = d->bytes.size() <= 24 ? d->bytes.size() : 16;
        for (size_t i = 0; i < shown; ++i) {
            hex.push_back(digits[d->bytes[i] >> 4]);
            hex.push_back(digits[d->bytes[i] & 15]);
        }
        if (shown < d->bytes.size()) hex += " ... ";
        // Length and capacity both report the byte count.
        std::snprintf(buf, sizeof buf, "{length = %zu, capacity = %zu, bytes = 0x", d->bytes.size(), d->bytes.size());
        return Head("CFData", o) + buf + hex + "}";
    }
    case kDateTypeId: {
        auto dt = static_cast<const TwCFDate*>(o);
        // Adds the offset from the 2001 reference of TwCFDate::time to the epoch that gmtime_r
        // expects, after flooring to whole seconds, so fractions never round up into the next
        // second.
        time_t t = static_cast<time_t>(std::floor(dt->time)) + 978307200;
        struct tm tmv;
        gmtime_r(&t, &tmv);
        char when[64];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S +0000", &tmv);
        return Head("CFDate", o) + "{time = " + when + "}";
    }
    case kArrayTypeId: {
        auto a = static_cast<const TwCFArray*>(o);
        // Each element gets its own line with its index. The type label follows isMutable, which
        // CFArrayCreate clears.
        std::snprintf(buf, sizeof buf, "{type = %s, count = %zu, values = (\n", a->isMutable ? "mutable-small" : "immutable",
                      a->values.size());
        std::string s = Head("CFArray", o) + buf;
        for (size_t i = 0; i < a->values.size(); ++i) {
            std::snprintf(buf, sizeof buf, "\t%zu : ", i);
            s += buf + DescribeOrPointer(a->values[i], a->cb.copyDescription) + "\n";
        }
        return s + ")}";
    }
    case kDictionaryTypeId: {
        auto d = static_cast<const TwCFDictionary*>(o);
        std::snprintf(buf, sizeof buf, "{type = %s, count = %zu, entries =>\n", d->isMutable ? "mutable" : "immutable",
                      d->entries.size());
        std::string s = Head("CFDictionary", o) + buf;
        for (size_t i = 0; i < d->entries.size(); ++i) {
            std::snprintf(buf, sizeof buf, "\t%zu : ", i);
            s += buf + DescribeOrPointer(d->entries[i].first, d->kcb.copyDescription) + " = " +
                 DescribeOrPointer(d->entries[i].second, d->vcb.copyDescription) + "\n";
        }
        return s + "}\n";
    }
    }
    return "<" + Hex(ref) + ">";
}

// The new string starts with one reference, owned by the caller.
TwCFString* NewString(std::string utf8, size_t len16) { return new TwCFString(std::move(utf8), len16); }

// Returns null when the text is not valid UTF-8, so the caller must check before using the result.
TwCFString* NewStringFromUtf8(const std::string& utf8)
{
    std::u32string cps;
    if (!DecodeUtf8(utf8, &cps)) return nullptr;
    return NewString(utf8, Utf16Length(cps));
}

}  // namespace

// ---------------------------------------------------------------- containers

const void* TwCFArray::Retain(const void* v) const { return cb.retain ? cb.retain(&g_allocator, v) : v; }

// Without a release callback the array never owned the value, so nothing is done; callbacks
// receive the default allocator.
void TwCFArray::Release(const void* v) const
{
    if (cb.release) cb.release(&g_allocator, v);
}

// Releases each remaining element once, balancing the retain done when it was stored.
TwCFArray::~TwCFArray()
{
    for (const void* v : values) Release(v);
}

// Releases the key and the value of each entry, matching the two retains made in Add.
TwCFDictionary::~TwCFDictionary()
{
    for (auto& e : entries) {
        if (kcb.release) kcb.release(&g_allocator, e.first);
        if (vcb.release) vcb.release(&g_allocator, e.second);
    }
}

// The fallback hashes the pointer itself, shifted right by 3 to drop bits that alignment usually
// leaves zero. This matches KeysEqual, which then compares only pointer identity.
CFHashCode TwCFDictionary::HashKey(const void* k) const
{
    if (kcb.hash) return kcb.hash(k);
    return static_cast<CFHashCode>(reinterpret_cast<uintptr_t>(k) >> 3);
}

// Identical pointers always match, even without callbacks. Distinct pointers match only through
// the equal callback.
bool TwCFDictionary::KeysEqual(const void* a, const void* b) const
{
    if (a == b) return true;
    return kcb.equal ? kcb.equal(a, b) != 0 : false;
}

// Dictionaries with at most kSmallDictionary entries keep no index and are scanned in insertion
// order. Larger ones look up the key's hash bucket in the index.
long TwCFDictionary::Find(const void* key) const
{
    if (entries.size() <= kSmallDictionary) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (KeysEqual(entries[i].first, key)) return static_cast<long>(i);
        return -1;
    }
    auto range = index.equal_range(HashKey(key));
    long best = -1;
    for (auto it = range.first; it != range.second; ++it) {
        if (KeysEqual(entries[it->second].first, key)) {
            // One hash can map to several positions; the lowest matching position wins, which is
            // the entry a linear scan would reach first.
            if (best < 0 || static_cast<long>(it->second) < best) best = static_cast<long>(it->second);
        }
    }
    return best;
}

// Positions shift after an erase, so the whole index is rebuilt. Small dictionaries end with an
// empty index, which Find never consults for them.
void TwCFDictionary::Reindex()
{
    index.clear();
    if (entries.size() <= kSmallDictionary) return;
    for (size_t i = 0; i < entries.size(); ++i) index.emplace(HashKey(entries[i].first), i);
}

// Looks the key up first. A present key either keeps its value (replace false) or gets the new
// one. An absent key appends a retained key/value pair at the end, preserving insertion order.
void TwCFDictionary::Add(const void* key, const void* value, bool replace)
{
    long at = Find(key);
    if (at >= 0) {
        if (!replace) return;
        // The new value is retained before the old one is released, so setting an entry to the
        // value it already holds never drops that value to zero references. The stored key stays
        // the original one.
        const void* nv = vcb.retain ? vcb.retain(&g_allocator, value) : value;
        if (vcb.release) vcb.release(&g_allocator, entries[at].second);
        entries[at].second = nv;
        return;
    }
    const void* nk = kcb.retain ? kcb.retain(&g_allocator, key) : key;
    const void* nv = vcb.retain ? vcb.retain(&g_allocator, value) : value;
    entries.emplace_back(nk, nv);
    // The ninth entry (kSmallDictionary + 1) triggers a full index build over all entries; after
    // that, each new entry is added to the index on its own.
    if (entries.size() == kSmallDictionary + 1) Reindex();
    else if (entries.size() > kSmallDictionary) index.emplace(HashKey(nk), entries.size() - 1);
}

// ---------------------------------------------------------------- exports

extern "C" {

// Exported addresses of the immortal singletons; callers may compare against them by identity.
const CFAllocatorRef kCFAllocatorDefault = &g_allocator;
const CFNullRef kCFNull = &g_null;
const CFBooleanRef kCFBooleanTrue = &g_true;
const CFBooleanRef kCFBooleanFalse = &g_false;

// Standard callback tables with version 0, routing element management through CFRetain, CFRelease,
// CFCopyDescription, CFEqual and CFHash.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, TypeRetain, TypeRelease, TypeCopyDescription, TypeEqual};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,         TypeRetain, TypeRelease, TypeCopyDescription,
                                                                TypeEqual, TypeHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, TypeRetain, TypeRelease, TypeCopyDescription,
                                                                    TypeEqual};

// Exposes the mortal-object tally kept by CFObj's constructor and destructor.
long TwCFLiveObjectCount(void) { return LiveObjects(); }

// ---- generic

CFTypeID CFGetTypeID(CFTypeRef cf)
{
    // Null and foreign pointers yield 0, which matches none of the type ids.
    const CFObj* o = AsObj(cf);
    return o ? o->type : 0;
}

// Relaxed ordering suffices when incrementing because the caller already holds a reference.
// Immortal and foreign pointers are returned without change.
CFTypeRef CFRetain(CFTypeRef cf)
{
    const CFObj* o = AsObj(cf);
    if (o && !o->immortal) const_cast<CFObj*>(o)->refs.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf)
{
    const CFObj* o = AsObj(cf);
    if (!o || o->immortal) return;
    // fetch_sub returns the previous count, so 1 means this was the last reference. acq_rel
    // ordering lets the deleting thread see writes made through other references. The virtual
    // destructor then runs the subclass cleanup, such as releasing array elements.
    if (const_cast<CFObj*>(o)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
}

CFIndex CFGetRetainCount(CFTypeRef cf)
{
    const CFObj* o = AsObj(cf);
    if (!o) return 0;
    // Immortal objects report the largest CFIndex, since their count is never consulted.
    return o->immortal ? std::numeric_limits<CFIndex>::max() : o->refs.load();
}

// Pointer identity decides first. Otherwise both references must be our objects of the same type,
// compared by content.
Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    if (a == b) return true;
    const CFObj* x = AsObj(a);
    const CFObj* y = AsObj(b);
    if (!x || !y || x->type != y->type) return false;
    switch (x->type) {
    case kStringTypeId: return Str(a)->text == Str(b)->text;
    case kNumberTypeId: {
        auto p = Num(a), q = Num(b);
        // Two integers compare exactly as int64; any float involvement compares as doubles, so
        // integer 3 equals float 3.0.
        if (!p->isFloat && !q->isFloat) return p->i == q->i;
        double dp = p->isFloat ? p->d : static_cast<double>(p->i);
        double dq = q->isFloat ? q->d : static_cast<double>(q->i);
        return dp == dq;
    }
    case kBooleanTypeId: return Bool(a)->value == Bool(b)->value;
    case kDataTypeId: return Dat(a)->bytes == Dat(b)->bytes;
    case kDateTypeId: return Date(a)->time == Date(b)->time;
    // Arrays compare element by element in order, using the first array's equal callback only.
    // Without that callback, only identical pointers count as equal.
    case kArrayTypeId: {
        auto p = Arr(a), q = Arr(b);
        if (p->values.size() != q->values.size()) return false;
        for (size_t i = 0; i < p->values.size(); ++i) {
            const void* u = p->values[i];
            const void* v = q->values[i];
            if (u == v) continue;
            if (!(p->cb.equal ? p->cb.equal(u, v) : false)) return false;
        }
        return true;
    }
    // Dictionary comparison ignores order: each key of a is looked up in b under b's key rules.
    // Values are compared with a's value callback, or by identity when there is none.
    case kDictionaryTypeId: {
        auto p = Dict(a), q = Dict(b);
        if (p->entries.size() != q->entries.size()) return false;
        for (auto& e : p->entries) {
            long at = q->Find(e.first);
            if (at < 0) return false;
            const void* v = q->entries[at].second;
            if (v == e.second) continue;
            if (!(p->vcb.equal ? p->vcb.equal(e.second, v) : false)) return false;
        }
        return true;
    }
    default: return false;
    }
}

CFHashCode CFHash(CFTypeRef cf)
{
    const CFObj* o = AsObj(cf);
    if (!o) return static_cast<CFHashCode>(reinterpret_cast<uintptr_t>(cf) >> 3);
    // FNV-1a over raw bytes with the 64-bit offset basis and prime, truncated to CFHashCode.
    auto fnv = [](const unsigned char* p, size_t n) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
        return static_cast<CFHashCode>(h);
    };
    switch (o->type) {
    case kStringTypeId: {
        auto s = Str(cf);
        return fnv(reinterpret_cast<const unsigned char*>(s->text.data()), s->text.size());
    }
    case kNumberTypeId: {
        auto n = Num(cf);
        double d = n->isFloat ? n->d : static_cast<double>(n->i);
        // Whole values hash as their integer, so 3 and 3.0 both hash to 3, as CFEqual requires of
        // equal numbers. Fractional floats hash their double bit pattern.
        if (!n->isFloat || d == std::floor(d)) return static_cast<CFHashCode>(n->isFloat ? static_cast<int64_t>(d) : n->i);
        return fnv(reinterpret_cast<const unsigned char*>(&d), sizeof d);
    }
    case kBooleanTypeId: return Bool(cf)->value ? 1 : 0;
    case kDataTypeId: {
        auto d = Dat(cf);
        return fnv(d->bytes.data(), d->bytes.size());
    }
    // Dates hash their whole seconds, truncated toward zero.
    case kDateTypeId: return static_cast<CFHashCode>(static_cast<int64_t>(Date(cf)->time));
    // Container hashes are just their counts, which equal containers always share.
    case kArrayTypeId: return Arr(cf)->values.size();
    case kDictionaryTypeId: return Dict(cf)->entries.size();
    default: return static_cast<CFHashCode>(reinterpret_cast<uintptr_t>(cf) >> 3);
    }
}

// Returns a new string the caller must release; null for a null argument or when the text fails
// UTF-8 validation.
CFStringRef CFCopyDescription(CFTypeRef cf)
{
    if (!cf) return nullptr;
    std::string d = Describe(cf);
    TwCFString* s = NewStringFromUtf8(d);
    return s;
}

CFTypeID CFStringGetTypeID(void) { return kStringTypeId; }
CFTypeID CFNumberGetTypeID(void) { return kNumberTypeId; }
CFTypeID CFArrayGetTypeID(void) { return kArrayTypeId; }
CFTypeID CFDictionaryGetTypeID(void) { return kDictionaryTypeId; }
CFTypeID CFDataGetTypeID(void) { return kDataTypeId; }
CFTypeID CFBooleanGetTypeID(void) { return kBooleanTypeId; }
CFTypeID CFNullGetTypeID(void) { return kNullTypeId; }
CFTypeID CFDateGetTypeID(void) { return kDateTypeId; }

// ---- strings

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding)
{
    // strlen stops the input at the first NUL. Bytes that are not valid in the encoding give null.
    if (!cStr) return nullptr;
    std::string utf8;
    size_t len16 = 0;
    if (!BytesToUtf8(cStr, std::strlen(cStr), encoding, &utf8, &len16)) return nullptr;
    return NewString(std::move(utf8), len16);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation)
{
    // A negative count, or a null buffer with a nonzero count, is rejected. A null buffer with
    // zero bytes makes an empty string.
    if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
    const char* p = reinterpret_cast<const char*>(bytes);
    size_t n = static_cast<size_t>(numBytes);
    // A leading UTF-8 byte-order mark is dropped only for external representations.
    if (isExternalRepresentation && encoding == kCFStringEncodingUTF8 && n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
        n -= 3;
    }
    std::string utf8;
    size_t len16 = 0;
    if (!BytesToUtf8(n ? p : "", n, encoding, &utf8, &len16)) return nullptr;
    return NewString(std::move(utf8), len16);
}

CFStringRef __CFStringMakeConstantString(const char* cStr)
{
    if (!cStr) return nullptr;
    // Constant strings live for the whole process, one per distinct text.
    static std::mutex* lock = new std::mutex;
    static auto* table = new std::unordered_map<std::string, TwCFString*>;
    std::lock_guard<std::mutex> g(*lock);
    // The same text always returns the same pointer, so dictionaries without an equal callback
    // still match constant-string keys by identity.
    auto it = table->find(cStr);
    if (it != table->end()) return it->second;
    std::string utf8;
    size_t len16 = 0;
    if (!BytesToUtf8(cStr, std::strlen(cStr), kCFStringEncodingUTF8, &utf8, &len16)) {
        // Not UTF-8: keep the bytes readable as Latin-1 rather than fail.
        BytesToUtf8(cStr, std::strlen(cStr), kCFStringEncodingISOLatin1, &utf8, &len16);
    }
    // The third argument makes the string immortal, so CFRelease on it is ignored and the table
    // entry never dangles.
    TwCFString* s = new TwCFString(std::move(utf8), len16, true);
    table->emplace(cStr, s);
    return s;
}

// Length in UTF-16 units as computed at creation; 0 for anything that is not a string.
CFIndex CFStringGetLength(CFStringRef str)
{
    TwCFString* s = Str(str);
    return s ? static_cast<CFIndex>(s->length16) : 0;
}

// The buffer must hold the text plus its NUL; "abc" needs bufferSize 4. On any failure the buffer
// is left unwritten.
Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    TwCFString* s = Str(str);
    if (!s || !buffer || bufferSize <= 0) return false;
    std::string out;
    if (encoding == kCFStringEncodingUTF8) {
        out = s->text;
    } else if (encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingISOLatin1 ||
               encoding == kCFStringEncodingMacRoman) {
        std::u32string cps;
        DecodeUtf8(s->text, &cps);
        for (char32_t c : cps) {
            // Code points at or above 0x100 never fit one byte. ASCII and MacRoman also reject
            // 0x80 to 0xFF.
            if (c >= 0x100 || (c >= 0x80 && encoding != kCFStringEncodingISOLatin1)) return false;
            out.push_back(static_cast<char>(c));
        }
    } else {
        return false;
    }
    if (out.size() + 1 > static_cast<size_t>(bufferSize)) return false;
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return true;
}

// Returns a pointer into the string's own storage, valid only while the string lives. ASCII and
// MacRoman get it only for pure-ASCII text; every other encoding, Latin-1 included, gets null.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding)
{
    TwCFString* s = Str(str);
    if (!s) return nullptr;
    if (encoding == kCFStringEncodingUTF8) return s->text.c_str();
    if (encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingMacRoman) {
        for (unsigned char c : s->text)
            if (c >= 0x80) return nullptr;
        return s->text.c_str();
    }
    return nullptr;
}

CFStringEncoding CFStringGetSystemEncoding(void) { return kCFStringEncodingUTF8; }

// ---- numbers

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr)
{
    // A null value pointer gives null. The caller owns the returned number.
    if (!valuePtr) return nullptr;
    auto n = new TwCFNumber;
    switch (theType) {
    case kCFNumberSInt8Type: n->i = *static_cast<const int8_t*>(valuePtr); n->storedType = kCFNumberSInt8Type; break;
    // Char input is read as signed char and recorded as SInt8.
    case kCFNumberCharType: n->i = *static_cast<const signed char*>(valuePtr); n->storedType = kCFNumberSInt8Type; break;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: n->i = *static_cast<const int16_t*>(valuePtr); n->storedType = kCFNumberSInt16Type; break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: n->i = *static_cast<const int32_t*>(valuePtr); n->storedType = kCFNumberSInt32Type; break;
    case kCFNumberSInt64Type:
    // The 64-bit and long cases keep the default storedType, SInt64.
    case kCFNumberLongLongType: n->i = *static_cast<const int64_t*>(valuePtr); break;
    case kCFNumberLongType:
    case kCFNumberCFIndexType: n->i = *static_cast<const long*>(valuePtr); break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        n->isFloat = true;
        // The float is widened to double for storage. storedType only affects the type name shown
        // in descriptions.
        n->d = *static_cast<const float*>(valuePtr);
        n->storedType = kCFNumberFloat32Type;
        break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        n->isFloat = true;
        n->d = *static_cast<const double*>(valuePtr);
        n->storedType = kCFNumberFloat64Type;
        break;
    // Unknown types delete the half-built object and return null, keeping the live count balanced.
    default: delete n; return nullptr;
    }
    return n;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr)
{
    TwCFNumber* n = Num(number);
    if (!n || !valuePtr) return false;
    // Writes the integral result to *out and returns whether it fits exactly. Integers are
    // range-checked. Floats are truncated toward zero; NaN gives 0, values below lo clamp to lo
    // and fail, and values at or above hi clamp to hi. Example: 3.7 gives 3 and false.
    auto integral = [&](int64_t lo, int64_t hi, int64_t* out) {
        if (!n->isFloat) {
            *out = n->i;
            return n->i >= lo && n->i <= hi;
        }
        double d = n->d;
        if (std::isnan(d)) { *out = 0; return false; }
        double t = std::trunc(d);
        if (t < static_cast<double>(lo)) { *out = lo; return false; }
        if (t >= static_cast<double>(hi)) { *out = hi; return t == static_cast<double>(hi) && t == d; }
        *out = static_cast<int64_t>(t);
        return t == d;
    };
    int64_t v = 0;
    bool exact = true;
    switch (theType) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        exact = integral(INT8_MIN, INT8_MAX, &v);
        *static_cast<int8_t*>(valuePtr) = static_cast<int8_t>(v);
        return exact;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        exact = integral(INT16_MIN, INT16_MAX, &v);
        *static_cast<int16_t*>(valuePtr) = static_cast<int16_t>(v);
        return exact;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        exact = integral(INT32_MIN, INT32_MAX, &v);
        *static_cast<int32_t*>(valuePtr) = static_cast<int32_t>(v);
        return exact;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
        exact = integral(INT64_MIN, INT64_MAX, &v);
        *static_cast<int64_t*>(valuePtr) = v;
        return exact;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: {
        double d = n->isFloat ? n->d : static_cast<double>(n->i);
        float f = static_cast<float>(d);
        *static_cast<float*>(valuePtr) = f;
        // Exact only when the value survives a round trip through float; 0.5 does, 0.1 does not.
        return static_cast<double>(f) == d;
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
        double d = n->isFloat ? n->d : static_cast<double>(n->i);
        *static_cast<double*>(valuePtr) = d;
        // Integers report exactness by converting back: 2^53+1 becomes 2^53 as a double, which
        // differs from the original, so the result is false.
        return n->isFloat || static_cast<int64_t>(d) == n->i;
    }
    default: return false;
    }
}

Boolean CFBooleanGetValue(CFBooleanRef b)
{
    TwCFBoolean* v = Bool(b);
    // Anything that is not one of our booleans reads as false.
    return v ? v->value : false;
}

// ---- data and dates

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length)
{
    // Copies the bytes. A null buffer with zero length makes empty data; a negative length gives
    // null.
    if (length < 0 || (!bytes && length > 0)) return nullptr;
    auto d = new TwCFData;
    if (length > 0) d->bytes.assign(bytes, bytes + length);
    return d;
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length, CFAllocatorRef)
{
    // Copies: the caller keeps its buffer and frees it itself (see header).
    return CFDataCreate(alloc, bytes, length);
}

CFIndex CFDataGetLength(CFDataRef data)
{
    TwCFData* d = Dat(data);
    return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data)
{
    TwCFData* d = Dat(data);
    // Points into the object's own storage and stays valid only while it lives and is unchanged;
    // for empty data it must not be read.
    return d ? d->bytes.data() : nullptr;
}

// Any double is accepted as is.
CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) { return new TwCFDate(at); }

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date)
{
    TwCFDate* d = Date(date);
    return d ? d->time : 0;
}

// ---- arrays

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks)
{
    // The capacity hint is ignored. Without callbacks the zeroed table stores raw pointers, never
    // retained, released, described or compared by content.
    auto a = new TwCFArray;
    if (callBacks) a->cb = *callBacks;
    return a;
}

CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks)
{
    if (numValues < 0 || (!values && numValues > 0)) return nullptr;
    // Built through the mutable constructor, retaining each value via the callbacks, and only then
    // flagged immutable.
    TwCFArray* a = CFArrayCreateMutable(alloc, numValues, callBacks);
    for (CFIndex i = 0; i < numValues; ++i) a->values.push_back(a->Retain(values[i]));
    a->isMutable = false;
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    TwCFArray* a = Arr(array);
    return a ? static_cast<CFIndex>(a->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    TwCFArray* a = Arr(array);
    // Out-of-range indexes and non-arrays give null, which cannot be told apart from a stored null
    // value.
    if (!a || index < 0 || static_cast<size_t>(index) >= a->values.size()) return nullptr;
    return a->values[static_cast<size_t>(index)];
}

void CFArrayGetValues(CFArrayRef array, CFRange range, const void** values)
{
    TwCFArray* a = Arr(array);
    // Copies up to range.length values, stopping at the end of the array; output slots past the
    // end keep their old contents.
    if (!a || !values || range.location < 0 || range.length < 0) return;
    for (CFIndex i = 0; i < range.length; ++i) {
        size_t at = static_cast<size_t>(range.location + i);
        if (at >= a->values.size()) break;
        values[i] = a->values[at];
    }
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value)
{
    TwCFArray* a = Arr(array);
    if (!a) return;
    a->values.push_back(a->Retain(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value)
{
    TwCFArray* a = Arr(array);
    // An index equal to the count is allowed and appends.
    if (!a || index < 0 || static_cast<size_t>(index) > a->values.size()) return;
    a->values.insert(a->values.begin() + index, a->Retain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value)
{
    TwCFArray* a = Arr(array);
    if (!a || index < 0 || static_cast<size_t>(index) > a->values.size()) return;
    // Setting one past the last element appends, as insertion would.
    if (static_cast<size_t>(index) == a->values.size()) {
        a->values.push_back(a->Retain(value));
        return;
    }
    // Retaining before releasing keeps a value alive when it is stored over itself.
    const void* nv = a->Retain(value);
    a->Release(a->values[static_cast<size_t>(index)]);
    a->values[static_cast<size_t>(index)] = nv;
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex index)
{
    TwCFArray* a = Arr(array);
    if (!a || index < 0 || static_cast<size_t>(index) >= a->values.size()) return;
    const void* v = a->values[static_cast<size_t>(index)];
    // The value leaves the vector before its release callback runs.
    a->values.erase(a->values.begin() + index);
    a->Release(v);
}

// ---- dictionaries

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks)
{
    // The capacity hint is ignored. Missing callbacks leave zeroed tables: keys match only by
    // identity, hash by address, and nothing is retained.
    auto d = new TwCFDictionary;
    if (keyCallBacks) d->kcb = *keyCallBacks;
    if (valueCallBacks) d->vcb = *valueCallBacks;
    return d;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks)
{
    if (numValues < 0 || ((!keys || !values) && numValues > 0)) return nullptr;
    TwCFDictionary* d = CFDictionaryCreateMutable(alloc, numValues, keyCallBacks, valueCallBacks);
    // Duplicate keys in the input replace earlier values, so the last value wins while the entry
    // keeps the first occurrence's position.
    for (CFIndex i = 0; i < numValues; ++i) d->Add(keys[i], values[i], true);
    d->isMutable = false;
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef dict)
{
    TwCFDictionary* src = Dict(dict);
    if (!src) return nullptr;
    auto d = new TwCFDictionary;
    d->kcb = src->kcb;
    d->vcb = src->vcb;
    // Each key and value is retained again through the copied callbacks; the source keeps its own
    // references.
    for (auto& e : src->entries) d->Add(e.first, e.second, true);
    d->isMutable = false;
    return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict)
{
    TwCFDictionary* d = Dict(dict);
    return d ? static_cast<CFIndex>(d->entries.size()) : 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key)
{
    TwCFDictionary* d = Dict(dict);
    if (!d) return nullptr;
    // Absent keys and non-dictionaries both give null.
    long at = d->Find(key);
    return at < 0 ? nullptr : d->entries[static_cast<size_t>(at)].second;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values)
{
    TwCFDictionary* d = Dict(dict);
    if (!d) return;
    // Fills in insertion order, so both buffers must hold at least CFDictionaryGetCount entries;
    // either buffer may be null.
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (keys) keys[i] = d->entries[i].first;
        if (values) values[i] = d->entries[i].second;
    }
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value)
{
    TwCFDictionary* d = Dict(dict);
    // An existing key keeps its current value.
    if (d) d->Add(key, value, false);
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value)
{
    TwCFDictionary* d = Dict(dict);
    // An existing key has its value replaced; a new key is appended.
    if (d) d->Add(key, value, true);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key)
{
    TwCFDictionary* d = Dict(dict);
    if (!d) return;
    long at = d->Find(key);
    if (at < 0) return;
    // The pair is copied before erasing so its key and value can still be released. The index is
    // rebuilt first because later positions have shifted.
    auto e = d->entries[static_cast<size_t>(at)];
    d->entries.erase(d->entries.begin() + at);
    d->Reindex();
    if (d->kcb.release) d->kcb.release(&g_allocator, e.first);
    if (d->vcb.release) d->vcb.release(&g_allocator, e.second);
}

}  // extern "C"

// The definitions above must keep the exact types the program casts to.
#define TW_CHECK(name) static_assert(std::is_same<decltype(&name), name##_t>::value, #name)
// Each check fails compilation unless the exported definition's address has exactly the matching
// name_t type from the API header.
TW_CHECK(CFStringCreateWithCString);
TW_CHECK(CFStringCreateWithBytes);
TW_CHECK(__CFStringMakeConstantString);
TW_CHECK(CFDictionaryCreateMutable);
TW_CHECK(CFDictionaryGetValue);
TW_CHECK(CFDictionaryGetKeysAndValues);
TW_CHECK(CFDictionaryAddValue);
TW_CHECK(CFArrayCreateMutable);
TW_CHECK(CFArrayGetValueAtIndex);
TW_CHECK(CFArrayGetValues);
TW_CHECK(CFArrayAppendValue);
TW_CHECK(CFArrayRemoveValueAtIndex);
TW_CHECK(CFDataCreateWithBytesNoCopy);
TW_CHECK(CFDataGetLength);
TW_CHECK(CFDataGetBytePtr);
TW_CHECK(CFPropertyListCreateFromXMLData);
TW_CHECK(CFPropertyListCreateXMLData);
TW_CHECK(CFArrayInsertValueAtIndex);
TW_CHECK(CFArraySetValueAtIndex);
TW_CHECK(CFDictionaryCreateCopy);
TW_CHECK(CFGetTypeID);
TW_CHECK(CFRetain);
TW_CHECK(CFRelease);
TW_CHECK(CFEqual);
TW_CHECK(CFCopyDescription);
TW_CHECK(CFStringGetCStringPtr);
TW_CHECK(CFNumberGetValue);
TW_CHECK(CFStringGetTypeID);
TW_CHECK(CFStringGetCString);
TW_CHECK(CFStringGetLength);
TW_CHECK(CFStringGetSystemEncoding);
TW_CHECK(CFDictionaryGetCount);
TW_CHECK(CFArrayGetCount);
TW_CHECK(CFArrayCreate);
TW_CHECK(CFDictionaryCreate);
TW_CHECK(CFNumberCreate);
TW_CHECK(kCFAllocatorDefault);
TW_CHECK(CFNumberGetTypeID);
TW_CHECK(CFArrayGetTypeID);
TW_CHECK(CFDictionaryGetTypeID);
TW_CHECK(kCFTypeArrayCallBacks);
TW_CHECK(kCFTypeDictionaryValueCallBacks);
TW_CHECK(kCFTypeDictionaryKeyCallBacks);
TW_CHECK(kCFNull);
