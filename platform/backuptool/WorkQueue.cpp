/*
 * Runs jobs for the queue and Spread declared in the header: helper threads loop in Help taking
 * jobs from the front of m_jobs, while the owner posts them and waits in Await. Every job passes
 * through Run, which takes one off its group's pending count under m_mutex and wakes the owner on
 * m_progress. A throw keeps the first failure and stops the queue. Stopping drops the jobs not
 * started and takes them off their groups' counts, so a wait for pending to reach zero covers only
 * jobs already running.
 */
#include "platform/backuptool/WorkQueue.h"

#include <algorithm>
#include <system_error>

namespace twbackup {

WorkQueue::WorkQueue(int helpers)
{
    m_helpers.reserve(size_t(std::max(0, helpers)));
    for (int h = 0; h < helpers; ++h) {
        try {
            // Each helper runs Help on this queue; whether m_helpers is empty decides in Post
            // whether jobs queue or run at once.
            m_helpers.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
            break;  // no thread to spare: the owner does the rest
        }
    }
}

WorkQueue::~WorkQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stop must come before the joins, or a helper waiting in Help would never return and
        // join would hang.
        StopLocked();
    }
    for (std::thread& helper : m_helpers) helper.join();
}

int WorkQueue::SpareThreads(int most)
{
    // hardware_concurrency may give 0, and the clamp then gives 0; with 8 processors and most 4,
    // min(4, 7) gives 4.
    return std::max(0, std::min(most, int(std::thread::hardware_concurrency()) - 1));
}

void WorkQueue::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StopLocked();
}

void WorkQueue::StopLocked()
{
    m_stopping.store(true, std::memory_order_relaxed);
    // Dropped jobs will never reach Run, so their groups' pending counts are lowered here instead.
    for (const Job& job : m_jobs) --job.group->pending;
    m_jobs.clear();
    m_work.notify_all();
    m_progress.notify_all();
}

void WorkQueue::Post(Group* group, std::function<void()> run)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Stopping()) return;
        if (!m_helpers.empty()) m_jobs.push_back({group, std::move(run)});
        // Counted even when run inline, so the decrement in Run balances it.
        ++group->pending;
    }
    if (!m_helpers.empty()) m_work.notify_one();
    else Run({group, std::move(run)});  // no helper: here and now
}

void WorkQueue::Run(Job job)
{
    std::exception_ptr failure;
    try {
        job.run();
    } catch (const Stopped&) {
        // The queue stops: the job ends, and that is no failure.
    } catch (...) {
        failure = std::current_exception();
    }
    job.run = nullptr;  // what it holds goes before the owner hears it ended
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (failure) {
            if (!m_failure) m_failure = failure;
            StopLocked();
        }
        // Lowered after the failure is stored, so a waiter that sees zero also sees m_failure.
        --job.group->pending;
    }
    m_progress.notify_all();
}

bool WorkQueue::TakeJobOf(Group* group, Job* job)
{
    const auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [group](const Job& j) { return j.group == group; });
    if (it == m_jobs.end()) return false;
    *job = std::move(*it);
    m_jobs.erase(it);
    return true;
}

void WorkQueue::Abandon(Group* group) noexcept
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A group with nothing out leaves the queue running for others.
    if (group->pending == 0) return;
    StopLocked();
    m_progress.wait(lock, [group] { return group->pending == 0; });
}

void WorkQueue::Help()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return Stopping() || !m_jobs.empty(); });
        // StopLocked clears m_jobs, so jobs left here mean no stop yet.
        if (m_jobs.empty()) return;  // stopped: the jobs left were dropped
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        Run(std::move(job));
        lock.lock();
    }
}

WorkQueue::Spread::Spread(WorkQueue* queue, std::function<void(int)> work) : m_queue(*queue), m_work(std::move(work))
{
}

WorkQueue::Spread::~Spread()
{
    m_queue.Abandon(&m_group);
}

void WorkQueue::Spread::Publish(int count)
{
    // Without helpers the owner works through the batch in Finish.
    if (m_queue.Helpers() > 0 && count - m_posted >= kChunk) PostUpTo(count - (count - m_posted) % kChunk);
}

void WorkQueue::Spread::Finish(int count)
{
    PostUpTo(count);
    // Reset before the wait, so a throwing Await still leaves the next batch starting at 0.
    m_posted = 0;
    std::unique_lock<std::mutex> lock(m_queue.m_mutex);
    m_queue.Await(lock, &m_group, true, [this] { return m_group.pending == 0; });
}

void WorkQueue::Spread::PostUpTo(int count)
{
    while (m_posted < count) {
        const int first = m_posted, last = std::min(count, first + kChunk);
        m_posted = last;
        m_queue.Post(&m_group, [this, first, last] {
            // Checking Stopping per item ends a chunk early after a stop.
            for (int i = first; i < last && !m_queue.Stopping(); ++i) m_work(i);
        });
    }
}

}  // namespace twbackup
