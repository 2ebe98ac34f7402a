// The single-instance guard: a system semaphore serialises the check, and a
// one-byte shared-memory segment marks the running instance.
#pragma once

#include <QSharedMemory>
#include <QSystemSemaphore>

namespace tw {

inline constexpr char kInstanceSemaphoreKey[] = "TarnwickResuce1";
inline constexpr char kInstanceMemoryKey[] = "TarnwickResuce";

class SingleInstanceGuard {
public:
    SingleInstanceGuard();
    // Takes the marker; false when another instance holds it.
    bool Acquire();

private:
    QSystemSemaphore m_semaphore;
    QSharedMemory m_memory;
};

}  // namespace tw
