#pragma once
// Lets the window handle its events now and then during long work on its
// own thread (a table filled row by row, a loop of exports): often enough
// for a click on stop, a detach or a repaint of the progress, but not around
// every item, which costs more than many items do.

#include "app/StartUp.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace amd {

class EventPump {
public:
    static constexpr qint64 kEveryMs = 40;

    EventPump() { m_since.start(); }
    // True when the events are due (and then handled by Pump()): every
    // kEveryMs, and at once when a termination signal waits, which ends
    // the work as a close does.
    bool Due() const { return m_since.elapsed() >= kEveryMs || tw::TerminationSignalWaiting(); }
    void Pump()
    {
        if (Due())
            PumpNow();
    }
    void PumpNow()
    {
        QCoreApplication::processEvents();
        m_since.restart();
    }
    // Milliseconds until the events are due, at least 1.
    unsigned long WaitMs() const
    {
        return Due() ? 1UL : static_cast<unsigned long>(qMax<qint64>(1, kEveryMs - m_since.elapsed()));
    }

private:
    QElapsedTimer m_since;
};

} // namespace amd
