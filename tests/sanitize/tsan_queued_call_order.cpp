// A worker thread emits a signal of an object whose queued connection posts
// a call to the main thread, and then touches a plain number. Qt orders the
// worker's work before the post ahead of the call's delivery, and nothing
// after it. Run under ThreadSanitizer, each case either must be reported
// (the number is written after the post) or must not (written before it).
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
//   slow-post    the same value, to a thread without an event loop that
//                takes the call from its queue at once, while a direct
//                slot after the post holds the emission (and so the end of
//                the post) for seconds: ordered, no report
//
// (A second post after the write would order it: the event loop's wake-up
// descriptor is written for it, and the main thread reads that.)
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>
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
    const bool slowPost = std::strcmp(mode, "slow-post") == 0;
    const bool before = invoked || std::strcmp(mode, "before-post") == 0;
    if (!before && !argument && !slowPost && std::strcmp(mode, "after-post") != 0) {
        std::fprintf(stderr, "unknown case '%s'\n", mode);
        return 2;
    }
    QCoreApplication app(argc, argv);
    Speaker speaker;  // lives in the main thread: its queued calls run there
    int seen = -1;
    if (slowPost) {
        qRegisterMetaType<Payload>();
        std::atomic<bool> ready{false};  // relaxed: orders nothing for the sanitizer
        std::thread receiver([&speaker, &ready] {
            int seen = -1;
            // Lives in this thread, which runs no event loop: a post to it
            // wakes nothing, and its end is the end of the emission.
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

    std::thread worker([&speaker, before, invoked] {
        if (before)
            g_value = 42;
        if (invoked)
            QMetaObject::invokeMethod(&speaker, [&speaker] { emit speaker.queued(); }, Qt::QueuedConnection);
        else
            emit speaker.queued();
        if (!before) {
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
