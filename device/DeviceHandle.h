// A device reference as the notification delivered it, with the steps of a
// device session. One process-wide mutex is held from a successful Connect
// to Disconnect, so at most one session is open in the whole program.
#pragma once

#include <pthread.h>

#include <atomic>

#include "platform/api/MobileDeviceApi.h"

// Locked by DeviceHandle::Connect, unlocked by DeviceHandle::Disconnect.
// Not recursive: a thread holding it must not open a second session.
extern pthread_mutex_t g_DeviceMutex;

namespace amd {

class DeviceHandle {
public:
    explicit DeviceHandle(am_device* device) : m_pDevice(device) {}
    ~DeviceHandle() = default;
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    am_device* Device() const { return m_pDevice; }

    // 0 on success; -1 at once (no call, no lock) when the cell is empty.
    int Connect();           // takes g_DeviceMutex; keeps it on success
    int ValidatePairing();   // pairs silently when the device accepts; "* Invalid pair" and 1 otherwise
    int StartSession();
    int StopSession();
    int Disconnect();        // always releases g_DeviceMutex

    // Whether the device can be read now, by a session of its own
    // (connect, pairing check, session start and stop, disconnect): 0 when
    // it can, else the first refusal (kAMDPairingDialogResponsePendingError
    // while it waits for the user's "Trust", kAMDUserDeniedPairingError
    // after "Don't Trust", kAMDPasswordProtectedError while it is locked,
    // another code when it cannot be reached).
    int CheckReady();

private:
    am_device* m_pDevice;
    std::atomic<int> m_nPairAnswer{0};  // the last pairing check's answer
};

}  // namespace amd
