// The backup tool's hand-off between threads (platform/backuptool/WorkQueue.h):
// whichever side throws or stops, at whichever item, the owner gets the
// failure (and nothing for a stop), waits for no one for ever, and every
// thread that ran a job has ended when the queue is gone.

#include "platform/backuptool/WorkQueue.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using twbackup::WorkQueue;

namespace {

// What one side of a table's row throws, and at which item.
struct Thrown {
    int at;
};

// Threads other than the test's own that ran a job and have not ended: a
// thread_local is destroyed as its thread ends, before a join of it returns.
std::atomic<int> g_liveThreads{0};
std::thread::id g_owner;

struct ThreadMark {
    ThreadMark() { ++g_liveThreads; }
    ~ThreadMark() { --g_liveThreads; }
};

void MarkThread()
{
    if (std::this_thread::get_id() == g_owner) return;
    thread_local ThreadMark mark;
    (void)mark;
}

enum Side { Nobody, ProducerThrows, ConsumerThrows, ConsumerStops };

const int kItems = 3000;         // several hand-overs' worth of items
const int kLead = 1 << 16;       // an endless producer this far past what the owner waits for waits for its stop,
const int kGiveUpMs = 120000;    // gives up after this long, never stopped,
                                 // and after kLead more items, never stopped by an append
const int kBatch = 1500;         // the items of one batch of a Spread (two batches: kItems)

// k over the items by a stride that lands at the start, inside and past the
// middle of each batch and of each hand-over, and the second and last item.
// (A finer stride costs minutes on a busy machine and finds nothing more.)
QList<int> Positions(int count)
{
    QList<int> out;
    for (int k = 0; k < count; k += 577) out << k;
    for (int k : {1, count - 1})
        if (!out.contains(k)) out << k;
    return out;
}

}  // namespace

class WorkQueueTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { g_owner = std::this_thread::get_id(); }

    void feedCarriesTheFailureAndJoins_data();
    void feedCarriesTheFailureAndJoins();
    void spreadCarriesTheFailureAndJoins_data();
    void spreadCarriesTheFailureAndJoins();
};

namespace {

// Every side failing at every position, over 0, 1 and 4 helpers; names are
// the rows' words for a whole run and for each side.
void AddFailureRows(const char* const (&names)[4])
{
    QTest::addColumn<int>("helpers");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("k");
    for (int helpers : {0, 1, 4}) {
        QTest::addRow("%d helpers, %s", helpers, names[Nobody]) << helpers << int(Nobody) << -1;
        for (int side : {ProducerThrows, ConsumerThrows, ConsumerStops})
            for (int k : Positions(kItems)) QTest::addRow("%d helpers, %s at %d", helpers, names[side], k) << helpers << side << k;
    }
}

}  // namespace

void WorkQueueTest::feedCarriesTheFailureAndJoins_data()
{
    AddFailureRows({"whole", "producer throws", "consumer throws", "consumer stops"});
}

// A producer feeds the owner kItems numbers, or (with a helper, where the
// owner throws or stops) numbers without end until the queue stops it:
// once far past what the owner waits for, it waits for that stop (as a
// producer blocked on its source would) rather than run on.
void WorkQueueTest::feedCarriesTheFailureAndJoins()
{
    QFETCH(int, helpers);
    QFETCH(int, side);
    QFETCH(int, k);
    const bool endless = helpers > 0 && (side == ConsumerThrows || side == ConsumerStops);
    std::atomic<bool> ranOut{false};
    std::vector<int> seen;
    int thrownAt = -1;
    bool whole = false;
    try {
        WorkQueue queue(helpers);
        WorkQueue::Feed<int> feed(&queue);
        feed.Fill([&](WorkQueue::Feed<int>& out) {
            MarkThread();
            for (int i = 0;; ++i) {
                if (side == ProducerThrows && i == k) throw Thrown{k};
                if (!endless && i == kItems) return true;
                if (i == k + 2 * kLead) {
                    ranOut = true;
                    return true;
                }
                for (int waited = 0; endless && i > k + kLead && !queue.Stopping(); ++waited) {
                    if (waited == kGiveUpMs) {
                        ranOut = true;
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                out.append(i);  // throws Stopped once the queue stops
            }
        });
        for (int i = 0; feed.Has(i); ++i) {
            if (i == k && side == ConsumerThrows) throw Thrown{k};
            if (i == k && side == ConsumerStops) break;
            seen.push_back(feed[i]);
        }
        if (side == Nobody) whole = feed.Join();
    } catch (const Thrown& t) {
        thrownAt = t.at;
    }
    QCOMPARE(g_liveThreads.load(), 0);
    QVERIFY2(!ranOut, "the producer was not stopped");
    const int expected = side == Nobody ? kItems : k;
    if (side == ProducerThrows) QVERIFY(int(seen.size()) <= k);
    else QCOMPARE(int(seen.size()), expected);
    for (int i = 0; i < int(seen.size()); ++i) QCOMPARE(seen[size_t(i)], i);
    QCOMPARE(thrownAt, side == ProducerThrows || side == ConsumerThrows ? k : -1);
    QCOMPARE(whole, side == Nobody);
}

void WorkQueueTest::spreadCarriesTheFailureAndJoins_data()
{
    // The work on the helpers is the producer's side, the owner publishing
    // the items the consumer's.
    AddFailureRows({"whole", "work throws", "owner throws", "owner stops"});
}

// Two batches of kBatch items, published one by one as the owner goes on,
// each finished before the next: item i of batch b is step b * kBatch + i.
void WorkQueueTest::spreadCarriesTheFailureAndJoins()
{
    QFETCH(int, helpers);
    QFETCH(int, side);
    QFETCH(int, k);
    std::vector<std::atomic<int>> done(static_cast<size_t>(kItems));
    std::atomic<int> running{0};
    int runningAtThrow = -1, thrownAt = -1;
    try {
        int batch = 0;
        WorkQueue queue(helpers);
        WorkQueue::Spread spread(&queue, [&](int i) {
            MarkThread();
            ++running;
            const auto leave = qScopeGuard([&] { --running; });
            const int step = batch * kBatch + i;
            ++done[size_t(step)];
            if (side == ProducerThrows && step == k) throw Thrown{k};
        });
        for (; batch < kItems / kBatch; ++batch) {
            bool stopped = false;
            for (int i = 0; i < kBatch && !stopped; ++i) {
                const int step = batch * kBatch + i;
                if (step == k && side == ConsumerThrows) throw Thrown{k};
                stopped = step == k && side == ConsumerStops;
                if (!stopped) spread.Publish(i + 1);
            }
            if (stopped) break;
            try {
                spread.Finish(kBatch);
            } catch (const Thrown&) {
                runningAtThrow = running;
                throw;
            }
        }
    } catch (const Thrown& t) {
        thrownAt = t.at;
    }
    QCOMPARE(g_liveThreads.load(), 0);
    QCOMPARE(running.load(), 0);
    QCOMPARE(thrownAt, side == ProducerThrows || side == ConsumerThrows ? k : -1);
    if (side == ProducerThrows) QCOMPARE(runningAtThrow, 0);
    // Every batch before the one that failed or stopped is whole; nothing
    // is worked on twice, nor past what was published (the whole batch
    // where the work throws, up to k where the owner does).
    const int wholeUpTo = side == Nobody ? kItems : k / kBatch * kBatch;
    const int publishedUpTo = side == Nobody ? kItems : side == ProducerThrows ? wholeUpTo + kBatch : k;
    for (int step = 0; step < kItems; ++step) {
        const int times = done[size_t(step)];
        if (step < wholeUpTo || (step == k && side == ProducerThrows)) QCOMPARE(times, 1);
        else if (step >= publishedUpTo) QCOMPARE(times, 0);
        else QVERIFY(times <= 1);
    }
}

QTEST_GUILESS_MAIN(WorkQueueTest)
#include "tst_workqueue.moc"
