// Device records from usbmuxd's device events and their delivery to the
// program's notification callbacks.
//
// libusbmuxd reports plug and unplug on its own monitor thread; we queue
// the events there and deliver them from one thread of ours, which also
// makes each new record's libimobiledevice device. So a callback may take
// its time or unsubscribe without holding up libusbmuxd, and a new
// subscriber hears of the phones already attached on that same thread.
//
// A phone plugged in for the first time waits for the user's "Trust" (a
// locked one first for its passcode); the program's sessions fail
// meanwhile. When the user answers, usbmuxd reports the phone "paired": a
// phone whose pairing we saw refused then ends as a record and comes back
// as a new one, so that the program reads it afresh without a re-plug.
//
// usbmuxd may stop and start again (an update, a restart, a crash).
// libusbmuxd waits for its return only at the standard address, so we
// follow it ourselves at any address: our thread asks it now and then
// whether it answers; when it stops, we end our subscription to
// libusbmuxd (its phones detach) and say so, and when it answers again we
// subscribe anew and say that too.
#include "platform/imobiledevice/UsbDevice.h"

#include <cstdio>

#include <usbmuxd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

struct am_device_notification {
    am_device_notification_callback callback = nullptr;
    void* arg = nullptr;
    std::atomic<bool> active{true};
    bool needsInitial = true;  // guarded by the hub's lock
};

namespace twusb {
namespace {

enum class MuxKind { Added, Removed, Paired, Lost };

struct MuxEvent {
    MuxKind kind;
    uint32_t handle;
    std::string udid;
};

struct Hub {
    std::mutex lock;  // everything below
    std::condition_variable wake;
    std::deque<MuxEvent> queue;
    std::vector<am_device*> all;             // every record ever made
    std::map<uint32_t, am_device*> current;  // usbmuxd handle -> record of a phone now attached
    std::vector<am_device_notification*> subscriptions;
    bool threadStarted = false;
    std::atomic<bool> stopping{false};
    // Taken alone around the subscription to usbmuxd: libusbmuxd calls
    // OnMuxEvent (which takes our lock) while it holds its own.
    std::mutex subscribeLock;
    bool subscribed = false;
    bool threadExited = false;
    std::thread::id threadId;
    usbmuxd_subscription_context_t usbmuxd = nullptr;  // on our thread only, after the first
    bool muxMissing = false;  // usbmuxd did not answer when last asked
    bool probeNow = false;    // ask it at once (a phone detached: maybe with the daemon)
    std::recursive_mutex delivery;  // held while callbacks run
    std::condition_variable detachDelivered;
};

// How long a failed call waits for usbmuxd's word that its phone left.
constexpr auto kDetachNoticeWait = std::chrono::milliseconds(1000);
// How often usbmuxd is asked whether it answers: while it does, and while
// it does not (then the sooner it is back, the sooner the phones are).
constexpr auto kProbeWhileThere = std::chrono::milliseconds(3000);
constexpr auto kProbeWhileMissing = std::chrono::milliseconds(1000);

bool MuxAnswers()
{
    // Its socket is opened and closed here: not while a call tells its own.
    std::lock_guard<std::mutex> opening(twusb::SocketOpeningLock());
    usbmuxd_device_info_t* list = nullptr;
    const bool answers = usbmuxd_get_device_list(&list) >= 0;
    if (answers) usbmuxd_device_list_free(&list);
    return answers;
}

Hub& H()
{
    static Hub* hub = new Hub;  // never destroyed: libusbmuxd's thread may call in during exit
    return *hub;
}

// On libusbmuxd's monitor thread.
void OnMuxEvent(const usbmuxd_event_t* event, void*)
{
    if (!event) return;
    MuxKind kind;
    if (event->event == UE_DEVICE_ADD) kind = MuxKind::Added;
    else if (event->event == UE_DEVICE_REMOVE) kind = MuxKind::Removed;
    else if (event->event == UE_DEVICE_PAIRED) kind = MuxKind::Paired;  // carries the handle only
    else return;
    if (kind == MuxKind::Added && event->device.conn_type != CONNECTION_TYPE_USB) return;
    Hub& h = H();
    std::lock_guard<std::mutex> g(h.lock);
    if (h.stopping) return;
    char udid[sizeof event->device.udid + 1] = {};
    std::memcpy(udid, event->device.udid, sizeof event->device.udid);
    h.queue.push_back({kind, event->device.handle, udid});
    h.wake.notify_all();
}

void Deliver(am_device_notification* n, am_device* device, unsigned int msg)
{
    am_device_notification_callback_info info{device, msg, n};
    n->callback(&info, n->arg);
}

// A new record for a phone that usbmuxd just reported, with its device
// handle; null when the phone is gone again before we could reach it.
am_device* MakeRecord(const MuxEvent& e)
{
    idevice_t idevice = nullptr;
    if (idevice_new_with_options(&idevice, e.udid.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) return nullptr;
    uint32_t handle = 0;
    idevice_get_handle(idevice, &handle);
    if (handle != e.handle) {  // a later appearance of the same phone: this one is over
        idevice_free(idevice);
        return nullptr;
    }
    auto* d = new am_device;
    d->udid = e.udid;
    d->handle = e.handle;
    d->idevice = idevice;
    return d;
}

// Tells every subscriber that has had its first news of msg (a message
// without a device). Called and returns with g held.
void DeliverToAll(Hub& h, std::unique_lock<std::mutex>& g, unsigned int msg)
{
    std::vector<am_device_notification*> subs;
    for (auto* n : h.subscriptions)
        if (!n->needsInitial) subs.push_back(n);
    g.unlock();
    {
        std::lock_guard<std::recursive_mutex> d(h.delivery);
        for (am_device_notification* n : subs)
            if (n->active && !h.stopping) Deliver(n, nullptr, msg);
    }
    g.lock();
}

// Asks usbmuxd whether it answers and follows a change: ends or renews our
// subscription to libusbmuxd and tells the subscribers. On our thread,
// called and returns with g held.
void FollowMux(Hub& h, std::unique_lock<std::mutex>& g)
{
    h.probeNow = false;
    g.unlock();
    const bool answers = MuxAnswers();
    g.lock();
    if (h.stopping || answers == !h.muxMissing) return;
    g.unlock();
    if (answers) {
        // libusbmuxd's thread starts anew and finds the daemon at once,
        // wherever it is; its phones arrive as events.
        usbmuxd_subscription_context_t context = nullptr;
        if (usbmuxd_events_subscribe(&context, OnMuxEvent, nullptr) != 0) {
            g.lock();
            return;  // asked again at the next turn
        }
        g.lock();
        h.usbmuxd = context;
        h.muxMissing = false;
        DeliverToAll(h, g, kAMDeviceServiceBack);
        return;
    }
    // Its phones end with the subscription (libusbmuxd reports them
    // removed, if it has not yet); their detaches go out before the news.
    usbmuxd_subscription_context_t context = nullptr;
    {
        std::lock_guard<std::mutex> s(h.subscribeLock);
        context = h.usbmuxd;
        h.usbmuxd = nullptr;
    }
    if (context) usbmuxd_events_unsubscribe(context);
    g.lock();
    h.muxMissing = true;
    h.queue.push_back({MuxKind::Lost, 0, std::string()});
}

void DeliveryThread()
{
    Hub& h = H();
    std::unique_lock<std::mutex> g(h.lock);
    auto nextProbe = std::chrono::steady_clock::now();
    while (!h.stopping) {
        // New subscribers first hear of every phone already attached, and
        // whether usbmuxd answers when it does not.
        for (am_device_notification* n : std::vector<am_device_notification*>(h.subscriptions)) {
            if (!n->needsInitial || !n->active) continue;
            n->needsInitial = false;
            std::vector<am_device*> attached;
            for (am_device* d : h.all)
                if (d->attached) attached.push_back(d);
            const bool missing = h.muxMissing;
            g.unlock();
            {
                std::lock_guard<std::recursive_mutex> d(h.delivery);
                if (missing && n->active) Deliver(n, nullptr, kAMDeviceServiceLost);
                for (am_device* device : attached)
                    if (n->active) Deliver(n, device, kAMDeviceConnected);
            }
            g.lock();
        }
        if (h.queue.empty()) {
            if (h.probeNow || std::chrono::steady_clock::now() >= nextProbe) {
                FollowMux(h, g);
                nextProbe = std::chrono::steady_clock::now() + (h.muxMissing ? kProbeWhileMissing : kProbeWhileThere);
                continue;
            }
            h.wake.wait_until(g, nextProbe, [&] {
                if (h.stopping || !h.queue.empty() || h.probeNow) return true;
                for (auto* n : h.subscriptions)
                    if (n->needsInitial) return true;
                return false;
            });
            continue;
        }
        MuxEvent e = h.queue.front();
        h.queue.pop_front();
        // What to tell: (record, message) in order.
        std::vector<std::pair<am_device*, unsigned int>> news;
        auto end = [&](std::map<uint32_t, am_device*>::iterator it) {
            it->second->attached = false;
            news.emplace_back(it->second, kAMDeviceDisconnected);
            h.current.erase(it);
        };
        if (e.kind == MuxKind::Added) {
            g.unlock();
            am_device* device = MakeRecord(e);
            g.lock();
            if (!device) continue;
            h.all.push_back(device);
            h.current[e.handle] = device;
            news.emplace_back(device, kAMDeviceConnected);
        } else if (e.kind == MuxKind::Removed) {
            auto it = h.current.find(e.handle);
            if (it == h.current.end()) continue;
            end(it);
            h.probeNow = true;  // usbmuxd ending takes its phones with it
        } else if (e.kind == MuxKind::Lost) {
            // Queued behind the detaches of its phones.
            DeliverToAll(h, g, kAMDeviceServiceLost);
            continue;
        } else {
            auto it = h.current.find(e.handle);
            if (it == h.current.end() || !it->second->awaitingTrust) continue;
            MuxEvent again{MuxKind::Added, e.handle, it->second->udid};
            g.unlock();
            am_device* fresh = MakeRecord(again);
            g.lock();
            it = h.current.find(e.handle);
            if (it == h.current.end()) {  // unplugged meanwhile
                if (fresh) idevice_free(fresh->idevice), delete fresh;
                continue;
            }
            end(it);
            if (fresh) {
                h.all.push_back(fresh);
                h.current[e.handle] = fresh;
                news.emplace_back(fresh, kAMDeviceConnected);
            }
        }
        std::vector<am_device_notification*> subs;
        for (auto* n : h.subscriptions)
            if (!n->needsInitial) subs.push_back(n);
        g.unlock();
        {
            std::lock_guard<std::recursive_mutex> d(h.delivery);
            for (const auto& item : news)
                for (am_device_notification* n : subs)
                    if (n->active && !h.stopping) Deliver(n, item.first, item.second);
        }
        g.lock();
        for (const auto& item : news) {
            if (item.second != kAMDeviceDisconnected) continue;
            item.first->detachDelivered = true;
            h.detachDelivered.notify_all();
        }
    }
    h.threadExited = true;
    h.wake.notify_all();
}

// At unload or exit: stop delivering and let our thread end, without
// waiting long on a callback that blocks.
__attribute__((destructor)) void StopDelivery()
{
    Hub& h = H();
    std::unique_lock<std::mutex> g(h.lock);
    if (!h.threadStarted) return;
    h.stopping = true;
    for (auto* n : h.subscriptions) n->active = false;
    h.wake.notify_all();
    if (std::this_thread::get_id() == h.threadId) return;
    h.wake.wait_for(g, std::chrono::seconds(2), [&] { return h.threadExited; });
}

}  // namespace

void AwaitDetachNotice(am_device* device)
{
    Hub& h = H();
    std::unique_lock<std::mutex> g(h.lock);
    if (!device || std::this_thread::get_id() == h.threadId) return;  // we deliver it ourselves
    h.detachDelivered.wait_for(g, kDetachNoticeWait, [&] { return device->detachDelivered || h.stopping; });
}

am_device* AsDevice(am_device* d)
{
    if (!d) return nullptr;
    Hub& h = H();
    std::lock_guard<std::mutex> g(h.lock);
    for (am_device* x : h.all)
        if (x == d) return d;
    return nullptr;
}

}  // namespace twusb

using namespace twusb;

extern "C" {

int AMDeviceNotificationSubscribe(am_device_notification_callback callback, unsigned int, unsigned int, void* arg,
                                  am_device_notification** notification)
{
    if (!callback || !notification) return kAMDInvalidArgumentError;
    if (!ParseGateInPlace()) {
        std::fprintf(stderr, "Tarnwick: the program does not check property lists before parsing them; "
                             "no phone is served\n");
        return kAMDUndefinedError;
    }
    Hub& h = H();
    // Whether usbmuxd answers now, so that the program can say so. Asked
    // before libusbmuxd's event thread starts: the library fills its
    // message fields on first use without a lock, so that first use must
    // not race with that thread's.
    const bool answers = MuxAnswers();
    {
        std::lock_guard<std::mutex> s(h.subscribeLock);
        if (!h.subscribed) {
            // Without usbmuxd our thread subscribes once it answers (a phone
            // plugged in later starts it).
            if (answers && usbmuxd_events_subscribe(&h.usbmuxd, OnMuxEvent, nullptr) != 0) return kAMDUndefinedError;
            std::lock_guard<std::mutex> g(h.lock);
            if (h.stopping) return kAMDUndefinedError;
            h.muxMissing = !answers;
            h.subscribed = true;
            h.threadStarted = true;
            std::thread t(DeliveryThread);
            h.threadId = t.get_id();
            t.detach();
        }
    }
    std::lock_guard<std::mutex> g(h.lock);
    if (h.stopping) return kAMDUndefinedError;
    auto* n = new am_device_notification;  // never freed: a late callback may still name it
    n->callback = callback;
    n->arg = arg;
    h.subscriptions.push_back(n);
    *notification = n;
    h.wake.notify_all();
    return h.muxMissing ? kAMDMuxUnavailableError : kAMDSuccess;
}

int AMDeviceNotificationUnsubscribe(am_device_notification* notification)
{
    Hub& h = H();
    {
        std::lock_guard<std::mutex> g(h.lock);
        auto it = std::find(h.subscriptions.begin(), h.subscriptions.end(), notification);
        if (it == h.subscriptions.end()) return kAMDInvalidArgumentError;
        notification->active = false;
        h.subscriptions.erase(it);
    }
    // Wait for a delivery in progress on our thread to finish (a callback
    // that unsubscribes itself holds this already).
    std::lock_guard<std::recursive_mutex> d(h.delivery);
    return kAMDSuccess;
}

CFStringRef AMDeviceCopyDeviceIdentifier(am_device* device)
{
    am_device* d = AsDevice(device);
    return d ? CFStringCreateWithCString(kCFAllocatorDefault, d->udid.c_str(), kCFStringEncodingUTF8) : nullptr;
}

int AMDeviceRelease(am_device* device)
{
    // Records live for the whole process; nothing to drop.
    return AsDevice(device) ? kAMDSuccess : kAMDInvalidArgumentError;
}

}  // extern "C"
