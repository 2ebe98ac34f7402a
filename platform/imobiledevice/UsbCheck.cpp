// tw-usb-check: says, before Tarnwick starts on real phones, whether one
// can be reached and what the user has to do when not.
//
// Exit codes: 0 a phone is connected, trusted and was read; 2 usbmuxd
// does not answer; 3 no phone is connected; 4 phones are connected but
// none could be read (not trusted, locked, silent, gone, or the connection
// broke off); 1 the library for real phones cannot be loaded. Asking a
// phone for a session is what makes it show its "Trust" question, exactly
// as Tarnwick's own first session would.
//
// Phones are reached through the mobile-device library Tarnwick loads for
// them (libMobileDeviceUsb), with the calls and the bound the window uses:
// a phone that stops answering is named silent once the bound has passed,
// instead of after libimobiledevice's own waits, and a refusal, a broken
// connection and an unplug each get their own words.
#include <usbmuxd.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "device/CFConvert.h"
#include "device/PlatformLibraries.h"
#include "platform/api/PhoneState.h"
#include "platform/common/DisplayName.h"
#include "platform/registry/Registry.h"

namespace {

using Clock = std::chrono::steady_clock;

AMDeviceCopyDeviceIdentifier_t g_copyIdentifier = nullptr;

// The mobile-device library for real phones (and the core-foundation
// library it uses), beside this program's own folder; "" or what failed.
std::string LoadLibraries()
{
    const std::string lib = twreg::ExecutableDir() + "../lib/";
    void* cf = ::dlopen((lib + "libCoreFoundation.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void* md = cf ? ::dlopen((lib + "libMobileDeviceUsb.so").c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!md) {
        const char* why = ::dlerror();
        return why ? why : lib;
    }
    amd::BindCoreFoundationFunctions(cf);
    amd::BindMobileDeviceFunctions(md);
    g_copyIdentifier = reinterpret_cast<AMDeviceCopyDeviceIdentifier_t>(::dlsym(md, "AMDeviceCopyDeviceIdentifier"));
    return std::string();
}

// The phones the library announced, and those that left since.
struct Phones {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<am_device*> attached, gone;

    // True once the library said that device left; waits up to wait for it.
    bool Gone(am_device* device, std::chrono::milliseconds wait = std::chrono::milliseconds(0))
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, wait, [&] { return std::find(gone.begin(), gone.end(), device) != gone.end(); });
    }
};

// On the library's thread.
void OnNotification(am_device_notification_callback_info* info, void* arg)
{
    auto* phones = static_cast<Phones*>(arg);
    std::lock_guard<std::mutex> g(phones->lock);
    if (info->msg == kAMDeviceConnected) phones->attached.push_back(info->dev);
    else if (info->msg == kAMDeviceDisconnected) phones->gone.push_back(info->dev);
    phones->changed.notify_all();
}

std::string Hex(int code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
    return text;
}

// Text of a value (released here); "" for none or what is not text.
std::string TakeText(CFTypeRef value)
{
    std::string text = amd::CFStringToStdString(static_cast<CFStringRef>(value));
    amd::CFSafeRelease(value);
    return text;
}

// Checks one phone within one bound, as the window reads it; true when it
// was read. Prints what the user sees either way.
bool Check(am_device* device, Phones& phones)
{
    const std::string id = g_copyIdentifier ? TakeText(g_copyIdentifier(device)) : std::string();
    const std::string shownId = twname::ForDisplay(id);
    const std::string phone = shownId.empty() ? std::string("The iPhone") : "The iPhone " + shownId;
    const auto bound = std::chrono::milliseconds(twphone::AnswerBoundMs());
    const Clock::time_point deadline = Clock::now() + bound;
    Clock::time_point began = Clock::now();
    // The phone kept the step that began at began waiting for its bound,
    // or the whole check is past it: silent.
    auto silent = [&] {
        const Clock::time_point now = Clock::now();
        return now - began >= bound || now >= deadline;
    };
    // Says why a step failed with code; false. A connection that broke
    // off is an unplug when usbmuxd says, a moment later, that the phone
    // left.
    auto failed = [&](int code) {
        if (silent()) {
            std::printf("%s\n", twphone::SilentText(phone).c_str());
            return false;
        }
        const bool broke = code == kAMDReadError || code == kAMDDeviceDisconnectedError;
        if (phones.Gone(device, std::chrono::milliseconds(broke ? 2000 : 0))) code = kAMDDeviceDisconnectedError;
        std::printf("%s\n", twphone::StateText(code, phone, Hex(code)).c_str());
        if (code == kAMDPairingDialogResponsePendingError) std::printf("Tarnwick shows it as soon as it is trusted.\n");
        return false;
    };

    int rc = MD_CALL(kAMDUndefinedError, AMDeviceConnect, device);
    if (rc != 0) return failed(rc);
    bool read = false;
    [&] {
        began = Clock::now();
        rc = MD_CALL(kAMDUndefinedError, AMDeviceValidatePairing, device);
        if (rc != 0 && !silent()) {
            // Not paired with this computer yet: the phone asks its user.
            began = Clock::now();
            rc = MD_CALL(kAMDUndefinedError, AMDevicePair, device);
        }
        if (rc == 0 && !silent()) {
            began = Clock::now();
            rc = MD_CALL(kAMDUndefinedError, AMDeviceStartSession, device);
        }
        if (rc != 0 || silent()) {
            failed(rc);
            return;
        }
        std::string values[2];
        const char* const keys[2] = {"DeviceName", "ProductVersion"};
        for (int i = 0; i < 2; ++i) {
            began = Clock::now();
            values[i] = TakeText(MD_CALL(nullptr, AMDeviceCopyValue, device, nullptr, amd::ConstString(keys[i])));
            if (silent()) {
                failed(kAMDReadError);
                return;
            }
        }
        // A value the phone did not send leaves its session as it was; a
        // connection that broke under the reads (or a phone that left)
        // fails the session's end.
        began = Clock::now();
        rc = MD_CALL(kAMDUndefinedError, AMDeviceStopSession, device);
        if (rc != 0 || phones.Gone(device)) {
            // The session it agreed to ended other than by its end: the
            // connection broke (or the phone left), whatever code that gave.
            failed(rc == kAMDDeviceDisconnectedError ? rc : kAMDReadError);
            return;
        }
        const std::string version = twname::ForDisplay(values[1]);
        std::printf("Found \"%s\" (iOS %s): connected and trusted.\n", twname::PhoneName(values[0], id).c_str(),
                    version.empty() ? "?" : version.c_str());
        read = true;
    }();
    MD_CALL(kAMDUndefinedError, AMDeviceDisconnect, device);
    return read;
}

void SayNoMux()
{
    const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
    std::printf("usbmuxd does not answer (%s), so no iPhone can be reached.\n"
                "It starts by itself when an iPhone is plugged in: plug the phone in with its cable.\n",
                address && *address ? address : "/var/run/usbmuxd");
    if (::access("/usr/sbin/usbmuxd", X_OK) == 0)
        std::printf("If it still does not answer with the phone plugged in, start it: sudo systemctl start usbmuxd\n");
    else
        std::printf("usbmuxd is not installed: install the Debian package \"usbmuxd\".\n");
}

void SayNoPhone()
{
    std::printf("No iPhone is connected. Plug it in with its cable and unlock it; Tarnwick shows it once it is "
                "trusted.\n");
}

}  // namespace

int main()
{
    // A phone that drops the connection under a write (the session's SSL
    // writes without MSG_NOSIGNAL) fails that call instead of ending the
    // check unheard.
    std::signal(SIGPIPE, SIG_IGN);
    usbmuxd_device_info_t* list = nullptr;
    if (usbmuxd_get_device_list(&list) < 0) {
        SayNoMux();
        return 2;
    }
    size_t listed = 0;
    for (int i = 0; list[i].handle > 0; ++i)
        if (list[i].conn_type == CONNECTION_TYPE_USB) ++listed;
    usbmuxd_device_list_free(&list);
    if (listed == 0) {
        SayNoPhone();
        return 3;
    }
    const std::string failure = LoadLibraries();
    if (!failure.empty()) {
        std::printf("The library for real iPhones cannot be loaded (%s).\n", failure.c_str());
        return 1;
    }

    // The phones' answers are parsed inside the library's calls, behind the
    // parse gate linked into this program.
    Phones phones;
    am_device_notification* subscription = nullptr;
    const int subscribed =
        MD_CALL(kAMDUndefinedError, AMDeviceNotificationSubscribe, OnNotification, 0u, 0u, &phones, &subscription);
    if (subscribed != 0) {
        if (subscription) MD_CALL(kAMDUndefinedError, AMDeviceNotificationUnsubscribe, subscription);
        if (subscribed == kAMDMuxUnavailableError) {
            SayNoMux();
            return 2;
        }
        std::printf("The library for real iPhones does not start (%s).\n", Hex(subscribed).c_str());
        return 1;
    }
    // The phones usbmuxd listed, as the library announces them (one that
    // left meanwhile is not waited for). Announcing asks no phone anything.
    constexpr auto kAnnounceWait = std::chrono::seconds(10);
    std::vector<am_device*> attached;
    {
        std::unique_lock<std::mutex> g(phones.lock);
        phones.changed.wait_for(g, kAnnounceWait,
                                [&] { return phones.attached.size() >= listed || !phones.gone.empty(); });
        attached = phones.attached;
    }
    int ready = 0;
    for (am_device* device : attached)
        if (Check(device, phones)) ++ready;
    MD_CALL(kAMDUndefinedError, AMDeviceNotificationUnsubscribe, subscription);
    if (attached.empty()) {
        SayNoPhone();
        return 3;
    }
    return ready > 0 ? 0 : 4;
}
