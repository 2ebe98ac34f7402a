// The single-instance guard: a system semaphore serialises the check, and a
// one-byte shared-memory segment marks the running instance.
#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

namespace tw {

inline constexpr char kInstanceSemaphoreKey[] = "TarnwickResuce1";
inline constexpr char kInstanceMemoryKey[] = "TarnwickResuce";

// The keys as used: the names above with the user id appended. The objects
// behind them are machine-wide here, so without the user id one user's
// instance would keep every other user's from starting.
QString InstanceSemaphoreKey();
QString InstanceMemoryKey();

class SingleInstanceGuard {
public:
    SingleInstanceGuard();
    // Takes the marker; false when another instance of this user holds it.
    bool Acquire();

private:
    QSystemSemaphore m_semaphore;
    QSharedMemory m_memory;
};

}  // namespace tw
