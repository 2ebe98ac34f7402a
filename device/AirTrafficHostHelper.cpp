/*
 * Opens a device's AirTraffic host connection and runs a background thread that reads its messages
 * until told to stop. Connect builds the host library id from bytes of a prefs file read over the
 * file service, then creates the connection. StartReader starts AirTrafficReaderThread, which
 * hands each message's command and params to HandleMessage. HandleMessage stores only
 * "AssetMetrics" dictionaries in the device's BaseInfo. The destructor stops and joins the thread
 * before it destroys the shared connection.
 */
#include "device/AirTrafficHostHelper.h"

#include <cstdio>
#include <memory>

#include "device/AfcService.h"
#include "device/BaseInfo.h"
#include "device/DeviceManager.h"
#include "device/PlatformLibraries.h"

namespace amd {

const char* const kFallbackHostLibraryId = "7A41C3E09B58D216";

namespace {

// Reads four bytes at offset as a little-endian 32-bit value; the caller must ensure offset + 3 is
// inside bytes.
uint32_t WordAt(const std::vector<unsigned char>& bytes, size_t offset)
{
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace

AirTrafficHostHelper::AirTrafficHostHelper()
    : m_nDeviceIndex(0), m_thread(), m_semStop(), m_bSemInit(false), m_pConnection(nullptr)
{
}

AirTrafficHostHelper::~AirTrafficHostHelper()
{
    // The reader uses the connection: wake it, stop it and wait for it
    // before the connection goes.
    if (m_bSemInit) {
        // The flag is set only while a reader thread exists, so the post and join below always
        // have a thread to stop.
        if (m_pConnection) AT_CALL(0, ATHostConnectionInvalidate, m_pConnection);
        // The post makes the reader's next sem_trywait succeed, which ends its loop; the join then
        // waits for it to return.
        sem_post(&m_semStop);
        pthread_join(m_thread, nullptr);
        sem_destroy(&m_semStop);
        m_bSemInit = false;
    }
    // Destroyed only after the join, so the reader never uses a destroyed connection.
    if (m_pConnection) {
        AT_CALL(0, ATHostConnectionDestroy, m_pConnection);
        m_pConnection = nullptr;
    }
}

int AirTrafficHostHelper::Connect(CFStringRef uniqueId, int nIndex)
{
    if (!uniqueId) return 1;
    m_nDeviceIndex = nIndex;
    // The returned string is new and owned here, so it is released once the connection call has
    // used it.
    CFStringRef libraryId = HostLibraryId(nIndex);
    m_pConnection = AT_CALL(nullptr, ATHostConnectionCreateWithLibrary, libraryId, uniqueId, 0u);
    CFSafeRelease(libraryId);
    return m_pConnection ? 0 : 1;
}

void AirTrafficHostHelper::StartReader()
{
    // Guards against a second thread and a second sem_init on the same semaphore.
    if (m_bSemInit) return;
    if (sem_init(&m_semStop, 0, 0) != 0) return;
    m_bSemInit = true;
    // If the thread can't start, the semaphore is torn down and the flag cleared, so the
    // destructor skips the join and a later call can try again.
    if (pthread_create(&m_thread, nullptr, &AirTrafficReaderThread, this) != 0) {
        sem_destroy(&m_semStop);
        m_bSemInit = false;
    }
}

int AirTrafficHostHelper::HandleMessage(CFTypeRef command, CFTypeRef params)
{
    CFStringRef assetMetrics = ConstString("AssetMetrics");
    // Any command other than "AssetMetrics" is ignored; every path returns 0.
    if (!command || !assetMetrics || !CF_CALL(0, CFEqual, command, assetMetrics)) return 0;
    auto id = TW_CF(CFDictionaryGetTypeID);
    // Params must be a dictionary; the -1 fallback for a failed CFGetTypeID call never matches the
    // dictionary type id.
    if (!params || !id || CF_CALL(static_cast<CFTypeID>(-1), CFGetTypeID, params) != id()) return 0;
    std::shared_ptr<DeviceEntry> entry = DeviceManager::Instance()->FindEntry(m_nDeviceIndex);
    // SetAssetMetrics stores a copy, so the caller may release the message afterwards.
    if (entry && entry->m_pBaseInfo) entry->m_pBaseInfo->SetAssetMetrics(static_cast<CFDictionaryRef>(params));
    return 0;
}

CFTypeRef AirTrafficMessageCommand(CFDictionaryRef message)
{
    return message ? CFDictValue(message, "Command") : nullptr;
}

CFTypeRef AirTrafficMessageParams(CFDictionaryRef message)
{
    return message ? CFDictValue(message, "Params") : nullptr;
}

void* AirTrafficReaderThread(void* arg)
{
    auto* helper = static_cast<AirTrafficHostHelper*>(arg);
    // Loops until a stop is posted, the connection is null, or a read returns no message.
    while (sem_trywait(&helper->m_semStop) != 0) {
        if (!helper->m_pConnection) break;
        CFDictionaryRef message = AT_CALL(nullptr, ATHostConnectionReadMessage, helper->m_pConnection);
        if (!message) break;
        helper->HandleMessage(AirTrafficMessageCommand(message), AirTrafficMessageParams(message));
        // The message is released only after HandleMessage has finished with its command and
        // params.
        CFSafeRelease(message);
    }
    return nullptr;
}

std::string HostLibraryIdText(const std::vector<unsigned char>& prefs)
{
    // Fewer than 104 bytes, including an empty vector when the file couldn't be read, gives the
    // fallback id.
    if (prefs.size() < 104) return kFallbackHostLibraryId;
    // Each half XORs the word at 96 or 100 with the word at 20 or 24. For example, low 0x1 and
    // high 0x2 give the text "200000001"; %llX prints no leading zeros, so the text can be shorter
    // than 16 digits.
    uint64_t low = WordAt(prefs, 96) ^ WordAt(prefs, 20);
    uint64_t high = WordAt(prefs, 100) ^ WordAt(prefs, 24);
    char text[32];
    std::snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>((high << 32) | low));
    return text;
}

CFStringRef HostLibraryId(int nIndex)
{
    std::vector<unsigned char> prefs;
    {
        // The inner block ends the file service session before the string is built.
        AfcService afc;
        // If Init fails, prefs stays empty and the fallback id is used.
        if (afc.Init(nIndex) == 0) prefs = afc.ReadFile("/iTunes_Control/iTunes/iTunesPrefs");
    }
    std::string text = HostLibraryIdText(prefs);
    return CF_CALL(nullptr, CFStringCreateWithCString, DefaultAllocator(), text.c_str(), kCFStringEncodingASCII);
}

}  // namespace amd
