// A worker emits a queued call whose argument Qt copies into many small
// blocks (a listing of names, as the readers hand to the window); the
// receiving thread, as soon as it has the call, is done with the argument
// and frees those blocks while the worker may still be ending its post.
// The filter releases the worker's work on each of them as the post ends:
// a release still running on a block that the receiver frees would write
// into what the free gave back, and the sanitizer crashes or orders what it
// should not. Run under ThreadSanitizer: no report, no crash, every name
// read.
//
// The worker starts after many threads have come and gone, so that its
// releases copy a long clock each and take their time; the receiver takes
// each call from its queue as soon as it is there.
#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each round gives one chance: the receiver frees faster than the worker
// releases, overtakes it once, and frees the rest before they are released.
constexpr int kRounds = 4000;
constexpr int kNames = 400;  // below what one post may mark
constexpr int kEarlierThreads = 150;

using Listing = std::vector<std::string>;

class Speaker : public QObject {
    Q_OBJECT
signals:
    void listed(const Listing& names);
};

}  // namespace

Q_DECLARE_METATYPE(Listing)

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Listing>();
    for (int i = 0; i < kEarlierThreads; ++i)
        std::thread([] {}).join();

    // The main thread receives, and takes each call from its queue as soon
    // as it is there, while the worker still ends the post.
    Speaker speaker;
    long long letters = 0;
    std::atomic<int> delivered{0};      // relaxed: orders nothing
    QObject::connect(
        &speaker, &Speaker::listed, &app,
        [&letters, &delivered](const Listing& names) {
            for (const std::string& name : names)
                letters += static_cast<long long>(name.size());
            delivered.fetch_add(1, std::memory_order_relaxed);
        },
        Qt::QueuedConnection);

    std::thread worker([&speaker, &delivered] {
        Listing names;
        for (int n = 0; n < kNames; ++n)
            names.push_back("a name long enough for a block " + std::to_string(n));
        for (int round = 0; round < kRounds; ++round) {
            // One at a time, so that the receiver waits at its queue.
            while (delivered.load(std::memory_order_relaxed) < round)
                std::this_thread::yield();
            emit speaker.listed(names);
        }
    });
    while (delivered.load(std::memory_order_relaxed) < kRounds)
        QCoreApplication::sendPostedEvents();
    worker.join();
    long long expected = 0;
    for (int n = 0; n < kNames; ++n)
        expected += static_cast<long long>(std::string("a name long enough for a block " + std::to_string(n)).size());
    std::printf("read %lld of %lld\n", letters, expected * kRounds);
    return letters == expected * kRounds ? 0 : 1;
}

#include "tsan_freed_while_released.moc"
