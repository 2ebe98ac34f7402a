// Lockdown side of the library: connection, pairing, sessions, values,
// services, the app list and uninstall, over libimobiledevice.
//
// The calls keep the contract of our interface (platform/api/MobileDeviceApi.h):
// values, services and the app list need a started session, a record of a
// phone that is gone fails every call, and results are our codes.
#include "platform/imobiledevice/UsbDevice.h"

#include "platform/common/PlistArrays.h"

#include <usbmuxd.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

using namespace twusb;

namespace {

CFStringRef K(const char* s) { return __CFStringMakeConstantString(s); }

// Runs a lockdown call with the pipe signal held back: sessions run over
// SSL, and OpenSSL writes without MSG_NOSIGNAL, so a phone unplugged under
// a write raises SIGPIPE on the writing thread; held back, the call fails
// instead of the program. What the phone sends is parsed inside the call,
// behind the program's parse gate; a reply the gate refused is named in
// one line (what the call asked for) and fails the call.
template <typename F>
auto Quiet(const std::string& what, F&& f) -> decltype(f())
{
    ForgetRefusal();
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    auto result = f();
    // A pipe signal of this call must not reach the caller's handler.
    timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    SayRefused(what);
    return result;
}

// "the value DeviceName" (of its domain, when one is given), for the log.
std::string ValueName(CFStringRef domain, CFStringRef key)
{
    std::string name = "the value " + (key ? Utf8(key) : std::string("(all)"));
    return domain ? name + " of " + Utf8(domain) : name;
}

// The host id of this machine's pair record with the phone ("" when the
// phone was never paired here). usbmuxd keeps the records.
std::string HostId(const std::string& udid)
{
    char* data = nullptr;
    uint32_t size = 0;
    std::string id;
    if (usbmuxd_read_pair_record(udid.c_str(), &data, &size) == 0 && data && size > 0) {
        plist_t record = nullptr;
        plist_from_memory(data, size, &record);  // behind the parse gate, as every list
        plist_t node = record ? plist_dict_get_item(record, "HostID") : nullptr;
        if (node && plist_get_node_type(node) == PLIST_STRING) {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            if (text) id = text;
            std::free(text);
        }
        if (record) plist_free(record);
    }
    std::free(data);
    return id;
}

// A call on a connected record: rc is kAMDSuccess only when the record is
// ours, its phone is attached and it is connected; the record's lock is
// then held until the call ends.
struct Call {
    int rc = kAMDInvalidArgumentError;
    am_device* d = nullptr;
    std::unique_lock<std::mutex> lock;
};

Call Begin(am_device* device, bool needsSession)
{
    Call c;
    c.d = AsDevice(device);
    if (!c.d) return c;
    c.rc = kAMDDeviceDisconnectedError;
    if (!c.d->attached) {
        AwaitDetachNotice(c.d);
        return c;
    }
    c.lock = std::unique_lock<std::mutex>(c.d->lock);
    if (!c.d->lockdown || c.d->connections <= 0) c.rc = kAMDNotConnectedError;
    else if (needsSession && !c.d->session) c.rc = kAMDSessionInactiveError;
    else c.rc = kAMDSuccess;
    return c;
}

// Starts a lockdown service inside the session of c.
int StartLockdownService(Call& c, const char* name, lockdownd_service_descriptor_t* service)
{
    *service = nullptr;
    lockdownd_error_t started;
    {
        AnswerBound bound(c.d->lockdownWire);
        started = lockdownd_start_service(c.d->lockdown, name, service);
    }
    int rc = LockdownResult(started, c.d);
    if (rc != kAMDSuccess && *service) {
        lockdownd_service_descriptor_free(*service);
        *service = nullptr;
    }
    return rc;
}

// A phone working on a command sends a status at least every few seconds;
// one silent this long has stopped working on it.
constexpr int kMaxSilentStatusWaits = 30;  // of a second each

// Runs one installation-proxy command on the service behind socket: sends
// it and reads its statuses (each handed to callback as a dictionary) until
// "Complete" or an error, or until the phone goes or stays silent.
int RunInstallCommand(int socket, plist_t command, am_device_progress_callback callback, void* context)
{
    ServiceRef svc;
    if (!FindService(socket, &svc) || !svc.clients || !svc.clients->installationProxy) return kAMDInvalidArgumentError;
    if (!svc.device->attached) return kAMDDeviceDisconnectedError;
    ServiceClients& clients = *svc.clients;
    std::lock_guard<std::mutex> g(clients.commandLock);
    if (property_list_service_send_xml_plist(clients.installationProxy, command) != PROPERTY_LIST_SERVICE_E_SUCCESS) {
        AwaitDetachNotice(svc.device);
        return svc.device->attached ? kAMDWriteError : kAMDDeviceDisconnectedError;
    }
    for (int silent = 0;;) {
        // What one status says.
        bool dict = false, failed = false, complete = false;
        CFTypeRef value = nullptr;
        // Short waits: a long uninstall keeps sending statuses, an unplug ends the wait.
        const property_list_service_error_t rc = Quiet("a status of the installation service", [&] {
            plist_t status = nullptr;
            const auto received =
                property_list_service_receive_plist_with_timeout(clients.installationProxy, &status, 1000);
            dict = received == PROPERTY_LIST_SERVICE_E_SUCCESS && status && plist_get_node_type(status) == PLIST_DICT;
            if (dict) {
                if (callback) value = ToCF(status);
                char* name = nullptr;
                plist_t node = plist_dict_get_item(status, "Status");
                if (node && plist_get_node_type(node) == PLIST_STRING) plist_get_string_val(node, &name);
                failed = plist_dict_get_item(status, "Error") != nullptr;
                complete = name && std::strcmp(name, "Complete") == 0;
                std::free(name);
            }
            if (status) plist_free(status);
            return received;
        });
        if (rc == PROPERTY_LIST_SERVICE_E_RECEIVE_TIMEOUT) {
            if (!svc.device->attached) return kAMDDeviceDisconnectedError;
            if (++silent >= kMaxSilentStatusWaits) return kAMDReadError;
            continue;
        }
        silent = 0;
        if (!dict) {
            if (value) CFRelease(value);
            AwaitDetachNotice(svc.device);
            return svc.device->attached ? kAMDReadError : kAMDDeviceDisconnectedError;
        }
        if (value) {
            callback(static_cast<CFDictionaryRef>(value), context);
            CFRelease(value);
        }
        if (failed) return kAMDUndefinedError;
        if (complete) return kAMDSuccess;
    }
}

// A command dictionary with its name, a string argument and the options.
plist_t InstallCommand(const char* command, const char* argumentKey, const std::string& argument, CFDictionaryRef options)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Command", plist_new_string(command));
    plist_dict_set_item(dict, argumentKey, plist_new_string(argument.c_str()));
    plist_t clientOptions = options ? ToPlist(options) : nullptr;
    if (clientOptions && plist_get_node_type(clientOptions) == PLIST_DICT) plist_dict_set_item(dict, "ClientOptions", clientOptions);
    else if (clientOptions) plist_free(clientOptions);
    return dict;
}

}  // namespace

extern "C" {

int AMDeviceConnect(am_device* device)
{
    return Quiet("lockdown's type", [&]() -> int {
        am_device* d = AsDevice(device);
        if (!d) return kAMDInvalidArgumentError;
        if (!d->attached) return kAMDDeviceDisconnectedError;
        std::lock_guard<std::mutex> g(d->lock);
        if (d->connections == 0) {
            lockdownd_client_t client = nullptr;
            std::unique_lock<std::mutex> opening(SocketOpeningLock());
            const SocketSnapshot before = TakeSocketSnapshot();
            int rc = LockdownResult(lockdownd_client_new(d->idevice, &client, kLabel), d);
            // A copy of the connection's socket, ours until the connection
            // ends: a bound can shut the socket down through it without
            // ever touching a descriptor that was closed and reused.
            const int found = rc == kAMDSuccess ? NewWireSocket(before) : -1;
            opening.unlock();
            const int wire = found >= 0 ? ::fcntl(found, F_DUPFD_CLOEXEC, 0) : -1;
            if (rc == kAMDSuccess) {
                char* type = nullptr;
                AnswerBound bound(wire);
                rc = LockdownResult(lockdownd_query_type(client, &type), d);
                if (rc == kAMDSuccess && (!type || std::strcmp(type, "com.apple.mobile.lockdown") != 0))
                    rc = kAMDUndefinedError;  // something else answers on lockdown's port
                std::free(type);
            }
            if (rc != kAMDSuccess) {
                if (client) {
                    AnswerBound bound(wire);
                    lockdownd_client_free(client);
                }
                if (wire >= 0) ::close(wire);
                return rc == kAMDReadError && !d->attached ? kAMDDeviceDisconnectedError : rc;
            }
            d->lockdown = client;
            d->lockdownWire = wire;
            d->session = false;
        }
        ++d->connections;
        return kAMDSuccess;
    });
}

int AMDeviceDisconnect(am_device* device)
{
    return Quiet("the end of the lockdown connection", [&]() -> int {
        am_device* d = AsDevice(device);
        if (!d) return kAMDInvalidArgumentError;
        lockdownd_client_t client = nullptr;
        int wire = -1;
        {
            std::lock_guard<std::mutex> g(d->lock);
            if (d->connections <= 0) return kAMDNotConnectedError;
            if (--d->connections == 0) {
                client = d->lockdown;
                d->lockdown = nullptr;
                std::swap(wire, d->lockdownWire);
                d->session = false;
                d->sessionId.clear();
            }
        }
        if (client) {
            AnswerBound bound(wire);
            lockdownd_client_free(client);  // stops a session still open
        }
        if (wire >= 0) ::close(wire);
        return d->attached ? kAMDSuccess : kAMDDeviceDisconnectedError;
    });
}

int AMDeviceValidatePairing(am_device* device)
{
    return Quiet("the pairing check", [&]() -> int {
        Call c = Begin(device, false);
        if (c.rc != kAMDSuccess) return c.rc;
        AnswerBound bound(c.d->lockdownWire);
        return LockdownResult(lockdownd_validate_pair(c.d->lockdown, nullptr), c.d);
    });
}

int AMDevicePair(am_device* device)
{
    return Quiet("the pairing", [&]() -> int {
        Call c = Begin(device, false);
        if (c.rc != kAMDSuccess) return c.rc;
        // A phone that still waits for the user's "Trust" answers that it is
        // pending, a locked one that it is protected by its passcode; once
        // the user unlocks it and answers, usbmuxd pairs it and reports it
        // paired, and the program hears of it as a new appearance
        // (Notification.cpp).
        int rc;
        {
            AnswerBound bound(c.d->lockdownWire);
            rc = LockdownResult(lockdownd_pair(c.d->lockdown, nullptr), c.d);
        }
        if (rc == kAMDPairingDialogResponsePendingError || rc == kAMDUserDeniedPairingError ||
            rc == kAMDPasswordProtectedError)
            c.d->awaitingTrust = true;
        return rc;
    });
}

int AMDeviceIsPaired(am_device* device)
{
    am_device* d = AsDevice(device);
    if (!d || !d->attached) return 0;
    return HostId(d->udid).empty() ? 0 : 1;
}

int AMDeviceStartSession(am_device* device)
{
    return Quiet("the session start", [&]() -> int {
        Call c = Begin(device, false);
        if (c.rc != kAMDSuccess) return c.rc;
        if (c.d->session) return kAMDSessionActiveError;
        std::string hostId = HostId(c.d->udid);
        if (hostId.empty()) return kAMDInvalidPairRecordError;
        char* sessionId = nullptr;
        int ssl = 0;
        int rc;
        {
            AnswerBound bound(c.d->lockdownWire);
            rc = LockdownResult(lockdownd_start_session(c.d->lockdown, hostId.c_str(), &sessionId, &ssl), c.d);
        }
        if (rc == kAMDSuccess) {
            c.d->session = true;
            c.d->sessionId = sessionId ? sessionId : "";
        }
        std::free(sessionId);
        return rc;
    });
}

int AMDeviceStopSession(am_device* device)
{
    return Quiet("the session end", [&]() -> int {
        am_device* d = AsDevice(device);
        if (!d) return kAMDInvalidArgumentError;
        std::lock_guard<std::mutex> g(d->lock);
        if (!d->session || !d->lockdown) return kAMDSessionInactiveError;
        d->session = false;
        std::string id;
        id.swap(d->sessionId);
        if (!d->attached) return kAMDDeviceDisconnectedError;
        AnswerBound bound(d->lockdownWire);
        return LockdownResult(lockdownd_stop_session(d->lockdown, id.c_str()), d);
    });
}

CFTypeRef AMDeviceCopyValue(am_device* device, CFStringRef domain, CFStringRef key)
{
    return Quiet(ValueName(domain, key), [&]() -> CFTypeRef {
        Call c = Begin(device, true);
        if (c.rc != kAMDSuccess) return nullptr;
        std::string domainText = Utf8(domain), keyText = Utf8(key);
        plist_t value = nullptr;
        lockdownd_error_t got;
        {
            AnswerBound bound(c.d->lockdownWire);
            got = lockdownd_get_value(c.d->lockdown, domain ? domainText.c_str() : nullptr,
                                      key ? keyText.c_str() : nullptr, &value);
        }
        if (got != LOCKDOWN_E_SUCCESS) {
            if (value) plist_free(value);
            return nullptr;
        }
        CFTypeRef out = ToCF(value);
        if (value) plist_free(value);
        return out;
    });
}

int AMDeviceStartService(am_device* device, CFStringRef serviceName, int* socket, void*)
{
    return Quiet("the start of " + Utf8(serviceName), [&]() -> int {
        if (!socket || !serviceName) return kAMDInvalidArgumentError;
        Call c = Begin(device, true);
        if (c.rc != kAMDSuccess) return c.rc;
        const std::string name = Utf8(serviceName);
        const bool proxy = name == "com.apple.mobile.installation_proxy";
        // The services the program starts: AFC (and the jailbreak's AFC2), which
        // our AFC calls serve, and the installation proxy for uninstall.
        if (!proxy && name != "com.apple.afc" && name != "com.apple.afc2") return kAMDServiceProhibitedError;
        lockdownd_service_descriptor_t service = nullptr;
        int rc = StartLockdownService(c, name.c_str(), &service);
        if (rc != kAMDSuccess) return rc;
        auto clients = std::make_unique<ServiceClients>();
        std::unique_lock<std::mutex> opening(SocketOpeningLock());
        const SocketSnapshot before = TakeSocketSnapshot();
        bool ok = proxy ? property_list_service_client_new(c.d->idevice, service, &clients->installationProxy) ==
                              PROPERTY_LIST_SERVICE_E_SUCCESS
                        : afc_client_new(c.d->idevice, service, &clients->afc) == AFC_E_SUCCESS;
        if (ok) clients->wireFd = NewWireSocket(before);
        opening.unlock();
        lockdownd_service_descriptor_free(service);
        if (!ok) return c.d->attached ? kAMDUndefinedError : kAMDDeviceDisconnectedError;
        return AddService(c.d, std::move(clients), socket);
    });
}

int AMDeviceStartHouseArrestService(am_device* device, CFStringRef bundleId, CFDictionaryRef options, int* socket,
                                    unsigned int*)
{
    return Quiet("the container of " + Utf8(bundleId), [&]() -> int {
        if (!socket || !bundleId) return kAMDInvalidArgumentError;
        Call c = Begin(device, true);
        if (c.rc != kAMDSuccess) return c.rc;
        std::string command = "VendContainer";
        if (options && CFGetTypeID(options) == CFDictionaryGetTypeID()) {
            std::string asked = Utf8(CFDictionaryGetValue(options, K("Command")));
            if (!asked.empty()) command = asked;
        }
        lockdownd_service_descriptor_t service = nullptr;
        int rc = StartLockdownService(c, "com.apple.mobile.house_arrest", &service);
        if (rc != kAMDSuccess) return rc;
        auto clients = std::make_unique<ServiceClients>();
        std::unique_lock<std::mutex> opening(SocketOpeningLock());
        const SocketSnapshot before = TakeSocketSnapshot();
        house_arrest_error_t he = house_arrest_client_new(c.d->idevice, service, &clients->houseArrest);
        if (he == HOUSE_ARREST_E_SUCCESS) clients->wireFd = NewWireSocket(before);
        opening.unlock();
        lockdownd_service_descriptor_free(service);
        if (he != HOUSE_ARREST_E_SUCCESS) return c.d->attached ? kAMDUndefinedError : kAMDDeviceDisconnectedError;
        plist_t result = nullptr;
        const std::string id = Utf8(bundleId);
        if (house_arrest_send_command(clients->houseArrest, command.c_str(), id.c_str()) != HOUSE_ARREST_E_SUCCESS ||
            house_arrest_get_result(clients->houseArrest, &result) != HOUSE_ARREST_E_SUCCESS || !result) {
            if (result) plist_free(result);
            return c.d->attached ? kAMDUndefinedError : kAMDDeviceDisconnectedError;
        }
        plist_t status = plist_dict_get_item(result, "Status");
        char* text = nullptr;
        if (status && plist_get_node_type(status) == PLIST_STRING) plist_get_string_val(status, &text);
        const bool complete = text && std::strcmp(text, "Complete") == 0;
        std::free(text);
        plist_free(result);
        if (!complete) return kAMDApplicationNotFoundError;
        if (afc_client_new_from_house_arrest_client(clients->houseArrest, &clients->afc) != AFC_E_SUCCESS)
            return kAMDUndefinedError;
        return AddService(c.d, std::move(clients), socket);
    });
}

int AMDeviceLookupApplications(am_device* device, CFDictionaryRef options, CFDictionaryRef* result)
{
    return Quiet("the app list", [&]() -> int {
        if (!result) return kAMDInvalidArgumentError;
        *result = nullptr;
        Call c = Begin(device, true);
        if (c.rc != kAMDSuccess) return c.rc;

        // The browse asks for every kind of app unless told otherwise, and
        // always for the bundle id, which keys the result.
        plist_t clientOptions = options ? ToPlist(options) : nullptr;
        if (!clientOptions || plist_get_node_type(clientOptions) != PLIST_DICT) {
            if (clientOptions) plist_free(clientOptions);
            clientOptions = plist_new_dict();
        }
        if (!plist_dict_get_item(clientOptions, "ApplicationType"))
            plist_dict_set_item(clientOptions, "ApplicationType", plist_new_string("Any"));
        bool idAsked = true;
        plist_t wanted = plist_dict_get_item(clientOptions, "ReturnAttributes");
        if (wanted && plist_get_node_type(wanted) == PLIST_ARRAY) {
            idAsked = false;
            twplist::ForEachItem(wanted, [&](plist_t item) {
                char* text = nullptr;
                if (plist_get_node_type(item) == PLIST_STRING) plist_get_string_val(item, &text);
                if (text && std::strcmp(text, "CFBundleIdentifier") == 0) idAsked = true;
                std::free(text);
                return true;
            });
            if (!idAsked) plist_array_append_item(wanted, plist_new_string("CFBundleIdentifier"));
        }

        lockdownd_service_descriptor_t service = nullptr;
        int rc = StartLockdownService(c, "com.apple.mobile.installation_proxy", &service);
        instproxy_client_t proxy = nullptr;
        if (rc == kAMDSuccess && instproxy_client_new(c.d->idevice, service, &proxy) != INSTPROXY_E_SUCCESS)
            rc = c.d->attached ? kAMDUndefinedError : kAMDDeviceDisconnectedError;
        if (service) lockdownd_service_descriptor_free(service);
        plist_t apps = nullptr;
        if (rc == kAMDSuccess && instproxy_browse(proxy, clientOptions, &apps) != INSTPROXY_E_SUCCESS)
            rc = c.d->attached ? kAMDUndefinedError : kAMDDeviceDisconnectedError;
        if (proxy) instproxy_client_free(proxy);
        plist_free(clientOptions);
        if (rc != kAMDSuccess) {
            if (apps) plist_free(apps);
            return rc;
        }

        // Bundle id -> attributes, in bundle-id order whatever order the phone used.
        std::vector<std::pair<std::string, plist_t>> byId;
        twplist::ForEachItem(apps, [&](plist_t app) {
            plist_t idNode = plist_get_node_type(app) == PLIST_DICT ? plist_dict_get_item(app, "CFBundleIdentifier") : nullptr;
            char* id = nullptr;
            if (idNode && plist_get_node_type(idNode) == PLIST_STRING) plist_get_string_val(idNode, &id);
            if (id && *id) byId.emplace_back(id, app);
            std::free(id);
            return true;
        });
        std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        CFMutableDictionaryRef out = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
        for (auto& entry : byId) {
            if (!idAsked) plist_dict_remove_item(entry.second, "CFBundleIdentifier");
            CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, entry.first.c_str(), kCFStringEncodingUTF8);
            CFTypeRef value = ToCF(entry.second);
            if (key && value) CFDictionarySetValue(out, key, value);
            if (key) CFRelease(key);
            if (value) CFRelease(value);
        }
        if (apps) plist_free(apps);
        *result = out;
        return kAMDSuccess;
    });
}

int AMDeviceUninstallApplication(int socket, CFStringRef bundleId, CFDictionaryRef options,
                                 am_device_progress_callback callback, void* context)
{
    if (!bundleId) return kAMDInvalidArgumentError;
    const std::string id = Utf8(bundleId);
    if (id.empty()) return kAMDApplicationNotFoundError;
    plist_t command = InstallCommand("Uninstall", "ApplicationIdentifier", id, options);
    int rc = RunInstallCommand(socket, command, callback, context);
    plist_free(command);
    return rc;
}

int AMDeviceInstallApplication(int socket, CFStringRef path, CFDictionaryRef options, am_device_progress_callback callback,
                               void* context)
{
    if (!path) return kAMDInvalidArgumentError;
    // The package went to /PublicStaging by AMDeviceTransferApplication.
    std::string name = Utf8(path);
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return kAMDInvalidArgumentError;
    plist_t command = InstallCommand("Install", "PackagePath", "PublicStaging/" + name, options);
    int rc = RunInstallCommand(socket, command, callback, context);
    plist_free(command);
    return rc;
}

}  // extern "C"
