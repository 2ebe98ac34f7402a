// A worker writes a number and then emits a signal that nobody receives;
// the main thread then handles a queued call of its own and reads the
// number. Nothing orders the write before the read: the signal posted no
// event, and the call the main thread handled is not one the worker made.
// Run under ThreadSanitizer it must be reported: the filter that tells the
// sanitizer about Qt's queued calls may order an emission only before the
// delivery of the events that emission posted.
#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

int g_value = 0;                       // unguarded on purpose
std::atomic<bool> g_emitted{false};    // relaxed: orders nothing for the sanitizer

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QObject speaker;  // no connections: its signals post nothing
    std::thread worker([&speaker] {
        g_value = 42;
        speaker.setObjectName(QStringLiteral("spoke"));  // emits objectNameChanged
        g_emitted.store(true, std::memory_order_relaxed);
    });
    while (!g_emitted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    int seen = 0;
    QMetaObject::invokeMethod(
        &app,
        [&] {
            seen = g_value;
            app.quit();
        },
        Qt::QueuedConnection);
    app.exec();
    worker.join();
    std::printf("read %d\n", seen);
    return 0;
}
