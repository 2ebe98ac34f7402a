// Lockdown values and disk usage of one device, one session per value.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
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

class DeviceHandle;

// What the Device Status page shows of a device, read in one go.
struct DeviceStatus {
    // The device's readiness (DeviceHandle::CheckReady): nothing else is
    // read unless it is 0.
    int ready = 0;
    // The device stopped answering before everything was read: what is
    // below is incomplete.
    bool silent = false;
    // Each text value; empty when the device refused it, did not send it or
    // sent something other than text.
    std::string name, version, serial, phone, udid;
    std::optional<amd::DiskUsage> usage;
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

    // Readiness through handle, then the values of the Device Status page,
    // one session each, all by deadline: a device that has not answered
    // by then is silent, and nothing more is asked of it; nor once *stop
    // is set. Waits on the device: never call it on the GUI thread.
    DeviceStatus ReadStatus(DeviceHandle* handle, std::chrono::steady_clock::time_point deadline,
                            const std::atomic<bool>* stop = nullptr);

    // ProductType text to model code (the table behind ModelCode).
    static int ModelCodeOf(const std::string& productType);

private:
    // The disk-usage domain's figures (value released); nothing when it is
    // not a dictionary.
    static std::optional<amd::DiskUsage> DiskUsageOf(CFTypeRef value);

    std::mutex m_metricsLock;
    CFDictionaryRef m_pAssetMetrics;
};

}  // namespace amd
