// A name a phone or a backup gives (the phone's own name above all) as the
// window and the tools show it: the bounds of a reply let a name through
// that is far longer than a line can show, and laying out or printing it
// whole would cost more than the rest of the page.
#pragma once

#include <string>

namespace twname {

// Longest name shown, in UTF-8 bytes; a phone's own names are far shorter.
constexpr size_t kMaxShownBytes = 255;

// name (UTF-8) cut to at most kMaxShownBytes on a character boundary and
// ending with "…" when cut; unchanged when it fits.
inline std::string ForDisplay(const std::string& name)
{
    if (name.size() <= kMaxShownBytes) return name;
    static const char kEllipsis[] = "\xE2\x80\xA6";
    size_t cut = kMaxShownBytes - (sizeof kEllipsis - 1);
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + kEllipsis;
}

}  // namespace twname
