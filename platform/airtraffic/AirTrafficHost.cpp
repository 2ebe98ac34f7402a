// AirTraffic host library of the simulated platform. The simulated devices
// run no sync service: a connection object can be made, retained and
// destroyed, sends succeed without effect and there are never messages to
// read, so a reader thread ends at its first read.
#define TW_BUILDING_AIRTRAFFIC 1
// Makes the core-foundation prototypes visible, so this library calls CFRetain, CFRelease and the
// type checks directly.
#define TW_LINKS_COREFOUNDATION 1
#include "platform/api/AirTrafficApi.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr unsigned kMagic = 0x41544831u;  // "ATH1"

struct HostConnection {
    unsigned magic = kMagic;
    std::atomic<long> refs{1};
    std::atomic<bool> valid{true};
    CFStringRef library = nullptr;
    CFStringRef device = nullptr;
};

// Allocated on the heap and never freed, so the mutex is not destroyed at exit and a call made
// while the process ends still finds it.
std::mutex& Lock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Every connection made and not yet dropped; a handle counts as a connection only while it is
// listed here.
std::vector<HostConnection*>& Live()
{
    static auto* v = new std::vector<HostConnection*>;
    return *v;
}

// Looks the handle up in the live list under the lock and returns null for any pointer not listed,
// such as one already dropped, so calls on such a handle change nothing. The search is linear in
// the number of live connections.
HostConnection* AsConnection(ATHostConnectionRef ref)
{
    std::lock_guard<std::mutex> g(Lock());
    auto& v = Live();
    auto it = std::find(v.begin(), v.end(), static_cast<HostConnection*>(ref));
    return it == v.end() ? nullptr : *it;
}

// Unlists the connection under the lock first, so later lookups no longer find it, then releases
// its retained strings outside the lock and frees it.
void Drop(HostConnection* c)
{
    {
        std::lock_guard<std::mutex> g(Lock());
        auto& v = Live();
        v.erase(std::remove(v.begin(), v.end(), c), v.end());
    }
    if (c->library) CFRelease(c->library);
    if (c->device) CFRelease(c->device);
    c->magic = 0;
    delete c;
}

bool IsString(CFTypeRef v) { return v && CFGetTypeID(v) == CFStringGetTypeID(); }

}  // namespace

extern "C" {

// Rejects a library or device id that is null or not a string, and an empty device id; the flags
// argument is ignored. The connection starts with one reference, owned by the caller.
ATHostConnectionRef ATHostConnectionCreateWithLibrary(CFStringRef libraryId, CFStringRef deviceId, unsigned int)
{
    if (!IsString(libraryId) || !IsString(deviceId) || CFStringGetLength(deviceId) == 0) return nullptr;
    auto* c = new HostConnection;
    c->library = static_cast<CFStringRef>(CFRetain(libraryId));
    c->device = static_cast<CFStringRef>(CFRetain(deviceId));
    std::lock_guard<std::mutex> g(Lock());
    Live().push_back(c);
    return c;
}

ATHostConnectionRef ATHostConnectionCreate(CFStringRef libraryId, CFStringRef deviceId, unsigned int flags)
{
    return ATHostConnectionCreateWithLibrary(libraryId, deviceId, flags);
}

// Returns the handle as given, even when it is not a live connection, in which case no count
// changes.
ATHostConnectionRef ATHostConnectionRetain(ATHostConnectionRef connection)
{
    HostConnection* c = AsConnection(connection);
    if (c) c->refs.fetch_add(1);
    return connection;
}

// fetch_sub returns the count before the decrement, so 1 means this was the last reference: with
// refs at 2, the first release leaves 1 and the second drops the connection.
void ATHostConnectionRelease(ATHostConnectionRef connection)
{
    HostConnection* c = AsConnection(connection);
    if (c && c->refs.fetch_sub(1) == 1) Drop(c);
}

// Marks the connection invalid and gives up the caller's reference; other retains keep it alive,
// but their sends then fail. Returns 1 for an unknown handle.
int ATHostConnectionDestroy(ATHostConnectionRef connection)
{
    HostConnection* c = AsConnection(connection);
    if (!c) return 1;
    c->valid = false;
    ATHostConnectionRelease(connection);
    return 0;
}

// Like Destroy, but keeps the reference, so the caller still releases it.
int ATHostConnectionInvalidate(ATHostConnectionRef connection)
{
    HostConnection* c = AsConnection(connection);
    if (!c) return 1;
    c->valid = false;
    return 0;
}

CFDictionaryRef ATHostConnectionReadMessage(ATHostConnectionRef)
{
    return nullptr;  // no messages, ever
}

// The name is borrowed from the message; null when "Command" is missing or is not a string.
CFStringRef ATCFMessageGetName(CFDictionaryRef message)
{
    if (!message || CFGetTypeID(message) != CFDictionaryGetTypeID()) return nullptr;
    CFTypeRef v = CFDictionaryGetValue(message, __CFStringMakeConstantString("Command"));
    return IsString(v) ? static_cast<CFStringRef>(v) : nullptr;
}

// Gives 0 when "Session" is missing or is not a number.
int ATCFMessageGetSessionNumber(CFDictionaryRef message)
{
    if (!message || CFGetTypeID(message) != CFDictionaryGetTypeID()) return 0;
    CFTypeRef v = CFDictionaryGetValue(message, __CFStringMakeConstantString("Session"));
    int32_t n = 0;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n);
    return n;
}

CFTypeRef ATCFMessageGetParam(CFDictionaryRef message, CFStringRef name)
{
    if (!message || !name || CFGetTypeID(message) != CFDictionaryGetTypeID()) return nullptr;
    CFTypeRef params = CFDictionaryGetValue(message, __CFStringMakeConstantString("Params"));
    if (!params || CFGetTypeID(params) != CFDictionaryGetTypeID()) return nullptr;
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(params), name);
}

// 0 only for a live connection still valid; 1 for an unknown handle or after Invalidate or
// Destroy.
static int SendResult(ATHostConnectionRef connection)
{
    HostConnection* c = AsConnection(connection);
    return c && c->valid ? 0 : 1;
}

int ATHostConnectionSendSyncRequest(ATHostConnectionRef connection, CFArrayRef, CFDictionaryRef, CFDictionaryRef)
{
    return SendResult(connection);
}

int ATHostConnectionSendMetadataSyncFinished(ATHostConnectionRef connection, CFDictionaryRef, CFDictionaryRef)
{
    return SendResult(connection);
}

int ATHostConnectionSendFileProgress(ATHostConnectionRef connection, CFStringRef, CFStringRef, double, int, int)
{
    return SendResult(connection);
}

int ATHostConnectionSendAssetCompleted(ATHostConnectionRef connection, CFStringRef, CFStringRef, CFStringRef)
{
    return SendResult(connection);
}

}  // extern "C"

// Fails the build when a definition's type differs from the typedef the program casts its dlsym
// address to.
#define TW_CHECK(name) static_assert(std::is_same<decltype(&name), name##_t>::value, #name)
TW_CHECK(ATHostConnectionCreateWithLibrary);
TW_CHECK(ATHostConnectionCreate);
TW_CHECK(ATHostConnectionDestroy);
TW_CHECK(ATHostConnectionRetain);
TW_CHECK(ATHostConnectionRelease);
TW_CHECK(ATHostConnectionInvalidate);
TW_CHECK(ATHostConnectionReadMessage);
TW_CHECK(ATCFMessageGetName);
TW_CHECK(ATCFMessageGetSessionNumber);
TW_CHECK(ATCFMessageGetParam);
TW_CHECK(ATHostConnectionSendSyncRequest);
TW_CHECK(ATHostConnectionSendMetadataSyncFinished);
TW_CHECK(ATHostConnectionSendFileProgress);
TW_CHECK(ATHostConnectionSendAssetCompleted);
