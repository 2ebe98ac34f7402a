#include "device/DeviceManager.h"

#include <sys/stat.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "device/AirTrafficHostHelper.h"
#include "device/BaseInfo.h"
#include "device/CFConvert.h"
#include "device/DeviceHandle.h"
#include "device/PlatformLibraries.h"

namespace amd {

namespace {

// The user's application-data folder (the platform's CSIDL_APPDATA).
std::string UserAppDataFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    return QFile::encodeName(folder).toStdString();
}

// Temporary folders of the program are the user's alone.
void MakeFolder(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);  // an existing folder is fine
}

// A unique device id becomes a folder name only when it is a plain id.
bool IsPlainId(const std::string& id)
{
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::mutex g_tempRootLock;
std::string g_tempRoot;  // the last temporary root built

}  // namespace

DeviceEntry::~DeviceEntry()
{
    delete m_pHandle;
    delete m_pBaseInfo;
    delete m_pAirTraffic;
}

DeviceManager* DeviceManager::Instance()
{
    static DeviceManager* instance = new DeviceManager;  // never destroyed
    return instance;
}

std::shared_ptr<DeviceEntry> DeviceManager::FindEntry(int nIndex)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& entry : m_listDevices)
        if (entry->m_nIndex == nIndex) return entry;
    return nullptr;
}

bool DeviceManager::HasLeft(const std::shared_ptr<DeviceEntry>& entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return !entry || entry->m_bDetaching ||
           std::find(m_listDevices.begin(), m_listDevices.end(), entry) == m_listDevices.end();
}

std::shared_ptr<DeviceHandle> DeviceManager::FindHandle(int nIndex)
{
    std::shared_ptr<DeviceEntry> entry = FindEntry(nIndex);
    if (!entry || !entry->m_pHandle) return nullptr;
    return std::shared_ptr<DeviceHandle>(entry, entry->m_pHandle);
}

std::vector<int> DeviceManager::Indices()
{
    std::vector<int> indices;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& entry : m_listDevices)
            if (!entry->m_bDetaching) indices.push_back(entry->m_nIndex);
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}

int DeviceManager::Count()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_listDevices.size());
}

void DeviceManager::SetNotify(DeviceNotify* notify)
{
    m_pNotify.store(notify, std::memory_order_release);
}

int DeviceManager::Subscribe()
{
    am_device_notification* notification = nullptr;
    int rc = MD_CALL(kAMDUndefinedError, AMDeviceNotificationSubscribe, &DeviceManager::OnDeviceNotification, 0u, 1u,
                     nullptr, &notification);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (rc == 0 || (rc == kAMDMuxUnavailableError && notification)) m_pNotification = notification;
    }
    // Whether the daemon answers comes as notifications, in order with the
    // devices (the first one may come before this returns).
    return rc;
}

int DeviceManager::Unsubscribe()
{
    am_device_notification* notification = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        notification = m_pNotification;
        m_pNotification = nullptr;
    }
    if (!notification) return 0;
    return MD_CALL(kAMDUndefinedError, AMDeviceNotificationUnsubscribe, notification);
}

void DeviceManager::OnDeviceNotification(am_device_notification_callback_info* info, void* /*arg*/)
{
    if (!info) return;
    if (info->msg == kAMDeviceConnected)
        Instance()->AddDevice(info->dev);
    else if (info->msg == kAMDeviceDisconnected)
        Instance()->RemoveDevice(info->dev);
    else if (info->msg == kAMDeviceServiceLost || info->msg == kAMDeviceServiceBack)
        Instance()->SetServiceMissing(info->msg == kAMDeviceServiceLost);
}

void DeviceManager::SetServiceMissing(bool missing)
{
    if (m_bServiceMissing.exchange(missing) == missing) return;
    if (DeviceNotify* notify = m_pNotify.load(std::memory_order_acquire)) notify->OnDeviceServiceChanged(missing);
}

void DeviceManager::AddDevice(am_device* device)
{
    int index = 0;
    {
        std::lock_guard<std::mutex> change(m_changeLock);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            index = m_listDevices.empty() ? 0 : m_listDevices.back()->m_nIndex + 1;
        }
        // The entry is complete before anyone can find it. Only this
        // function and RemoveDevice change the list, and they take turns
        // under the change lock, so the index stays free until the entry
        // is published. Neither lock is held while the listener runs.
        auto entry = std::make_shared<DeviceEntry>();
        entry->m_pHandle = new DeviceHandle(device);
        entry->m_nIndex = index;
        BaseInfo* info = new BaseInfo;
        info->Bind(index, device);
        entry->m_pBaseInfo = info;
        entry->m_pAirTraffic = new AirTrafficHostHelper;
        std::lock_guard<std::mutex> guard(m_lock);
        m_listDevices.push_back(std::move(entry));
    }
    if (DeviceNotify* notify = m_pNotify.load(std::memory_order_acquire)) notify->OnDeviceAttached(index);
}

void DeviceManager::RemoveDevice(am_device* device)
{
    std::shared_ptr<DeviceEntry> entry;
    {
        std::lock_guard<std::mutex> change(m_changeLock);
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& candidate : m_listDevices) {
            if (!candidate->m_bDetaching && candidate->m_pHandle && candidate->m_pHandle->Device() == device) {
                candidate->m_bDetaching = true;  // one detach event per entry
                entry = candidate;
                break;
            }
        }
    }
    if (!entry) return;
    // The listener hears of the detach while the entry can still be found.
    if (DeviceNotify* notify = m_pNotify.load(std::memory_order_acquire)) notify->OnDeviceDetached(entry->m_nIndex);
    {
        std::lock_guard<std::mutex> change(m_changeLock);
        std::lock_guard<std::mutex> guard(m_lock);
        m_listDevices.remove(entry);
    }
    // The entry and what it owns go when its last holder lets go.
}

std::string DeviceManager::DeviceTempFolder(int nIndex)
{
    std::shared_ptr<DeviceEntry> entry = FindEntry(nIndex);
    if (!entry) {
        std::lock_guard<std::mutex> guard(g_tempRootLock);
        return g_tempRoot;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!entry->m_strTempFolder.empty()) return entry->m_strTempFolder;
    }
    std::string root = UserAppDataFolder() + "/tmp";
    MakeFolder(root);
    root += "/";
    {
        std::lock_guard<std::mutex> guard(g_tempRootLock);
        g_tempRoot = root;
    }
    // Asked outside every lock: it is a device session.
    std::string id;
    if (entry->m_pBaseInfo) {
        CFTypeRef value = entry->m_pBaseInfo->UniqueDeviceId();
        id = CFToStdString(value);
        CFSafeRelease(value);
    }
    std::string folder = root;
    if (IsPlainId(id)) {
        folder += id;
        MakeFolder(folder);
        folder += "/";
    }
    std::lock_guard<std::mutex> guard(m_lock);
    entry->m_strTempFolder = folder;
    return folder;
}

}  // namespace amd
