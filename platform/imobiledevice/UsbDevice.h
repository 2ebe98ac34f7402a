// Internals of the mobile-device library on libimobiledevice: device
// records made from usbmuxd's device events, lockdown connections and
// sessions, started services and the conversion of property lists.
// How it is built and tested: docs/real-devices.md.
#pragma once

#define TW_BUILDING_MOBILEDEVICE 1
#define TW_LINKS_COREFOUNDATION 1
#include "platform/api/MobileDeviceApi.h"
#include "platform/api/PhoneState.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/house_arrest.h>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/property_list_service.h>
#include <plist/plist.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace twusb {

constexpr uint32_t kDeviceMagic = 0x55534231u;  // "USB1"
// The name lockdown logs for our connections.
constexpr const char* kLabel = "Tarnwick";

}  // namespace twusb

// One appearance of a phone on usbmuxd. Never freed: the program keeps the
// pointer it was given, and every call on a record whose phone is gone
// fails instead of touching freed memory.
struct am_device {
    uint32_t magic = twusb::kDeviceMagic;
    std::string udid;
    uint32_t handle = 0;  // usbmuxd's id of this appearance
    std::atomic<bool> attached{true};
    bool detachDelivered = false;  // guarded by the notification hub's lock
    // Pairing was refused while the phone waited for the user (its passcode
    // or "Trust"):
    // when usbmuxd reports the phone paired, the program hears of it anew.
    std::atomic<bool> awaitingTrust{false};

    std::mutex lock;  // guards everything below; held across lockdown round trips
    idevice_t idevice = nullptr;
    int connections = 0;
    lockdownd_client_t lockdown = nullptr;
    int lockdownWire = -1;  // the socket under lockdown, when it could be told
    bool session = false;
    std::string sessionId;
};

namespace twusb {

am_device* AsDevice(am_device* d);  // the record, or null when not one of ours

// A connection to the phone broke under a call: usually the phone was
// unplugged, and usbmuxd says so on its own channel a moment later. Waits
// (briefly) until that detach has been delivered to the program, so that
// the program hears of the unplug before it sees the failure, as on the
// simulator; returns at once when the phone is still there after the wait.
void AwaitDetachNotice(am_device* device);

// The libimobiledevice clients behind one started service. A service is
// handed to the program as one end of a socket pair: the descriptor names
// the service, the connection itself stays in here.
struct ServiceClients {
    ~ServiceClients();
    // The service's connection to the phone, when it could be told (see
    // NewWireSocket): the program giving its socket up (shutting it down
    // under a call that ran past its bound, or closing it) shuts this down,
    // which ends a wait on a phone that stopped answering at once instead
    // of after libimobiledevice's own, much longer, timeout.
    int wireFd = -1;
    afc_client_t afc = nullptr;
    house_arrest_client_t houseArrest = nullptr;  // owns the connection under afc when set
    // The installation proxy's commands are sent and their statuses read
    // here, on the caller's thread, one command at a time.
    property_list_service_client_t installationProxy = nullptr;
    std::mutex commandLock;
};

// While it lives, one round trip on a wire socket (wire < 0: none known)
// may wait for the phone's answer at most twphone::AnswerBoundMs(); past
// that the socket is shut down, which ends the wait and fails every later
// call on it at once, instead of after libimobiledevice's own 30-second
// waits, one per call.
class AnswerBound {
public:
    explicit AnswerBound(int wire);
    ~AnswerBound();
    AnswerBound(const AnswerBound&) = delete;
    AnswerBound& operator=(const AnswerBound&) = delete;

private:
    bool m_bArmed = false;
};

// The sockets of the process, to tell afterwards which one a call that
// connects to the phone made.
struct SocketSnapshot {
    std::vector<std::pair<int, ino_t>> sockets;  // descriptor, socket inode
};
SocketSnapshot TakeSocketSnapshot();
// The one socket made since the snapshot, or -1 when there is not exactly
// one (another thread made one meanwhile): then nothing is watched.
int NewWireSocket(const SocketSnapshot& before);
// Held from a snapshot to the socket found after it, and by our own threads
// while they open a socket of theirs (the watch for usbmuxd), so that the
// socket a call made is the only new one.
std::mutex& SocketOpeningLock();

// Records clients as a service and fills *socket with its descriptor; a
// known wire socket is shut down once the program gives its socket up.
int AddService(am_device* device, std::unique_ptr<ServiceClients> clients, int* socket);

struct ServiceRef {
    am_device* device = nullptr;
    std::shared_ptr<ServiceClients> clients;
    ino_t inode = 0;
    dev_t dev = 0;
};
// The service behind a descriptor from AddService (also after its clients
// were taken), or false.
bool FindService(int fd, ServiceRef* out);

// Result codes of our interface for libimobiledevice's.
int LockdownResult(lockdownd_error_t error, am_device* device);
int AfcResult(afc_error_t error);

// Property lists to our core-foundation values and back. Both return a new
// value that the caller owns (null for what has no counterpart).
CFTypeRef ToCF(plist_t node);
plist_t ToPlist(CFTypeRef value);
// The parse gate of the program that loaded this library
// (platform/common/PlistParseGate.h): true when libimobiledevice's parses
// reach it. Without it a phone's reply would reach libplist unchecked, and
// no phone is served.
bool ParseGateInPlace();
// Forgets a refusal of the gate on this thread.
void ForgetRefusal();
// When the gate refused a reply on this thread since ForgetRefusal: says
// so in one line on standard error, naming what was asked for, and
// returns true.
bool SayRefused(const std::string& what);

// UTF-8 text of a core-foundation string ("" for anything else).
std::string Utf8(CFTypeRef value);

// ".." that would climb above a service's root: refused here already, so
// that no path we send can leave the root even on a device that allowed it.
bool LeavesRoot(const char* path);

}  // namespace twusb
