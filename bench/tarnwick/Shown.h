#pragma once
// How both sides of the start-up row tell the bench they are on screen:
// the widget shown, the events processed until its window is exposed, then
// SHOWN on stdout. One wait for both, so neither side waits differently.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace bench {

inline bool ShowAndSay(QWidget* widget, int timeoutMs = 60000)
{
    widget->show();
    QElapsedTimer waited;
    waited.start();
    while (!(widget->windowHandle() && widget->windowHandle()->isExposed())) {
        if (waited.elapsed() > timeoutMs) {
            std::fprintf(stderr, "the window was not shown\n");
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    std::printf("SHOWN\n");
    std::fflush(stdout);
    return true;
}

}  // namespace bench
