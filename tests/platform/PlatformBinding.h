// Test helper: loads the three platform libraries the way the program does
// (paths from the registry module, dlopen, dlsym by name) and keeps typed
// entry points.
#pragma once

#include "platform/api/AirTrafficApi.h"
#include "platform/api/CoreFoundationApi.h"
#include "platform/api/MobileDeviceApi.h"
#include "platform/registry/Registry.h"

#include <dlfcn.h>

#include <string>

// Each entry point is a public member typed by the matching name_t from the api headers and left
// null until Load binds it. The list here and the TW_BIND list in Load are kept by hand: an entry
// added here without a matching bind stays null, and Load still returns true because it only
// checks the names it binds.
struct PlatformBinding {
// Also used for exported data such as kCFAllocatorDefault and kCFNull. dlsym returns the address
// of a data symbol, so those members point at the library's variable, and callers dereference them
// (*kCFAllocatorDefault) to get the value.
#define TW_ENTRY(name) name##_t name = nullptr;
    // core foundation
    TW_ENTRY(CFStringCreateWithCString)
    TW_ENTRY(CFStringCreateWithBytes)
    TW_ENTRY(__CFStringMakeConstantString)
    TW_ENTRY(CFDictionaryCreateMutable)
    TW_ENTRY(CFDictionaryGetValue)
    TW_ENTRY(CFDictionaryGetKeysAndValues)
    TW_ENTRY(CFDictionaryAddValue)
    TW_ENTRY(CFArrayCreateMutable)
    TW_ENTRY(CFArrayGetValueAtIndex)
    TW_ENTRY(CFArrayGetValues)
    TW_ENTRY(CFArrayAppendValue)
    TW_ENTRY(CFArrayRemoveValueAtIndex)
    TW_ENTRY(CFDataCreateWithBytesNoCopy)
    TW_ENTRY(CFDataGetLength)
    TW_ENTRY(CFDataGetBytePtr)
    TW_ENTRY(CFPropertyListCreateFromXMLData)
    TW_ENTRY(CFPropertyListCreateXMLData)
    TW_ENTRY(CFArrayInsertValueAtIndex)
    TW_ENTRY(CFArraySetValueAtIndex)
    TW_ENTRY(CFDictionaryCreateCopy)
    TW_ENTRY(CFGetTypeID)
    TW_ENTRY(CFRetain)
    TW_ENTRY(CFRelease)
    TW_ENTRY(CFEqual)
    TW_ENTRY(CFCopyDescription)
    TW_ENTRY(CFStringGetCStringPtr)
    TW_ENTRY(CFNumberGetValue)
    TW_ENTRY(CFStringGetTypeID)
    TW_ENTRY(CFStringGetCString)
    TW_ENTRY(CFStringGetLength)
    TW_ENTRY(CFStringGetSystemEncoding)
    TW_ENTRY(CFDictionaryGetCount)
    TW_ENTRY(CFArrayGetCount)
    TW_ENTRY(CFArrayCreate)
    TW_ENTRY(CFDictionaryCreate)
    TW_ENTRY(CFNumberCreate)
    TW_ENTRY(kCFAllocatorDefault)
    TW_ENTRY(CFNumberGetTypeID)
    TW_ENTRY(CFArrayGetTypeID)
    TW_ENTRY(CFDictionaryGetTypeID)
    TW_ENTRY(kCFTypeArrayCallBacks)
    TW_ENTRY(kCFTypeDictionaryValueCallBacks)
    TW_ENTRY(kCFTypeDictionaryKeyCallBacks)
    TW_ENTRY(kCFNull)
    TW_ENTRY(TwCFLiveObjectCount)
    // mobile device
    TW_ENTRY(AMDeviceNotificationSubscribe)
    TW_ENTRY(AMDeviceNotificationUnsubscribe)
    TW_ENTRY(AMDeviceConnect)
    TW_ENTRY(AMDeviceIsPaired)
    TW_ENTRY(AMDevicePair)
    TW_ENTRY(AMDeviceValidatePairing)
    TW_ENTRY(AMDeviceStartSession)
    TW_ENTRY(AMDeviceCopyValue)
    TW_ENTRY(AMDeviceStartService)
    TW_ENTRY(AMDeviceStopSession)
    TW_ENTRY(AFCConnectionOpen)
    TW_ENTRY(AFCDirectoryOpen)
    TW_ENTRY(AFCDirectoryRead)
    TW_ENTRY(AFCDirectoryReadWithInfo)
    TW_ENTRY(AFCDirectoryClose)
    TW_ENTRY(AFCDirectoryCreate)
    TW_ENTRY(AFCRemovePath)
    TW_ENTRY(AFCRenamePath)
    TW_ENTRY(AFCLinkPath)
    TW_ENTRY(AFCFileRefOpen)
    TW_ENTRY(AFCFileRefRead)
    TW_ENTRY(AFCFileRefWrite)
    TW_ENTRY(AFCFileRefClose)
    TW_ENTRY(AFCFileInfoOpen)
    TW_ENTRY(AFCKeyValueRead)
    TW_ENTRY(AFCKeyValueClose)
    TW_ENTRY(AFCConnectionClose)
    TW_ENTRY(AMDeviceDisconnect)
    TW_ENTRY(AMDeviceLookupApplications)
    TW_ENTRY(AMDeviceStartHouseArrestService)
    TW_ENTRY(AMDeviceUninstallApplication)
    TW_ENTRY(AMDeviceTransferApplication)
    TW_ENTRY(TwSimSessionOverlapCount)
    TW_ENTRY(TwSimRescanNow)
    TW_ENTRY(TwSimDeviceImagePath)
    // AirTraffic
    TW_ENTRY(ATHostConnectionCreateWithLibrary)
    TW_ENTRY(ATHostConnectionReadMessage)
    TW_ENTRY(ATHostConnectionDestroy)
#undef TW_ENTRY

    void* cf = nullptr;
    // Handle of the mobile-device library; every md-bound entry is looked up through it alone.
    void* md = nullptr;
    // Handle of the AirTraffic library, used only for the three ATHostConnection entries.
    void* at = nullptr;

    // The registry value is a directory, and the file name is appended with no separator, so the
    // stored value must already end in one.
    static std::string CoreFoundationPath()
    {
        return twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Application Support", "InstallDir") + "libCoreFoundation.so";
    }
    // Unlike the CoreFoundation path, this value is the full path of the library file itself.
    static std::string MobileDevicePath()
    {
        return twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "iTunesMobileDeviceDLL");
    }
    // Read from the same registry key as MobileDevicePath, under a different value name.
    static std::string AirTrafficPath()
    {
        return twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "AirTrafficHostDLL");
    }

    // True when all three libraries loaded and every entry above was found.
    bool Load()
    {
        // RTLD_NOW resolves all of a library's own undefined symbols at open time, so a broken
        // dependency fails here and not at the first call. RTLD_LOCAL keeps the symbols out of the
        // global namespace, so each lookup below must use the right handle.
        cf = dlopen(CoreFoundationPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        md = dlopen(MobileDevicePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        at = dlopen(AirTrafficPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        // All three opens are attempted before this check. When any one fails, nothing is bound
        // and every member stays null.
        if (!cf || !md || !at) return false;
        // Accumulates the result of every lookup, so one missing symbol makes Load return false.
        bool ok = true;
// Stringizes the member name for dlsym and casts the result to the member's type. Binding carries
// on after a miss, so every symbol that was found is still assigned even when Load returns false.
#define TW_BIND(lib, name)                                               \
    name = reinterpret_cast<name##_t>(dlsym(lib, #name));                \
    ok = ok && name != nullptr;
        // Each symbol is resolved only in the library it belongs to; a name bound against the
        // wrong handle is not found because of RTLD_LOCAL.
        TW_BIND(cf, CFStringCreateWithCString)
        TW_BIND(cf, CFStringCreateWithBytes)
        TW_BIND(cf, __CFStringMakeConstantString)
        TW_BIND(cf, CFDictionaryCreateMutable)
        TW_BIND(cf, CFDictionaryGetValue)
        TW_BIND(cf, CFDictionaryGetKeysAndValues)
        TW_BIND(cf, CFDictionaryAddValue)
        TW_BIND(cf, CFArrayCreateMutable)
        TW_BIND(cf, CFArrayGetValueAtIndex)
        TW_BIND(cf, CFArrayGetValues)
        TW_BIND(cf, CFArrayAppendValue)
        TW_BIND(cf, CFArrayRemoveValueAtIndex)
        TW_BIND(cf, CFDataCreateWithBytesNoCopy)
        TW_BIND(cf, CFDataGetLength)
        TW_BIND(cf, CFDataGetBytePtr)
        TW_BIND(cf, CFPropertyListCreateFromXMLData)
        TW_BIND(cf, CFPropertyListCreateXMLData)
        TW_BIND(cf, CFArrayInsertValueAtIndex)
        TW_BIND(cf, CFArraySetValueAtIndex)
        TW_BIND(cf, CFDictionaryCreateCopy)
        TW_BIND(cf, CFGetTypeID)
        TW_BIND(cf, CFRetain)
        TW_BIND(cf, CFRelease)
        TW_BIND(cf, CFEqual)
        TW_BIND(cf, CFCopyDescription)
        TW_BIND(cf, CFStringGetCStringPtr)
        TW_BIND(cf, CFNumberGetValue)
        TW_BIND(cf, CFStringGetTypeID)
        TW_BIND(cf, CFStringGetCString)
        TW_BIND(cf, CFStringGetLength)
        TW_BIND(cf, CFStringGetSystemEncoding)
        TW_BIND(cf, CFDictionaryGetCount)
        TW_BIND(cf, CFArrayGetCount)
        TW_BIND(cf, CFArrayCreate)
        TW_BIND(cf, CFDictionaryCreate)
        TW_BIND(cf, CFNumberCreate)
        TW_BIND(cf, kCFAllocatorDefault)
        TW_BIND(cf, CFNumberGetTypeID)
        TW_BIND(cf, CFArrayGetTypeID)
        TW_BIND(cf, CFDictionaryGetTypeID)
        TW_BIND(cf, kCFTypeArrayCallBacks)
        TW_BIND(cf, kCFTypeDictionaryValueCallBacks)
        TW_BIND(cf, kCFTypeDictionaryKeyCallBacks)
        TW_BIND(cf, kCFNull)
        TW_BIND(cf, TwCFLiveObjectCount)
        TW_BIND(md, AMDeviceNotificationSubscribe)
        TW_BIND(md, AMDeviceNotificationUnsubscribe)
        TW_BIND(md, AMDeviceConnect)
        TW_BIND(md, AMDeviceIsPaired)
        TW_BIND(md, AMDevicePair)
        TW_BIND(md, AMDeviceValidatePairing)
        TW_BIND(md, AMDeviceStartSession)
        TW_BIND(md, AMDeviceCopyValue)
        TW_BIND(md, AMDeviceStartService)
        TW_BIND(md, AMDeviceStopSession)
        TW_BIND(md, AFCConnectionOpen)
        TW_BIND(md, AFCDirectoryOpen)
        TW_BIND(md, AFCDirectoryRead)
        TW_BIND(md, AFCDirectoryReadWithInfo)
        TW_BIND(md, AFCDirectoryClose)
        TW_BIND(md, AFCDirectoryCreate)
        TW_BIND(md, AFCRemovePath)
        TW_BIND(md, AFCRenamePath)
        TW_BIND(md, AFCLinkPath)
        TW_BIND(md, AFCFileRefOpen)
        TW_BIND(md, AFCFileRefRead)
        TW_BIND(md, AFCFileRefWrite)
        TW_BIND(md, AFCFileRefClose)
        TW_BIND(md, AFCFileInfoOpen)
        TW_BIND(md, AFCKeyValueRead)
        TW_BIND(md, AFCKeyValueClose)
        TW_BIND(md, AFCConnectionClose)
        TW_BIND(md, AMDeviceDisconnect)
        TW_BIND(md, AMDeviceLookupApplications)
        TW_BIND(md, AMDeviceStartHouseArrestService)
        TW_BIND(md, AMDeviceUninstallApplication)
        TW_BIND(md, AMDeviceTransferApplication)
        TW_BIND(md, TwSimSessionOverlapCount)
        TW_BIND(md, TwSimRescanNow)
        TW_BIND(md, TwSimDeviceImagePath)
        TW_BIND(at, ATHostConnectionCreateWithLibrary)
        TW_BIND(at, ATHostConnectionReadMessage)
        TW_BIND(at, ATHostConnectionDestroy)
#undef TW_BIND
        return ok;
    }

    // Conveniences over the bound entries.
    CFStringRef Str(const char* utf8) const { return CFStringCreateWithCString(*kCFAllocatorDefault, utf8, kCFStringEncodingUTF8); }
    // Not released by callers: the tests rely on one shared object per text that survives
    // CFRelease.
    CFStringRef Const(const char* s) const { return __CFStringMakeConstantString(s); }
    // Returns an empty string for null, for a non-string object and for a failed conversion, so
    // those cases cannot be told apart from a real empty string.
    std::string Text(CFTypeRef s) const
    {
        if (!s || CFGetTypeID(s) != CFStringGetTypeID()) return std::string();
        // CFStringGetLength counts UTF-16 units, and one unit never needs more than 3 UTF-8 bytes;
        // a surrogate pair uses 2 units but only 4 bytes. For example, "a😀b" has length 4, so the
        // buffer is 13 bytes where 7 (1+4+1 plus the terminator) are needed.
        std::string buf(static_cast<size_t>(CFStringGetLength(static_cast<CFStringRef>(s))) * 3 + 1, '\0');
        if (!CFStringGetCString(static_cast<CFStringRef>(s), &buf[0], static_cast<CFIndex>(buf.size()), kCFStringEncodingUTF8))
            return std::string();
        // Building from c_str cuts at the first NUL, which drops the unused, zero-filled tail of
        // the buffer.
        return std::string(buf.c_str());
    }
    // Returns 0 for null or non-number input. Any stored number type is requested as signed
    // 64-bit, and the test data expects a float 1.5 to come back as 1.
    int64_t Int(CFTypeRef n) const
    {
        int64_t v = 0;
        // The bool result of CFNumberGetValue is not checked, so v holds whatever the conversion
        // wrote, or stays 0.
        if (n && CFGetTypeID(n) == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt64Type, &v);
        return v;
    }
};
