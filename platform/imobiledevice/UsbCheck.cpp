// tw-usb-check: says, before Tarnwick starts on real phones, whether one
// can be reached and what the user has to do when not.
//
// Exit codes: 0 a phone is connected and trusted; 2 usbmuxd does not
// answer; 3 no phone is connected; 4 phones are connected but none can be
// used yet (not trusted, locked). Asking a phone for a session is what
// makes it show its "Trust" question, exactly as Tarnwick's own first
// session would.
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <usbmuxd.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/api/PhoneState.h"
#include "platform/common/DisplayName.h"
#include "platform/common/PlistGate.h"
#include "platform/common/PlistParseGate.h"

namespace {

std::string Text(lockdownd_client_t client, const char* key)
{
    plist_t value = nullptr;
    std::string out;
    if (lockdownd_get_value(client, nullptr, key, &value) == LOCKDOWN_E_SUCCESS && value &&
        plist_get_node_type(value) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(value, &text);
        if (text) out = text;
        std::free(text);
    }
    if (value) plist_free(value);
    return out;
}

// True when the phone is ready; prints what the user sees either way.
bool Check(const char* udid)
{
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, udid, IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
        std::printf("The iPhone %s went away while it was being checked. Plug it in again.\n", udid);
        return false;
    }
    lockdownd_client_t client = nullptr;
    tw_plist_gate_take_refusal();  // only this check's refusal is told
    lockdownd_error_t rc = lockdownd_client_new_with_handshake(device, &client, "Tarnwick");
    const auto refusal = static_cast<twplist::Refusal>(tw_plist_gate_take_refusal());
    bool ready = rc == LOCKDOWN_E_SUCCESS;
    const std::string phone = std::string("The iPhone ") + udid;
    if (ready) {
        std::string name = twname::ForDisplay(Text(client, "DeviceName")), version = Text(client, "ProductVersion");
        std::printf("Found \"%s\" (iOS %s): connected and trusted.\n", name.empty() ? udid : name.c_str(),
                    version.empty() ? "?" : version.c_str());
    } else if (refusal != twplist::Refusal::None) {
        std::printf("%s sent a reply that was refused (%s), so it cannot be used.\n", phone.c_str(),
                    twplist::RefusalText(refusal));
    } else {
        // The words the window uses for the same answers. A connection that
        // broke off is an unplug when usbmuxd no longer lists the phone.
        const bool broke = rc == LOCKDOWN_E_SSL_ERROR || rc == LOCKDOWN_E_MUX_ERROR || rc == LOCKDOWN_E_RECEIVE_TIMEOUT;
        usbmuxd_device_info_t still{};
        const int code = rc == LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING ? kAMDPairingDialogResponsePendingError
                         : rc == LOCKDOWN_E_USER_DENIED_PAIRING       ? kAMDUserDeniedPairingError
                         : rc == LOCKDOWN_E_PASSWORD_PROTECTED        ? kAMDPasswordProtectedError
                         : !broke                                     ? kAMDUndefinedError
                         : usbmuxd_get_device_by_udid(udid, &still) > 0 ? kAMDReadError
                                                                      : kAMDDeviceDisconnectedError;
        std::printf("%s\n", twphone::StateText(code, phone, std::to_string(int(rc))).c_str());
        if (code == kAMDPairingDialogResponsePendingError) std::printf("Tarnwick shows it as soon as it is trusted.\n");
    }
    if (client) lockdownd_client_free(client);
    idevice_free(device);
    return ready;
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
        const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
        std::printf("usbmuxd does not answer (%s), so no iPhone can be reached.\n"
                    "It starts by itself when an iPhone is plugged in: plug the phone in with its cable.\n",
                    address && *address ? address : "/var/run/usbmuxd");
        if (::access("/usr/sbin/usbmuxd", X_OK) == 0)
            std::printf("If it still does not answer with the phone plugged in, start it: sudo systemctl start usbmuxd\n");
        else
            std::printf("usbmuxd is not installed: install the Debian package \"usbmuxd\".\n");
        return 2;
    }
    int phones = 0, ready = 0;
    for (int i = 0; list[i].handle > 0; ++i) {
        if (list[i].conn_type != CONNECTION_TYPE_USB) continue;
        ++phones;
        // The phone's answers are parsed inside libimobiledevice's calls,
        // behind the parse gate linked into this program.
        if (Check(list[i].udid)) ++ready;
    }
    usbmuxd_device_list_free(&list);
    if (phones == 0) {
        std::printf("No iPhone is connected. Plug it in with its cable and unlock it; Tarnwick shows it once it is "
                    "trusted.\n");
        return 3;
    }
    return ready > 0 ? 0 : 4;
}
