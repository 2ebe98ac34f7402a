// A name a phone or a backup gives (the phone's own name above all) as the
// window and the tools show it: the bounds of a reply let a name through
// that is far longer than a line can show, and laying out or printing it
// whole would cost more than the rest of the page.
#pragma once

#include <string>

namespace twname {

// Longest name shown, in UTF-8 bytes; a phone's own names are far shorter.
constexpr size_t kMaxShownBytes = 255;

// name (UTF-8) as one line of plain text: control characters, line breaks
// and runs of blanks (any of Unicode's spaces) become one space, the marks that set the direction of
// text are dropped (printed or shown, they would reorder what follows), and
// the ends are trimmed.
inline std::string OneLine(const std::string& name)
{
    std::string line;
    line.reserve(name.size());
    bool gap = false;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const unsigned char c1 = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        const unsigned char c2 = i + 2 < name.size() ? static_cast<unsigned char>(name[i + 2]) : 0;
        size_t take = 0;      // bytes dropped
        bool blank = false;   // and counted as a gap
        if (c <= 0x20 || c == 0x7F) take = 1, blank = true;                        // blank, C0 controls, DEL
        else if (c == 0xC2 && c1 >= 0x80 && c1 <= 0xA0) take = 2, blank = true;   // C1 controls, no-break space
        else if ((c == 0xE1 && c1 == 0x9A && c2 == 0x80) || (c == 0xE3 && c1 == 0x80 && c2 == 0x80) ||
                 (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xAF)) || (c == 0xE2 && c1 == 0x81 && c2 == 0x9F))
            take = 3, blank = true;                                                 // the other spaces
        else if (c == 0xD8 && c1 == 0x9C) take = 2;                                // U+061C
        else if (c == 0xE2 && c1 == 0x80 && (c2 == 0x8E || c2 == 0x8F || (c2 >= 0xAA && c2 <= 0xAE))) take = 3;
        else if (c == 0xE2 && c1 == 0x80 && (c2 == 0xA8 || c2 == 0xA9)) take = 3, blank = true;  // line, paragraph
        else if (c == 0xE2 && c1 == 0x81 && c2 >= 0xA6 && c2 <= 0xA9) take = 3;    // isolates
        if (take) {
            gap = gap || blank;
            i += take;
            continue;
        }
        if (gap && !line.empty()) line += ' ';
        gap = false;
        line += char(c);
        ++i;
    }
    return line;
}

// name (UTF-8) as one line (above), cut to at most kMaxShownBytes on a
// character boundary and ending with "…" when cut.
inline std::string ForDisplay(const std::string& raw)
{
    const std::string name = OneLine(raw);
    if (name.size() <= kMaxShownBytes) return name;
    static const char kEllipsis[] = "\xE2\x80\xA6";
    size_t cut = kMaxShownBytes - (sizeof kEllipsis - 1);
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + kEllipsis;
}

}  // namespace twname
