#pragma once
// How long the window kept its user waiting: a timer of 1 ms on the
// window's thread ticks all along, and the longest time between two of its
// ticks is the longest the window went without turning its events. On a
// busy machine the thread also waits for a processor given to other
// programs: that time is told, not counted against the program.
#include "tests/support/Waits.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace twtest {

// The longest time between two turns of the window's events (ms): as the
// clock goes, and without the time its thread, ready to run, waited for a
// processor that a busy machine gave to other programs. The second is what
// the program answers for: its own work between two turns, and any wait on
// a lock or a file it made there.
struct Waits {
    qint64 wall = 0;
    qint64 own = 0;
    void Add(const Waits& other)
    {
        wall = std::max(wall, other.wall);
        own = std::max(own, other.own);
    }
};

// The time this thread has waited, ready to run, for a processor the
// machine gave to others (ns; the second figure of its schedstat), or 0 when
// the kernel does not say.
inline qint64 RunQueueWaitNs(int statFd)
{
    char text[96] = {};
    if (statFd < 0 || ::pread(statFd, text, sizeof text - 1, 0) <= 0)
        return 0;
    const QList<QByteArray> fields = QByteArray(text).simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

// Does act among the window's events, and runs them until done() holds,
// with a 1 ms timer on the window's thread; the longest waits between two of
// its ticks, or nothing when done() did not come within the bound.
inline std::optional<Waits> LongestWaitUntil(const std::function<void()>& act, const std::function<bool()>& done)
{
    const int statFd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    QEventLoop loop;
    QElapsedTimer sinceTick;
    qint64 queuedAtTick = RunQueueWaitNs(statFd);
    Waits longest;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        const qint64 wall = sinceTick.nsecsElapsed();
        const qint64 queued = RunQueueWaitNs(statFd);
        longest.wall = std::max(longest.wall, wall / 1000000);
        longest.own = std::max(longest.own, std::max<qint64>(0, wall - (queued - queuedAtTick)) / 1000000);
        sinceTick.restart();
        queuedAtTick = queued;
        if (done())
            loop.quit();
    });
    bool ended = true;
    QTimer::singleShot(kEventMs, &loop, [&] {
        ended = false;
        loop.quit();
    });
    sinceTick.start();
    probe.start();
    QTimer::singleShot(0, &loop, act);
    loop.exec();
    if (statFd >= 0)
        ::close(statFd);
    return ended ? std::optional<Waits>(longest) : std::nullopt;
}

}  // namespace twtest
