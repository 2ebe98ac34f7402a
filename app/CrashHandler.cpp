#include "app/CrashHandler.h"

#include <QCoreApplication>
#include <QFile>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tw {

namespace {

// Everything the handler needs is prepared up front: it may only use
// async-signal-safe calls.
char g_logDir[1024];
char g_dumpPath[1024];
bool g_installed = false;

// A stack overflow leaves no room on the thread's own stack to run the
// handler: it runs on this one instead. Large enough for backtrace().
alignas(16) char g_altStack[64 * 1024];

void WriteText(int fd, const char* text)
{
    size_t len = std::strlen(text);
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void WriteNumber(int fd, long long value)
{
    char buf[32];
    int i = sizeof(buf) - 1;
    buf[i] = '\0';
    bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        buf[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && i > 1);
    if (negative) buf[--i] = '-';
    WriteText(fd, buf + i);
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void CrashFilter(int sig, siginfo_t* info, void*)
{
    ::mkdir(g_logDir, 0755);  // an existing folder is no error
    int fd = ::open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        WriteText(fd, "Tarnwick crash report\nsignal: ");
        WriteText(fd, SignalName(sig));
        WriteText(fd, " (");
        WriteNumber(fd, sig);
        WriteText(fd, ")\npid: ");
        WriteNumber(fd, ::getpid());
        WriteText(fd, "\ntime: ");
        WriteNumber(fd, static_cast<long long>(::time(nullptr)));
        if (info) {
            WriteText(fd, "\nfault address: ");
            WriteNumber(fd, static_cast<long long>(reinterpret_cast<intptr_t>(info->si_addr)));
        }
        WriteText(fd, "\nbacktrace:\n");
        void* frames[64];
        int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // Let the signal end the process as it would have without us.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void InstallCrashFilter()
{
    const QByteArray dir = QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/log"));
    const QByteArray path = dir + "/crash.dmp";
    if (static_cast<size_t>(path.size()) >= sizeof(g_dumpPath)) return;  // no room: no dump rather than a cut path
    std::memcpy(g_logDir, dir.constData(), static_cast<size_t>(dir.size()) + 1);
    std::memcpy(g_dumpPath, path.constData(), static_cast<size_t>(path.size()) + 1);

    // backtrace() loads its unwinder on first use; do that now, not in the
    // handler.
    void* warm[1];
    ::backtrace(warm, 1);

    stack_t alt;
    std::memset(&alt, 0, sizeof(alt));
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof(g_altStack);
    ::sigaltstack(&alt, nullptr);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = CrashFilter;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
    g_installed = true;
}

QString CrashDumpPath()
{
    return g_installed ? QFile::decodeName(g_dumpPath) : QString();
}

}  // namespace tw
