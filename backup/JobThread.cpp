/*
 * Runs posted jobs one at a time, in order, on a single worker thread that the first Post starts.
 * The queue and the busy, finished and end flags are shared under m_lock: m_wake wakes the worker,
 * and m_idle wakes waiters once the queue is empty and no job runs. Cut and Finish drop queued
 * jobs and raise m_bStop for the running job; Finish also ends the loop and joins.
 */
#include "backup/JobThread.h"

#include <chrono>
#include <utility>

namespace tw {

CJobThread::~CJobThread()
{
    Finish(-1);
}

bool CJobThread::Post(Job job)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bFinished)
        return false;
    m_jobs.push_back(std::move(job));
    // The thread is started here rather than in the constructor, so an owner that never posts
    // never creates one.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
    m_wake.notify_one();
    return true;
}

bool CJobThread::IsIdle()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_jobs.empty() && !m_bBusy;
}

void CJobThread::WaitIdle()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_idle.wait(guard, [this] { return m_jobs.empty() && !m_bBusy; });
}

bool CJobThread::WaitIdleFor(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_idle.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_jobs.empty() && !m_bBusy; });
}

void CJobThread::Cut(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    auto idle = [this] { return m_jobs.empty() && !m_bBusy; };
    if (ms > 0)
        m_idle.wait_for(guard, std::chrono::milliseconds(ms), idle);
    m_jobs.clear();
    if (!m_bBusy)
        return;
    m_bStop.store(true);
    m_idle.wait(guard, idle);
    // m_bStop is cleared only after the running job has ended, so jobs posted later do not start
    // already stopped.
    m_bStop.store(false);
}

void CJobThread::Finish(int ms)
{
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_bFinished = true;
        auto idle = [this] { return m_jobs.empty() && !m_bBusy; };
        if (ms < 0)
            m_idle.wait(guard, idle);
        else if (ms > 0)
            m_idle.wait_for(guard, std::chrono::milliseconds(ms), idle);
        m_bStop.store(true);
        m_bEnd = true;
        m_jobs.clear();
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void CJobThread::Run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_bEnd || !m_jobs.empty(); });
        if (m_bEnd)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_bBusy = true;
        // The lock is released while the job runs so Post and the waits are not blocked; m_bBusy
        // keeps the idle test false in the meantime.
        guard.unlock();
        job(m_bStop);
        // What the job held goes here, off the owner's thread too.
        job = nullptr;
        guard.lock();
        m_bBusy = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

}  // namespace tw
