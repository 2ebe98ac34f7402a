// A phone's reply as the real-device library takes it: parsed where
// libimobiledevice parses it (behind the gate), converted to the program's
// values and back, and a text value made into the name the window and
// tw-usb-check show.
#include <plist/plist.h>

#include "platform/common/DisplayName.h"
#include "platform/imobiledevice/UsbDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (64u << 20)) return 0;
    plist_t reply = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), &reply);
    if (!reply) return 0;
    CFTypeRef value = twusb::ToCF(reply);
    plist_free(reply);
    if (!value) return 0;
    if (CFGetTypeID(value) == CFStringGetTypeID()) twname::ForDisplay(twusb::Utf8(value));
    if (plist_t back = twusb::ToPlist(value)) plist_free(back);
    CFRelease(value);
    return 0;
}
