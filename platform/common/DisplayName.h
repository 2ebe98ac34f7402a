// A name a phone or a backup gives (the phone's own name above all) as the
// window and the tools show it: the bounds of a reply let a name through
// that is far longer than a line can show, and laying out or printing it
// whole would cost more than the rest of the page.
#pragma once

#include <cstdint>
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

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
inline bool ValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) n = 1, cp = c;
        else if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
        else return false;
        if (text.size() - i < n) return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n;
    }
    return true;
}

// True when some character of line (well-formed UTF-8, made one line by
// OneLine) leaves a mark: not only blanks, joiners, zero-width and other
// invisible formatting characters, fillers or variation selectors.
inline bool ShowsAnything(const std::string& line)
{
    for (size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n && i + k < line.size(); ++k) cp = (cp << 6) | (line[i + k] & 0x3F);
        i += n;
        const bool invisible =
            cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD || cp == 0x34F || cp == 0x61C ||
            cp == 0x115F || cp == 0x1160 || cp == 0x17B4 || cp == 0x17B5 || (cp >= 0x180B && cp <= 0x180F) ||
            (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) ||
            cp == 0x2800 || cp == 0x3000 || cp == 0x3164 || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF ||
            cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFF8) || (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||
            (cp >= 0x1D173 && cp <= 0x1D17A) || (cp >= 0xE0000 && cp <= 0xE0FFF);
        if (!invisible) return true;
    }
    return false;
}

// What the window and the tools call a phone, from the name it sent
// (UTF-8; empty when it sent none, or nothing that is text) and its id:
// the name as shown (ForDisplay); "Unknown" for no name or one that is not
// well-formed UTF-8; the phone's id for a name that shows nothing at all
// (blanks, zero-width or other invisible characters), since an empty name
// would leave the user nothing to tell the phone by.
inline std::string PhoneName(const std::string& name, const std::string& id)
{
    static const char kUnknown[] = "Unknown";
    if (name.empty() || !ValidUtf8(name)) return kUnknown;
    const std::string shown = ForDisplay(name);
    if (ShowsAnything(shown)) return shown;
    const std::string shownId = ValidUtf8(id) ? ForDisplay(id) : std::string();
    return ShowsAnything(shownId) ? shownId : kUnknown;
}

}  // namespace twname
