/*
 * Wraps the installation proxy to list, inspect, install and uninstall apps, using a file service
 * for package transfer. The app dictionary is looked up once and cached in m_pApps. RefreshLocked
 * copies its keys and values into grow-only arrays, and AppList and FindAttribute read those
 * arrays. Records in the returned circular lists borrow values from that dictionary, which is kept
 * for the life of the process. A recursive mutex serialises every public method.
 */
#include "device/AppService.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "device/CFConvert.h"
#include "device/PlatformLibraries.h"

namespace amd {

namespace {

// These 12 attribute names make up the "ReturnAttributes" option, so each lookup returns only
// these keys for each app.
const char* const kAttributes[] = {
    "CFBundleIdentifier", "ApplicationType", "CFBundleExecutable", "CFBundleDisplayName",
    "CFBundleName",       "CFBundleShortVersionString", "CFBundleVersion", "Entitlements",
    "Path",               "UIFileSharingEnabled", "DynamicDiskUsage", "StaticDiskUsage",
};

// Every app dictionary ever looked up: records handed to the window borrow
// their values, so none is released before the process ends.
void KeepForProcessLifetime(CFDictionaryRef apps)
{
    static std::mutex lock;
    // The vector is heap-allocated and never freed, so it outlives static destruction at exit.
    static auto* kept = new std::vector<CFDictionaryRef>;
    std::lock_guard<std::mutex> guard(lock);
    kept->push_back(apps);
}

// g_options is built once under this flag; if its creation fails it stays null, and lookups then
// pass null options.
std::once_flag g_optionsOnce;
CFDictionaryRef g_options = nullptr;

bool IsDictionary(CFTypeRef value)
{
    auto id = TW_CF(CFDictionaryGetTypeID);
    // Fails when the type-id function can't be resolved or when value is null.
    return value && id && CF_CALL(static_cast<CFTypeID>(-1), CFGetTypeID, value) == id();
}

CFTypeRef Lookup(CFTypeRef dict, const char* key)
{
    // A non-dictionary, including null, gives null, so chained lookups such as those through
    // "Entitlements" are tolerated.
    if (!IsDictionary(dict)) return nullptr;
    return CFDictValue(static_cast<CFDictionaryRef>(dict), key);
}

}  // namespace

// head is a sentinel. From an empty head (next = prev = head), inserting A gives head->next = A,
// head->prev = A and A->next = A->prev = head.
void InsertAppRecord(AppRecord* record, AppRecord* head)
{
    record->m_pNext = head;
    record->m_pPrev = head->m_pPrev;
    head->m_pPrev->m_pNext = record;
    head->m_pPrev = record;
}

void FreeAppList(AppRecord* head)
{
    if (!head) return;
    AppRecord* record = head->m_pNext;
    // Stops on returning to head, or on a null link.
    while (record && record != head) {
        AppRecord* next = record->m_pNext;
        delete record;
        record = next;
    }
    delete head;
}

CFDictionaryRef ReturnAttributesOptions()
{
    std::call_once(g_optionsOnce, [] {
        const size_t count = sizeof(kAttributes) / sizeof(kAttributes[0]);
        const void* names[count];
        for (size_t i = 0; i < count; ++i) names[i] = ConstString(kAttributes[i]);
        CFArrayRef array = CF_CALL(nullptr, CFArrayCreate, DefaultAllocator(), names, static_cast<CFIndex>(count),
                                   ArrayCallBacks());
        // The call_once still completes on this return, so the options are never rebuilt.
        if (!array) return;
        const void* keys[1] = {ConstString("ReturnAttributes")};
        const void* values[1] = {array};
        g_options = CF_CALL(nullptr, CFDictionaryCreate, DefaultAllocator(), keys, values, 1, DictionaryKeyCallBacks(),
                            DictionaryValueCallBacks());
        // The local array reference is released whether or not the dictionary was created.
        CFSafeRelease(array);
    });
    return g_options;
}

AppService::AppService()
    : m_pAfc(nullptr), m_pApps(nullptr), m_ppKeys(nullptr), m_ppValues(nullptr), m_nCount(0)
{
}

AppService::~AppService()
{
    delete m_pAfc;
    // The key and value arrays come from realloc, so they are freed with free.
    std::free(m_ppKeys);
    std::free(m_ppValues);
    // m_pApps stays: the records the scans hand out borrow its values.
}

int AppService::Init(int nIndex)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int rc = BaseService::Init(nIndex);
    if (rc != 0) return rc;
    // The base service must be up before the installation proxy starts; the result is then the
    // file service's Init.
    rc = StartService(ConstString("com.apple.mobile.installation_proxy"));
    if (rc != 0) return rc;
    // A repeat Init replaces any earlier file service.
    delete m_pAfc;
    m_pAfc = new AfcService;
    return m_pAfc->Init(nIndex);
}

CFDictionaryRef AppService::LookupApplications()
{
    CFDictionaryRef options = ReturnAttributesOptions();
    CFDictionaryRef result = nullptr;
    int rc = RunSession([&](am_device* device) {
        return MD_CALL(kAMDUndefinedError, AMDeviceLookupApplications, device, options, &result);
    });
    // A failed session discards any partial result, so the caller sees null.
    if (rc != 0 && result) {
        CFSafeRelease(result);
        result = nullptr;
    }
    return result;
}

// The caller must hold m_lock. The lookup runs only while m_pApps is null, so later refreshes
// reuse the cached dictionary.
CFArrayRef AppService::RefreshLocked()
{
    if (!m_pApps) {
        m_pApps = LookupApplications();
        if (m_pApps) KeepForProcessLifetime(m_pApps);
    }
    long count = m_pApps ? static_cast<long>(CF_CALL(0, CFDictionaryGetCount, m_pApps)) : 0;
    if (count < 0) count = 0;
    std::printf("App list count = %ld\n", count);
    std::fflush(stdout);
    // The arrays only grow. If either realloc fails, the buffer that succeeded is kept and count
    // drops to 0, so nothing is copied.
    if (count > m_nCount) {
        const void** keys = static_cast<const void**>(std::realloc(m_ppKeys, sizeof(void*) * count));
        if (keys) m_ppKeys = keys;
        const void** values = static_cast<const void**>(std::realloc(m_ppValues, sizeof(void*) * count));
        if (values) m_ppValues = values;
        if (!keys || !values) count = 0;
    }
    m_nCount = static_cast<int>(count);
    // Keys and values are copied in matching order, so index i of each array belongs to the same
    // app.
    if (m_nCount > 0) CF_CALL_VOID(CFDictionaryGetKeysAndValues, m_pApps, m_ppKeys, m_ppValues);
    // A new array of the bundle ids owned by the caller; it is empty when m_nCount is 0.
    return CF_CALL(nullptr, CFArrayCreate, DefaultAllocator(), m_ppKeys, static_cast<CFIndex>(m_nCount),
                   ArrayCallBacks());
}

CFArrayRef AppService::Refresh()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return RefreshLocked();
}

AppRecord* AppService::AppList(bool* answered)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Only the key and value arrays are needed here, so the returned array is released at once.
    CFSafeRelease(RefreshLocked());
    // False when no app dictionary could be looked up; the list is then just the head.
    if (answered) *answered = m_pApps != nullptr;
    AppRecord* head = new AppRecord;
    head->m_pNext = head;
    head->m_pPrev = head;
    CFStringRef artworkKey = ConstString("iTunesArtwork");
    for (int i = 0; i < m_nCount; ++i) {
        AppRecord* record = new AppRecord;
        CFTypeRef attributes = m_ppValues[i];
        record->m_pBundleId = static_cast<CFStringRef>(m_ppKeys[i]);
        record->m_pArtworkKey = artworkKey;
        record->m_pDisplayName = Lookup(attributes, "CFBundleDisplayName");
        record->m_pApplicationType = Lookup(attributes, "ApplicationType");
        record->m_pPath = Lookup(attributes, "Path");
        record->m_pShortVersion = Lookup(attributes, "CFBundleShortVersionString");
        record->m_pVersion = Lookup(attributes, "CFBundleVersion");
        CFTypeRef entitlements = Lookup(attributes, "Entitlements");
        record->m_pUbiquityContainers = Lookup(entitlements, "com.apple.developer.ubiquity-container-identifiers");
        record->m_pUbiquityKvStore = Lookup(entitlements, "com.apple.developer.ubiquity-kvstore-identifier");
        // Presence alone sets the flag, whatever value the key holds.
        record->m_bFileSharing = Lookup(attributes, "UIFileSharingEnabled") != nullptr;
        record->m_pDynamicDiskUsage = Lookup(attributes, "DynamicDiskUsage");
        record->m_pStaticDiskUsage = Lookup(attributes, "StaticDiskUsage");
        InsertAppRecord(record, head);
    }
    return head;
}

int AppService::Uninstall(CFStringRef bundleId)
{
    if (!bundleId) return 1;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // m_nSocket comes from the base service; zero or below means it isn't open.
    if (m_nSocket <= 0) return 1;
    return MD_CALL(kAMDUndefinedError, AMDeviceUninstallApplication, m_nSocket, bundleId, nullptr, nullptr, nullptr);
}

CFTypeRef AppService::FindAttribute(CFStringRef bundleId, CFStringRef name)
{
    if (!bundleId || !name) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pApps) {
        m_pApps = LookupApplications();
        if (m_pApps) KeepForProcessLifetime(m_pApps);
    }
    // Matches against the keys copied by the last RefreshLocked; m_nCount is 0 before the first
    // one.
    for (int i = 0; i < m_nCount; ++i) {
        if (CF_CALL(0, CFEqual, bundleId, m_ppKeys[i])) {
            if (!IsDictionary(m_ppValues[i])) return nullptr;
            return CF_CALL(nullptr, CFDictionaryGetValue, static_cast<CFDictionaryRef>(m_ppValues[i]), name);
        }
    }
    return nullptr;
}

int AppService::Install(CFStringRef packagePath, am_device_progress_callback transferCallBack,
                        am_device_progress_callback installCallBack)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const void* keys[1] = {ConstString("PackageType")};
    const void* values[1] = {ConstString("Developer")};
    CFDictionaryRef options = CF_CALL(nullptr, CFDictionaryCreate, DefaultAllocator(), keys, values, 1,
                                      DictionaryKeyCallBacks(), DictionaryValueCallBacks());
    // The package is transferred first, and the install runs only when the transfer returned 0;
    // with no file service the result is kAFCNotConnected.
    int rc = m_pAfc ? m_pAfc->TransferApplication(packagePath, transferCallBack) : kAFCNotConnected;
    if (rc == 0)
        rc = MD_CALL(kAMDUndefinedError, AMDeviceInstallApplication, m_nSocket, packagePath, options, installCallBack,
                     nullptr);
    CFSafeRelease(options);
    // packagePath is released on every path, as the header's "Consumes" requires.
    CFSafeRelease(packagePath);
    return rc;
}

}  // namespace amd
