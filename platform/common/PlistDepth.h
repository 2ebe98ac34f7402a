// How deep a binary property list nests, found without parsing it.
//
// libplist's binary parser (and its plist_free) recurse once per level of
// nesting, without a limit: a peer's list nested a hundred thousand deep
// overflows the stack of whoever parses it. Bytes we hand to libplist are
// measured here first, with a walk that keeps its own stack, and refused
// when they nest deeper than any real value does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace twplist {

// Deeper than this no device value or backup file nests.
constexpr int kMaxBinaryDepth = 256;

namespace detail {

inline uint64_t BigEndian(const unsigned char* p, size_t size)
{
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace detail

// True for data that does not start as a binary property list, and for a
// binary list whose containers nest at most maxDepth deep. False for a
// binary list that nests deeper, refers to itself, or whose tables are
// malformed (libplist would refuse it too).
inline bool BinaryPlistDepthOk(const char* data, size_t size, int maxDepth = kMaxBinaryDepth)
{
    if (!data || size < 8 || std::memcmp(data, "bplist00", 8) != 0) return true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (size < 8 + 32) return false;
    const unsigned char* trailer = bytes + size - 32;
    const size_t offsetSize = trailer[6], refSize = trailer[7];
    const uint64_t count = detail::BigEndian(trailer + 8, 8);
    const uint64_t top = detail::BigEndian(trailer + 16, 8);
    const uint64_t table = detail::BigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count) return false;
    if (table < 8 || table >= size - 32 || count > (size - 32 - table) / offsetSize) return false;
    const size_t objectsEnd = static_cast<size_t>(table);

    auto offsetOf = [&](uint64_t index, size_t* out) {
        const uint64_t at = detail::BigEndian(bytes + table + index * offsetSize, offsetSize);
        if (at < 8 || at >= objectsEnd) return false;
        *out = static_cast<size_t>(at);
        return true;
    };
    // The references a container holds: (first byte of the list, count).
    auto children = [&](size_t at, size_t* first, uint64_t* n, bool* container) {
        const unsigned char marker = bytes[at];
        const unsigned kind = marker >> 4;
        *container = kind == 0xA || kind == 0xC || kind == 0xD;
        if (!*container) return true;
        uint64_t length = marker & 0x0F;
        size_t pos = at + 1;
        if (length == 0x0F) {  // the length follows as an integer object
            if (pos >= objectsEnd || (bytes[pos] >> 4) != 0x1) return false;
            const size_t width = size_t(1) << (bytes[pos] & 0x0F);
            if (width > 8 || pos + 1 + width > objectsEnd) return false;
            length = detail::BigEndian(bytes + pos + 1, width);
            pos += 1 + width;
        }
        const uint64_t refs = kind == 0xD ? length * 2 : length;
        if (length > objectsEnd || refs > (objectsEnd - pos) / refSize) return false;
        *first = pos;
        *n = refs;
        return true;
    };

    // Depth-first, on a stack of our own. Each object is entered once:
    // what is below it was measured already when another container shares
    // it. An object met again while it is being walked refers to itself.
    enum : unsigned char { kNew, kOpen, kDone };
    std::vector<unsigned char> state(static_cast<size_t>(count), kNew);
    std::vector<int> height(static_cast<size_t>(count), 0);
    struct Frame {
        uint64_t index;
        size_t first;
        uint64_t n, next;
    };
    std::vector<Frame> stack;
    auto enter = [&](uint64_t index) {
        size_t at = 0, first = 0;
        uint64_t n = 0;
        bool container = false;
        if (!offsetOf(index, &at) || !children(at, &first, &n, &container)) return false;
        state[index] = container ? kOpen : kDone;
        if (container) stack.push_back({index, first, n, 0});
        return true;
    };
    if (!enter(top)) return false;
    while (!stack.empty()) {
        if (static_cast<int>(stack.size()) > maxDepth) return false;
        Frame& f = stack.back();
        if (f.next == f.n) {
            int h = 0;
            for (uint64_t i = 0; i < f.n; ++i) {
                const uint64_t child = detail::BigEndian(bytes + f.first + i * refSize, refSize);
                if (height[child] > h) h = height[child];
            }
            height[f.index] = h + 1;
            state[f.index] = kDone;
            const uint64_t done = f.index;
            stack.pop_back();
            if (stack.size() + static_cast<size_t>(height[done]) > static_cast<size_t>(maxDepth)) return false;
            continue;
        }
        const uint64_t child = detail::BigEndian(bytes + f.first + f.next * refSize, refSize);
        ++f.next;
        if (child >= count || state[child] == kOpen) return false;
        if (state[child] == kDone) {
            if (stack.size() + static_cast<size_t>(height[child]) > static_cast<size_t>(maxDepth)) return false;
            continue;
        }
        if (!enter(child)) return false;
    }
    return true;
}

}  // namespace twplist
