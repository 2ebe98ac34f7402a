#pragma once
// Where what is dropped by the hundred thousand (a page's records and
// cells) goes to be freed. The window frees it a few milliseconds at a
// time between its events and then gives the heap back itself: no other
// thread then holds the allocator's lock the window needs while it frees,
// or walks the heap to give it back. A reader given none frees what it
// drops at once, on the thread that drops it.
#include <functional>

namespace tw {

class IDisposal {
public:
    virtual ~IDisposal() = default;
    // True on the thread that frees what is handed over: only there may
    // anything be handed over.
    virtual bool OnItsThread() const = 0;
    // count items, each freed by free(i), in order.
    virtual void Add(int count, std::function<void(int)> free) = 0;
};

}  // namespace tw
