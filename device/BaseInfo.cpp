/*
 * Reads device information values over sessions and keeps the latest asset metrics dictionary.
 * CopyValue runs one session per query, and the named accessors and ReadStatus build on it.
 * ReadStatus stops asking once a deadline passes or a stop flag is set. ModelCodeOf maps a product
 * type text to an integer code through a fixed table. The asset metrics pointer is guarded by its
 * own mutex, because the AirTraffic reader thread sets it.
 */
#include "device/BaseInfo.h"

#include "device/CFConvert.h"
#include "device/DeviceHandle.h"
#include "device/PlatformLibraries.h"

namespace amd {

BaseInfo::BaseInfo() : m_pAssetMetrics(nullptr) {}

BaseInfo::~BaseInfo()
{
    CFSafeRelease(m_pAssetMetrics);
}

CFTypeRef BaseInfo::CopyValue(CFStringRef domain, CFStringRef key)
{
    CFTypeRef value = nullptr;
    // The callback always reports success, so the result is whatever AMDeviceCopyValue returned,
    // or null when the session failed.
    RunSession([&](am_device* device) {
        value = MD_CALL(nullptr, AMDeviceCopyValue, device, domain, key);
        return 0;
    });
    return value;
}

CFTypeRef BaseInfo::DeviceName() { return CopyValue(nullptr, ConstString("DeviceName")); }
CFTypeRef BaseInfo::UniqueDeviceId() { return CopyValue(nullptr, ConstString("UniqueDeviceID")); }
CFTypeRef BaseInfo::ProductType() { return CopyValue(nullptr, ConstString("ProductType")); }
CFTypeRef BaseInfo::ProductVersion() { return CopyValue(nullptr, ConstString("ProductVersion")); }
CFTypeRef BaseInfo::PhoneNumber() { return CopyValue(nullptr, ConstString("PhoneNumber")); }
CFTypeRef BaseInfo::SerialNumber() { return CopyValue(nullptr, ConstString("SerialNumber")); }
CFTypeRef BaseInfo::BuildVersion() { return CopyValue(nullptr, ConstString("BuildVersion")); }
// A null key with a domain asks for that domain's whole value.
CFTypeRef BaseInfo::BatteryInfo() { return CopyValue(ConstString("com.apple.mobile.battery"), nullptr); }

int64_t BaseInfo::TimeZoneOffset()
{
    CFTypeRef value = CopyValue(nullptr, ConstString("TimeZoneOffsetFromUTC"));
    int64_t offset = CFNumberToInt64(value);
    CFSafeRelease(value);
    return offset;
}

amd::DiskUsage BaseInfo::DiskUsage()
{
    // A failed or unreadable query gives a default-constructed DiskUsage.
    return DiskUsageOf(CopyValue(ConstString("com.apple.disk_usage"), nullptr)).value_or(amd::DiskUsage());
}

std::optional<amd::DiskUsage> BaseInfo::DiskUsageOf(CFTypeRef value)
{
    // Takes ownership of value: it is released on every non-null path.
    if (!value) return std::nullopt;
    amd::DiskUsage usage;
    // An empty map, from an empty dictionary or a value that isn't one, gives nullopt.
    CFValueMap map = CFDictionaryToMap(value);
    if (map.empty()) {
        CFSafeRelease(value);
        return std::nullopt;
    }
    {
        auto number = [&map](const char* key) -> int64_t {
            auto it = map.find(key);
            // Missing keys read as 0.
            return it == map.end() ? 0 : CFNumberToInt64(it->second);
        };
        usage.TotalDiskCapacity = number("TotalDiskCapacity");
        usage.AmountDataAvailable = number("AmountDataAvailable");
        usage.TotalDataCapacity = number("TotalDataCapacity");
        usage.TotalDataAvailable = number("TotalDataAvailable");
        usage.TotalSystemCapacity = number("TotalSystemCapacity");
        usage.TotalSystemAvailable = number("TotalSystemAvailable");
    }
    CFSafeRelease(value);
    return usage;
}

DeviceStatus BaseInfo::ReadStatus(DeviceHandle* handle, std::chrono::steady_clock::time_point deadline,
                                  const std::atomic<bool>* stop)
{
    using Clock = std::chrono::steady_clock;
    // Past the deadline, or told to stop: nothing more is asked.
    auto past = [&] { return Clock::now() >= deadline || (stop && stop->load()); };
    DeviceStatus status;
    // A null handle yields 0, which is treated as ready. Any nonzero value returns after the
    // deadline check with only ready set.
    status.ready = handle ? handle->CheckReady() : 0;
    // Checked before the ready test, so a status returned past the deadline is always marked
    // silent.
    if (past()) {
        status.silent = true;
        return status;
    }
    if (status.ready != 0) return status;
    // A text value, or nothing; once the device is past its time, nothing
    // more is asked.
    auto text = [&](const char* key, std::string* into) {
        if (status.silent) return;
        CFTypeRef value = CopyValue(nullptr, ConstString(key));
        *into = CFStringToStdString(static_cast<CFStringRef>(value));
        CFSafeRelease(value);
        // Re-checked after each query: if the deadline passes during "DeviceName", the name is
        // kept and every later query is skipped.
        status.silent = past();
    };
    text("DeviceName", &status.name);
    if (!status.silent) {
        status.usage = DiskUsageOf(CopyValue(ConstString("com.apple.disk_usage"), nullptr));
        status.silent = past();
    }
    text("ProductVersion", &status.version);
    text("SerialNumber", &status.serial);
    text("PhoneNumber", &status.phone);
    text("UniqueDeviceID", &status.udid);
    return status;
}

int BaseInfo::ModelCodeOf(const std::string& productType)
{
    struct Row {
        int code;
        // Unused slots are null, which the inner loop skips.
        const char* texts[5];
    };
    static const Row kRows[] = {
        {1, {"iPad1,1"}},
        {2, {"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}},
        {3, {"iPad3,1", "iPad3,2", "iPad3,3"}},
        {4, {"iPad3,4", "iPad3,5", "iPad3,6"}},
        {5, {"iPad4,1", "iPad4,2"}},
        {6, {"iPad2,5", "iPad2,6", "iPad2,7"}},
        {7, {"iPad4,4", "iPad4,5"}},
        {8, {"iPhone1,1"}},
        {9, {"iPhone1,2"}},
        {10, {"iPhone2,2"}},
        {11, {"iPhone3,1", "iPhone3,2", "iPhone3,3"}},
        {12, {"iPhone4,1"}},
        {13, {"iPhone5,1", "iPhone5,2", "iPhone5,3"}},
        {14, {"iPhone6,1", "iPhone6,2"}},
        {15, {"iPod1,1"}},
        {16, {"iPod2,1"}},
        {17, {"iPod3,1"}},
        {18, {"iPod4,1"}},
        {19, {"iPod5,1"}},
    };
    // An empty text, or one that matches no row, gives 0.
    if (productType.empty()) return 0;
    for (const Row& row : kRows)
        for (const char* text : row.texts)
            if (text && productType.find(text) != std::string::npos) return row.code;
    return 0;
}

int BaseInfo::ModelCode()
{
    CFTypeRef value = ProductType();
    // A null or unreadable product type gives empty text, so the code is 0.
    std::string text = CFToStdString(value);
    CFSafeRelease(value);
    return ModelCodeOf(text);
}

CFDictionaryRef BaseInfo::AssetMetrics()
{
    std::lock_guard<std::mutex> guard(m_metricsLock);
    // The returned pointer is borrowed and stays valid only until the next SetAssetMetrics
    // releases it.
    return m_pAssetMetrics;
}

CFDictionaryRef BaseInfo::SetAssetMetrics(CFDictionaryRef metrics)
{
    // The copy is made before the lock is taken; a null input clears the stored metrics.
    CFDictionaryRef copy = metrics ? CF_CALL(nullptr, CFDictionaryCreateCopy, DefaultAllocator(), metrics) : nullptr;
    std::lock_guard<std::mutex> guard(m_metricsLock);
    CFSafeRelease(m_pAssetMetrics);
    m_pAssetMetrics = copy;
    return copy;
}

}  // namespace amd
