// One thread that runs, in the order given, the jobs its owner hands it:
// work whose cost grows with the phone (removing a backup of tens of
// thousands of files, freeing the records of a large scan) that the
// window's thread hands off instead of doing it between two of its events.
// The owner ends the thread (Finish) before anything the jobs use goes;
// the destructor does it at the latest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

class CJobThread {
public:
    // A job sees stop turn true when its owner ends the thread early; it then
    // ends as soon as it can.
    using Job = std::function<void(const std::atomic<bool>& stop)>;

    CJobThread() = default;
    // Finish(-1): every job handed over runs to its end.
    ~CJobThread();
    CJobThread(const CJobThread&) = delete;
    CJobThread& operator=(const CJobThread&) = delete;

    // Runs job after those handed over before it; the thread starts with
    // the first. False, and nothing runs, once Finish() was called.
    bool Post(Job job);
    // No job waits or runs.
    bool IsIdle();
    // Returns once no job waits or runs; jobs may still be handed over later.
    void WaitIdle();
    // The same, waiting at most ms: true when idle.
    bool WaitIdleFor(int ms);
    // Lets the jobs handed over end within ms; then drops those not started
    // and tells the running one to stop, and returns once it has ended.
    // Jobs handed over afterwards run as before.
    void Cut(int ms);
    // Lets the jobs handed over end within ms (all of them: ms < 0); then
    // drops those not started, tells the running one to stop and joins the
    // thread.
    void Finish(int ms);

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;  // a job came, or the end
    std::condition_variable m_idle;  // the last job handed over ended
    std::deque<Job> m_jobs;
    bool m_bBusy = false;
    bool m_bFinished = false;
    bool m_bEnd = false;              // the thread leaves its loop
    std::atomic<bool> m_bStop{false};  // the running job ends as soon as it can
    std::thread m_thread;
};

}  // namespace tw
