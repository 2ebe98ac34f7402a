// Lockdown side of the simulated mobile-device library: connections,
// pairing, sessions, values, service start, app lookup and uninstall.
#include "platform/mobiledevice/SimDevice.h"

#include "platform/api/PhoneState.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <type_traits>

using namespace twsim;

namespace {

// Connections open across all devices at once; AMDeviceConnect raises it, and AMDeviceDisconnect
// lowers it only when the device really had a connection to drop.
std::atomic<long> g_openConnections{0};
// Counts each connect that found at least one other connection already open, on any device, so two
// devices open together count as an overlap.
std::atomic<long> g_overlaps{0};
// Highest value g_openConnections has reached so far; it never goes down.
std::atomic<long> g_maxOpen{0};

// Builds a constant CFString from a C literal; the result is used as a lookup key and never
// released.
CFStringRef K(const char* s) { return __CFStringMakeConstantString(s); }

std::string CFText(CFTypeRef v)
{
    // Null, a non-string, or a string whose UTF-8 bytes CFStringGetCStringPtr cannot hand out
    // directly all give an empty string, so callers treat those alike.
    if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::string();
    const char* p = CFStringGetCStringPtr(static_cast<CFStringRef>(v), kCFStringEncodingUTF8);
    return p ? std::string(p) : std::string();
}

// A bundle identifier that names one folder under apps/.
bool SafeBundleId(const std::string& id)
{
    // A leading dot already rejects "." and ".."; separators and control characters are refused so
    // the id stays one path component, e.g. "com.x.app" passes while "a/b" or ".x" fail.
    if (id.empty() || id == "." || id == ".." || id[0] == '.') return false;
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c < 0x20) return false;
    return true;
}

bool IsRealDir(const std::string& p)
{
    struct stat st;
    // lstat, not stat: a link to a folder does not count as one.
    return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RequireSession(am_device* d)
{
    // The checks run in this order, so the first failing one picks the error code; attached is
    // read before the device lock is taken.
    if (!d) return kAMDInvalidArgumentError;
    if (!d->attached) return kAMDDeviceDisconnectedError;
    std::lock_guard<std::mutex> g(d->lock);
    if (d->connections <= 0) return kAMDNotConnectedError;
    if (!d->session) return kAMDSessionInactiveError;
    return kAMDSuccess;
}

bool PairingValid(am_device* d, const Settings& s)
{
    // Paired always passes; Pairable passes only after AMDevicePair set pairedNow on this record;
    // Refusing and Denied never do. Callers here hold d->lock while calling it.
    return s.pairing == PairingMode::Paired || (s.pairing == PairingMode::Pairable && d->pairedNow);
}

// A call that needs an attached, connected device: rc is kAMDSuccess only
// when the device is one, has its settings and is connected; the device's
// lock is then held until the call ends or lets it go.
struct ConnectedCall {
    // Starts as the invalid-argument error so an early return after a failed AsDevice reports
    // exactly that.
    int rc = kAMDInvalidArgumentError;
    am_device* d = nullptr;
    std::shared_ptr<const Settings> s;
    // Empty until BeginConnectedCall reaches the connection check; once taken, it is released when
    // the ConnectedCall is destroyed or unlocked.
    std::unique_lock<std::mutex> lock;
};

ConnectedCall BeginConnectedCall(am_device* device)
{
    ConnectedCall c;
    c.d = AsDevice(device);
    if (!c.d) return c;
    c.rc = kAMDDeviceDisconnectedError;
    if (!c.d->attached) return c;
    // Settings are read before the lock is taken because CurrentSettings locks d->lock itself, and
    // that std::mutex is not recursive.
    c.s = c.d->CurrentSettings();
    if (!c.s) return c;
    c.lock = std::unique_lock<std::mutex>(c.d->lock);
    // The lock stays held even when rc is kAMDNotConnectedError; it simply goes away with c.
    c.rc = c.d->connections <= 0 ? kAMDNotConnectedError : kAMDSuccess;
    return c;
}

// Sum of the sizes of the regular files under a folder (links not followed).
int64_t TreeSize(const std::string& dir, int depth = 0)
{
    // Depth cap bounds the recursion; anything deeper adds nothing to the total.
    if (depth > 64) return 0;
    // The folder itself may be a link too (an app's container): never
    // counted through.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    // After a successful fdopendir the DIR owns fd and closedir closes it; only on failure must fd
    // be closed here.
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return 0;
    }
    int64_t total = 0;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string p = dir + "/" + n;
        struct stat st;
        // Entries that vanish between readdir and lstat are skipped; links, sockets and other
        // non-regular files add nothing.
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) total += TreeSize(p, depth + 1);
        else if (S_ISREG(st.st_mode)) total += st.st_size;
    }
    closedir(d);
    return total;
}

// A session start of SessionDelayMs; the image holds a `delayed` marker
// while it waits. A phone slower than the answer bound has stopped
// answering: its start is given up at the bound, as the libimobiledevice
// library gives up a held answer; one unplugged meanwhile fails at once.
int WaitSessionDelay(am_device* d, int ms)
{
    // No delay set: the session starts at once without a marker.
    if (ms <= 0) return kAMDSuccess;
    const int bound = twphone::AnswerBoundMs();
    // The wait is capped at the bound: with ms 5000 and a bound of 3000 it waits 3000 and then
    // fails; with ms 200 it waits 200 and succeeds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, bound));
    {
        const ImageMarker delayed(d->imagePath, "delayed");
        // Sleeps in slices of at most 20 ms, one past the remainder so the last slice reaches end;
        // attached is checked each slice so an unplug ends the wait within about 20 ms.
        for (auto now = std::chrono::steady_clock::now(); now < end && d->attached; now = std::chrono::steady_clock::now())
            SleepMs(int(std::min<long long>(20, std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1)));
    }
    // An unplug wins over the timeout, and the marker has already been removed by now.
    if (!d->attached) return kAMDDeviceDisconnectedError;
    return ms <= bound ? kAMDSuccess : kAMDReadError;
}

// A session start held for as long as HoldAnswers names it: a phone that
// does not answer and a host that does not give up by itself, so that a
// test decides when the start ends whatever the machine's load. The image
// holds a `held` marker meanwhile; an unplug ends the wait. False then.
bool WaitSessionHold(am_device* d)
{
    {
        const ImageMarker held(d->imagePath, "held");
        // Settings are re-read on every slice, so editing device.plist to drop HoldAnswers ends
        // the hold; unreadable settings end it too.
        for (auto s = d->CurrentSettings(); s && s->holdSessionStart && d->attached; s = d->CurrentSettings())
            SleepMs(20);
    }
    return d->attached;
}

std::vector<std::string> AppIds(const std::string& image)
{
    // A missing apps folder gives an empty list; only names that pass SafeBundleId and are real
    // folders are returned, sorted by name.
    std::vector<std::string> ids;
    DIR* d = opendir((image + "/apps").c_str());
    if (!d) return ids;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (SafeBundleId(n) && IsRealDir(image + "/apps/" + n)) ids.push_back(n);
    }
    closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

extern "C" {

// Both counters are exported for tests to check how many sessions overlapped.
long TwSimSessionOverlapCount(void) { return g_overlaps.load(); }
long TwSimMaxOpenSessions(void) { return g_maxOpen.load(); }

int AMDeviceConnect(am_device* device)
{
    am_device* d = AsDevice(device);
    if (!d) return kAMDInvalidArgumentError;
    if (!d->attached) return kAMDDeviceDisconnectedError;
    // open includes this connection; a connect that finds another already open counts as an
    // overlap.
    long open = g_openConnections.fetch_add(1) + 1;
    if (open > 1) g_overlaps.fetch_add(1);
    long seen = g_maxOpen.load();
    // On failure compare_exchange_weak reloads seen, so the loop ends once the maximum is at least
    // open, whichever thread raised it.
    while (open > seen && !g_maxOpen.compare_exchange_weak(seen, open)) {
    }
    std::lock_guard<std::mutex> g(d->lock);
    // Per-device count, separate from the process-wide one; session and pairing calls require it
    // to be above zero.
    ++d->connections;
    return kAMDSuccess;
}

int AMDeviceDisconnect(am_device* device)
{
    am_device* d = AsDevice(device);
    if (!d) return kAMDInvalidArgumentError;
    {
        std::lock_guard<std::mutex> g(d->lock);
        // A disconnect without a matching connect changes neither count.
        if (d->connections <= 0) return kAMDNotConnectedError;
        // Closing the last connection also ends any session.
        if (--d->connections == 0) d->session = false;
    }
    g_openConnections.fetch_sub(1);
    // The counts drop even for a detached device, which then reports that it is disconnected.
    return d->attached ? kAMDSuccess : kAMDDeviceDisconnectedError;
}

int AMDeviceValidatePairing(am_device* device)
{
    ConnectedCall c = BeginConnectedCall(device);
    if (c.rc != kAMDSuccess) return c.rc;
    // The result comes from the settings current at this call, so edits to device.plist take
    // effect on the next validation.
    return PairingValid(c.d, *c.s) ? kAMDSuccess : kAMDInvalidPairRecordError;
}

int AMDevicePair(am_device* device)
{
    ConnectedCall c = BeginConnectedCall(device);
    if (c.rc != kAMDSuccess) return c.rc;
    // A locked phone asks for its passcode before it asks whether to trust.
    if (c.s->locked) return kAMDPasswordProtectedError;
    // The locked check comes before the pairing mode, so a locked phone reports its passcode first
    // whatever its mode.
    if (c.s->pairing == PairingMode::Refusing) return kAMDPairingDialogResponsePendingError;
    if (c.s->pairing == PairingMode::Denied) return kAMDUserDeniedPairingError;
    // pairedNow stays set for the life of the record; it matters only while the mode is Pairable.
    c.d->pairedNow = true;
    return kAMDSuccess;
}

int AMDeviceIsPaired(am_device* device)
{
    am_device* d = AsDevice(device);
    // Needs an attached device with readable settings but no connection; any failure reads as not
    // paired.
    if (!d || !d->attached) return 0;
    auto s = d->CurrentSettings();
    if (!s) return 0;
    std::lock_guard<std::mutex> g(d->lock);
    return PairingValid(d, *s) ? 1 : 0;
}

int AMDeviceStartSession(am_device* device)
{
    ConnectedCall c = BeginConnectedCall(device);
    if (c.rc != kAMDSuccess) return c.rc;
    // Check order: pairing, then passcode lock, then an already active session.
    if (!PairingValid(c.d, *c.s)) return kAMDInvalidPairRecordError;
    if (c.s->locked) return kAMDPasswordProtectedError;
    if (c.d->session) return kAMDSessionActiveError;
    // The flag is set before the lock is released, so a second start on the same device during the
    // wait gets kAMDSessionActiveError.
    c.d->session = true;
    // Unlocked for the wait so other calls on this device, including the settings re-reads in the
    // wait loops, are not blocked.
    c.lock.unlock();
    // A held start runs first; only once it ends attached does the configured delay follow.
    int rc = c.s->holdSessionStart && !WaitSessionHold(c.d) ? kAMDDeviceDisconnectedError : kAMDSuccess;
    if (rc == kAMDSuccess) rc = WaitSessionDelay(c.d, c.s->sessionDelayMs);
    if (rc != kAMDSuccess) {
        std::lock_guard<std::mutex> g(c.d->lock);
        // A failed start clears the flag so the session can be started again.
        c.d->session = false;
    }
    return rc;
}

int AMDeviceStopSession(am_device* device)
{
    am_device* d = AsDevice(device);
    if (!d) return kAMDInvalidArgumentError;
    std::lock_guard<std::mutex> g(d->lock);
    // Needs neither a connection nor attachment; a detached device's session is still cleared but
    // reported as disconnected.
    if (!d->session) return kAMDSessionInactiveError;
    d->session = false;
    return d->attached ? kAMDSuccess : kAMDDeviceDisconnectedError;
}

int AMDeviceRelease(am_device* device)
{
    // Records live for the whole process; nothing to drop.
    return AsDevice(device) ? kAMDSuccess : kAMDInvalidArgumentError;
}

CFTypeRef AMDeviceCopyValue(am_device* device, CFStringRef domain, CFStringRef key)
{
    am_device* d = AsDevice(device);
    // RequireSession also covers a null or unknown device, so d is only dereferenced after it
    // passes.
    if (RequireSession(d) != kAMDSuccess) return nullptr;
    auto s = d->CurrentSettings();
    if (!s) return nullptr;
    // No domain means the top-level Lockdown values; a domain selects a dictionary under Domains
    // and a missing or non-dictionary domain gives null.
    CFDictionaryRef dict = s->lockdown;
    if (domain) {
        CFTypeRef v = CFDictionaryGetValue(s->domains, domain);
        if (!v || CFGetTypeID(v) != CFDictionaryGetTypeID()) return nullptr;
        dict = static_cast<CFDictionaryRef>(v);
    }
    // A null key returns the whole selected dictionary. The caller owns whatever is returned and
    // must release it.
    CFTypeRef v = key ? CFDictionaryGetValue(dict, key) : dict;
    if (!v) return nullptr;
    // Containers are handed out as copies so the caller can never change ours.
    if (CFGetTypeID(v) == CFDictionaryGetTypeID()) return CFDictionaryCreateCopy(kCFAllocatorDefault, static_cast<CFDictionaryRef>(v));
    return CFRetain(v);
}

int AMDeviceStartService(am_device* device, CFStringRef serviceName, int* socket, void*)
{
    am_device* d = AsDevice(device);
    // The pointer checks come before the session check, so they decide the error code first.
    if (!socket || !serviceName) return kAMDInvalidArgumentError;
    int rc = RequireSession(d);
    if (rc != kAMDSuccess) return rc;
    std::string name = CFText(serviceName);
    if (name == "com.apple.afc") {
        std::string root = d->imagePath + "/fs";
        // A missing fs folder is created once; if it still is not a real folder afterwards, for
        // instance because it is a link, the service is refused.
        if (!IsRealDir(root) && (mkdir(root.c_str(), 0755), !IsRealDir(root))) return kAMDServiceProhibitedError;
        return StartService(d, ServiceKind::Afc, root, socket);
    }
    // The installation proxy has no file root; only these two service names are started.
    if (name == "com.apple.mobile.installation_proxy") return StartService(d, ServiceKind::InstallationProxy, std::string(), socket);
    return kAMDServiceProhibitedError;
}

int AMDeviceStartHouseArrestService(am_device* device, CFStringRef bundleId, CFDictionaryRef options, int* socket,
                                    unsigned int*)
{
    am_device* d = AsDevice(device);
    if (!socket || !bundleId) return kAMDInvalidArgumentError;
    int rc = RequireSession(d);
    if (rc != kAMDSuccess) return rc;
    std::string id = CFText(bundleId);
    // Ids that could name a path outside apps/ are reported as unknown apps.
    if (!SafeBundleId(id)) return kAMDApplicationNotFoundError;
    std::string app = d->imagePath + "/apps/" + id;
    if (!IsRealDir(app)) return kAMDApplicationNotFoundError;
    // Phones open the containers of few apps (those under development):
    // for the others they answer as for an app they do not have.
    auto s = d->CurrentSettings();
    if (s && s->refuseContainers.count(id)) return kAMDApplicationNotFoundError;
    std::string root = app + "/container";
    // The container is made on first use; mkdir errors are ignored because the IsRealDir check
    // below decides.
    mkdir(root.c_str(), 0755);
    // VendDocuments narrows the served root to the container's Documents folder; other commands
    // serve the whole container.
    if (options && CFText(CFDictionaryGetValue(options, K("Command"))) == "VendDocuments") {
        root += "/Documents";
        mkdir(root.c_str(), 0755);
    }
    if (!IsRealDir(root)) return kAMDApplicationNotFoundError;
    return StartService(d, ServiceKind::Afc, root, socket);
}

int AMDeviceLookupApplications(am_device* device, CFDictionaryRef options, CFDictionaryRef* result)
{
    am_device* d = AsDevice(device);
    if (!result) return kAMDInvalidArgumentError;
    *result = nullptr;
    int rc = RequireSession(d);
    if (rc != kAMDSuccess) return rc;

    CFArrayRef wanted = nullptr;
    // Without an ApplicationType option every app matches; otherwise the app's own type must equal
    // it exactly, so an app with no type matches only "Any".
    std::string typeFilter = "Any";
    if (options) {
        CFTypeRef w = CFDictionaryGetValue(options, K("ReturnAttributes"));
        if (w && CFGetTypeID(w) == CFArrayGetTypeID()) wanted = static_cast<CFArrayRef>(w);
        std::string t = CFText(CFDictionaryGetValue(options, K("ApplicationType")));
        if (!t.empty()) typeFilter = t;
    }
    auto isWanted = [&](CFTypeRef name) {
        // No ReturnAttributes array means every attribute is returned.
        if (!wanted) return true;
        for (CFIndex i = 0; i < CFArrayGetCount(wanted); ++i)
            if (CFEqual(CFArrayGetValueAtIndex(wanted, i), name)) return true;
        return false;
    };

    CFMutableDictionaryRef out =
        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const std::string& id : AppIds(d->imagePath)) {
        std::string app = d->imagePath + "/apps/" + id;
        CFPropertyListRef attrs = ReadPlistFile(app + "/attributes.plist");
        // An app without readable dictionary attributes is left out of the result entirely.
        if (!attrs) continue;
        if (CFGetTypeID(attrs) != CFDictionaryGetTypeID()) {
            CFRelease(attrs);
            continue;
        }
        auto a = static_cast<CFDictionaryRef>(attrs);
        std::string type = CFText(CFDictionaryGetValue(a, K("ApplicationType")));
        if (typeFilter != "Any" && type != typeFilter) {
            CFRelease(attrs);
            continue;
        }
        // The folder name is the key in the result and overrides any CFBundleIdentifier recorded
        // in the attributes.
        CFStringRef idText = CFStringCreateWithCString(kCFAllocatorDefault, id.c_str(), kCFStringEncodingUTF8);
        CFMutableDictionaryRef entry =
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFIndex n = CFDictionaryGetCount(a);
        // Keys and values are borrowed from attrs; the dictionary callbacks retain them in entry,
        // so attrs can be released at the end.
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(a, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i)
            if (isWanted(keys[static_cast<size_t>(i)])) CFDictionaryAddValue(entry, keys[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
        if (isWanted(K("CFBundleIdentifier"))) CFDictionarySetValue(entry, K("CFBundleIdentifier"), idText);
        // Only computed when asked for and not recorded, since walking the container costs a
        // directory scan.
        if (isWanted(K("DynamicDiskUsage")) && !CFDictionaryGetValue(a, K("DynamicDiskUsage"))) {
            // Not recorded in the image: the container's current size.
            int64_t size = TreeSize(app + "/container");
            CFNumberRef num = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &size);
            CFDictionarySetValue(entry, K("DynamicDiskUsage"), num);
            CFRelease(num);
        }
        // out retains entry and idText, so the local references are released right after.
        CFDictionarySetValue(out, idText, entry);
        CFRelease(entry);
        CFRelease(idText);
        CFRelease(attrs);
    }
    *result = out;
    return kAMDSuccess;
}

int AMDeviceUninstallApplication(int socket, CFStringRef bundleId, CFDictionaryRef, am_device_progress_callback callback,
                                 void* context)
{
    Service svc;
    // The socket must be an installation-proxy service made by AMDeviceStartService; no session is
    // checked here.
    if (!bundleId || !FindService(socket, &svc) || svc.kind != ServiceKind::InstallationProxy) return kAMDInvalidArgumentError;
    am_device* d = svc.device;
    if (!d->attached) return kAMDDeviceDisconnectedError;
    std::string id = CFText(bundleId);
    if (!SafeBundleId(id)) return kAMDApplicationNotFoundError;
    std::string app = d->imagePath + "/apps/" + id;
    if (!IsRealDir(app)) return kAMDApplicationNotFoundError;
    auto s = d->CurrentSettings();
    // A forced failure returns before anything on disk is touched.
    if (s && s->failUninstall.count(id)) return kAMDUndefinedError;
    // A removal that fails midway can leave part of the app behind, still reported as an undefined
    // error.
    if (RemoveTree(app) != 0) return kAMDUndefinedError;
    // The callback is called once, only after the folder is gone, with Status Complete and
    // PercentComplete 100.
    if (callback) {
        int pct = 100;
        CFNumberRef p = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &pct);
        const void* keys[] = {K("Status"), K("PercentComplete")};
        const void* vals[] = {K("Complete"), p};
        CFDictionaryRef status =
            CFDictionaryCreate(kCFAllocatorDefault, keys, vals, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        callback(status, context);
        CFRelease(status);
        CFRelease(p);
    }
    return kAMDSuccess;
}

int AMDeviceInstallApplication(int socket, CFStringRef path, CFDictionaryRef, am_device_progress_callback, void*)
{
    Service svc;
    if (!path || !FindService(socket, &svc) || svc.kind != ServiceKind::InstallationProxy) return kAMDInvalidArgumentError;
    // After the argument and attachment checks, every install is refused.
    if (!svc.device->attached) return kAMDDeviceDisconnectedError;
    // Simulated devices do not unpack app packages.
    return kAMDUnsupportedError;
}

}  // extern "C"

// Fails the build when an exported function's type differs from the matching _t type in the
// header.
#define TW_CHECK(name) static_assert(std::is_same<decltype(&name), name##_t>::value, #name)
TW_CHECK(TwSimSessionOverlapCount);
TW_CHECK(TwSimMaxOpenSessions);
TW_CHECK(TwSimRescanNow);
TW_CHECK(TwSimDeviceImagePath);
