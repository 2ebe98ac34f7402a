#include "app/StartUp.h"

#include "app/CheckIndicatorStyle.h"
#include "app/Fonts.h"
#include "app/KeyReleaseFilter.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTextCodec>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

namespace tw {

namespace {

QtMessageHandler g_nextHandler = nullptr;

// The window's style sheets name three pictures that the skin leaves out on
// purpose: those widgets show nothing in that state. Qt reports each such
// name every time it works out the widget's look (27 lines per start);
// those lines say nothing, every other message goes on as before.
bool IsAbsentSkinNotice(const QString& text)
{
    static const QLatin1String kAbsent[] = {QLatin1String(":/Skin/MainBottom.png"), QLatin1String(":/Skin/WhiteBG.PNG"),
                                            QLatin1String(":/Skin/removeAllDis.png")};
    if (!text.startsWith(QLatin1String("Could not create pixmap from ")))
        return false;
    for (const QLatin1String& name : kAbsent)
        if (text.endsWith(name))
            return true;
    return false;
}

void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && IsAbsentSkinNotice(text))
        return;
    // Qt hands back its default handler when none was installed.
    if (g_nextHandler)
        g_nextHandler(type, context, text);
}

// Keeps the filter in front of whatever handler is installed now; set up
// twice, it still passes each message on once.
void InstallMessageFilter()
{
    const QtMessageHandler previous = qInstallMessageHandler(FilterMessages);
    if (previous != FilterMessages)
        g_nextHandler = previous;
}

// Written to by the signal handler, read on the event loop.
int g_termPipe[2] = {-1, -1};
std::atomic<bool> g_signalled{false};
std::atomic<bool> g_waiting{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");
std::function<void()> g_end;

void OnTerminationSignal(int)
{
    const int saved = errno;
    g_signalled.store(true);
    g_waiting.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_termPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool EndedBySignal()
{
    return g_signalled.load();
}

bool TerminationSignalWaiting()
{
    return g_waiting.load(std::memory_order_relaxed);
}

void NoteTerminationSignals()
{
    if (g_termPipe[0] >= 0 || ::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int ending : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(ending, &action, nullptr);
}

void EndOnTerminationSignals(QCoreApplication* app, std::function<void()> end)
{
    g_end = std::move(end);
    static QSocketNotifier* notifier = nullptr;
    if (notifier)
        return;
    NoteTerminationSignals();
    if (g_termPipe[0] < 0)
        return;
    notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
        g_waiting.store(false);
        char drained[64];
        while (::read(g_termPipe[0], drained, sizeof drained) > 0) {
        }
        // Taken out first: what it does may handle events, and a second
        // signal meanwhile must not run it again.
        const std::function<void()> end = std::move(g_end);
        g_end = nullptr;
        if (end)
            end();
        app->quit();
    });
}

void SetUpApplication(QApplication* app)
{
    if (QTextCodec* codec = QTextCodec::codecForName("System")) QTextCodec::setCodecForLocale(codec);
    InstallMessageFilter();
    SetUpFonts(app);
    InstallKeyReleaseFilter(app);
    InstallCheckIndicatorStyle();
}

}  // namespace tw
