// Values between libplist (what libimobiledevice speaks) and our
// core-foundation library (what the program speaks). Every conversion
// makes new values; nothing here takes over or releases its input.
#include "platform/imobiledevice/UsbDevice.h"

#include "platform/common/PlistArrays.h"
#include "platform/common/PlistGate.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace twusb {

namespace {

// Deeper nesting than any device value has is a hostile peer: the excess
// is dropped instead of recursing without bound.
constexpr int kMaxDepth = 64;

// The dictionary retains each key and value it is given through the standard type callbacks, so
// callers release their own references after setting them.
CFMutableDictionaryRef NewDictionary()
{
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

CFStringRef NewString(const char* text)
{
    return text ? CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8) : nullptr;
}

// Returns a new reference the caller must release, or null for a null node, an unknown node type,
// or nesting deeper than kMaxDepth. Containers recurse with depth plus one.
CFTypeRef ToCFAt(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth) return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        // Retaining the shared boolean constant lets every case return a +1 reference, so callers
        // release uniformly.
        return CFRetain(b ? kCFBooleanTrue : kCFBooleanFalse);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Reinterpreting the bits brings back negatives: a stored 0xFFFFFFFFFFFFFFFF becomes -1,
        // which matches how ToPlistAt writes negative integers.
        int64_t v = static_cast<int64_t>(u);  // negative integers travel as two's complement
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* text = nullptr;
        // Keys and strings have separate getters. Both give malloc'd copies, freed just below
        // whether or not the conversion succeeded.
        if (plist_get_node_type(node) == PLIST_KEY) plist_get_key_val(node, &text);
        else plist_get_string_val(node, &text);
        CFStringRef s = NewString(text);
        std::free(text);
        return s;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
                                      static_cast<CFIndex>(length));
        std::free(bytes);
        return data;
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micros = 0;
        plist_get_date_val(node, &seconds, &micros);  // since 2001, as ours
        // Seconds and microseconds are combined into one double: 5 seconds and 250000 micros give
        // 5.25.
        return CFDateCreate(kCFAllocatorDefault, seconds + micros / 1e6);
    }
    case PLIST_ARRAY: {
        CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        twplist::ForEachItem(node, [&](plist_t each) {
            // An element that fails to convert is skipped, so the array can come out shorter than
            // its source.
            if (CFTypeRef item = ToCFAt(each, depth + 1)) {
                CFArrayAppendValue(array, item);
                CFRelease(item);
            }
            return true;
        });
        return array;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef dict = NewDictionary();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null key marks the end of the dictionary's items.
            if (!key) break;
            CFStringRef k = NewString(key);
            CFTypeRef v = ToCFAt(value, depth + 1);
            // A pair is dropped when either its key or its value fails to convert; references are
            // still released either way.
            if (k && v) CFDictionarySetValue(dict, k, v);
            if (k) CFRelease(k);
            if (v) CFRelease(v);
            std::free(key);
        }
        std::free(it);
        return dict;
    }
    default:
        return nullptr;
    }
}

plist_t ToPlistAt(CFTypeRef value, int depth)
{
    // Returns a new node owned by the caller, or null for a null value, an unsupported type, or
    // excess depth.
    if (!value || depth > kMaxDepth) return nullptr;
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return plist_new_string(Utf8(value).c_str());
    if (type == CFBooleanGetTypeID()) return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (type == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(value);
        int64_t i = 0;
        double d = 0;
        CFNumberGetValue(n, kCFNumberSInt64Type, &i);
        CFNumberGetValue(n, kCFNumberFloat64Type, &d);
        // A number is written as an integer only when its integer and double readings agree. For
        // example, 3.0 gives i=3 and d=3.0, so it becomes uint 3, while 2.5 gives i=2 and d=2.5,
        // so it becomes real. A negative -1 is stored as uint 0xFFFFFFFFFFFFFFFF.
        if (static_cast<double>(i) != d) return plist_new_real(d);
        return plist_new_uint(static_cast<uint64_t>(i));
    }
    if (type == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(value);
        return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                              static_cast<uint64_t>(CFDataGetLength(data)));
    }
    if (type == CFDateGetTypeID()) {
        // libplist keeps whole seconds in 32 bits: a date beyond them (or
        // not a number) has no counterpart.
        const double at = std::floor(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)));
        // The negated range test also rejects NaN, because both comparisons are false for it.
        if (!(at >= std::numeric_limits<int32_t>::min() && at <= std::numeric_limits<int32_t>::max())) return nullptr;
        const double fraction = CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)) - at;
        // Floor keeps the fraction non-negative. An absolute time of 10.75 gives (10, 750000), and
        // -1.25 gives (-2, 750000).
        return plist_new_date(static_cast<int32_t>(at), static_cast<int32_t>(fraction * 1e6));
    }
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        plist_t out = plist_new_array();
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            if (plist_t item = ToPlistAt(CFArrayGetValueAtIndex(array, i), depth + 1)) plist_array_append_item(out, item);
        return out;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(value);
        CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        plist_t out = plist_new_dict();
        for (size_t i = 0; i < keys.size(); ++i) {
            // A dictionary key that is not a string has no libplist counterpart and is skipped.
            if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) continue;
            if (plist_t item = ToPlistAt(values[i], depth + 1)) plist_dict_set_item(out, Utf8(keys[i]).c_str(), item);
        }
        return out;
    }
    return nullptr;
}

using TakeRefusal = int (*)();

// The gate's own report of refusals, when the parse entry points that
// libimobiledevice reaches are the gate's: both are looked up as
// libimobiledevice's calls are bound (the program first, then this
// library's own dependencies) and must come from the same file.
TakeRefusal GateReport()
{
    // The lookup runs once, on first use, and its result is kept for the life of the process.
    static const TakeRefusal report = []() -> TakeRefusal {
        void* take = ::dlsym(RTLD_DEFAULT, "tw_plist_gate_take_refusal");
        Dl_info gate{}, parser{};
        // Both parse functions must resolve into the same loaded file as the refusal function; any
        // missing symbol or mismatch yields null.
        for (const char* name : {"plist_from_bin", "plist_from_xml"}) {
            void* parse = ::dlsym(RTLD_DEFAULT, name);
            if (!take || !parse || !::dladdr(take, &gate) || !::dladdr(parse, &parser) ||
                gate.dli_fbase != parser.dli_fbase)
                return nullptr;
        }
        return reinterpret_cast<TakeRefusal>(take);
    }();
    return report;
}

}  // namespace

bool ParseGateInPlace()
{
    return GateReport() != nullptr;
}

void ForgetRefusal()
{
    // The refusal value is taken and discarded, so that a later SayRefused sees only refusals made
    // after this call.
    if (TakeRefusal take = GateReport()) take();
}

bool SayRefused(const std::string& what)
{
    TakeRefusal take = GateReport();
    // With no gate present, the refusal counts as zero and nothing is reported.
    const int refusal = take ? take() : 0;
    if (refusal == 0) return false;
    std::fprintf(stderr, "Tarnwick: refused the phone's reply for %s: %s\n", what.c_str(),
                 twplist::RefusalText(static_cast<twplist::Refusal>(refusal)));
    return true;
}

CFTypeRef ToCF(plist_t node)
{
    return ToCFAt(node, 0);
}

plist_t ToPlist(CFTypeRef value)
{
    return ToPlistAt(value, 0);
}

std::string Utf8(CFTypeRef value)
{
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::string();
    auto s = static_cast<CFStringRef>(value);
    // The fast path is used when the string already exposes a UTF-8 buffer directly.
    if (const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) return p;
    // This allows three UTF-8 bytes per UTF-16 unit plus a terminator: a length of 4 gives 13
    // bytes. A failed conversion returns an empty string.
    std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(s)) * 3 + 1, '\0');
    if (!CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8))
        return std::string();
    return buffer.data();
}

// Reports whether a relative path climbs above its starting directory. Repeated slashes and "."
// segments do not count, each ".." steps up one level, and null counts as leaving. For example,
// "a/../../b" reaches depth -1 and returns true, while "./a/.." ends at 0 and returns false.
bool LeavesRoot(const char* path)
{
    if (!path) return true;
    int depth = 0;
    const char* p = path;
    while (*p) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end && *end != '/') ++end;
        size_t length = static_cast<size_t>(end - p);
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            if (--depth < 0) return true;
        } else if (length > 0 && !(length == 1 && p[0] == '.')) {
            ++depth;
        }
        p = end;
    }
    return false;
}

}  // namespace twusb
