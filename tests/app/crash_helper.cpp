// Dies the way its argument says, with the crash filter installed, so the
// start-up test can see the report each kind of crash leaves.
#include "app/CrashHandler.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>

namespace {

int* volatile g_null = nullptr;

// Not a tail call, and every frame keeps a buffer: the stack runs out.
__attribute__((noinline)) int Recurse(int depth)
{
    if (depth < 0)  // never: only keeps the compiler from calling it endless
        return 0;
    volatile char frame[512];
    frame[depth % 512] = char(depth);
    return Recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    tw::InstallCrashFilter();
    const QByteArray how = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (how == "null")
        *g_null = 1;
    else if (how == "abort")
        std::abort();
    else if (how == "overflow")
        return Recurse(0);
    else if (how == "worker overflow") {
        // The program's scans and copies run on QThreads.
        QThread* worker = QThread::create([] { Recurse(0); });
        worker->start();
        worker->wait();
    }
    return 0;
}
