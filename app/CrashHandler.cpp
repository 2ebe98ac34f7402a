#include "app/CrashHandler.h"

#include "app/ProgramFolder.h"

#include <QFile>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace tw {

namespace {

// Everything the handler needs is prepared up front: it may only use
// async-signal-safe calls. The log folder is opened at start-up, once it is
// known to be the user's own and closed to others; the handler only creates
// the report in it, never through a link. So nobody else can steer the
// report onto a file of their choosing, not even by renaming or replacing
// the folder afterwards.
char g_dumpPath[1024];
int g_logDirFd = -1;
const char kDumpName[] = "crash.dmp";
bool g_installed = false;

// A stack overflow leaves no room on the thread's own stack to run the
// handler: it runs on an alternate stack instead, this one on the main
// thread. Large enough for backtrace().
alignas(16) char g_altStack[64 * 1024];

// An alternate signal stack belongs to one thread. Every other thread of the
// process gets its own for as long as it runs (see pthread_create below).
class ThreadAltStack {
public:
    ThreadAltStack()
    {
        m_size = std::max<size_t>(sizeof(g_altStack), static_cast<size_t>(SIGSTKSZ));
        void* memory = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) return;
        stack_t alt;
        std::memset(&alt, 0, sizeof(alt));
        alt.ss_sp = memory;
        alt.ss_size = m_size;
        if (::sigaltstack(&alt, nullptr) != 0) {
            ::munmap(memory, m_size);
            return;
        }
        m_memory = memory;
    }
    ~ThreadAltStack()
    {
        if (!m_memory) return;
        stack_t off;
        std::memset(&off, 0, sizeof(off));
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(m_memory, m_size);
    }
    ThreadAltStack(const ThreadAltStack&) = delete;
    ThreadAltStack& operator=(const ThreadAltStack&) = delete;

private:
    void* m_memory = nullptr;
    size_t m_size = 0;
};

struct ThreadStart {
    void* (*routine)(void*);
    void* arg;
};

// Also left by pthread_exit and cancellation, which unwind this frame.
void* RunWithAltStack(void* startArg)
{
    const ThreadStart start = *static_cast<ThreadStart*>(startArg);
    delete static_cast<ThreadStart*>(startArg);
    ThreadAltStack alt;
    return start.routine(start.arg);
}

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
    int fd = g_logDirFd < 0 ? -1
                            : ::openat(g_logDirFd, kDumpName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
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

int OpenOwnLogFolder(const QByteArray& dir)
{
    ::mkdir(dir.constData(), 0700);  // an existing folder is no error
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void InstallCrashFilter()
{
    // A program folder named for this run (TARNWICK_CONFIG_DIR) may not be
    // there yet: the log folder needs it first.
    ::mkdir(QFile::encodeName(ProgramFolder()).constData(), 0700);
    const QByteArray dir = QFile::encodeName(ProgramFolder() + QStringLiteral("/log"));
    const QByteArray path = dir + '/' + kDumpName;
    if (static_cast<size_t>(path.size()) >= sizeof(g_dumpPath)) return;  // no room: no dump rather than a cut path
    // A log folder that is a link, someone else's, or open to others' writes
    // gets no report: whatever is in it may have been put there for us.
    if (g_logDirFd < 0) g_logDirFd = OpenOwnLogFolder(dir);
    if (g_logDirFd < 0) qWarning("No crash report: %s is not a folder of the user's own", dir.constData());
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

// Every thread the program starts (its workers, and the threads of Qt and of
// the device libraries) is started through this definition, which the
// executable's own symbol puts ahead of the C library's: it runs the thread
// with an alternate signal stack of its own, so that a stack overflow on any
// thread leaves a crash report.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                              void* arg) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (!next) return EAGAIN;
    auto* start = new (std::nothrow) tw::ThreadStart{routine, arg};
    if (!start) return next(thread, attr, routine, arg);
    const int rc = next(thread, attr, tw::RunWithAltStack, start);
    if (rc != 0) delete start;
    return rc;
}
