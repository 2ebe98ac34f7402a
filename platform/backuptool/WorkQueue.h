// The backup tool's one way of handing work between threads: a few helper
// threads owned by a queue on the thread that made it (the owner), and the
// jobs the owner hands them, in two shapes:
//
//   Spread   items [0, n) that the owner keeps adding to, worked on by the
//            helpers in chunks while it goes on, and by the owner as well
//            when it waits for a batch to be done (a restore's stats and
//            copies);
//   Feed<T>  items one job makes and the owner takes as they come, each
//            staying where it is (a manifest read while the plan runs).
//
// What holds, whatever happens:
// - Every helper is joined before the queue goes, and a Spread or a Feed
//   waits for its own jobs before it goes; each is declared after the queue
//   it uses, and whatever its jobs touch before it.
// - A job that throws stops the queue: jobs not started are dropped, those
//   running see Stopping() and end early (a Feed's producer at its next
//   item), and the owner's next wait, once none of the jobs it waits for is
//   running, rethrows the exception on the owner's thread. Nothing a helper
//   throws reaches std::terminate.
// - The owner stops the queue when it leaves early (a throw, a return): a
//   Spread or a Feed that goes with jobs still out stops it and waits for
//   them. A stop is not a failure: nothing is rethrown for it.
// - The owner works through a Spread's chunks that no helper has started
//   while it waits for them; a Feed's producer runs on a helper, beside it.
//   With no helper at all (none could be started) every job runs on the
//   owner, when handed over: a Feed's producer then makes every item before
//   the owner takes the first.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace twbackup {

class WorkQueue {
public:
    // Thrown inside a job that finds the queue stopping (a Feed's append
    // does): it ends the job quietly.
    struct Stopped {};

    // Starts up to `helpers` threads; fewer when the system has none to
    // spare, and then the owner does the rest.
    explicit WorkQueue(int helpers);
    // Stops, and joins every helper.
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // At most `most` helpers, and one fewer than the processors: the owner
    // keeps one for itself.
    static int SpareThreads(int most);
    int Helpers() const { return int(m_helpers.size()); }

    // True once a job failed or the owner stopped the queue.
    bool Stopping() const { return m_stopping.load(std::memory_order_relaxed); }
    // The owner ends the work: jobs not started are dropped, those running
    // see Stopping(). A queue once stopped stays stopped.
    void Stop();

    class Spread;
    template <typename T>
    class Feed;

private:
    // The jobs of one Spread or Feed: handed over and not yet returned or
    // dropped.
    struct Group {
        int pending = 0;
    };
    struct Job {
        Group* group;
        std::function<void()> run;
    };

    void Post(Group* group, std::function<void()> run);
    // The owner waits, under `lock`, until done() holds or nothing of group
    // is left to come; with `help`, it runs group's jobs not yet started
    // itself meanwhile. Once the queue stops it waits until none of group's
    // jobs is running, then rethrows what a job threw, or (a stop of the
    // owner's) gives done().
    template <typename Done>
    bool Await(std::unique_lock<std::mutex>& lock, Group* group, bool help, Done done);
    // For a Spread or a Feed that goes: stops the queue when any of group's
    // jobs is still out, and waits for them. Never throws.
    void Abandon(Group* group) noexcept;
    // Runs a job, unlocked, and books its end.
    void Run(Job job);
    bool TakeJobOf(Group* group, Job* job);  // under the lock
    void StopLocked();
    void Help();

    std::mutex m_mutex;
    std::condition_variable m_work;      // the helpers': a job or the stop
    std::condition_variable m_progress;  // the owner's: a job returned, items published, a failure
    std::deque<Job> m_jobs;              // not started yet
    std::exception_ptr m_failure;        // the first a job threw
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_helpers;
};

template <typename Done>
bool WorkQueue::Await(std::unique_lock<std::mutex>& lock, Group* group, bool help, Done done)
{
    for (;;) {
        if (Stopping()) {
            m_progress.wait(lock, [group] { return group->pending == 0; });
            if (m_failure) std::rethrow_exception(m_failure);
            return done();
        }
        if (done()) return true;
        if (group->pending == 0) return false;
        Job job;
        if (help && TakeJobOf(group, &job)) {
            lock.unlock();
            Run(std::move(job));
            lock.lock();
            continue;
        }
        m_progress.wait(lock);
    }
}

// Works through a growing list of independent items: work(i) for item i,
// each typically a wait on the file system, many of which overlap well.
// Items [0, n) are handed to the helpers in chunks once Publish(n) was
// called; Finish(n) works through all below n with the helpers and returns
// when every one is done, after which the next batch starts at item 0
// again. When Finish returns or throws, no item of the batch is being
// worked on.
class WorkQueue::Spread {
public:
    Spread(WorkQueue* queue, std::function<void(int)> work);
    ~Spread();
    Spread(const Spread&) = delete;
    Spread& operator=(const Spread&) = delete;

    void Publish(int count);
    // Rethrows what a job threw; after the owner's Stop it returns without
    // waiting for the rest.
    void Finish(int count);

private:
    static constexpr int kChunk = 128;
    void PostUpTo(int count);

    WorkQueue& m_queue;
    std::function<void(int)> m_work;
    Group m_group;
    int m_posted = 0;  // items handed over in this batch
};

// Items that one job (the producer) makes while the owner takes them as
// they come: the producer appends and returns whether it made them all;
// the owner asks for item i with Has(i), which waits until it is there.
// An item stays where it is once added, for as long as the feed lives.
template <typename T>
class WorkQueue::Feed {
public:
    explicit Feed(WorkQueue* queue) : m_queue(*queue) {}
    ~Feed() { m_queue.Abandon(&m_group); }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // The owner, once: starts produce(*this) (a bool), on a helper when
    // there is one, else here and now.
    template <typename Produce>
    void Fill(Produce produce)
    {
        m_queue.Post(&m_group, [this, produce]() mutable { Close(produce(*this)); });
    }

    // The producer's side. Throws Stopped once the queue stops.
    void append(T item)
    {
        if (m_queue.Stopping()) throw Stopped();
        if (!m_current || m_filled == kBlock) {
            auto block = std::make_unique<Block>();
            m_current = block.get();
            m_filled = 0;
            std::lock_guard<std::mutex> lock(m_queue.m_mutex);
            m_blocks.push_back(std::move(block));
        }
        (*m_current)[size_t(m_filled++)] = std::move(item);
        if (++m_added % kHandOn == 0) {
            {
                std::lock_guard<std::mutex> lock(m_queue.m_mutex);
                m_published = m_added;
            }
            m_queue.m_progress.notify_all();
        }
    }

    // The owner's side: true once item i is there, false when the producer
    // ended (or the queue was stopped) before it. Rethrows what a job threw.
    bool Has(int i)
    {
        if (i < m_available && !m_queue.Stopping()) return true;
        std::unique_lock<std::mutex> lock(m_queue.m_mutex);
        m_queue.Await(lock, &m_group, false, [&] { return m_published > i || m_closed; });
        for (size_t b = m_seen.size(); b < m_blocks.size(); ++b) m_seen.push_back(m_blocks[b].get());
        m_available = m_published;
        return i < m_available;
    }
    const T& operator[](int i) const { return (*m_seen[size_t(i / kBlock)])[size_t(i % kBlock)]; }

    // The owner: waits for the producer to end and gives what it returned
    // (false when it was stopped). Rethrows what a job threw.
    bool Join()
    {
        std::unique_lock<std::mutex> lock(m_queue.m_mutex);
        m_queue.Await(lock, &m_group, false, [&] { return m_group.pending == 0; });
        return m_closed && m_ok;
    }

private:
    static constexpr int kBlock = 1024;
    static constexpr int kHandOn = 256;
    using Block = std::array<T, kBlock>;

    void Close(bool ok)
    {
        {
            std::lock_guard<std::mutex> lock(m_queue.m_mutex);
            m_published = m_added;
            m_closed = true;
            m_ok = ok;
        }
        m_queue.m_progress.notify_all();
    }

    WorkQueue& m_queue;
    Group m_group;
    std::vector<std::unique_ptr<Block>> m_blocks;  // under the queue's lock
    int m_published = 0;                           // under the queue's lock
    bool m_closed = false, m_ok = false;           // under the queue's lock
    Block* m_current = nullptr;                    // the producer's
    int m_filled = 0, m_added = 0;                 // the producer's
    std::vector<const Block*> m_seen;              // the owner's
    int m_available = 0;                           // the owner's
};

}  // namespace twbackup
