// A QThread's end, as the main thread learns of it. Qt marks the thread
// finished as its end begins, before finished() is emitted; the direct
// slots of finished(), the thread's deferred deletes and its storage run
// after that, with no lock, and only a wait() that returns true comes
// after all of them. Run under ThreadSanitizer, each case either must be
// reported or must not.
//
//   finished-slot (the default) a direct slot of finished() writes a plain
//                 number that the main thread reads once isFinished() is
//                 true, after the emission and while the thread's storage
//                 is still being destroyed: reported
//   not-running   the same, read once isRunning() is false: reported
//   waited        the slot, a deferred delete and the thread's storage each
//                 write a number, read by the main thread after a wait()
//                 that returned true, once the thread has gone entirely:
//                 ordered
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QThreadStorage>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Unguarded on purpose.
int g_slot = 0;
int g_deleted = 0;
int g_storage = 0;

// Relaxed: these order nothing for the sanitizer.
std::atomic<bool> g_slotDone{false};
std::atomic<bool> g_read{false};
std::atomic<bool> g_holdStorage{false};
std::atomic<bool> g_gone{false};

// Destroyed after the thread's QThread has marked it ended (a thread's own
// C++ storage goes as it exits): the thread has gone entirely.
struct Gone {
    ~Gone() { g_gone.store(true, std::memory_order_relaxed); }
};

class Deleted : public QObject {
public:
    ~Deleted() override { g_deleted = 42; }
};

struct Stored {
    ~Stored()
    {
        g_storage = 42;
        // Keeps the thread inside its end until the main thread has read.
        while (g_holdStorage.load(std::memory_order_relaxed) && !g_read.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
    }
};

class Worker : public QThread {
public:
    QThreadStorage<Stored*> storage;

protected:
    void run() override
    {
        static thread_local Gone gone;
        (void)gone;
        storage.setLocalData(new Stored);
        // No event loop runs here: deleted as the thread ends.
        (new Deleted)->deleteLater();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "finished-slot";
    const bool notRunning = std::strcmp(mode, "not-running") == 0;
    const bool waited = std::strcmp(mode, "waited") == 0;
    if (!notRunning && !waited && std::strcmp(mode, "finished-slot") != 0) {
        std::fprintf(stderr, "unknown case '%s'\n", mode);
        return 2;
    }
    QCoreApplication app(argc, argv);
    Worker worker;
    // Direct: runs on the worker, as its end has begun.
    QObject::connect(&worker, &QThread::finished, [] {
        g_slot = 42;
        g_slotDone.store(true, std::memory_order_relaxed);
    });
    g_holdStorage.store(!waited, std::memory_order_relaxed);
    worker.start();
    if (waited) {
        while (!g_gone.load(std::memory_order_relaxed))
            QThread::yieldCurrentThread();
        if (!worker.wait()) return 1;
        std::printf("read %d %d %d\n", g_slot, g_deleted, g_storage);
        return 0;
    }
    while (!g_slotDone.load(std::memory_order_relaxed))
        QThread::yieldCurrentThread();
    while (notRunning ? worker.isRunning() : !worker.isFinished())
        QThread::yieldCurrentThread();
    const int seen = g_slot;
    g_read.store(true, std::memory_order_relaxed);
    worker.wait();
    std::printf("read %d\n", seen);
    return 0;
}
