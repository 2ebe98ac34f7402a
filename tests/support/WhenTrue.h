#pragma once
// Runs an action at the moment a condition first holds, from the event loop
// of the calling thread: for a test that must act in the middle of
// something the program does inside its own loop (a removal or an export
// the window runs while the test's click has not returned yet). The
// condition is looked at on each turn of the loop, so the action follows
// what the program did, however slowly the machine runs it.
#include <QObject>
#include <QTimer>

#include <functional>

namespace twtest {

// The watch ends with the action, or with context.
inline void WhenTrue(QObject* context, std::function<bool()> condition, std::function<void()> action)
{
    auto* timer = new QTimer(context);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, condition = std::move(condition), action = std::move(action)] {
                         if (!condition())
                             return;
                         timer->stop();
                         timer->deleteLater();
                         action();
                     });
    timer->start();
}

}  // namespace twtest
