// Device records, image settings, services and the attach/detach watcher of
// the simulated mobile-device library.
#include "platform/mobiledevice/SimDevice.h"

#include "platform/common/PlistGate.h"
#include "platform/common/ServiceSockets.h"

#include "platform/registry/Registry.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace twsim {

namespace {

// Constant CFString used as a dictionary key; never released.
CFStringRef K(const char* s) { return __CFStringMakeConstantString(s); }

std::string CFText(CFTypeRef v)
{
    // Null, non-strings and strings without a direct UTF-8 buffer all give an empty string.
    if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::string();
    const char* p = CFStringGetCStringPtr(static_cast<CFStringRef>(v), kCFStringEncodingUTF8);
    return p ? std::string(p) : std::string();
}

int64_t CFInt(CFTypeRef v)
{
    // Null and non-number values read as 0, so a missing numeric setting means zero.
    int64_t out = 0;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &out);
    return out;
}

bool CFBool(CFTypeRef v)
{
    if (!v) return false;
    // Booleans are taken as they are, numbers count as true when non-zero, and any other type such
    // as a string is false.
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    return CFInt(v) != 0;
}

std::string NormalisedText(const std::string& p)
{
    std::vector<std::string> c;
    // A path whose ".." climbs above the root gives an empty string; otherwise e.g. "a/./b/../c"
    // becomes "/a/c".
    if (!NormalisePath(p.c_str(), &c)) return std::string();
    return JoinComponents(c);
}

}  // namespace

CFPropertyListRef ReadPlistFile(const std::string& file)
{
    // What the image holds is what the phone answers: a list outside the
    // bounds of a reply is no reply at all, as on a real phone's wire.
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    // One byte more than the reply bound is read, so a longer file is not cut down to one that
    // fits.
    std::string bytes(static_cast<size_t>(twplist::kReply.bytes) + 1, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    // Only a list that passes the reply check is parsed; the caller owns a non-null result.
    if (twplist::CheckXml(bytes.data(), bytes.size(), twplist::kReply) != twplist::Refusal::None) return nullptr;
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    // A parse failure gives null, which callers treat like a missing file.
    CFPropertyListRef v = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
    CFRelease(data);
    return v;
}

Settings::~Settings()
{
    // The two dictionaries are owned by the Settings, since LoadSettings always creates or copies
    // them.
    if (lockdown) CFRelease(lockdown);
    if (domains) CFRelease(domains);
}

ImageMarker::ImageMarker(const std::string& imagePath, const char* name) : m_path(imagePath + "/" + name)
{
    // Creates an empty file, or leaves an existing one as it is; a failure to create is ignored.
    // The destructor removes it, even if another marker of the same name made it.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

ImageMarker::~ImageMarker() { ::unlink(m_path.c_str()); }

std::shared_ptr<const Settings> LoadSettings(const std::string& imagePath)
{
    // Missing, oversize, unparsable or non-dictionary device.plist gives null, meaning the image
    // is not a device yet.
    CFPropertyListRef root = ReadPlistFile(imagePath + "/device.plist");
    if (!root) return nullptr;
    if (CFGetTypeID(root) != CFDictionaryGetTypeID()) {
        CFRelease(root);
        return nullptr;
    }
    auto dict = static_cast<CFDictionaryRef>(root);
    auto s = std::make_shared<Settings>();
    // Always yields a dictionary the Settings owns: a copy of the value, or an empty one, so
    // lookups never meet null.
    auto takeDict = [&](const char* key) -> CFDictionaryRef {
        CFTypeRef v = CFDictionaryGetValue(dict, K(key));
        if (v && CFGetTypeID(v) == CFDictionaryGetTypeID()) return CFDictionaryCreateCopy(kCFAllocatorDefault, static_cast<CFDictionaryRef>(v));
        return CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    };
    s->lockdown = takeDict("Lockdown");
    s->domains = takeDict("Domains");
    std::string pairing = CFText(CFDictionaryGetValue(dict, K("Pairing")));
    // Any other value, or none, leaves pairing at the Settings default.
    if (pairing == "pairable") s->pairing = PairingMode::Pairable;
    else if (pairing == "refusing") s->pairing = PairingMode::Refusing;
    else if (pairing == "denied") s->pairing = PairingMode::Denied;
    s->locked = CFBool(CFDictionaryGetValue(dict, K("Locked")));
    // Missing numbers read as 0, so no delay; values are cut down to int.
    s->sessionDelayMs = static_cast<int>(CFInt(CFDictionaryGetValue(dict, K("SessionDelayMs"))));
    s->afcDelayMs = static_cast<int>(CFInt(CFDictionaryGetValue(dict, K("AfcDelayMs"))));
    s->readDelayMs = static_cast<int>(CFInt(CFDictionaryGetValue(dict, K("ReadDelayMs"))));
    s->stallReads = CFBool(CFDictionaryGetValue(dict, K("StallReads")));
    s->stallEveryOtherRead = CFBool(CFDictionaryGetValue(dict, K("StallEveryOtherRead")));
    s->dropAfc = CFBool(CFDictionaryGetValue(dict, K("DropAfc")));
    s->lateAnswers = CFBool(CFDictionaryGetValue(dict, K("LateAnswers")));
    auto eachString = [&](const char* key, auto&& fn) {
        CFTypeRef v = CFDictionaryGetValue(dict, K(key));
        // A missing or non-array list is ignored; non-string and empty entries are skipped.
        if (!v || CFGetTypeID(v) != CFArrayGetTypeID()) return;
        CFArrayRef a = static_cast<CFArrayRef>(v);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            std::string t = CFText(CFArrayGetValueAtIndex(a, i));
            if (!t.empty()) fn(t);
        }
    };
    // Removal paths are normalised so that different spellings of one path match.
    eachString("FailRemove", [&](const std::string& t) { s->failRemove.insert(NormalisedText(t)); });
    eachString("FailUninstall", [&](const std::string& t) { s->failUninstall.insert(t); });
    eachString("RefuseContainers", [&](const std::string& t) { s->refuseContainers.insert(t); });
    // Only the "StartSession" entry has an effect on these settings.
    eachString("HoldAnswers", [&](const std::string& t) { s->holdSessionStart |= t == "StartSession"; });
    CFTypeRef delays = CFDictionaryGetValue(dict, K("Delays"));
    if (delays && CFGetTypeID(delays) == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(delays);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i) {
            // Keys that climb above the root normalise to empty and are dropped.
            std::string path = NormalisedText(CFText(keys[static_cast<size_t>(i)]));
            if (!path.empty()) s->delays[path] = static_cast<int>(CFInt(values[static_cast<size_t>(i)]));
        }
    }
    CFRelease(root);
    return s;
}

// ------------------------------------------------------------------ paths

bool NormalisePath(const char* path, std::vector<std::string>* components)
{
    // Empty parts and "." are dropped and ".." removes the last part, so "a//b/../c" gives {a, c};
    // a leading slash changes nothing.
    components->clear();
    if (!path) return false;
    std::string p(path);
    size_t i = 0;
    // Running while i is at most the length lets the part after the last slash be handled too.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string c = p.substr(i, j - i);
        if (c.empty() || c == ".") {
        } else if (c == "..") {
            if (components->empty()) return false;  // would leave the root
            components->pop_back();
        } else {
            components->push_back(c);
        }
        i = j + 1;
    }
    return true;
}

std::string JoinComponents(const std::vector<std::string>& components)
{
    // No components means the root itself: {a, c} gives "/a/c" and {} gives "/".
    if (components.empty()) return "/";
    std::string out;
    for (auto& c : components) out += "/" + c;
    return out;
}

int RemoveTree(const std::string& path)
{
    struct stat st;
    // A missing path fails up front with lstat's errno, so that failure is never a silent success.
    if (lstat(path.c_str(), &st) != 0) return errno;
    int rc = nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int flag, struct FTW*) -> int {
            // FTW_DEPTH visits children before their folder, so rmdir meets it empty; FTW_PHYS
            // removes links rather than following them.
            int r = (flag == FTW_DP) ? rmdir(p) : unlink(p);
            return r == 0 ? 0 : errno;
        },
        16, FTW_DEPTH | FTW_PHYS);
    // A non-zero return from the callback stops the walk and comes back as its errno; a negative
    // nftw result leaves its own error in errno.
    return rc == 0 ? 0 : (rc > 0 ? rc : errno);
}

void SleepMs(int ms)
{
    // Zero and negative values return at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ------------------------------------------------------------------ services

namespace {

twservice::ServiceSockets<Service>& Services()
{
    // Made on first use through a thread-safe static and shared by every device's services.
    static auto* t = new twservice::ServiceSockets<Service>;  // never destroyed
    return *t;
}

}  // namespace

int StartService(am_device* device, ServiceKind kind, const std::string& root, int* socket)
{
    Service s;
    s.device = device;
    s.kind = kind;
    s.root = root;
    std::vector<Service> dropped;
    // Add fills *socket on success; entries it hands back in dropped are destroyed at the end of
    // this call. A refused add reports no resources.
    return Services().Add(std::move(s), socket, &dropped) ? kAMDSuccess : kAMDNoResourcesError;
}

bool FindService(int fd, Service* out, int* peerCopy)
{
    twservice::SocketId id;
    // Copies the stored entry, then adds the inode and device that identify the socket.
    if (!Services().Find(fd, out, &id, peerCopy)) return false;
    out->inode = id.inode;
    out->dev = id.dev;
    return true;
}

}  // namespace twsim

using namespace twsim;

std::shared_ptr<const Settings> am_device::CurrentSettings()
{
    std::lock_guard<std::mutex> g(lock);
    // Locks and reloads if needed; code that already holds lock must call CurrentSettingsLocked
    // instead.
    return CurrentSettingsLocked();
}

std::shared_ptr<const Settings> am_device::CurrentSettingsLocked()
{
    struct stat st;
    // Still the same file, unchanged: nothing to read.
    if (settings && settingsFd >= 0 && fstat(settingsFd, &st) == 0 && st.st_nlink > 0 &&
        st.st_mtim.tv_sec == settingsStamp.tv_sec && st.st_mtim.tv_nsec == settingsStamp.tv_nsec &&
        st.st_size == settingsSize)
        return settings;
    if (settingsFd >= 0) close(settingsFd);
    settingsFd = -1;
    std::string file = imagePath + "/device.plist";
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing or unreadable file keeps the last good settings, which may be null.
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return settings;
    }
    if (!settings || st.st_mtim.tv_sec != settingsStamp.tv_sec || st.st_mtim.tv_nsec != settingsStamp.tv_nsec ||
        st.st_size != settingsSize) {
        auto fresh = LoadSettings(imagePath);
        // A new file that fails to load also keeps the last good settings, so a half-written
        // device.plist is never served.
        if (!fresh) {
            close(fd);
            return settings;
        }
        settings = fresh;
        settingsStamp = st.st_mtim;
        settingsSize = st.st_size;
    }
    // A detached record keeps no descriptor: records live for the whole
    // process.
    if (attached) settingsFd = fd;
    else close(fd);
    return settings;
}

bool am_device::WatchSettingsWith(int epollFd, uint32_t tag)
{
    std::lock_guard<std::mutex> g(lock);
    if (!attached) return false;
    // One inotify descriptor per record, made on the first call; it watches the image folder
    // rather than the file so that renames onto device.plist are seen.
    if (settingsWatch < 0) {
        int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return false;
        const uint32_t mask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                              IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
        if (inotify_add_watch(fd, imagePath.c_str(), mask) < 0) {
            close(fd);
            return false;
        }
        settingsWatch = fd;
        // Whatever changed before the watch began is seen here.
        CurrentSettingsLocked();
    }
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u32 = tag;
    // Adding the same watch twice to one epoll set fails, and the call then returns false.
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, settingsWatch, &ev) == 0;
}

std::shared_ptr<const Settings> am_device::SettingsAfterChange()
{
    std::lock_guard<std::mutex> g(lock);
    if (settingsWatch >= 0) {
        alignas(struct inotify_event) char buffer[4096];
        // The descriptor is non-blocking, so the loop ends once every pending event is drained;
        // the reload below then sees the latest file.
        while (read(settingsWatch, buffer, sizeof buffer) > 0) {
        }
    }
    return CurrentSettingsLocked();
}

std::shared_ptr<const Settings> am_device::CheckedSettings()
{
    std::lock_guard<std::mutex> g(lock);
    // Cached settings only: the disk is never touched.
    return settings;
}

void am_device::ForgetSettingsFile()
{
    // Callers hold lock; the record keeps its last settings for any calls that follow.
    if (settingsFd >= 0) close(settingsFd);
    settingsFd = -1;
    if (settingsWatch >= 0) close(settingsWatch);
    settingsWatch = -1;
}

// ------------------------------------------------------------------ watcher

struct am_device_notification {
    // Callback and argument given to AMDeviceNotificationSubscribe, passed to every delivery.
    am_device_notification_callback callback = nullptr;
    void* arg = nullptr;
    // Set under the watcher's lock, read without it between deliveries.
    std::atomic<bool> active{true};
    // The first cycle after subscribing sends this subscriber every attached device instead of
    // that cycle's changes; cleared under the watcher's lock.
    bool needsInitial = true;
};

namespace twsim {
namespace {

// Records in all are never freed, so pointers held by callers stay valid after a detach; attached
// holds only the live record for each image.
struct Watcher {
    std::mutex lock;                 // devices, subscriptions, scan requests
    std::condition_variable wake;    // the poll thread sleeps on it
    std::condition_variable scanned; // scan cycles completed
    std::vector<am_device*> all;     // every record ever made
    std::map<std::string, am_device*> attached;  // image path -> current record
    std::vector<am_device_notification*> subscriptions;
    bool threadStarted = false;
    std::atomic<bool> stopping{false};  // set under lock, read between deliveries without it
    bool threadExited = false;
    // requested and completed only grow; a rescan waits until completed reaches the number it
    // asked for.
    uint64_t requested = 0;  // scan cycles asked for
    uint64_t completed = 0;  // scan cycles done
    std::thread::id threadId;
    // Recursive so that a callback on the poll thread may call AMDeviceNotificationUnsubscribe,
    // which takes this lock too.
    std::recursive_mutex delivery;  // held while callbacks run
};

Watcher& W()
{
    static Watcher* w = new Watcher;  // never destroyed: the poll thread may outlive statics
    return *w;
}

int PollIntervalMs()
{
    // Default 100 ms; values below 5 become 5, so "2" or a non-number gives 5 and "250" gives 250.
    const char* env = std::getenv("TARNWICK_SIM_POLL_MS");
    int ms = env && *env ? std::atoi(env) : 100;
    return ms < 5 ? 5 : ms;
}

std::string DevicesDir()
{
    // Reloaded on every scan, so each scan reads the current registry value.
    twreg::Reload();  // tests switch registry files and folders while running
    return twreg::ReadString(twreg::kSimulatorKey, twreg::kDevicesDirValue);
}

std::string Absolute(const std::string& p)
{
    char buf[PATH_MAX];
    // Falls back to the path as given when realpath fails.
    if (realpath(p.c_str(), buf)) return buf;
    return p;
}

// Images under the devices folder that are marked attached, by absolute path.
std::vector<std::string> AttachedImages()
{
    // An empty or unreadable devices folder gives no images.
    std::vector<std::string> out;
    std::string dir = DevicesDir();
    if (dir.empty()) return out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // Hidden names are skipped; the sorted names set the order of attach events.
        if (n == "." || n == ".." || n[0] == '.') continue;
        names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
        std::string img = dir + "/" + n;
        struct stat st;
        // stat follows links, so a link to an image folder counts; the attached marker may be of
        // any type, but device.plist must be a regular file.
        if (stat(img.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (stat((img + "/attached").c_str(), &st) != 0) continue;
        if (stat((img + "/device.plist").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Absolute paths are the keys of attached, so one image reached by two spellings is still
        // one device.
        out.push_back(Absolute(img));
    }
    return out;
}

struct Event {
    am_device* device;
    unsigned int msg;
};

// One scan: updates the attached set and returns the changes in order
// (detaches first, then attaches in image-name order). Called with w.lock held.
std::vector<Event> ScanLocked(Watcher& w, const std::vector<std::string>& present)
{
    std::vector<Event> events;
    // Detaches come first: each record is marked detached and loses its descriptors, but stays in
    // all.
    for (auto it = w.attached.begin(); it != w.attached.end();) {
        if (std::find(present.begin(), present.end(), it->first) == present.end()) {
            it->second->attached = false;
            {
                std::lock_guard<std::mutex> g(it->second->lock);
                it->second->ForgetSettingsFile();
            }
            events.push_back({it->second, kAMDeviceDisconnected});
            it = w.attached.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& img : present) {
        if (w.attached.count(img)) continue;
        auto settings = LoadSettings(img);
        // An image whose device.plist cannot be read is tried again on the next scan.
        if (!settings) continue;  // unreadable device.plist: not a device yet
        // A re-attached image gets a new record; the old one stays detached.
        am_device* d = new am_device;
        d->imagePath = img;
        d->settings = settings;
        struct stat st;
        // The stamp and size are recorded so the first CurrentSettings on the record does not load
        // the file again.
        if (stat((img + "/device.plist").c_str(), &st) == 0) {
            d->settingsStamp = st.st_mtim;
            d->settingsSize = st.st_size;
        }
        w.all.push_back(d);
        w.attached[img] = d;
        events.push_back({d, kAMDeviceConnected});
    }
    return events;
}

void Deliver(Watcher& w, am_device_notification* n, am_device* dev, unsigned int msg)
{
    // info lives only for the duration of the callback.
    am_device_notification_callback_info info{dev, msg, n};
    n->callback(&info, n->arg);
}

// Runs one cycle: scan and deliver. The delivery lock is held while the
// callbacks run so that an unsubscribe never returns while its callback is
// still running on this thread.
void Cycle(Watcher& w)
{
    // The folder is read before any lock is taken, so disk access never holds up subscribe or
    // unsubscribe.
    std::vector<std::string> present = AttachedImages();
    std::lock_guard<std::recursive_mutex> d(w.delivery);
    std::vector<Event> events;
    std::vector<am_device_notification*> subs;
    std::vector<am_device*> nowAttached;
    {
        std::lock_guard<std::mutex> g(w.lock);
        events = ScanLocked(w, present);
        // Subscribers and attached devices are copied under the lock; callbacks run without it so
        // they may subscribe, unsubscribe or rescan.
        subs = w.subscriptions;
        // New subscribers hear of the attached devices in the order they appeared.
        for (am_device* dev : w.all)
            if (dev->attached) nowAttached.push_back(dev);
    }
    for (am_device_notification* n : subs) {
        bool initial;
        {
            std::lock_guard<std::mutex> g(w.lock);
            // needsInitial is cleared before delivery so each subscriber gets its initial list
            // once; that list already includes devices attached in this scan, so their events are
            // not sent again.
            if (!n->active || w.stopping) continue;
            initial = n->needsInitial;
            n->needsInitial = false;
        }
        if (initial) {
            for (am_device* dev : nowAttached) {
                // active is checked before every callback, so an unsubscribe made from within a
                // callback stops the rest of that list.
                if (!n->active || w.stopping) break;
                Deliver(w, n, dev, kAMDeviceConnected);
            }
        } else {
            for (auto& e : events) {
                if (!n->active || w.stopping) break;
                Deliver(w, n, e.device, e.msg);
            }
        }
    }
}

void PollThread(int interval)
{
    Watcher& w = W();
    for (;;) {
        uint64_t target;
        {
            std::unique_lock<std::mutex> g(w.lock);
            if (w.stopping) break;
            // target is taken before the cycle, so a request made during it is not marked done and
            // the wait below returns at once for another cycle: e.g. requested is 3 at the start
            // and 4 mid-cycle, completed becomes 3 and the loop runs again.
            target = w.requested;
        }
        Cycle(w);
        std::unique_lock<std::mutex> g(w.lock);
        w.completed = std::max(w.completed, target);
        w.scanned.notify_all();
        if (w.stopping) break;
        // Sleeps for the interval unless a rescan request or the stop comes first.
        w.wake.wait_for(g, std::chrono::milliseconds(interval), [&] { return w.stopping || w.requested > w.completed; });
    }
    std::lock_guard<std::mutex> g(w.lock);
    // Lets rescans and StopWatcher that wait on scanned stop waiting once the thread is gone.
    w.threadExited = true;
    w.scanned.notify_all();
}

// At unload or exit: stop delivering and let the poll thread end, without
// waiting forever on a callback that blocks.
__attribute__((destructor)) void StopWatcher()
{
    Watcher& w = W();
    std::unique_lock<std::mutex> g(w.lock);
    // Nothing to stop when no one ever subscribed.
    if (!w.threadStarted) return;
    w.stopping = true;
    for (auto* n : w.subscriptions) n->active = false;
    w.wake.notify_all();
    // Called on the poll thread itself, for instance from a callback, it cannot wait for that
    // thread to finish and returns.
    if (std::this_thread::get_id() == w.threadId) return;
    // Waits at most two seconds, so a callback that never returns cannot hold up exit.
    w.scanned.wait_for(g, std::chrono::seconds(2), [&] { return w.threadExited; });
}

}  // namespace
}  // namespace twsim

am_device* twsim::AsDevice(am_device* d)
{
    // Null and any pointer not made by the scan give null, so the public calls answer with an
    // error instead of using it.
    if (!d) return nullptr;
    Watcher& w = W();
    std::lock_guard<std::mutex> g(w.lock);
    // Only records we made are accepted; the list is small.
    for (am_device* x : w.all)
        if (x == d) return d;
    return nullptr;
}

extern "C" {

int AMDeviceNotificationSubscribe(am_device_notification_callback callback, unsigned int, unsigned int, void* arg,
                                  am_device_notification** notification)
{
    // The two flag arguments are ignored.
    if (!callback || !notification) return kAMDInvalidArgumentError;
    Watcher& w = W();
    auto* n = new am_device_notification;  // freed never: a late callback may still name it
    n->callback = callback;
    n->arg = arg;
    std::lock_guard<std::mutex> g(w.lock);
    // After the watcher has stopped, no subscription is taken.
    if (w.stopping) {
        delete n;
        return kAMDUndefinedError;
    }
    w.subscriptions.push_back(n);
    *notification = n;
    if (!w.threadStarted) {
        // The poll thread is started once, by the first subscriber.
        w.threadStarted = true;
        // Read the environment here, not on the poll thread: the caller may
        // change its environment later while our thread runs.
        std::thread t(PollThread, PollIntervalMs());
        // The id is taken before detach, which would clear it; rescans and StopWatcher compare
        // against it.
        w.threadId = t.get_id();
        t.detach();
    }
    // Every subscribe asks for a cycle, so the initial list arrives without waiting a whole
    // interval.
    ++w.requested;
    w.wake.notify_all();
    return kAMDSuccess;
}

int AMDeviceNotificationUnsubscribe(am_device_notification* notification)
{
    Watcher& w = W();
    {
        std::lock_guard<std::mutex> g(w.lock);
        // An unknown handle, or one already removed, gives an argument error.
        if (std::find(w.subscriptions.begin(), w.subscriptions.end(), notification) == w.subscriptions.end())
            return kAMDInvalidArgumentError;
        notification->active = false;
        w.subscriptions.erase(std::find(w.subscriptions.begin(), w.subscriptions.end(), notification));
    }
    // Wait for a delivery in progress on another thread to finish.
    std::lock_guard<std::recursive_mutex> d(w.delivery);
    return kAMDSuccess;
}

int TwSimRescanNow(void)
{
    Watcher& w = W();
    std::unique_lock<std::mutex> g(w.lock);
    // With the thread running and the caller on another thread, a cycle is requested and waited
    // for, including its deliveries, or until the thread exits.
    if (w.threadStarted && !w.stopping && std::this_thread::get_id() != w.threadId) {
        uint64_t target = ++w.requested;
        w.wake.notify_all();
        w.scanned.wait(g, [&] { return w.completed >= target || w.threadExited; });
    } else if (!w.threadStarted) {
        // With no thread yet, the scan runs here, unlocked while the folder is read; on the poll
        // thread or after stop no scan runs and only the count is returned.
        g.unlock();
        std::vector<std::string> present = AttachedImages();
        g.lock();
        ScanLocked(w, present);  // nobody subscribed: nobody to tell
    }
    return static_cast<int>(w.attached.size());
}

const char* TwSimDeviceImagePath(am_device* device)
{
    am_device* d = AsDevice(device);
    // Unknown devices get an empty string; for a known record the pointer stays valid because its
    // path is not changed after the record is made.
    return d ? d->imagePath.c_str() : "";
}

}  // extern "C"
