// Connection to a device's AirTraffic sync service. Each registry entry owns
// one; the program only constructs and destroys it.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/api/AirTrafficApi.h"

namespace amd {

class AirTrafficHostHelper {
public:
    AirTrafficHostHelper();
    virtual ~AirTrafficHostHelper();
    AirTrafficHostHelper(const AirTrafficHostHelper&) = delete;
    AirTrafficHostHelper& operator=(const AirTrafficHostHelper&) = delete;

    // 1 when the id is null or no connection could be made, else 0.
    int Connect(CFStringRef uniqueId, int nIndex);
    // Starts the message reader once.
    void StartReader();
    int HandleMessage(CFTypeRef command, CFTypeRef params);

    ATHostConnectionRef Connection() const { return m_pConnection; }

private:
    friend void* AirTrafficReaderThread(void* helper);

    int m_nDeviceIndex;
    pthread_t m_thread;
    sem_t m_semStop;
    bool m_bSemInit;
    ATHostConnectionRef m_pConnection;
};

CFTypeRef AirTrafficMessageCommand(CFDictionaryRef message);
CFTypeRef AirTrafficMessageParams(CFDictionaryRef message);
void* AirTrafficReaderThread(void* helper);
// Host library id for the device (new string owned by the caller).
CFStringRef HostLibraryId(int nIndex);
// The id text from the bytes of "/iTunes_Control/iTunes/iTunesPrefs".
std::string HostLibraryIdText(const std::vector<unsigned char>& prefs);
extern const char* const kFallbackHostLibraryId;

}  // namespace amd
