// What a user is told when a phone is attached but cannot be read yet:
// one wording for tw-usb-check and the window, chosen by the result code
// of the mobile-device interface that the phone's first refusal gave.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/api/MobileDeviceApi.h"

namespace twphone {

// True for the answers of a phone that waits for its user: it is locked
// or has not been told to trust this computer yet. It is read once the
// user has answered, without a re-plug.
inline bool WaitsForUser(int code)
{
    return code == kAMDPairingDialogResponsePendingError || code == kAMDPasswordProtectedError;
}

// How long a phone may take to answer one request, and the program to read
// what it shows of a phone, in ms. A phone silent for longer has stopped
// answering (it is busy, or its cable is loose): the request is given up.
// TARNWICK_ANSWER_BOUND_MS sets a shorter bound (tests of a silent phone).
inline int AnswerBoundMs()
{
    constexpr int kBoundMs = 10000;
    const char* text = std::getenv("TARNWICK_ANSWER_BOUND_MS");
    const long asked = text ? std::strtol(text, nullptr, 10) : 0;
    return asked > 0 && asked < kBoundMs ? int(asked) : kBoundMs;
}

// The sentence for a phone that stopped answering while it was read.
inline std::string SilentText(const std::string& phone)
{
    return phone + " does not answer: it may be busy, or its cable loose. Tarnwick keeps asking it by itself "
                   "and shows it here as soon as it answers; unlock it if it is locked.";
}

// The sentence for code (never kAMDSuccess). phone names the phone ("The
// iPhone" or "The iPhone <id>"); what follows it says what to do. error
// is how the caller names code for an answer that has no words of its own.
inline std::string StateText(int code, const std::string& phone, const std::string& error)
{
    switch (code) {
    case kAMDPairingDialogResponsePendingError:
        return phone + " does not trust this computer yet: unlock it and tap \"Trust\" on its screen.";
    case kAMDUserDeniedPairingError:
        return phone + " was told not to trust this computer. Unplug it, plug it in again and tap \"Trust\".";
    case kAMDPasswordProtectedError:
        return phone + " is locked with its passcode: unlock it (and tap \"Trust\" if it asks).";
    case kAMDDeviceDisconnectedError:
        return phone + " was unplugged while it was being read. Plug it in again to use it.";
    case kAMDReadError:
        // The connection broke off; the phone is still plugged in.
        return phone + " closed the connection while it was being read (lockdown error " + error +
               "). Tarnwick asks it again by itself; unlock it if it is locked.";
    default:
        // The phone answered with a refusal: asked again, it may agree.
        return phone + " refused the session (lockdown error " + error +
               "). Tarnwick asks it again by itself; unlock it if it is locked.";
    }
}

}  // namespace twphone
