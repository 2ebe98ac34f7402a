/*
 * Steps of a device session around one device reference. Each step returns the platform's code and
 * prints a message on failure. Connect takes the process-wide mutex and keeps it only on success,
 * and Disconnect releases it, so each successful Connect needs exactly one Disconnect on the same
 * thread. CheckReady runs a whole session just to learn whether the device answers.
 */
#include "device/DeviceHandle.h"

#include <cstdio>

#include "device/PlatformLibraries.h"

// A default mutex, not recursive.
pthread_mutex_t g_DeviceMutex = PTHREAD_MUTEX_INITIALIZER;

namespace amd {

namespace {

// Result of a session step whose entry point is missing.
constexpr int kUnbound = kAMDUndefinedError;

void Say(const char* format, int code)
{
    std::printf(format, code);
    std::fflush(stdout);
}

}  // namespace

int DeviceHandle::Connect()
{
    if (!m_pDevice) return -1;
    pthread_mutex_lock(&g_DeviceMutex);
    int rc = MD_CALL(kUnbound, AMDeviceConnect, m_pDevice);
    if (rc != 0) {
        Say("* Can't connect (%d)\n", rc);
        // After a failed connect the mutex is released here, so the caller must not call
        // Disconnect.
        pthread_mutex_unlock(&g_DeviceMutex);
        return rc;
    }
    return 0;
}

int DeviceHandle::ValidatePairing()
{
    if (!m_pDevice) return -1;
    // Reset so that an earlier answer is never reported for this check.
    m_nPairAnswer = 0;
    if (MD_CALL(kUnbound, AMDeviceValidatePairing, m_pDevice) == 0) return 0;
    const int pair = MD_CALL(kUnbound, AMDevicePair, m_pDevice);
    // A pairing that reports success still counts only if the device then says it is paired; with
    // AMDeviceIsPaired unbound the answer is 0, which counts as not paired.
    if (pair == 0 && MD_CALL(0, AMDeviceIsPaired, m_pDevice) != 0) return 0;
    // If pairing succeeded but the device is not paired, kAMDInvalidPairRecordError is recorded
    // instead of 0.
    m_nPairAnswer = pair != 0 ? pair : int(kAMDInvalidPairRecordError);
    std::printf("* Invalid pair\n");
    std::fflush(stdout);
    return 1;
}

int DeviceHandle::CheckReady()
{
    if (!m_pDevice) return -1;
    const int rc = Connect();
    if (rc != 0) return rc;
    // Uses the recorded pairing code, not ValidatePairing's 1, so that the caller sees why pairing
    // failed.
    int answer = ValidatePairing() == 0 ? 0 : m_nPairAnswer.load();
    if (answer == 0) {
        answer = StartSession();
        if (answer == 0) StopSession();
    }
    Disconnect();
    return answer;
}

int DeviceHandle::StartSession()
{
    if (!m_pDevice) return -1;
    int rc = MD_CALL(kUnbound, AMDeviceStartSession, m_pDevice);
    if (rc != 0) Say("* Can't start session (%d)\n", rc);
    return rc;
}

int DeviceHandle::StopSession()
{
    if (!m_pDevice) return -1;
    int rc = MD_CALL(kUnbound, AMDeviceStopSession, m_pDevice);
    if (rc != 0) Say("* Can't stop session (%d)\n", rc);
    return rc;
}

int DeviceHandle::Disconnect()
{
    if (!m_pDevice) return -1;
    int rc = MD_CALL(kUnbound, AMDeviceDisconnect, m_pDevice);
    if (rc != 0) Say("* Can't disconnect (%d)\n", rc);
    // The mutex is released whatever the disconnect returned.
    pthread_mutex_unlock(&g_DeviceMutex);
    return rc;
}

}  // namespace amd
