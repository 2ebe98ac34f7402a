// A worker thread emits a signal of an object whose queued connection posts
// a call to the main thread, and then touches a plain number. Qt orders the
// worker's work before the post ahead of the call's delivery, and nothing
// after it. Run under ThreadSanitizer, each case either must be reported
// (the number is written after the post), must not (written before it), or
// must be refused, where the end of the post cannot be seen.
//
//   after-post   (the default) written after the post; the worker then
//                emits a signal of the same object that nobody receives,
//                which posts nothing and so orders nothing
//   before-post  written before the post: ordered, no report
//   invoked      written before a functor is queued with
//                QMetaObject::invokeMethod: ordered, no report
//   argument     nothing written by hand: the call carries a value that Qt
//                copies for it after it made the call's event, and the
//                main thread reads the copy: ordered, no report
//   slow-post    the same value, to a thread with an event loop that it
//                does not run: it takes the call from its queue at once,
//                while a direct slot after the post holds the emission for
//                seconds: ordered, no report
//   direct-slot  written by a direct slot of the same signal, called after
//                the queued one was posted: reported (and refused with
//                Qt's own dispatcher, QT_NO_GLIB, whose wake-up cannot be
//                seen)
//   no-loop      the slow-post case to a thread that has no event loop at
//                all: its post wakes nothing, so its end cannot be seen,
//                and the later slot's work would be ordered with it:
//                refused
//   shared-queue the main thread and a worker post calls into the main
//                thread's queue of events at once, past events of a lower
//                priority, so that each post moves the queue's entries:
//                the queue is Qt's, kept under its own lock, and nothing
//                of ours is touched unordered: no report
//
// (A second post after the write would order it: the event loop's wake-up
// descriptor is written for it, and the main thread reads that.)
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Copied by a constructor of ours, as the program's listings are.
struct Payload {
    Payload() = default;
    Payload(const Payload& other) : value(other.value) {}
    Payload& operator=(const Payload&) = default;
    int value = 0;
};

class Speaker : public QObject {
    Q_OBJECT
signals:
    void queued();
    void unheard();
    void carried(const Payload& payload);
};

int g_value = 0;                     // unguarded on purpose
std::atomic<bool> g_workerDone{false};  // relaxed: orders nothing for the sanitizer

}  // namespace

Q_DECLARE_METATYPE(Payload)

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "after-post";
    const bool invoked = std::strcmp(mode, "invoked") == 0;
    const bool argument = std::strcmp(mode, "argument") == 0;
    const bool noLoop = std::strcmp(mode, "no-loop") == 0;
    const bool slowPost = noLoop || std::strcmp(mode, "slow-post") == 0;
    const bool directSlot = std::strcmp(mode, "direct-slot") == 0;
    const bool sharedQueue = std::strcmp(mode, "shared-queue") == 0;
    const bool before = invoked || std::strcmp(mode, "before-post") == 0;
    if (!before && !argument && !slowPost && !directSlot && !sharedQueue && std::strcmp(mode, "after-post") != 0) {
        std::fprintf(stderr, "unknown case '%s'\n", mode);
        return 2;
    }
    QCoreApplication app(argc, argv);
    Speaker speaker;  // lives in the main thread: its queued calls run there
    int seen = -1;
    if (sharedQueue) {
        constexpr int kPosts = 200;
        // Waiting at the queue's end: every call posted later goes before.
        for (int i = 0; i < kPosts; ++i)
            QCoreApplication::postEvent(&speaker, new QEvent(QEvent::User), Qt::LowEventPriority);
        std::atomic<int> calls{0};
        std::thread worker([&speaker, &calls] {
            for (int i = 0; i < kPosts; ++i)
                QMetaObject::invokeMethod(&speaker, [&calls] { ++calls; }, Qt::QueuedConnection);
        });
        for (int i = 0; i < kPosts; ++i)
            QMetaObject::invokeMethod(&speaker, [&calls] { ++calls; }, Qt::QueuedConnection);
        worker.join();
        while (calls.load() < 2 * kPosts)
            QCoreApplication::sendPostedEvents();
        std::printf("read %d\n", calls.load() == 2 * kPosts ? 42 : calls.load());
        return 0;
    }
    if (slowPost) {
        qRegisterMetaType<Payload>();
        std::atomic<bool> ready{false};  // relaxed: orders nothing for the sanitizer
        std::thread receiver([&speaker, &ready, noLoop] {
            int seen = -1;
            // An event loop of this thread's, never run: a post wakes it.
            // Without one, a post to the thread wakes nothing.
            std::unique_ptr<QEventLoop> loop(noLoop ? nullptr : new QEventLoop);
            QObject inbox;
            QObject::connect(
                &speaker, &Speaker::carried, &inbox, [&seen](const Payload& payload) { seen = payload.value; },
                Qt::QueuedConnection);
            ready.store(true, std::memory_order_relaxed);
            while (seen < 0)
                QCoreApplication::sendPostedEvents();
            std::printf("read %d\n", seen);
        });
        while (!ready.load(std::memory_order_relaxed))
            std::this_thread::yield();
        // Called after the post, within the same emission.
        QObject::connect(&speaker, &Speaker::carried, [](const Payload&) { QThread::sleep(2); });
        Payload payload;
        payload.value = 42;
        emit speaker.carried(payload);
        receiver.join();
        return 0;
    }
    if (argument) {
        qRegisterMetaType<Payload>();
        QObject::connect(
            &speaker, &Speaker::carried, &app, [&seen](const Payload& payload) { seen = payload.value; },
            Qt::QueuedConnection);
        std::thread worker([&speaker] {
            Payload payload;
            payload.value = 42;
            emit speaker.carried(payload);
            g_workerDone.store(true, std::memory_order_relaxed);
        });
        while (!g_workerDone.load(std::memory_order_relaxed))
            std::this_thread::yield();
        // Taken straight from the queue: the loop's wake-up descriptor,
        // which would order the post by itself, is not read.
        while (seen < 0)
            QCoreApplication::sendPostedEvents();
        worker.join();
        std::printf("read %d\n", seen);
        return 0;
    }
    QObject::connect(
        &speaker, &Speaker::queued, &app,
        [&] {
            if (seen < 0)
                seen = g_value;
            app.quit();
        },
        Qt::QueuedConnection);
    // Called on the worker once the queued call was posted.
    if (directSlot)
        QObject::connect(&speaker, &Speaker::queued, [] { g_value = 42; });

    std::thread worker([&speaker, before, invoked, directSlot] {
        if (before)
            g_value = 42;
        if (invoked)
            QMetaObject::invokeMethod(&speaker, [&speaker] { emit speaker.queued(); }, Qt::QueuedConnection);
        else
            emit speaker.queued();
        if (!before && !directSlot) {
            g_value = 42;
            emit speaker.unheard();
        }
        g_workerDone.store(true, std::memory_order_relaxed);
    });
    // The calls are delivered only once the worker has done all of it.
    while (!g_workerDone.load(std::memory_order_relaxed))
        std::this_thread::yield();
    // The events are taken straight from the queue, not after a wake-up
    // through the loop's descriptor, which would order them by itself.
    if (invoked)
        while (seen < 0) QCoreApplication::sendPostedEvents();
    else
        app.exec();
    worker.join();
    std::printf("read %d\n", seen);
    return 0;
}

#include "tsan_queued_call_order.moc"
