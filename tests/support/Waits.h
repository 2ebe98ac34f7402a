#pragma once
// How long a test waits for something the program does before it calls it
// a failure: far above what the slowest machine takes (a sanitizer build
// beside a full load), so a wait ends by the event it waits for. A test
// that waits for an event never waits for a time.
//
// A wait is QTest::qWaitFor(condition, kEventMs), or one of the two below:
// none of them leaves anything behind in the event loop. Whatever else a
// test hands the loop from a block (a timer's action, a queued call, a
// connection to a lambda) that touches the block's locals takes a QObject
// declared in the block after those locals as its context: the context
// goes first, and with it every call still pending, so nothing of the
// block runs once it has ended, however long the test goes on.
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QTimer>

namespace twtest {

constexpr int kEventMs = 240000;

// Runs every event posted on this thread before the call, whichever object
// it is for: true once they have run.
[[nodiscard]] inline bool Flush()
{
    QObject scope;
    bool ran = false;
    QMetaObject::invokeMethod(&scope, [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran; }, kEventMs);
}

// Runs the application's event loop until something ends it (a quit, as
// the handler of a termination signal does): false when kEventMs passed
// first, and the loop was ended for the test.
[[nodiscard]] inline bool ExecUntilQuit()
{
    QTimer bound;
    bound.setSingleShot(true);
    bool gaveUp = false;
    QObject::connect(&bound, &QTimer::timeout, &bound, [&gaveUp] {
        gaveUp = true;
        QCoreApplication::quit();
    });
    bound.start(kEventMs);
    QCoreApplication::exec();
    return !gaveUp;
}

}  // namespace twtest
