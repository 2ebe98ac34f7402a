/*
 * Our core-foundation library (libCoreFoundation.so): the value types and
 * the entry points the program binds by name at run time.
 *
 * The program never links against the library. It dlopen()s it and looks
 * each entry up with dlsym(); the <Name>_t typedefs below are the types to
 * cast those addresses to. For the five data exports the typedef is the
 * type of the ADDRESS that dlsym() returns (a pointer to the exported
 * variable or structure): read kCFAllocatorDefault and kCFNull through it
 * at each use, pass the callback structures' address unchanged.
 *
 * Conventions of the library:
 * - Create/Copy calls return a new reference owned by the caller, released
 *   with CFRelease. Get calls return borrowed values.
 * - Strings hold Unicode text; lengths and indexes are in UTF-16 units.
 *   Only kCFStringEncodingUTF8 (and ASCII / Latin-1 on input) is supported.
 * - Dictionaries made with kCFTypeDictionaryKeyCallBacks compare keys by
 *   content (CFEqual); every dictionary keeps its insertion order, and
 *   CFDictionaryGetKeysAndValues gives entries in that order.
 * - Reference counts are atomic; a value may be shared between threads once
 *   built. Mutating one mutable container from two threads at once is the
 *   caller's problem, as on the platform.
 * - CFDataCreateWithBytesNoCopy copies the bytes and never frees the
 *   caller's buffer, whatever the deallocator: the caller keeps ownership
 *   of its buffer and may free it at any time.
 * - Property lists are read and written in the XML format (plist version
 *   1.0): dict, array, string, integer, real, true, false, data (base64)
 *   and date.
 * - CFCopyDescription forms:
 *     string      "<CFString 0x... [0x...]>{contents = \"text\"}"
 *     number      "<CFNumber 0x... [0x...]>{value = +42, type = kCFNumberSInt64Type}"
 *                 (reals: value = +1.50000000000000000000, type = kCFNumberFloat64Type)
 *     boolean     "<CFBoolean 0x... [0x...]>{value = true}"
 *     null        "<CFNull 0x... [0x...]>"
 *     data        "<CFData 0x... [0x...]>{length = 3, capacity = 3, bytes = 0x616263}"
 *     date        "<CFDate 0x... [0x...]>{time = 2001-01-01 00:00:00 +0000}"
 *     array       "<CFArray 0x... [0x...]>{type = mutable-small, count = 2, values = (\n\t0 : <desc>\n\t1 : <desc>\n)}"
 *     dictionary  "<CFDictionary 0x... [0x...]>{type = mutable, count = 1, entries =>\n\t0 : <key desc> = <value desc>\n}"
 *   So the value of a number is the text after "value = " up to ", type".
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Opaque value types ---- */
typedef const void* CFTypeRef;
typedef const void* CFPropertyListRef;
typedef const struct TwCFString* CFStringRef;
typedef struct TwCFString* CFMutableStringRef;
typedef const struct TwCFDictionary* CFDictionaryRef;
typedef struct TwCFDictionary* CFMutableDictionaryRef;
typedef const struct TwCFArray* CFArrayRef;
typedef struct TwCFArray* CFMutableArrayRef;
typedef const struct TwCFData* CFDataRef;
typedef const struct TwCFNumber* CFNumberRef;
typedef const struct TwCFBoolean* CFBooleanRef;
typedef const struct TwCFNull* CFNullRef;
typedef const struct TwCFDate* CFDateRef;
typedef const struct TwCFAllocator* CFAllocatorRef;

typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef long CFIndex;
typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef double CFAbsoluteTime; /* seconds since 2001-01-01 00:00:00 UTC */

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

typedef uint32_t CFStringEncoding;
enum {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100
};

typedef CFIndex CFNumberType;
enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14
};

/* Options of CFPropertyListCreateFromXMLData (our parser always builds
 * mutable containers; the flag is accepted and otherwise ignored). */
enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

/* ---- Container callbacks ---- */
typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;

typedef const void* (*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void* value1, const void* value2);
typedef CFHashCode (*CFDictionaryHashCallBack)(const void* value);
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;

/* ---- The 44 entries, in binding order ---- */
typedef CFStringRef (*CFStringCreateWithCString_t)(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
typedef CFStringRef (*CFStringCreateWithBytes_t)(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                                 CFStringEncoding encoding, Boolean isExternalRepresentation);
typedef CFStringRef (*__CFStringMakeConstantString_t)(const char* cStr);
typedef CFMutableDictionaryRef (*CFDictionaryCreateMutable_t)(CFAllocatorRef alloc, CFIndex capacity,
                                                              const CFDictionaryKeyCallBacks* keyCallBacks,
                                                              const CFDictionaryValueCallBacks* valueCallBacks);
typedef const void* (*CFDictionaryGetValue_t)(CFDictionaryRef dict, const void* key);
typedef void (*CFDictionaryGetKeysAndValues_t)(CFDictionaryRef dict, const void** keys, const void** values);
typedef void (*CFDictionaryAddValue_t)(CFMutableDictionaryRef dict, const void* key, const void* value);
typedef CFMutableArrayRef (*CFArrayCreateMutable_t)(CFAllocatorRef alloc, CFIndex capacity, const CFArrayCallBacks* callBacks);
typedef const void* (*CFArrayGetValueAtIndex_t)(CFArrayRef array, CFIndex index);
typedef void (*CFArrayGetValues_t)(CFArrayRef array, CFRange range, const void** values);
typedef void (*CFArrayAppendValue_t)(CFMutableArrayRef array, const void* value);
typedef void (*CFArrayRemoveValueAtIndex_t)(CFMutableArrayRef array, CFIndex index);
typedef CFDataRef (*CFDataCreateWithBytesNoCopy_t)(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                                   CFAllocatorRef bytesDeallocator);
typedef CFIndex (*CFDataGetLength_t)(CFDataRef data);
typedef const UInt8* (*CFDataGetBytePtr_t)(CFDataRef data);
typedef CFPropertyListRef (*CFPropertyListCreateFromXMLData_t)(CFAllocatorRef alloc, CFDataRef xmlData,
                                                               CFOptionFlags mutabilityOption, CFStringRef* errorString);
typedef CFDataRef (*CFPropertyListCreateXMLData_t)(CFAllocatorRef alloc, CFPropertyListRef propertyList);
typedef void (*CFArrayInsertValueAtIndex_t)(CFMutableArrayRef array, CFIndex index, const void* value);
typedef void (*CFArraySetValueAtIndex_t)(CFMutableArrayRef array, CFIndex index, const void* value);
typedef CFDictionaryRef (*CFDictionaryCreateCopy_t)(CFAllocatorRef alloc, CFDictionaryRef dict);
typedef CFTypeID (*CFGetTypeID_t)(CFTypeRef cf);
typedef CFTypeRef (*CFRetain_t)(CFTypeRef cf);
typedef void (*CFRelease_t)(CFTypeRef cf);
typedef Boolean (*CFEqual_t)(CFTypeRef cf1, CFTypeRef cf2);
typedef CFStringRef (*CFCopyDescription_t)(CFTypeRef cf);
typedef const char* (*CFStringGetCStringPtr_t)(CFStringRef str, CFStringEncoding encoding);
typedef Boolean (*CFNumberGetValue_t)(CFNumberRef number, CFNumberType theType, void* valuePtr);
typedef CFTypeID (*CFStringGetTypeID_t)(void);
typedef Boolean (*CFStringGetCString_t)(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
typedef CFIndex (*CFStringGetLength_t)(CFStringRef str);
typedef CFStringEncoding (*CFStringGetSystemEncoding_t)(void);
typedef CFIndex (*CFDictionaryGetCount_t)(CFDictionaryRef dict);
typedef CFIndex (*CFArrayGetCount_t)(CFArrayRef array);
typedef CFArrayRef (*CFArrayCreate_t)(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                                      const CFArrayCallBacks* callBacks);
typedef CFDictionaryRef (*CFDictionaryCreate_t)(CFAllocatorRef alloc, const void** keys, const void** values,
                                                CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                const CFDictionaryValueCallBacks* valueCallBacks);
typedef CFNumberRef (*CFNumberCreate_t)(CFAllocatorRef alloc, CFNumberType theType, const void* valuePtr);
typedef const CFAllocatorRef* kCFAllocatorDefault_t; /* (data) address of the pointer variable */
typedef CFTypeID (*CFNumberGetTypeID_t)(void);
typedef CFTypeID (*CFArrayGetTypeID_t)(void);
typedef CFTypeID (*CFDictionaryGetTypeID_t)(void);
typedef const CFArrayCallBacks* kCFTypeArrayCallBacks_t;                     /* (data) address of the structure */
typedef const CFDictionaryValueCallBacks* kCFTypeDictionaryValueCallBacks_t; /* (data) address of the structure */
typedef const CFDictionaryKeyCallBacks* kCFTypeDictionaryKeyCallBacks_t;     /* (data) address of the structure */
typedef const CFNullRef* kCFNull_t;                                          /* (data) address of the pointer variable */

/* ---- Extra exports of our library (the program binds none of them;
 * tests and our other platform libraries may use them) ---- */
typedef CFDataRef (*CFDataCreate_t)(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
typedef CFTypeID (*CFDataGetTypeID_t)(void);
typedef CFTypeID (*CFBooleanGetTypeID_t)(void);
typedef Boolean (*CFBooleanGetValue_t)(CFBooleanRef boolean);
typedef CFTypeID (*CFNullGetTypeID_t)(void);
typedef CFTypeID (*CFDateGetTypeID_t)(void);
typedef CFDateRef (*CFDateCreate_t)(CFAllocatorRef alloc, CFAbsoluteTime at);
typedef CFAbsoluteTime (*CFDateGetAbsoluteTime_t)(CFDateRef date);
typedef void (*CFDictionarySetValue_t)(CFMutableDictionaryRef dict, const void* key, const void* value);
typedef void (*CFDictionaryRemoveValue_t)(CFMutableDictionaryRef dict, const void* key);
typedef CFHashCode (*CFHash_t)(CFTypeRef cf);
typedef CFIndex (*CFGetRetainCount_t)(CFTypeRef cf);
typedef const CFBooleanRef* kCFBooleanTrue_t;  /* (data) */
typedef const CFBooleanRef* kCFBooleanFalse_t; /* (data) */
/* Number of our objects alive in the process (leak checks in tests). */
typedef long (*TwCFLiveObjectCount_t)(void);

#if defined(TW_BUILDING_COREFOUNDATION) || defined(TW_LINKS_COREFOUNDATION)
/* Prototypes, only for our own platform libraries that build or link the
 * library; the program uses the typedefs above through dlsym(). */
#define TW_CF_EXPORT __attribute__((visibility("default")))
TW_CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char*, CFStringEncoding);
TW_CF_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8*, CFIndex, CFStringEncoding, Boolean);
TW_CF_EXPORT CFStringRef __CFStringMakeConstantString(const char*);
TW_CF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                              const CFDictionaryValueCallBacks*);
TW_CF_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef, const void*);
TW_CF_EXPORT void CFDictionaryGetKeysAndValues(CFDictionaryRef, const void**, const void**);
TW_CF_EXPORT void CFDictionaryAddValue(CFMutableDictionaryRef, const void*, const void*);
TW_CF_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*);
TW_CF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef, CFIndex);
TW_CF_EXPORT void CFArrayGetValues(CFArrayRef, CFRange, const void**);
TW_CF_EXPORT void CFArrayAppendValue(CFMutableArrayRef, const void*);
TW_CF_EXPORT void CFArrayRemoveValueAtIndex(CFMutableArrayRef, CFIndex);
TW_CF_EXPORT CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8*, CFIndex, CFAllocatorRef);
TW_CF_EXPORT CFIndex CFDataGetLength(CFDataRef);
TW_CF_EXPORT const UInt8* CFDataGetBytePtr(CFDataRef);
TW_CF_EXPORT CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef, CFOptionFlags, CFStringRef*);
TW_CF_EXPORT CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef);
TW_CF_EXPORT void CFArrayInsertValueAtIndex(CFMutableArrayRef, CFIndex, const void*);
TW_CF_EXPORT void CFArraySetValueAtIndex(CFMutableArrayRef, CFIndex, const void*);
TW_CF_EXPORT CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef);
TW_CF_EXPORT CFTypeID CFGetTypeID(CFTypeRef);
TW_CF_EXPORT CFTypeRef CFRetain(CFTypeRef);
TW_CF_EXPORT void CFRelease(CFTypeRef);
TW_CF_EXPORT Boolean CFEqual(CFTypeRef, CFTypeRef);
TW_CF_EXPORT CFStringRef CFCopyDescription(CFTypeRef);
TW_CF_EXPORT const char* CFStringGetCStringPtr(CFStringRef, CFStringEncoding);
TW_CF_EXPORT Boolean CFNumberGetValue(CFNumberRef, CFNumberType, void*);
TW_CF_EXPORT CFTypeID CFStringGetTypeID(void);
TW_CF_EXPORT Boolean CFStringGetCString(CFStringRef, char*, CFIndex, CFStringEncoding);
TW_CF_EXPORT CFIndex CFStringGetLength(CFStringRef);
TW_CF_EXPORT CFStringEncoding CFStringGetSystemEncoding(void);
TW_CF_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef);
TW_CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef);
TW_CF_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef, const void**, CFIndex, const CFArrayCallBacks*);
TW_CF_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void**, const void**, CFIndex,
                                                const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*);
TW_CF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType, const void*);
TW_CF_EXPORT extern const CFAllocatorRef kCFAllocatorDefault;
TW_CF_EXPORT CFTypeID CFNumberGetTypeID(void);
TW_CF_EXPORT CFTypeID CFArrayGetTypeID(void);
TW_CF_EXPORT CFTypeID CFDictionaryGetTypeID(void);
TW_CF_EXPORT extern const CFArrayCallBacks kCFTypeArrayCallBacks;
TW_CF_EXPORT extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
TW_CF_EXPORT extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
TW_CF_EXPORT extern const CFNullRef kCFNull;
/* extras */
TW_CF_EXPORT CFDataRef CFDataCreate(CFAllocatorRef, const UInt8*, CFIndex);
TW_CF_EXPORT CFTypeID CFDataGetTypeID(void);
TW_CF_EXPORT CFTypeID CFBooleanGetTypeID(void);
TW_CF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef);
TW_CF_EXPORT CFTypeID CFNullGetTypeID(void);
TW_CF_EXPORT CFTypeID CFDateGetTypeID(void);
TW_CF_EXPORT CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime);
TW_CF_EXPORT CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef);
TW_CF_EXPORT void CFDictionarySetValue(CFMutableDictionaryRef, const void*, const void*);
TW_CF_EXPORT void CFDictionaryRemoveValue(CFMutableDictionaryRef, const void*);
TW_CF_EXPORT CFHashCode CFHash(CFTypeRef);
TW_CF_EXPORT CFIndex CFGetRetainCount(CFTypeRef);
TW_CF_EXPORT extern const CFBooleanRef kCFBooleanTrue;
TW_CF_EXPORT extern const CFBooleanRef kCFBooleanFalse;
TW_CF_EXPORT long TwCFLiveObjectCount(void);
#endif

#ifdef __cplusplus
}
#endif
