// Runs a call on a thread with a very deep stack.
//
// libimobiledevice parses what a phone sends inside its own calls, with
// libplist's recursive parsers, before we can look at the bytes; freeing
// the result recurses as deeply. A reply nested a hundred thousand deep
// needs about 16 MiB of stack for that, far more than a thread has. Calls
// that receive a phone's property lists run here instead: the stack is
// reserved, not committed, so only what the parser really uses costs
// memory, and it covers the deepest list a reply of hundreds of
// megabytes can hold.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace twplist {

constexpr size_t kDeepStackBytes = size_t(4) << 30;

// Calls f on a deep-stack thread and waits for it; when no such thread
// can be made, calls it here.
inline void OnDeepStack(const std::function<void()>& f)
{
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* stack = ::mmap(nullptr, kDeepStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        f();
        return;
    }
    ::mprotect(stack, page, PROT_NONE);  // the guard below the stack
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0;
    started = started && pthread_attr_setstack(&attr, static_cast<char*>(stack) + page, kDeepStackBytes - page) == 0;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    started = started && pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    ::munmap(stack, kDeepStackBytes);
    if (!started) f();
}

}  // namespace twplist
