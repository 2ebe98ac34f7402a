// Lockdown values and disk usage of one device, one session per value.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "device/BaseService.h"

namespace amd {

// Disk usage in bytes; fields that cannot be read are 0.
struct DiskUsage {
    int64_t TotalDiskCapacity = 0;
    int64_t TotalDataCapacity = 0;
    int64_t TotalSystemCapacity = 0;
    int64_t AmountDataAvailable = 0;
    int64_t TotalSystemAvailable = 0;
    int64_t TotalDataAvailable = 0;
};

class BaseInfo : public BaseService {
public:
    BaseInfo();
    ~BaseInfo() override;

    // One session; the value (new, owned by the caller) or null.
    CFTypeRef CopyValue(CFStringRef domain, CFStringRef key);

    // Each a new value owned by the caller (release with CFSafeRelease), or null.
    CFTypeRef DeviceName();
    CFTypeRef UniqueDeviceId();
    CFTypeRef ProductType();
    CFTypeRef ProductVersion();
    CFTypeRef PhoneNumber();
    CFTypeRef SerialNumber();
    CFTypeRef BuildVersion();
    int64_t TimeZoneOffset();   // 0 when missing
    CFTypeRef BatteryInfo();    // the "com.apple.mobile.battery" domain
    amd::DiskUsage DiskUsage(); // all zeros when the domain cannot be read
    int ModelCode();            // 0 when unknown

    // Asset metrics reported by the AirTraffic helper; borrowed, null until set.
    CFDictionaryRef AssetMetrics();
    CFDictionaryRef SetAssetMetrics(CFDictionaryRef metrics);

    // ProductType text to model code (the table behind ModelCode).
    static int ModelCodeOf(const std::string& productType);

private:
    std::mutex m_metricsLock;
    CFDictionaryRef m_pAssetMetrics;
};

}  // namespace amd
