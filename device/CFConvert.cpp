/*
 * Converts between core-foundation values and standard strings, numbers, maps and vectors. Each
 * library call goes through CF_CALL or TW_CF, so a library that is not bound yields empty or zero
 * results instead of a call. Every type test goes through HasType, which rejects null, the marker
 * value and the library's null object before it asks for a type id. Readers borrow what they
 * return; creators return new objects.
 */
#include "device/CFConvert.h"

#include <cstdio>
#include <vector>

#include "device/PlatformLibraries.h"

namespace amd {

namespace {

// Some values come back as this marker instead of a real object.
const uintptr_t kNullMarker = 0x12;

bool IsNothing(CFTypeRef value)
{
    // Null and the marker value count alike as no value.
    return !value || reinterpret_cast<uintptr_t>(value) == kNullMarker;
}

CFTypeID TypeOf(CFTypeRef value)
{
    // Gives -1 when CFGetTypeID is not bound.
    return CF_CALL(static_cast<CFTypeID>(-1), CFGetTypeID, value);
}

// typeId is the library's type-id function for the kind, null while the
// library is not bound (then nothing is of that kind). Markers and the null
// object are of no kind.
bool HasType(CFTypeRef value, CFTypeID (*typeId)())
{
    // The library's null object has a type of its own, but it is treated here as no value.
    if (IsNothing(value) || value == NullObject()) return false;
    return typeId && TypeOf(value) == typeId();
}

bool IsString(CFTypeRef value) { return HasType(value, TW_CF(CFStringGetTypeID)); }
bool IsNumber(CFTypeRef value) { return HasType(value, TW_CF(CFNumberGetTypeID)); }
bool IsDictionary(CFTypeRef value) { return HasType(value, TW_CF(CFDictionaryGetTypeID)); }
bool IsArray(CFTypeRef value) { return HasType(value, TW_CF(CFArrayGetTypeID)); }

}  // namespace

std::string CFStringToStdString(CFStringRef value)
{
    if (!IsString(value)) return std::string();
    CFIndex length = CF_CALL(0, CFStringGetLength, value);
    if (length < 0) length = 0;
    // A UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair, two units, needs 4), plus one
    // for the terminator. For example, length 5 gives a 16-byte buffer.
    std::vector<char> buffer(static_cast<size_t>(length) * 3 + 1, '\0');
    Boolean ok = CF_CALL(0, CFStringGetCString, value, buffer.data(), static_cast<CFIndex>(buffer.size()),
                         kCFStringEncodingUTF8);
    // On failure the buffer may hold nothing or a partial text; whatever precedes the first NUL is
    // returned.
    if (!ok) {
        std::printf("* CFStringGetCString\n");
        std::fflush(stdout);
    }
    // Terminates the text even if the call wrote nothing.
    buffer.back() = '\0';
    return std::string(buffer.data());
}

std::string CFToStdString(CFTypeRef value)
{
    if (IsNothing(value)) return std::string();
    if (IsString(value)) return CFStringToStdString(static_cast<CFStringRef>(value));
    // The description is new and is released once it has been copied.
    CFStringRef description = CF_CALL(nullptr, CFCopyDescription, value);
    if (!description) return std::string();
    std::string text = CFStringToStdString(description);
    CFSafeRelease(description);
    return text;
}

CFStringRef StdStringToCFString(const std::string& text)
{
    return CF_CALL(nullptr, CFStringCreateWithCString, DefaultAllocator(), text.c_str(), kCFStringEncodingUTF8);
}

int64_t CFNumberToInt64(CFTypeRef value)
{
    // Non-numbers leave result at 0; the same happens when CFNumberGetValue is not bound.
    if (!IsNumber(value)) return 0;
    int64_t result = 0;
    CF_CALL(0, CFNumberGetValue, static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &result);
    return result;
}

CFValueMap CFDictionaryToMap(CFTypeRef value)
{
    CFValueMap map;
    if (!IsDictionary(value)) return map;
    CFDictionaryRef dict = static_cast<CFDictionaryRef>(value);
    CFIndex count = CF_CALL(0, CFDictionaryGetCount, dict);
    // A count of zero or less, or an unbound entry point, gives an empty map.
    if (count <= 0 || !TW_CF(CFDictionaryGetKeysAndValues)) return map;
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CF_CALL_VOID(CFDictionaryGetKeysAndValues, dict, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i)
        map.emplace(CFStringToStdString(static_cast<CFStringRef>(keys[i])), values[i]);
    return map;
}

CFMutableDictionaryRef MapToCFDictionary(const CFValueMap& map)
{
    CFMutableDictionaryRef dict = CF_CALL(nullptr, CFDictionaryCreateMutable, DefaultAllocator(), 0,
                                          DictionaryKeyCallBacks(), DictionaryValueCallBacks());
    if (!dict) return nullptr;
    for (const auto& entry : map) {
        CFStringRef key = StdStringToCFString(entry.first);
        CF_CALL_VOID(CFDictionaryAddValue, dict, key, entry.second);
        CFSafeRelease(key);  // the dictionary holds its own reference
    }
    return dict;
}

CFValueList CFArrayToVector(CFTypeRef value)
{
    CFValueList list;
    if (!IsArray(value)) return list;
    CFArrayRef array = static_cast<CFArrayRef>(value);
    CFIndex count = CF_CALL(0, CFArrayGetCount, array);
    // Same guard as for dictionaries: nothing is read unless the count is positive and the entry
    // point is bound.
    if (count <= 0 || !TW_CF(CFArrayGetValues)) return list;
    std::vector<const void*> buffer(static_cast<size_t>(count));
    CF_CALL_VOID(CFArrayGetValues, array, CFRange{0, count}, buffer.data());
    // The values are borrowed from the array, not retained.
    list.assign(buffer.begin(), buffer.end());
    return list;
}

CFMutableArrayRef VectorToCFArray(const CFValueList& list)
{
    CFMutableArrayRef array = CF_CALL(nullptr, CFArrayCreateMutable, DefaultAllocator(), 0, ArrayCallBacks());
    if (!array) return nullptr;
    for (CFTypeRef value : list) CF_CALL_VOID(CFArrayAppendValue, array, value);
    return array;
}

CFNumberRef Int64ToCFNumber(int64_t value)
{
    // CFNumberCreate reads the value through its address into a new number.
    return CF_CALL(nullptr, CFNumberCreate, DefaultAllocator(), kCFNumberSInt64Type, &value);
}

CFNumberRef FloatToCFNumber(float value)
{
    return CF_CALL(nullptr, CFNumberCreate, DefaultAllocator(), kCFNumberFloat32Type, &value);
}

std::string UuidToText(const unsigned char bytes[16])
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 4-2-2-2-6 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        // The high nibble is written first, in uppercase; 0xAB gives "AB".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace amd
