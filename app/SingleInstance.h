// The single-instance guard: a lock on a file in a folder private to the
// user. Another local account can neither take it nor block it (nothing of
// it lies in a folder others can write), and the lock goes with the process
// that held it, so one left by a crashed instance blocks no later start.
#pragma once

#include <QString>

namespace tw {

// The lock file: "Tarnwick/instance.lock" in the user's runtime folder
// ($XDG_RUNTIME_DIR) when that is the user's own and closed to others, else
// in the user's cache folder. Each folder level is checked (a real folder of
// the user's own, not writable by others) and the last made 0700. Empty
// when no such folder can be had.
QString InstanceLockPath();

class SingleInstanceGuard {
public:
    enum class Outcome {
        Acquired,        // this is the one instance
        AlreadyRunning,  // another instance of this user holds the lock
        StillEnding,     // another instance is ending, and had not ended after a long wait
        Unguarded,       // no private folder or lock to be had: run without
    };

    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // An instance that is ending (its window closed) is waited for, up to
    // endingWaitMs, so that starting the program again right after closing
    // it opens the window.
    [[nodiscard]] Outcome Acquire(int endingWaitMs = kEndingWaitMs);
    // Says that this instance is ending: from now on a new start waits for
    // it instead of giving up.
    void MarkEnding();

    // How long a start waits for an instance that is ending.
    static constexpr int kEndingWaitMs = 30000;

private:
    int m_fd = -1;  // holds the lock while open
};

}  // namespace tw
