// Conversions between core-foundation values and the program's own types.
// Text on our side is 8-bit UTF-8. Nothing here releases its input; values
// these functions create are new and owned by the caller.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/api/CoreFoundationApi.h"

namespace amd {

// Untouched values, borrowed from the container they came from.
using CFValueMap = std::map<std::string, CFTypeRef>;
using CFValueList = std::vector<CFTypeRef>;

// Any value as text: a string directly, anything else in its description
// form; null (and the pointer value 0x12) give "".
std::string CFToStdString(CFTypeRef value);
// A string's text; "" for anything that is not a string.
std::string CFStringToStdString(CFStringRef value);
// New string from UTF-8 text (null when the library is not bound).
CFStringRef StdStringToCFString(const std::string& text);
// A number as signed 64-bit; 0 for null, kCFNull and non-numbers.
int64_t CFNumberToInt64(CFTypeRef value);
// A dictionary's entries by key text; empty for null and non-dictionaries.
CFValueMap CFDictionaryToMap(CFTypeRef value);
CFMutableDictionaryRef MapToCFDictionary(const CFValueMap& map);
CFValueList CFArrayToVector(CFTypeRef value);
CFMutableArrayRef VectorToCFArray(const CFValueList& list);
CFNumberRef Int64ToCFNumber(int64_t value);
CFNumberRef FloatToCFNumber(float value);
// 16 bytes as "00010203-0405-0607-0809-0A0B0C0D0E0F".
std::string UuidToText(const unsigned char bytes[16]);

}  // namespace amd
