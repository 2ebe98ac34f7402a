// Threads share a plain number through Qt's own ways of handing work over,
// whose locks the sanitizer cannot see. The main thread hands a task to
// Qt's thread pool, as Qt's image code does for its conversions and
// scaling: Qt orders what the main thread did before the start ahead of
// the task, and what the task did before releasing a semaphore ahead of an
// acquire that takes it; nothing else. Two threads of ours take turns
// under a QMutex, as the program's workers and its window do: what one did
// before it unlocked comes before the other's lock, and nothing after. The task waits in the pool's queue while the
// pool's one thread is busy with another, and that thread takes it from the
// queue when done: neither the thread's creation nor its wake-up orders it.
// Run under ThreadSanitizer, each case either must be reported or must not.
//
//   after-start  (the default) written by the main thread after the start
//                and read by the task: reported
//   before-start written before the start and read by the task: ordered
//   semaphore    written by the task before it releases a semaphore and
//                read by the main thread once it acquired it: ordered
//   after-release written by the task after it released the semaphore and
//                read by the main thread once it acquired it: reported
//   mutex        counted up by two threads, each holding a QMutex: ordered
//   after-unlock written by a thread after it unlocked a QMutex and read by
//                the main thread once it locked it: reported
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int g_value = 0;                // unguarded on purpose
std::atomic<int> g_seen{-1};    // relaxed: these order nothing for the sanitizer
std::atomic<bool> g_go{false};
std::atomic<bool> g_done{false};

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "after-start";
    const bool before = std::strcmp(mode, "before-start") == 0;
    const bool afterRelease = std::strcmp(mode, "after-release") == 0;
    const bool semaphore = afterRelease || std::strcmp(mode, "semaphore") == 0;
    if (std::strcmp(mode, "after-unlock") == 0) {
        QMutex lock;
        std::thread other([&lock] {
            lock.lock();
            lock.unlock();
            g_value = 42;
            g_done.store(true, std::memory_order_relaxed);
        });
        while (!g_done.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
        lock.lock();
        g_seen.store(g_value, std::memory_order_relaxed);
        lock.unlock();
        other.join();
        std::printf("read %d\n", g_seen.load(std::memory_order_relaxed));
        return 0;
    }
    if (std::strcmp(mode, "mutex") == 0) {
        QMutex lock;
        auto count = [&lock] {
            for (int i = 0; i < 21; ++i) {
                QMutexLocker held(&lock);
                ++g_value;
            }
        };
        std::thread first(count);
        std::thread second(count);
        first.join();
        second.join();
        std::printf("read %d\n", g_value);
        return 0;
    }
    if (!before && !semaphore && std::strcmp(mode, "after-start") != 0) {
        std::fprintf(stderr, "unknown case '%s'\n", mode);
        return 2;
    }
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    pool.start([] {
        while (!g_go.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
    });
    QSemaphore taken;
    if (before)
        g_value = 42;
    pool.start([&taken, semaphore, afterRelease] {
        if (semaphore) {
            if (!afterRelease)
                g_value = 42;
            taken.release();
            if (afterRelease) {
                g_value = 42;
                g_done.store(true, std::memory_order_relaxed);
            }
            return;
        }
        g_seen.store(g_value, std::memory_order_relaxed);
        g_done.store(true, std::memory_order_relaxed);
    });
    if (!before && !semaphore)
        g_value = 42;
    g_go.store(true, std::memory_order_relaxed);
    if (semaphore) {
        taken.acquire();
        while (afterRelease && !g_done.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
        g_seen.store(g_value, std::memory_order_relaxed);
    } else {
        while (!g_done.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
    }
    pool.waitForDone();
    std::printf("read %d\n", g_seen.load(std::memory_order_relaxed));
    return 0;
}
