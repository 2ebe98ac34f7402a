// The device registry: one entry per attached device, named by its index.
//
// The list is changed on the mobile-device library's notification thread
// and read from the GUI thread and the workers. It has its own lock, held
// only while the list itself is read or changed (never around platform
// calls or the listener), and hands entries out with shared ownership: an
// entry looked up on one thread stays whole even when its device detaches
// meanwhile.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/api/MobileDeviceApi.h"

namespace amd {

class AirTrafficHostHelper;
class BaseInfo;
class DeviceHandle;

// Told of attach and detach, on the notification thread.
class DeviceNotify {
public:
    virtual void OnDeviceAttached(int nIndex) = 0;
    virtual void OnDeviceDetached(int nIndex) = 0;
    // What reports devices stopped answering (missing) or answers again.
    virtual void OnDeviceServiceChanged(bool missing) { (void)missing; }

protected:
    ~DeviceNotify() = default;
};

// One attached device. Owns its handle, status object and AirTraffic
// helper; they are freed with the entry, when its last holder lets go.
struct DeviceEntry {
    DeviceEntry() = default;
    ~DeviceEntry();
    DeviceEntry(const DeviceEntry&) = delete;
    DeviceEntry& operator=(const DeviceEntry&) = delete;

    std::string m_strTempFolder;  // guarded by the registry; read it through DeviceTempFolder
    int m_nIndex = -1;
    AirTrafficHostHelper* m_pAirTraffic = nullptr;
    BaseInfo* m_pBaseInfo = nullptr;
    DeviceHandle* m_pHandle = nullptr;
    bool m_bDetaching = false;    // the registry's own mark, guarded by its lock
};

class DeviceManager {
public:
    static DeviceManager* Instance();

    // Null when no attached device has the index.
    std::shared_ptr<DeviceEntry> FindEntry(int nIndex);
    // Whether the device of entry has left, or its detach is being told.
    bool HasLeft(const std::shared_ptr<DeviceEntry>& entry);
    // The entry's handle (keeping the entry alive), or null.
    std::shared_ptr<DeviceHandle> FindHandle(int nIndex);

    void SetNotify(DeviceNotify* notify);
    // Subscribes to device notifications; the platform's result (0 success;
    // kAMDMuxUnavailableError: subscribed, but nothing reports devices yet,
    // which the library also reports as kAMDeviceServiceLost).
    int Subscribe();
    // True while nothing reports devices (the system's usbmuxd does not
    // answer): from the subscription on, as the library reports it.
    bool DeviceServiceMissing() const { return m_bServiceMissing; }
    int Unsubscribe();

    // The platform's callback: attach, detach and the state of what reports
    // devices; other codes ignored.
    static void OnDeviceNotification(am_device_notification_callback_info* info, void* arg);

    void AddDevice(am_device* device);
    void SetServiceMissing(bool missing);  // tells the listener of a change
    void RemoveDevice(am_device* device);

    // The device's temporary folder ("<data>/tmp/<UniqueDeviceID>/"), made on
    // first request.
    std::string DeviceTempFolder(int nIndex);

    // Number of attached devices.
    int Count();
    // Their indices, lowest first (a device whose detach is under way is
    // left out).
    std::vector<int> Indices();

private:
    DeviceManager() = default;
    ~DeviceManager() = default;

    std::mutex m_lock;         // guards m_listDevices and the temp-folder texts
    std::mutex m_changeLock;   // serialises AddDevice and RemoveDevice
    std::list<std::shared_ptr<DeviceEntry>> m_listDevices;
    am_device_notification* m_pNotification = nullptr;
    std::atomic<DeviceNotify*> m_pNotify{nullptr};
    std::atomic<bool> m_bServiceMissing{false};
};

}  // namespace amd
