// Run-time binding of the three platform libraries (core foundation, mobile
// device, AirTraffic host). Nothing links against them: the library-loading
// thread finds them through the registry, loads them and fills the tables
// below by name. Every call into the platform goes through these tables and
// through the checked-call helpers at the end of this file, so a library or
// an export that is missing makes the call fail instead of crash.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "platform/api/AirTrafficApi.h"
#include "platform/api/CoreFoundationApi.h"
#include "platform/api/MobileDeviceApi.h"

// Entry lists in binding order. X(name) is expanded once per export.
#define TW_CF_ENTRIES(X)                                                                                           \
    X(CFStringCreateWithCString) X(CFStringCreateWithBytes) X(__CFStringMakeConstantString)                        \
    X(CFDictionaryCreateMutable) X(CFDictionaryGetValue) X(CFDictionaryGetKeysAndValues) X(CFDictionaryAddValue)   \
    X(CFArrayCreateMutable) X(CFArrayGetValueAtIndex) X(CFArrayGetValues) X(CFArrayAppendValue)                    \
    X(CFArrayRemoveValueAtIndex) X(CFDataCreateWithBytesNoCopy) X(CFDataGetLength) X(CFDataGetBytePtr)             \
    X(CFPropertyListCreateFromXMLData) X(CFPropertyListCreateXMLData) X(CFArrayInsertValueAtIndex)                 \
    X(CFArraySetValueAtIndex) X(CFDictionaryCreateCopy) X(CFGetTypeID) X(CFRetain) X(CFRelease) X(CFEqual)         \
    X(CFCopyDescription) X(CFStringGetCStringPtr) X(CFNumberGetValue) X(CFStringGetTypeID) X(CFStringGetCString)   \
    X(CFStringGetLength) X(CFStringGetSystemEncoding) X(CFDictionaryGetCount) X(CFArrayGetCount) X(CFArrayCreate)  \
    X(CFDictionaryCreate) X(CFNumberCreate) X(kCFAllocatorDefault) X(CFNumberGetTypeID) X(CFArrayGetTypeID)        \
    X(CFDictionaryGetTypeID) X(kCFTypeArrayCallBacks) X(kCFTypeDictionaryValueCallBacks)                           \
    X(kCFTypeDictionaryKeyCallBacks) X(kCFNull)

#define TW_MD_ENTRIES(X)                                                                                           \
    X(AMDeviceNotificationSubscribe) X(AMDeviceNotificationUnsubscribe) X(AMDeviceConnect) X(AMDeviceIsPaired)     \
    X(AMDevicePair) X(AMDeviceValidatePairing) X(AMDeviceStartSession) X(AMDeviceCopyValue)                        \
    X(AMDeviceStartService) X(AMDeviceStopSession) X(AMDeviceRelease) X(AFCConnectionOpen) X(AFCDeviceInfoOpen)    \
    X(AFCDirectoryOpen) X(AFCDirectoryRead) X(AFCDirectoryClose) X(AFCDirectoryCreate) X(AFCRemovePath)            \
    X(AFCRenamePath) X(AFCLinkPath) X(AFCFileRefOpen) X(AFCFileRefRead) X(AFCFileRefWrite) X(AFCFileRefSeek)       \
    X(AFCFileRefTell) X(AFCFileRefSetFileSize) X(AFCFileRefLock) X(AFCFileRefUnlock) X(AFCFileRefClose)            \
    X(AFCFileInfoOpen) X(AFCKeyValueRead) X(AFCKeyValueClose) X(AFCConnectionClose) X(AMDeviceDisconnect)          \
    X(AMDeviceLookupApplications) X(AMDeviceStartHouseArrestService) X(AMDeviceInstallApplication)                 \
    X(AMDeviceTransferApplication) X(AMDeviceUninstallApplication) X(AFCDirectoryReadWithInfo)

#define TW_AT_ENTRIES(X)                                                                                           \
    X(ATHostConnectionCreateWithLibrary) X(ATHostConnectionCreate) X(ATHostConnectionDestroy)                      \
    X(ATHostConnectionRetain) X(ATHostConnectionRelease) X(ATHostConnectionInvalidate)                             \
    X(ATHostConnectionReadMessage) X(ATCFMessageGetName) X(ATCFMessageGetSessionNumber) X(ATCFMessageGetParam)     \
    X(ATHostConnectionSendSyncRequest) X(ATHostConnectionSendMetadataSyncFinished)                                 \
    X(ATHostConnectionSendFileProgress) X(ATHostConnectionSendAssetCompleted)

#define TW_TABLE_FIELD(name) name##_t name = nullptr;

// The tables. Data exports hold the address of the exported variable:
// kCFAllocatorDefault and kCFNull are read through it at each use, the
// callback structures' addresses are passed on unchanged.
struct CoreFoundationTable {
    TW_CF_ENTRIES(TW_TABLE_FIELD)
};
struct MobileDeviceTable {
    TW_MD_ENTRIES(TW_TABLE_FIELD)
};
struct AirTrafficTable {
    TW_AT_ENTRIES(TW_TABLE_FIELD)
};

// Process-wide, filled once by the loaders and never cleared. Read them
// only through the TW_CF / TW_MD / TW_AT accessors below, which look at an
// entry only after its table has been published.
extern CoreFoundationTable CoreFoundationFunctions;
extern MobileDeviceTable MobileDeviceFunctions;
extern AirTrafficTable AirTrafficFunctions;

namespace amd {

// 0 when loaded and bound; the registry's code when the key or value cannot
// be read; -1 when the library does not load.
int LoadCoreFoundation();
int LoadMobileDevice();
int LoadAirTrafficHost();

// Fill a table from a module handle of dlopen, in binding order; return 0.
int BindCoreFoundationFunctions(void* module);
int BindMobileDeviceFunctions(void* module);
int BindAirTrafficFunctions(void* module);

// True once the library's table has been bound (some entries may still be
// empty when the library lacks an export).
bool IsCoreFoundationBound();
bool IsMobileDeviceBound();
bool IsAirTrafficBound();

// Adds folder to a search-path value (entries separated by separator, the
// comparison ignoring case): 0 when it is already listed or was appended,
// -1 when the value is empty. Works on the value only; nothing here changes
// the process environment.
int AddToPathVariable(std::u16string& pathValue, const std::u16string& folder, char16_t separator = u':');

namespace detail {
extern std::atomic<bool> g_cfBound;
extern std::atomic<bool> g_mdBound;
extern std::atomic<bool> g_atBound;
}  // namespace detail

// Calls fn when it is bound, else gives failure (converted to fn's result).
template <typename R, typename Fn, typename... A>
inline auto CallOr(R failure, Fn fn, A&&... args) -> decltype(fn(std::forward<A>(args)...))
{
    using Ret = decltype(fn(std::forward<A>(args)...));
    if (!fn) return static_cast<Ret>(failure);
    return fn(std::forward<A>(args)...);
}

// The same for entries without a result.
template <typename Fn, typename... A>
inline void CallVoid(Fn fn, A&&... args)
{
    if (fn) fn(std::forward<A>(args)...);
}

// Small helpers for the calls every caller makes.
CFAllocatorRef DefaultAllocator();          // *kCFAllocatorDefault, or null
CFTypeRef NullObject();                     // *kCFNull, or null
const CFArrayCallBacks* ArrayCallBacks();   // &kCFTypeArrayCallBacks, or null
const CFDictionaryKeyCallBacks* DictionaryKeyCallBacks();
const CFDictionaryValueCallBacks* DictionaryValueCallBacks();
// A constant string (keys, domains, service names); never released.
CFStringRef ConstString(const char* text);
// Releases a value; null and an unbound library are ignored.
void CFSafeRelease(CFTypeRef value);
// Null-safe forms of the reads the window and the workers make.
CFIndex CFArrayCount(CFArrayRef array);
CFTypeRef CFArrayAt(CFArrayRef array, CFIndex index);
CFTypeRef CFDictValue(CFDictionaryRef dict, const char* key);

}  // namespace amd

// The entry of a bound table, or null (never a half-written table).
#define TW_CF(name) (::amd::detail::g_cfBound.load(std::memory_order_acquire) ? CoreFoundationFunctions.name : nullptr)
#define TW_MD(name) (::amd::detail::g_mdBound.load(std::memory_order_acquire) ? MobileDeviceFunctions.name : nullptr)
#define TW_AT(name) (::amd::detail::g_atBound.load(std::memory_order_acquire) ? AirTrafficFunctions.name : nullptr)

// Checked calls: CF_CALL(failureResult, Entry, args...) and so on.
#define CF_CALL(failure, name, ...) ::amd::CallOr(failure, TW_CF(name), __VA_ARGS__)
#define MD_CALL(failure, name, ...) ::amd::CallOr(failure, TW_MD(name), __VA_ARGS__)
#define AT_CALL(failure, name, ...) ::amd::CallOr(failure, TW_AT(name), __VA_ARGS__)
#define CF_CALL_VOID(name, ...) ::amd::CallVoid(TW_CF(name), __VA_ARGS__)
