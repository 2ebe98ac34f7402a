// The point before each change a restore or a recovery makes to a device
// image. A build for tests (TW_RESTORE_STOP_SWITCH) can be told to die
// there, so that tests can cut a restore short at every step in turn; the
// shipping tool reads no such switch and does nothing here.
#include "platform/backuptool/RestoreJournal.h"

#ifdef TW_RESTORE_STOP_SWITCH
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#endif

namespace twbackup {

void RestoreChangeStep()
{
#ifdef TW_RESTORE_STOP_SWITCH
    static const long stopAt = [] {
        const char* v = std::getenv("TARNWICK_RESTORE_STOP_AT");
        return v ? std::strtol(v, nullptr, 10) : 0L;
    }();
    // Files are staged on several threads.
    static std::atomic<long> step{0};
    if (stopAt > 0 && ++step == stopAt) {
        std::fflush(nullptr);
        std::raise(SIGKILL);
    }
#endif
}

}  // namespace twbackup
