#pragma once
// A hook in the reads of the test's program: every statement a reader
// steps goes through sqlite3_step, which the test's own definition below
// stands in for (the program's readers are linked into the test). Armed for
// statements whose text holds a part ("from abperson", in any case), the first row one
// of them gives runs the hook, on the thread that read it, so that a test
// acts at the moment a read has its first row: it holds the read there
// (StepGate) while the window is left or closed, or stops it. Include it
// in one source file of a test.
#include <sqlite3.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <strings.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace twtest {

class StepHook {
public:
    // atFirstRow runs once, at the first row of a statement whose text
    // holds part, on the thread that stepped it.
    static void Arm(const char* part, std::function<void()> atFirstRow)
    {
        std::lock_guard<std::mutex> lock(State().lock);
        State().part = part;
        State().hook = std::move(atFirstRow);
        State().fired = false;
        State().rowsAfter = 0;
        State().armed = true;
    }
    static void Disarm()
    {
        std::lock_guard<std::mutex> lock(State().lock);
        State().armed = false;
        State().hook = nullptr;
    }
    // Rows such statements gave after the hook ran.
    static long RowsAfter()
    {
        std::lock_guard<std::mutex> lock(State().lock);
        return State().rowsAfter;
    }

    // Called by the stand-in for each row stepped.
    static void Row(sqlite3_stmt* st)
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(State().lock);
            if (!State().armed)
                return;
            const char* sql = sqlite3_sql(st);
            if (!sql || !strcasestr(sql, State().part.c_str()))
                return;
            if (State().fired) {
                ++State().rowsAfter;
                return;
            }
            State().fired = true;
            hook = State().hook;
        }
        if (hook)
            hook();
    }

private:
    struct Shared {
        std::mutex lock;
        bool armed = false;
        bool fired = false;
        long rowsAfter = 0;
        std::string part;
        std::function<void()> hook;
    };
    static Shared& State()
    {
        static Shared shared;
        return shared;
    }
};

// Holds the first row of a read (StepHook) until Release, or at most a
// minute: while it holds, the test leaves or closes the window. Where the
// read was held is kept, to tell whether it ran on the window's thread (the
// test's: a read there is not held).
class StepGate {
public:
    explicit StepGate(const char* part)
    {
        StepHook::Arm(part, [this] {
            std::unique_lock<std::mutex> lock(m_lock);
            m_heldThread = std::this_thread::get_id();
            m_reached = true;
            // A read on the test's own thread could never be released: it
            // goes on, and HeldOnThisThread tells.
            if (m_heldThread != m_madeOn)
                m_wake.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
        });
    }
    ~StepGate()
    {
        Release();
        StepHook::Disarm();
    }
    StepGate(const StepGate&) = delete;
    StepGate& operator=(const StepGate&) = delete;

    bool Reached()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reached;
    }
    // The read was held on the thread that made the gate.
    bool HeldOnThisThread()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reached && m_heldThread == m_madeOn;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_released = true;
        }
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_reached = false;
    bool m_released = false;
    std::thread::id m_heldThread;
    const std::thread::id m_madeOn = std::this_thread::get_id();
};

}  // namespace twtest

// The stand-in: SQLite's own step, then the hook.
extern "C" int sqlite3_step(sqlite3_stmt* st)
{
    using Step = int (*)(sqlite3_stmt*);
    static const Step real = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "sqlite3_step"));
    const int rc = real(st);
    if (rc == SQLITE_ROW)
        twtest::StepHook::Row(st);
    return rc;
}
