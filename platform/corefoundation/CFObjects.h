// Internal object model of our core-foundation library. Every value handed
// out is a CFObj: a type id, an atomic reference count and the payload.
// Nothing here is exported; only the C entry points are.
#pragma once

#define TW_BUILDING_COREFOUNDATION 1
#include "platform/api/CoreFoundationApi.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace twcf {

enum TypeId : CFTypeID {
    kAllocatorTypeId = 2,
    kStringTypeId = 7,
    kNullTypeId = 16,
    kDictionaryTypeId = 18,
    kArrayTypeId = 19,
    kDataTypeId = 20,
    kBooleanTypeId = 21,
    kNumberTypeId = 22,
    kDateTypeId = 42,
};

constexpr uint32_t kMagic = 0x54574346u;  // "TWCF"

struct CFObj {
    explicit CFObj(CFTypeID t, bool immortal = false);
    virtual ~CFObj();
    CFObj(const CFObj&) = delete;
    CFObj& operator=(const CFObj&) = delete;

    uint32_t magic = kMagic;
    CFTypeID type;
    std::atomic<long> refs{1};
    bool immortal;
};

long LiveObjects();

// A valid object of ours, or null.
const CFObj* AsObj(CFTypeRef ref);

// UTF-8 helpers. Decode returns false on malformed input.
bool DecodeUtf8(const std::string& in, std::u32string* out);
void AppendUtf8(std::string* out, char32_t cp);
size_t Utf16Length(const std::u32string& cps);

}  // namespace twcf

struct TwCFAllocator : twcf::CFObj {
    TwCFAllocator() : CFObj(twcf::kAllocatorTypeId, true) {}
};

struct TwCFNull : twcf::CFObj {
    TwCFNull() : CFObj(twcf::kNullTypeId, true) {}
};

struct TwCFBoolean : twcf::CFObj {
    explicit TwCFBoolean(bool v) : CFObj(twcf::kBooleanTypeId, true), value(v) {}
    bool value;
};

struct TwCFString : twcf::CFObj {
    TwCFString(std::string utf8, size_t utf16Length, bool constant = false)
        : CFObj(twcf::kStringTypeId, constant), text(std::move(utf8)), length16(utf16Length)
    {
    }
    std::string text;  // UTF-8
    size_t length16;   // length in UTF-16 units
};

struct TwCFNumber : twcf::CFObj {
    TwCFNumber() : CFObj(twcf::kNumberTypeId) {}
    bool isFloat = false;
    int64_t i = 0;
    double d = 0;
    CFNumberType storedType = kCFNumberSInt64Type;
};

struct TwCFData : twcf::CFObj {
    TwCFData() : CFObj(twcf::kDataTypeId) {}
    std::vector<UInt8> bytes;
};

struct TwCFDate : twcf::CFObj {
    explicit TwCFDate(double at) : CFObj(twcf::kDateTypeId), time(at) {}
    double time;  // seconds since 2001-01-01 00:00:00 UTC
};

struct TwCFArray : twcf::CFObj {
    TwCFArray() : CFObj(twcf::kArrayTypeId) {}
    ~TwCFArray() override;
    CFArrayCallBacks cb{};
    bool isMutable = true;
    std::vector<const void*> values;

    const void* Retain(const void* v) const;
    void Release(const void* v) const;
};

struct TwCFDictionary : twcf::CFObj {
    TwCFDictionary() : CFObj(twcf::kDictionaryTypeId) {}
    ~TwCFDictionary() override;
    CFDictionaryKeyCallBacks kcb{};
    CFDictionaryValueCallBacks vcb{};
    bool isMutable = true;
    std::vector<std::pair<const void*, const void*>> entries;  // insertion order
    // Key hash -> entry position; small dictionaries (most of them: file
    // information, lockdown answers) are searched in order instead.
    std::unordered_multimap<CFHashCode, size_t> index;
    static constexpr size_t kSmallDictionary = 8;

    CFHashCode HashKey(const void* k) const;
    bool KeysEqual(const void* a, const void* b) const;
    long Find(const void* key) const;  // -1 when absent
    void Reindex();
    void Add(const void* key, const void* value, bool replace);
};
