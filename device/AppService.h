// App list and uninstall through the installation proxy.
#pragma once

#include <mutex>

#include "device/AfcService.h"
#include "device/BaseService.h"

namespace amd {

// One app of the list. Values are borrowed from the service's app
// dictionary, which lives to the end of the process; null when the app
// lacks the attribute.
struct AppRecord {
    AppRecord* m_pNext = nullptr;
    AppRecord* m_pPrev = nullptr;
    CFTypeRef m_pDisplayName = nullptr;        // "CFBundleDisplayName"
    CFStringRef m_pBundleId = nullptr;         // the app's key in the lookup result
    CFStringRef m_pArtworkKey = nullptr;       // always "iTunesArtwork"
    CFTypeRef m_pApplicationType = nullptr;    // "User" for user apps
    CFTypeRef m_pPath = nullptr;               // "Path"
    CFTypeRef m_pShortVersion = nullptr;       // "CFBundleShortVersionString"
    CFTypeRef m_pVersion = nullptr;            // "CFBundleVersion"
    CFTypeRef m_pUbiquityContainers = nullptr; // from "Entitlements"
    CFTypeRef m_pUbiquityKvStore = nullptr;    // from "Entitlements"
    bool m_bFileSharing = false;               // "UIFileSharingEnabled" present
    CFTypeRef m_pDynamicDiskUsage = nullptr;   // number, bytes
    CFTypeRef m_pStaticDiskUsage = nullptr;    // number, bytes
};

// Links record in just before head (at the end of the circular list).
void InsertAppRecord(AppRecord* record, AppRecord* head);
// Frees every record of a list made by AppService::AppList, head included.
void FreeAppList(AppRecord* head);
// The process-wide lookup options ("ReturnAttributes" with 12 names).
CFDictionaryRef ReturnAttributesOptions();

class AppService : public BaseService {
public:
    AppService();
    ~AppService() override;

    // Installation proxy and file service: 0 when both are open.
    int Init(int nIndex) override;

    // One session; the platform's app dictionary (new, owned by the caller) or null.
    CFDictionaryRef LookupApplications();
    // Head of a new circular list (free it with FreeAppList); prints
    // "App list count = %ld\n". *answered (when given) tells whether the
    // phone gave its list: an empty list of a phone that did not is no
    // list of none.
    AppRecord* AppList(bool* answered = nullptr);
    // Bundle ids of the cached lookup; new array owned by the caller.
    CFArrayRef Refresh();
    // 1 for a null id, else the platform's result; no session needed.
    int Uninstall(CFStringRef bundleId);
    CFTypeRef FindAttribute(CFStringRef bundleId, CFStringRef name);
    // Consumes packagePath.
    int Install(CFStringRef packagePath, am_device_progress_callback transferCallBack,
                am_device_progress_callback installCallBack);

    AfcService* Afc() const { return m_pAfc; }

private:
    CFArrayRef RefreshLocked();

    std::recursive_mutex m_lock;
    AfcService* m_pAfc;
    CFDictionaryRef m_pApps;
    const void** m_ppKeys;
    const void** m_ppValues;
    int m_nCount;
};

}  // namespace amd
