// The items of a libplist array, each visited once.
//
// libplist 2.2 keeps no index for an array it parsed from a binary list:
// plist_array_get_item walks from the first item each time, so a loop over
// indexes costs the square of the items (seconds for a reply of 65,000).
// Its iterator follows each item to the next.
#pragma once

#include <plist/plist.h>

#include <cstdlib>

namespace twplist {

// Calls visit(item) for each item of array in order, while it returns
// true; nothing when array is not an array. False when visit stopped it.
template <typename Visit>
bool ForEachItem(plist_t array, Visit&& visit)
{
    if (!array || plist_get_node_type(array) != PLIST_ARRAY) return true;
    plist_array_iter it = nullptr;
    plist_array_new_iter(array, &it);
    if (!it) return true;
    bool whole = true;
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, it, &item);
        if (!item) break;
        if (!visit(item)) {
            whole = false;
            break;
        }
    }
    std::free(it);
    return whole;
}

}  // namespace twplist
