// Base of every device service: binds the object to a device index through
// the registry, starts a named service inside a device session, owns the
// service socket.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/api/CoreFoundationApi.h"
#include "platform/api/MobileDeviceApi.h"
#include "platform/common/PlistGate.h"

namespace amd {

class DeviceHandle;

class BaseService {
public:
    BaseService();
    virtual ~BaseService();
    BaseService(const BaseService&) = delete;
    BaseService& operator=(const BaseService&) = delete;

    // Binds to the attached device of this index: 0, or 1 and
    // "* Invalid device init" when no attached device has it.
    virtual int Init(int nIndex);

    // Starts the named service in one session; 0 or the failing step's code.
    int StartService(CFStringRef serviceName);

    // Property lists framed by a 4-byte big-endian length on the socket.
    int SendPlist(CFPropertyListRef plist);  // 0 when sent whole, else 1
    CFPropertyListRef ReceivePlist();        // new list or null

    int DeviceIndex() const { return m_nDeviceIndex; }
    int Socket() const { return m_nSocket; }
    DeviceHandle* Handle() const { return m_pHandle; }

    // Largest property list ReceivePlist accepts; a longer prefix is refused.
    static constexpr uint32_t kMaxPlistLength = uint32_t(twplist::kReply.bytes);

protected:
    // Binds directly to a known device reference (the registry uses it for
    // the entry it is still building).
    void Bind(int nIndex, am_device* device);

    // Connect, pairing check, session start, call, session stop,
    // disconnect; gives the result of the deciding step. The device mutex
    // is held only inside; call must not open another session.
    int RunSession(const std::function<int(am_device*)>& call);

    DeviceHandle* m_pHandle;
    int m_nSocket;
    int m_nDeviceIndex;

    friend class DeviceManager;
};

}  // namespace amd
