// Linked into every test of a ThreadSanitizer build. Debian's Qt is not built
// with ThreadSanitizer: the sanitizer sees Qt's own memory traffic only
// through the calls it intercepts (allocation, copies, pthread), without the
// ordering that Qt's own atomics and futex-based locks give it, and so it
// reports races between two pieces of Qt on what Qt keeps for itself.
// Those reports, and only those, are dropped here.
//
// Whose memory a report is about decides, not which class of Qt's our code
// called. Memory is Qt's own when Qt allocated it with no function of ours
// on the allocating thread's stack (what Qt's own threads and event loops
// keep for themselves); when it is the bookkeeping of Qt's machinery for
// handing work between threads (a lock's state, the thread pool's queue and
// threads, an object's signal connections, a thread's queue of events),
// told by the machinery's own code that allocated, freed or touched it;
// when it is a descriptor of that machinery (an event loop's wake-up, the
// pipe of a child process's end); or when it is a variable of Qt's
// libraries. Everything else our code made, through Qt or not, is ours: a
// value (a string, a byte array), a buffer device's bytes, a picture's
// pixels, an object. A report is dropped only when its memory is Qt's own
// and every access in it was made by Qt's code (in its libraries, in GLib,
// which only Qt's event dispatcher calls, or in template code of Qt's
// headers that Qt itself called), or when no function of ours ran on
// either side at all. A race on memory of ours is reported whoever touched
// it, two pieces of Qt included: what orders such accesses where Qt does (a
// queued call, a mutex, a semaphore, the thread pool's hand-over, a
// thread's end) is told to the sanitizer below, so that it reports only what
// Qt leaves unordered. The one ordering of a value's that cannot be told,
// its reference count changed inside Qt, is taken into account where it
// decides: the free of a shared buffer by its last owner, after the others
// let go of it.
//
// A rule that cannot hold in a run is not left silent: the run is refused,
// with a message that says why (see Refuse). A suppression file cannot
// say any of this: its patterns match any frame of any stack of a report,
// thread creation stacks included.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

// Qt's signal hooks; exported by QtCore, declared only in its private headers.
struct QSignalSpyCallbackSet {
    typedef void (*BeginCallback)(QObject* caller, int signal_or_method_index, void** argv);
    typedef void (*EndCallback)(QObject* caller, int signal_or_method_index);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace __tsan {
struct ReportDesc;
bool OnReport(const ReportDesc* rep, bool suppressed);
}  // namespace __tsan

extern "C" {
int __tsan_get_report_data(void* report, const char** description, int* count, int* stack_count, int* mop_count,
                           int* loc_count, int* mutex_count, int* thread_count, int* unique_tid_count,
                           void** sleep_trace, unsigned long trace_size);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
int __tsan_get_report_mop(void* report, unsigned long idx, int* tid, void** addr, int* size, int* write,
                          int* atomic, void** trace, unsigned long trace_size);
int __tsan_get_report_loc(void* report, unsigned long idx, const char** type, void** addr, unsigned long* start,
                          unsigned long* size, int* tid, int* fd, int* suppressable, void** trace,
                          unsigned long trace_size);
void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out_buf, unsigned long out_buf_size);
}

namespace {

// A rule of this filter cannot hold in this run: said, and the run ends
// as a failed one (its test folder removed on the way, see
// tests/support/TestEnvironment.cpp), rather than reporting races that are
// not there or hiding ones that are. Only async-signal-safe calls: it may
// run inside an allocation's hook.
[[noreturn]] void Refuse(const char* why, const char* what = nullptr)
{
    static const char kHead[] = "TsanQtFilter: this run is refused: ";
    (void)!::write(2, kHead, sizeof kHead - 1);
    (void)!::write(2, why, std::strlen(why));
    if (what) {
        (void)!::write(2, ": ", 2);
        (void)!::write(2, what, std::strlen(what));
    }
    (void)!::write(2, "\n", 1);
    std::abort();
}

bool LibraryIs(const char* path, const char* name)
{
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    return std::strncmp(base, name, std::strlen(name)) == 0;
}

// Where the code at a program counter comes from.
enum class Code {
    Sanitizer,  // the sanitizer's own (the intercepted call)
    Runtime,    // the C and C++ runtimes, not built with the sanitizer
    Qt,         // Qt's libraries, and GLib, which only Qt's event dispatcher
                // calls here: not built with the sanitizer either
    Other,      // any other library not built with the sanitizer
    Ours,       // built with the sanitizer: our code, and Qt's header code
                // compiled into it
    Unknown,
};

Code CodeAt(void* pc)
{
    Dl_info info;
    if (!pc || !dladdr(pc, &info) || !info.dli_fname)
        return Code::Unknown;
    const char* lib = info.dli_fname;
    if (LibraryIs(lib, "libtsan."))
        return Code::Sanitizer;
    if (LibraryIs(lib, "libc.") || LibraryIs(lib, "libstdc++.") || LibraryIs(lib, "libgcc_s.")
        || LibraryIs(lib, "libm.") || LibraryIs(lib, "ld-linux"))
        return Code::Runtime;
    if (LibraryIs(lib, "libQt5") || LibraryIs(lib, "libglib-2.0"))
        return Code::Qt;
    // Qt's plugins (the platform, picture formats) are Qt's code too.
    if (std::strstr(lib, "/qt5/plugins/"))
        return Code::Qt;
    const char* base = std::strrchr(lib, '/');
    base = base ? base + 1 : lib;
    // System libraries live below /lib and /usr/lib; ours beside the tests.
    if (std::strncmp(lib, "/lib/", 5) == 0 || std::strncmp(lib, "/usr/lib/", 9) == 0
        || std::strncmp(lib, "/lib64/", 7) == 0 || std::strncmp(base, "linux-vdso", 10) == 0)
        return Code::Other;
    return Code::Ours;
}

// The functions at a program counter of our code, innermost first: the
// function it lies in and the calls inlined into it, each with its file.
// A stack frame of an optimised build stands for all of them.
class Inlined {
public:
    explicit Inlined(void* pc)
    {
        // One "function<TAB>file" per inlined frame, each ended by a zero.
        __sanitizer_symbolize_pc(pc, "%f\t%s", m_text, sizeof m_text - 1);
        for (char* at = m_text; *at && m_count < kMax; at += std::strlen(at) + 1) {
            char* tab = std::strchr(at, '\t');
            m_function[m_count] = at;
            m_file[m_count] = tab ? tab + 1 : at + std::strlen(at);
            ++m_count;
        }
        for (int i = 0; i < m_count; ++i)
            if (char* tab = std::strchr(const_cast<char*>(m_function[i]), '\t'))
                *tab = 0;
    }
    int Count() const { return m_count; }
    const char* Function(int i) const { return m_function[i]; }
    const char* File(int i) const { return m_file[i]; }

private:
    static constexpr int kMax = 32;
    char m_text[8192] = {};
    const char* m_function[kMax] = {};
    const char* m_file[kMax] = {};
    int m_count = 0;
};

// A function's name, past the return type a template's name starts with.
bool NameStartsWith(const char* function, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(function, prefix, n) == 0)
        return true;
    const char* space = std::strchr(function, ' ');
    const char* paren = std::strchr(function, '(');
    return space && (!paren || space < paren) && std::strncmp(space + 1, prefix, n) == 0;
}

// Template code of Qt's headers, compiled into our binaries. Qt's slot-call
// templates are told by name too: the file of a frame is not always known.
bool InQtHeader(const char* function, const char* file)
{
    static const char* const kSlotCall[] = {"QtPrivate::FunctorCall<",     "QtPrivate::FunctionPointer<",
                                            "QtPrivate::Functor<",         "QtPrivate::QSlotObject<",
                                            "QtPrivate::QFunctorSlotObject<", "QtPrivate::QStaticSlotObject<"};
    if (std::strstr(file, "/qt5/Qt"))
        return true;
    for (const char* prefix : kSlotCall)
        if (NameStartsWith(function, prefix))
            return true;
    return false;
}

// The frames of a stack the sanitizer kept (of an access, an allocation):
// first the sanitizer's own (the intercepted call, if any), then the code
// that made the access or the call, then one frame for each function of
// ours (instrumented) that was running on the thread, innermost first,
// each the place its caller called it from. Code not built with the
// sanitizer has no frames of its own: of Qt's calls, only the one that
// made the intercepted call is seen.
struct Stack {
    void* const* trace;
    int frames;
    // The first frame past the sanitizer's: what made the access or call.
    int Top() const
    {
        int i = 0;
        while (i < frames && trace[i] && CodeAt(trace[i]) == Code::Sanitizer)
            ++i;
        return i < frames && trace[i] ? i : -1;
    }
    // Whether a function of ours ran below the frame at i.
    bool OursBelow(int i) const { return i + 1 < frames && trace[i + 1]; }
};

// The name of the call the sanitizer intercepted at the top of a stack
// (into name, empty when none).
void InterceptedCall(const Stack& stack, char* name, unsigned long size)
{
    const int top = stack.Top();
    name[0] = 0;
    if (top > 0)
        __sanitizer_symbolize_pc(stack.trace[top - 1], "%f", name, size);
}

enum class Maker { Qt, Ours, Lost };

// Who made an access (or a call the sanitizer intercepted) by its stack.
// Qt made it when Qt's code made it, or Qt's header code that Qt's code
// called. Made in the runtimes or another library, it is Qt's only when no
// function of ours ran on the thread at all: which code called that library
// is not seen, and may be ours.
Maker MadeBy(const Stack& stack)
{
    const int top = stack.Top();
    if (top < 0)
        return Maker::Lost;
    const Code code = CodeAt(stack.trace[top]);
    if (code == Code::Qt)
        return Maker::Qt;
    if (code != Code::Ours)
        return stack.OursBelow(top) ? Maker::Ours : Maker::Qt;
    // Our binaries: header code of Qt's counts as Qt's when Qt called it.
    for (int i = top; i < stack.frames && stack.trace[i]; ++i) {
        const Code at = CodeAt(stack.trace[i]);
        if (at == Code::Qt)
            return Maker::Qt;
        if (at != Code::Ours)
            return Maker::Ours;
        const Inlined functions(stack.trace[i]);
        if (functions.Count() == 0)
            return Maker::Ours;
        for (int f = 0; f < functions.Count(); ++f)
            if (!InQtHeader(functions.Function(f), functions.File(f)))
                return Maker::Ours;
    }
    return Maker::Ours;
}

// Whether an access is a free made by Qt's code: a value's last owner
// giving its buffer back once the reference count (Qt's own atomics, which
// the sanitizer does not see inside Qt) says no one else holds it. Qt
// orders every other owner's letting go of the buffer before it.
bool IsFreeInQt(const Stack& stack)
{
    const int top = stack.Top();
    if (top <= 0 || CodeAt(stack.trace[top]) != Code::Qt)
        return false;
    char name[256];
    InterceptedCall(stack, name, sizeof name);
    return std::strstr(name, "free") || std::strstr(name, "operator delete");
}

// Whether an atomic access was an owner letting go of a shared value: the
// reference count's decrement of Qt's header code (a copy's end), among the
// calls inlined at the access. Taking a reference is not letting go: one
// taken while the last owner frees the buffer is a race.
bool LetsGoOfReference(const Stack& stack)
{
    const int top = stack.Top();
    if (top < 0 || CodeAt(stack.trace[top]) != Code::Ours)
        return false;
    for (int i = top; i < stack.frames && i < top + 6 && stack.trace[i]; ++i) {
        const Inlined functions(stack.trace[i]);
        for (int f = 0; f < functions.Count(); ++f)
            if (NameStartsWith(functions.Function(f), "QtPrivate::RefCount::deref("))
                return true;
    }
    return false;
}

// Whether Qt allocated a block for itself: the allocation's stack shows no
// function of ours, only the call of Qt's (or of a library Qt called) that
// asked for it, as Qt's own threads and event loops do. A block allocated
// while a function of ours ran is ours, whatever Qt made it for.
bool AllocatedByQtAlone(const Stack& allocation)
{
    const int top = allocation.Top();
    return top >= 0 && CodeAt(allocation.trace[top]) != Code::Ours && !allocation.OursBelow(top);
}

// Whether a block is the bookkeeping of one of Qt's ways of handing work
// between threads, allocated (or freed) by that machinery's own code
// inside Qt: the private state of a lock or wait condition, the thread
// pool's queue of tasks and its threads, the lists of an object's signal
// connections. Only that code ever touches it, whoever made the lock, the
// pool or the connection; what it hands over (a task of ours, a slot's
// functor, a call's arguments) is allocated by our code. A thread that
// ended long ago may have lost the stack of its access to it (QThread's
// wait condition, woken as a thread ends and destroyed with the QThread).
bool IsQtMachinery(const Stack& allocation)
{
    static const char* const kMachinery[] = {"QWaitCondition::",     "QMutex::",           "QRecursiveMutex::",
                                             "QReadWriteLock::",     "QSemaphore::",       "QBasicMutex::",
                                             "QMutexPrivate::",      "QThreadPool::",      "QThreadPoolPrivate::",
                                             "QThreadPoolThread::",  "QObjectPrivate::"};
    const int top = allocation.Top();
    if (top < 0 || CodeAt(allocation.trace[top]) != Code::Qt)
        return false;
    char name[1024] = {};
    __sanitizer_symbolize_pc(allocation.trace[top], "%f", name, sizeof name);
    for (const char* machinery : kMachinery)
        if (std::strncmp(name, machinery, std::strlen(machinery)) == 0)
            return true;
    return false;
}

// Whether a descriptor is one of Qt's machinery, made by Qt's own code for
// it: an event loop's wake-up (an eventfd), or a pipe of a child process
// (the one Qt's handling of SIGCHLD writes when the child ends, and the
// child's channels, whose bytes pass through buffers of the QProcess,
// memory of ours). Our code never touches them. A file or a socket Qt
// opens for an object of ours is ours.
bool IsQtMachineryDescriptor(const Stack& creation)
{
    const int top = creation.Top();
    if (top < 0 || CodeAt(creation.trace[top]) != Code::Qt)
        return false;
    char name[256];
    InterceptedCall(creation, name, sizeof name);
    return std::strstr(name, "eventfd") || std::strstr(name, "pipe");
}

// The stack of the calling thread below the sanitizer's report machinery:
// the access being reported and its callers, Qt's frames included (the
// sanitizer's own stack of it has none of them).
int CurrentAccessStack(void** trace, int size)
{
    void* all[160] = {};
    const int n = backtrace(all, 160);
    // The report's own frames (this filter, then the sanitizer's down to
    // the access itself); the thread's start, far below, is the
    // sanitizer's too. (backtrace itself is the sanitizer's: its frame
    // comes first.)
    auto inSanitizer = [&all](int i) { return CodeAt(all[i]) == Code::Sanitizer; };
    int first = 0;
    while (first < n && inSanitizer(first))
        ++first;
    while (first < n && !inSanitizer(first))
        ++first;
    int last = first;
    while (last + 1 < n && inSanitizer(last + 1))
        ++last;
    if (first >= n)
        return 0;
    int out = 0;
    for (int i = last + 1; i < n && out < size; ++i)
        trace[out++] = all[i];
    return out;
}

// The exported function of Qt's that holds pc (its symbol), or null: a
// function Qt does not export, or none of Qt's.
const char* ExportedQtFunction(void* pc)
{
    Dl_info info;
    ElfW(Sym)* symbol = nullptr;
    if (CodeAt(pc) != Code::Qt || !dladdr1(pc, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) || !symbol
        || !info.dli_sname || !info.dli_saddr)
        return nullptr;
    const char* at = static_cast<const char*>(pc);
    const char* start = static_cast<const char*>(info.dli_saddr);
    return at >= start && at < start + symbol->st_size ? info.dli_sname : nullptr;
}

// Whether a symbol names a member of one of the classes.
bool MemberOf(const char* symbol, const char* const* classes, size_t count)
{
    // Mangled: "_ZN" ("_ZNK" for a const member), the name's length, the name.
    const char* at = std::strncmp(symbol, "_ZNK", 4) == 0  ? symbol + 4
                     : std::strncmp(symbol, "_ZN", 3) == 0 ? symbol + 3
                                                           : nullptr;
    if (!at)
        return false;
    char* end = nullptr;
    const unsigned long length = std::strtoul(at, &end, 10);
    for (size_t i = 0; i < count; ++i)
        if (length == std::strlen(classes[i]) && std::strncmp(end, classes[i], length) == 0)
            return true;
    return false;
}

// Whether the access being reported was made by the code of Qt's machinery
// itself: the first function of Qt's that can be named below the access,
// with no code of ours between, is one of its event queues' (posting an
// event, taking the posted ones for delivery, removing them), of its thread
// pool's, of its locks' or of its signal connections'. That code keeps its
// own bookkeeping (the queue, the pool's lists and threads), and of ours
// touches only what was handed over to it (an event, whose takes and frees
// the queue's lock orders, which the sanitizer does not see); what it
// hands on runs in code of ours, which then lies between.
bool MadeByQtsMachinery()
{
    static const char* const kQueue[] = {"_ZN16QCoreApplication9postEvent", "_ZN16QCoreApplication16sendPostedEvents",
                                         "_ZN23QCoreApplicationPrivate16sendPostedEvents",
                                         "_ZN16QCoreApplication18removePostedEvents"};
    static const char* const kMachinery[] = {"QThreadPool",  "QThreadPoolPrivate", "QThreadPoolThread",
                                             "QObjectPrivate", "QMutex",           "QRecursiveMutex",
                                             "QBasicMutex",  "QMutexPrivate",      "QWaitCondition",
                                             "QReadWriteLock", "QSemaphore"};
    void* live[128] = {};
    const int depth = CurrentAccessStack(live, 128);
    for (int i = 0; i < depth; ++i) {
        const Code code = CodeAt(live[i]);
        if (code == Code::Runtime)
            continue;
        if (code != Code::Qt)
            return false;
        if (const char* function = ExportedQtFunction(live[i])) {
            for (const char* queue : kQueue)
                if (std::strncmp(function, queue, std::strlen(queue)) == 0)
                    return true;
            return MemberOf(function, kMachinery, sizeof kMachinery / sizeof *kMachinery);
        }
    }
    return false;
}

// Whether an access was made by Qt's code while no function of ours ran on
// its thread at all: Qt's own threads at their own work (a pool's thread
// keeping its lists). A race between two such accesses is one our code
// took no part in.
bool MadeByQtAlone(const Stack& stack)
{
    const int top = stack.Top();
    return top >= 0 && CodeAt(stack.trace[top]) == Code::Qt && !stack.OursBelow(top);
}

// Whether an access made a file descriptor (the sanitizer takes a new
// descriptor as written by the thread that made it): its stack is the
// descriptor's.
bool MadeDescriptor(const Stack& stack)
{
    static const char* const kMakers[] = {"pipe", "eventfd", "socket", "open", "dup", "accept", "inotify_init",
                                          "epoll_create", "signalfd", "timerfd_create", "memfd_create"};
    char name[256];
    InterceptedCall(stack, name, sizeof name);
    for (const char* maker : kMakers)
        if (std::strstr(name, maker))
            return true;
    return false;
}

// Whether an access is an allocation (the sanitizer takes a new block as
// written by the thread that allocated it): its stack is the block's.
bool IsAllocation(const Stack& stack)
{
    char name[256];
    InterceptedCall(stack, name, sizeof name);
    return std::strstr(name, "malloc") || std::strstr(name, "calloc") || std::strstr(name, "realloc")
        || std::strstr(name, "operator new") || std::strstr(name, "memalign") || std::strstr(name, "valloc");
}

// Whether the memory of a report is Qt's own (see the top of this file): a
// block Qt allocated for itself or for its machinery, or a variable of
// Qt's libraries. A block being freed has no place in the report: when its
// allocation is one of the accesses, that tells. Memory the sanitizer
// cannot place is not Qt's.
bool IsQtsOwnMemory(void* report, int locations, const Stack* accesses, int count)
{
    if (locations < 1) {
        for (int m = 0; m < count; ++m) {
            if (IsAllocation(accesses[m]))
                return AllocatedByQtAlone(accesses[m]) || IsQtMachinery(accesses[m]);
            // What the machinery frees (the pool, its threads) it owned.
            if (IsFreeInQt(accesses[m]) && IsQtMachinery(accesses[m]))
                return true;
            // A descriptor since closed, told by how it was made.
            if (MadeDescriptor(accesses[m]))
                return IsQtMachineryDescriptor(accesses[m]);
        }
        return false;
    }
    for (int l = 0; l < locations; ++l) {
        const char* type = nullptr;
        void* addr = nullptr;
        unsigned long start = 0, size = 0;
        int tid = 0, fd = 0, suppressable = 0;
        void* trace[64] = {};
        if (!__tsan_get_report_loc(report, l, &type, &addr, &start, &size, &tid, &fd, &suppressable, trace, 64)
            || !type)
            return false;
        if (std::strcmp(type, "heap") == 0) {
            const Stack allocation{trace, 64};
            if (!AllocatedByQtAlone(allocation) && !IsQtMachinery(allocation))
                return false;
        } else if (std::strcmp(type, "global") == 0) {
            if (CodeAt(reinterpret_cast<void*>(start)) != Code::Qt)
                return false;
        } else if (std::strcmp(type, "fd") == 0) {
            const Stack creation{trace, 64};
            if (!IsQtMachineryDescriptor(creation))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// A signal queued to another thread hands its arguments over in an event
// that Qt posts to the receiver's thread through its event queue, whose
// lock the sanitizer cannot see; it sees the hand-over only when the
// receiver happened to be woken through its event descriptor. Tell it the
// order Qt gives, and no more: what a thread did before it posted an event
// happens before that event's delivery. Nothing else of the sender is
// ordered: not what it did after the post, even when it emitted another
// signal of the same object before the call was delivered.
//
// Qt has no hook where an event is posted, but the event of a queued call
// is made inside the emission that posts it, and the post ends by waking
// the receiver's event loop (GLib's g_main_context_wakeup, a call between
// libraries that can be stood in for). Each allocation a thread makes while
// it emits a signal is therefore released on its own address, and released
// again as the thread wakes a loop: the call's arguments are copied after
// its event was made, and their copies come before the post as well. The
// delivery of an event acquires its address. Until the second release the
// event is marked pending, and a delivery that takes it from the queue in
// that moment, between the post and the wake-up, waits for the release.
// Both releases come no later than the wake-up that ends the post, so they
// hold only what the thread had done by then. A functor queued with
// QMetaObject::invokeMethod is posted the same way, and its post ends as
// that call returns. A post that wakes no loop of GLib's (to a thread that
// runs no event loop, or with Qt's own dispatcher, QT_NO_GLIB) has no end
// that can be seen: Qt has no call there that could be stood in for, and
// the emission's later direct slots run next. Its event is released as the
// emission ends, so that the poster's own thread can take it, and marked
// as one whose post's end was not seen: another thread that takes it
// refuses the run, since ordering it there would also order what the
// later slots did. Freeing the memory drops the releases, so a later
// object at the same address starts empty.
thread_local int t_emitting = 0;

// The pending events: an open table of addresses, each tagged with the
// thread that made it, and each thread's own list of what it marked. Plain
// atomics, relaxed: the table itself must order nothing.
constexpr uintptr_t kAddressBits = (uintptr_t(1) << 48) - 1;
constexpr size_t kPendingSlots = size_t(1) << 16;
constexpr size_t kProbes = 8;
std::atomic<uintptr_t> g_pending[kPendingSlots];
std::atomic<uintptr_t> g_nextTag{1};
thread_local uintptr_t t_tag = 0;
// As many as a call's argument copies may allocate before its post ends.
constexpr int kMarked = 1024;
thread_local uintptr_t t_marked[kMarked];
thread_local unsigned t_markedCount = 0;

size_t PendingHome(uintptr_t address)
{
    return static_cast<size_t>(((address >> 4) * 0x9E3779B97F4A7C15ull) >> 48) % kPendingSlots;
}

uintptr_t ThreadTag()
{
    if (!t_tag)
        t_tag = (g_nextTag.fetch_add(1, std::memory_order_relaxed) % 0xFFFF + 1) << 48;
    return t_tag;
}

// A slot whose release is under way: an allocation's address is aligned,
// so its lowest bit is free. The sanitizer's free of a block throws away
// what was released on it without taking the lock a release holds: a
// release that ran while another thread freed the block (the receiver of a
// call, done with its arguments) would write into what that free gave
// back. A free waits while the slot of its block is busy, and a slot is
// only made busy while it is still marked, so no release overlaps a free.
constexpr uintptr_t kSettling = 1;
// A queued call whose post's end was not seen (see above): released as its
// emission ended, and kept marked until it is taken or freed.
constexpr uintptr_t kUnseenEnd = 2;

uintptr_t AddressOf(uintptr_t entry)
{
    return entry & kAddressBits & ~(kSettling | kUnseenEnd);
}

// The address Qt's queued-call events start with (their table of virtual
// functions), found before any thread of the program's starts.
const void* g_queuedCallKind = nullptr;

// Whether the block at address is the event of a queued call. Read past
// the sanitizer: the block is the poster's, which may be writing it.
__attribute__((no_sanitize("thread"))) bool IsQueuedCall(uintptr_t address)
{
    return g_queuedCallKind && *reinterpret_cast<const void* const*>(address) == g_queuedCallKind;
}

// Releases a marked event, if it is still this thread's, and unmarks it;
// unseenEnd: the post's end was not seen, which a queued call's event keeps.
void Settle(uintptr_t entry, bool unseenEnd)
{
    const size_t home = PendingHome(AddressOf(entry));
    for (size_t i = 0; i < kProbes; ++i) {
        std::atomic<uintptr_t>& slot = g_pending[(home + i) % kPendingSlots];
        uintptr_t expected = entry;
        if (!slot.compare_exchange_strong(expected, entry | kSettling, std::memory_order_relaxed))
            continue;
        __tsan_release(reinterpret_cast<void*>(AddressOf(entry)));
        // Read while the slot is busy: the block cannot be freed meanwhile.
        const bool keep = unseenEnd && IsQueuedCall(AddressOf(entry));
        // Plain stores stay in order on this machine's processors; the
        // compiler is kept from moving the release past the unmarking.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.store(keep ? entry | kUnseenEnd : 0, std::memory_order_relaxed);
        return;
    }
}

// Counts this thread's SettleAll calls: a post that began before one
// (its wake-up among them) has been settled.
thread_local unsigned t_settledAll = 0;

void SettleAll(bool unseenEnd)
{
    const unsigned count = t_markedCount < kMarked ? t_markedCount : kMarked;
    for (unsigned i = 0; i < count; ++i)
        Settle(t_marked[i], unseenEnd);
    t_markedCount = 0;
    ++t_settledAll;
}

// Settles what this thread marked since its count of marks was from, if
// nothing settled all of them meanwhile (settledAll: t_settledAll then).
void SettleSince(unsigned from, unsigned settledAll)
{
    if (settledAll != t_settledAll || t_markedCount < from)
        return;
    if (t_markedCount - from > unsigned(kMarked))
        from = t_markedCount - kMarked;
    for (unsigned i = from; i < t_markedCount; ++i)
        Settle(t_marked[i % kMarked], false);
    t_markedCount = from;
}

void MarkPending(uintptr_t address)
{
    const uintptr_t entry = address | ThreadTag();
    // The oldest mark gives way: its post has long ended, or it was no
    // event, or it is one whose post's end was not seen.
    uintptr_t& kept = t_marked[t_markedCount % kMarked];
    if (t_markedCount >= kMarked)
        Settle(kept, true);
    const size_t home = PendingHome(address);
    for (size_t i = 0; i < kProbes; ++i) {
        uintptr_t expected = 0;
        if (g_pending[(home + i) % kPendingSlots].compare_exchange_strong(expected, entry,
                                                                          std::memory_order_relaxed)) {
            kept = entry;
            ++t_markedCount;
            return;
        }
    }
    // Left unmarked, a queued call would be taken unordered.
    Refuse("the table of queued calls being posted is full");
}

// The pending slot of an address, whoever marked it; -1 if none.
long PendingSlot(uintptr_t address)
{
    const size_t home = PendingHome(address);
    for (size_t i = 0; i < kProbes; ++i) {
        const size_t at = (home + i) % kPendingSlots;
        if (AddressOf(g_pending[at].load(std::memory_order_relaxed)) == address)
            return static_cast<long>(at);
    }
    return -1;
}

// A thread's end is ordered before a wait() of ours on its QThread that
// returns true, and before nothing else: Qt sets the thread finished under
// its lock only after finished() was emitted (with its direct slots), the
// deferred deletes were delivered, the thread's storage was destroyed and
// its event loop's dispatcher deleted. isFinished() and isRunning() turn
// before all of that, as the end begins, and order nothing. A wait that
// finds the thread already ended takes only that lock, which the sanitizer
// cannot see; one that blocks is woken through a condition the sanitizer
// does see. The end is released on the QThread as finished()'s emission
// ends and again as the thread's dispatcher is deleted (the last call of
// the end that can be stood in for, GLib's, below), and acquired where a
// wait returns true. The address is one past the object's start, so that
// nothing else released on the object (its allocation during an emission)
// is taken for the end.
void* EndOf(const QThread* thread)
{
    return reinterpret_cast<char*>(const_cast<QThread*>(thread)) + 1;
}

// The QThread whose end this thread is running, from finished()'s emission on.
thread_local const QThread* t_ending = nullptr;

int FinishedSignalIndex()
{
    // The spy callbacks count signals only, those of base classes first.
    const QMetaObject& meta = QThread::staticMetaObject;
    const int finished = QMetaMethod::fromSignal(&QThread::finished).methodIndex();
    int index = 0;
    for (int m = 0; m < finished; ++m)
        if (meta.method(m).methodType() == QMetaMethod::Signal)
            ++index;
    return index;
}

// Set once, before any thread of the program's starts: a function-local
// static would be guarded, and the sanitizer takes that guard's first pass
// and every later check as a release and an acquire, which would order the
// first emitting thread before every later one.
int g_finishedSignal = -1;

void SignalBegin(QObject* sender, int signal, void**)
{
    ++t_emitting;
    // Only Qt emits finished(), on the thread that ends.
    if (signal == g_finishedSignal && qobject_cast<QThread*>(sender))
        t_ending = static_cast<QThread*>(sender);
}

void SignalEnd(QObject* sender, int signal)
{
    if (--t_emitting == 0)
        SettleAll(true);
    if (signal == g_finishedSignal && sender == t_ending)
        __tsan_release(EndOf(t_ending));
}

void Allocated(const volatile void* ptr, size_t)
{
    if (t_emitting > 0 && ptr) {
        __tsan_release(const_cast<void*>(ptr));
        MarkPending(reinterpret_cast<uintptr_t>(ptr));
    }
}

void Freed(const volatile void* ptr)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(ptr);
    if (!address)
        return;
    const long at = PendingSlot(address);
    if (at < 0)
        return;
    std::atomic<uintptr_t>& slot = g_pending[at];
    for (;;) {
        uintptr_t entry = slot.load(std::memory_order_relaxed);
        if (AddressOf(entry) != address)
            return;
        // Another thread is releasing on the block: the free comes after.
        if (entry & kSettling) {
            sched_yield();
            continue;
        }
        if (slot.compare_exchange_strong(entry, 0, std::memory_order_relaxed))
            return;
    }
}

// About 30 s of waits of 100 us.
constexpr unsigned kLongDeliveryWait = 300000;

bool EventDelivered(void** data)
{
    // Acquiring an address nothing released on orders nothing: events that
    // no emission made (sent ones among them) pass untouched.
    if (!data[1])
        return false;
    const uintptr_t address = reinterpret_cast<uintptr_t>(data[1]);
    // Taken from the queue between its post and the wake-up that ends it,
    // or before the emission ended where the post woke nothing: waited for,
    // however long the poster takes to get there on a busy machine, since
    // the acquire must come after the release. A thread delivering what it
    // posted itself settles its own marks. One whose post's end was not
    // seen is another thread's to take only at the cost of ordering what
    // came after the post: refused.
    for (unsigned waited = 0;; ++waited) {
        const long at = PendingSlot(address);
        if (at < 0)
            break;
        uintptr_t entry = g_pending[at].load(std::memory_order_relaxed);
        const bool own = (entry & ~kAddressBits) == ThreadTag();
        if (AddressOf(entry) == address && (entry & kUnseenEnd)) {
            if (!own)
                Refuse("a queued call was taken by another thread than the one that posted it, and the end of "
                       "its post was not seen: the end is seen only where a loop of GLib's is woken, and the "
                       "receiving thread runs no event loop or Qt's own dispatcher runs without GLib "
                       "(QT_NO_GLIB)");
            g_pending[at].compare_exchange_strong(entry, 0, std::memory_order_relaxed);
            break;
        }
        if (own) {
            SettleAll(false);
            break;
        }
        // Said once, so that a hang here is told from one of the test's.
        if (waited == kLongDeliveryWait)
            std::fprintf(stderr, "TsanQtFilter: an event's delivery waits for the thread that posted it to end its "
                                 "emission\n");
        QThread::usleep(100);
    }
    __tsan_acquire(data[1]);
    return false;  // delivered as usual
}

QSignalSpyCallbackSet g_signalHooks = {SignalBegin, nullptr, SignalEnd, nullptr};

struct InstallHooks {
    InstallHooks()
    {
        // The hooks below are Qt 5.15's (its private signal hooks, the
        // layout of its queued calls): another Qt would not be seen right.
        if (std::strncmp(qVersion(), "5.15.", 5) != 0)
            Refuse("the filter knows Qt 5.15's signal hooks and queued calls, not those of this Qt");
        // Qt's queued-call event, by its table of virtual functions.
        if (const char* table = static_cast<const char*>(dlsym(RTLD_DEFAULT, "_ZTV14QMetaCallEvent")))
            g_queuedCallKind = table + 2 * sizeof(void*);
        else
            Refuse("Qt's queued-call event cannot be told");
        g_finishedSignal = FinishedSignalIndex();
        // The unwinder loads what it needs at its first use: not inside a report.
        void* warm[4];
        backtrace(warm, 4);
        __sanitizer_install_malloc_and_free_hooks(Allocated, Freed);
        qt_register_signal_spy_callbacks(&g_signalHooks);
        QInternal::registerCallback(QInternal::EventNotifyCallback, EventDelivered);
    }
} g_installHooks;

// Qt learns that a child process ended from SIGCHLD: the handler reaps it
// and writes to a pipe that Qt then reads (for a program that could not be
// started, at once, in a blocking read). The sanitizer holds a signal that
// comes while its thread is inside a call it does not count as blocking (a
// read, Qt's own waits on a futex) until that call returns; when the kernel
// hands SIGCHLD to the very thread that reads the pipe, which a busy machine
// does now and then, the handler never runs and the test waits for ever.
// Every thread keeps SIGCHLD blocked but one of ours, which does nothing
// but wait for signals, so the handler always runs; a forked child takes
// the signal back before it runs a program.
void* WaitForChildSignals(void*)
{
    sigset_t none;
    sigemptyset(&none);
    for (;;)
        sigsuspend(&none);
    return nullptr;
}

void UnblockChildSignals()
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    pthread_sigmask(SIG_UNBLOCK, &child, nullptr);
}

struct ChildSignalsToOneThread {
    ChildSignalsToOneThread()
    {
        // Before any other thread of the program's starts: they inherit it.
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &child, nullptr);
        pthread_atfork(nullptr, nullptr, UnblockChildSignals);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t waiter;
        if (pthread_create(&waiter, &attributes, WaitForChildSignals, nullptr) != 0)
            UnblockChildSignals();
        pthread_attr_destroy(&attributes);
    }
} g_childSignalsToOneThread;

}  // namespace

template <typename Fn>
Fn RealQt(const char* symbol)
{
    void* real = dlsym(RTLD_NEXT, symbol);
    if (!real)
        Refuse("a call of Qt's that the filter stands in for is not there", symbol);
    return reinterpret_cast<Fn>(real);
}

// A functor queued with QMetaObject::invokeMethod is posted the same way:
// its event is made inside invokeMethodImpl, which counts as an emission.
// Looked up before main, not in a guarded static (see g_finishedSignal).
const auto g_realInvokeMethodImpl = RealQt<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
    "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    ++t_emitting;
    const unsigned from = t_markedCount, settledAll = t_settledAll;
    const bool invoked = g_realInvokeMethodImpl(object, slot, type, ret);
    // The post of a functor ends here, whatever the receiver's loop.
    SettleSince(from, settledAll);
    if (--t_emitting == 0)
        SettleAll(true);
    return invoked;
}

// The end of every post to a thread with GLib's event loop (Qt's own, on
// Linux): the receiver's loop is woken once the event is in its queue.
const auto g_realWakeup = RealQt<void (*)(void*)>("g_main_context_wakeup");

extern "C" void g_main_context_wakeup(void* context)
{
    if (t_emitting > 0)
        SettleAll(false);
    g_realWakeup(context);
}

const auto g_realWaitUntil = RealQt<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
const auto g_realWaitFor = RealQt<bool (*)(QThread*, unsigned long)>("_ZN7QThread4waitEm");

bool QThread::wait(QDeadlineTimer deadline)
{
    const bool ended = g_realWaitUntil(this, deadline);
    if (ended)
        __tsan_acquire(EndOf(this));
    return ended;
}

bool QThread::wait(unsigned long time)
{
    const bool ended = g_realWaitFor(this, time);
    if (ended)
        __tsan_acquire(EndOf(this));
    return ended;
}

// A thread's event dispatcher goes last as its QThread ends, after the
// deferred deletes and the thread's storage; deleting it leaves GLib's
// context it made its thread's default.
const auto g_realPopThreadDefault = RealQt<void (*)(void*)>("g_main_context_pop_thread_default");

extern "C" void g_main_context_pop_thread_default(void* context)
{
    if (t_ending)
        __tsan_release(EndOf(t_ending));
    g_realPopThreadDefault(context);
}

// Qt's thread pool hands a task to its thread through a queue under one of
// its own locks, which the sanitizer cannot see; it sees the hand-over only
// when the pool makes a thread for the task, or wakes a sleeping one. A
// thread that finishes one task takes the next from the queue unseen, and
// the task's own state (the function Qt's image code queues for each part
// of a conversion, made and freed on either side) then looks raced. Tell the
// sanitizer the order the pool gives, and no more: what a thread did before
// it started a task happens before the task runs. Qt's image code, the only
// user of the pool here, starts its tasks as functions.
namespace {
// The task as the pool gets it. The pool calls run() from Qt's code, which
// the sanitizer does not see, so the acquire comes before any access of
// ours to the task: one on the function's own storage would come first.
class HandedOverTask : public QRunnable {
public:
    explicit HandedOverTask(std::function<void()> task) : m_task(std::move(task))
    {
        __tsan_release(this);
    }
    void run() override
    {
        __tsan_acquire(this);
        m_task();
    }

private:
    std::function<void()> m_task;
};
}  // namespace

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    if (functionToRun)
        start(new HandedOverTask(std::move(functionToRun)), priority);
}

bool QThreadPool::tryStart(std::function<void()> functionToRun)
{
    if (!functionToRun)
        return false;
    auto* task = new HandedOverTask(std::move(functionToRun));
    if (tryStart(task))
        return true;
    delete task;
    return false;
}

// Qt's semaphores wait on a futex the sanitizer cannot see. A release
// happens before the acquire that takes what it released; Qt's image code
// waits on one for the parts its pool converted.
const auto g_realSemaphoreAcquire = RealQt<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7acquireEi");
const auto g_realSemaphoreRelease = RealQt<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7releaseEi");
const auto g_realSemaphoreTryAcquire = RealQt<bool (*)(QSemaphore*, int)>("_ZN10QSemaphore10tryAcquireEi");
const auto g_realSemaphoreTryAcquireFor = RealQt<bool (*)(QSemaphore*, int, int)>("_ZN10QSemaphore10tryAcquireEii");

void QSemaphore::release(int n)
{
    __tsan_release(this);
    g_realSemaphoreRelease(this, n);
}

void QSemaphore::acquire(int n)
{
    g_realSemaphoreAcquire(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    const bool taken = g_realSemaphoreTryAcquire(this, n);
    if (taken)
        __tsan_acquire(this);
    return taken;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    const bool taken = g_realSemaphoreTryAcquireFor(this, n, timeout);
    if (taken)
        __tsan_acquire(this);
    return taken;
}

// A QMutex is taken and given back with atomics inside Qt, which the
// sanitizer does not see: what our workers and the window hand each other
// under one looked raced whenever nothing else happened to order them. An
// unlock happens before the next lock.
const auto g_realMutexLock = RealQt<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
const auto g_realMutexTryLock = RealQt<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
const auto g_realMutexUnlock = RealQt<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    g_realMutexLock(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    const bool locked = g_realMutexTryLock(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    __tsan_release(this);
    g_realMutexUnlock(this);
}

bool __tsan::OnReport(const ReportDesc* rep, bool suppressed)
{
    if (suppressed)
        return true;
    void* report = const_cast<ReportDesc*>(rep);
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locs = 0, mutexes = 0, threads = 0, tids = 0;
    void* sleep[1] = {};
    if (!__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locs, &mutexes, &threads, &tids,
                                sleep, 1)
        || !description || std::strncmp(description, "data-race", 9) != 0 || mops < 1)
        return false;
    // The stack of access m of the report, as the sanitizer kept it.
    constexpr int kDepth = 64;
    void* traces[4][kDepth] = {};
    bool atomics[4] = {};
    if (mops > 4)
        return false;
    for (int m = 0; m < mops; ++m) {
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* addr = nullptr;
        if (!__tsan_get_report_mop(report, m, &tid, &addr, &size, &write, &atomic, traces[m], kDepth))
            return false;
        atomics[m] = atomic != 0;
    }
    // A shared value's buffer freed by its last owner inside Qt: Qt's
    // reference count orders every other owner's letting go before the
    // free, so the free is Qt's, and so is each other owner's letting go.
    // Any other access still decides: one of ours, made with no reference
    // of its own (the characters of a string that another thread assigns
    // anew), is a race.
    const Stack accesses[4] = {{traces[0], kDepth}, {traces[1], kDepth}, {traces[2], kDepth}, {traces[3], kDepth}};
    bool freedInQt = false;
    for (int m = 0; m < mops && !freedInQt; ++m)
        freedInQt = IsFreeInQt(accesses[m]);
    // Our code took no part: every access was Qt's, on threads where no
    // function of ours ran.
    bool qtAlone = true;
    for (int m = 0; m < mops && qtAlone; ++m)
        qtAlone = MadeByQtAlone(accesses[m]);
    if (qtAlone)
        return true;
    // The memory is Qt's own; the access being reported (the first), made
    // by the code of Qt's machinery, tells it is the machinery's.
    const bool qtsOwn = IsQtsOwnMemory(report, locs, accesses, mops)
                     || (MadeBy(accesses[0]) == Maker::Qt && MadeByQtsMachinery());
    for (int m = 0; m < mops; ++m) {
        const Stack& stack = accesses[m];
        if (freedInQt && (IsFreeInQt(stack) || (atomics[m] && LetsGoOfReference(stack))))
            continue;
        // On Qt's own memory, each access must be Qt's; one whose stack the
        // sanitizer lost can only have been Qt's there.
        const Maker maker = MadeBy(stack);
        if (!qtsOwn || maker == Maker::Ours)
            return false;
    }
    return true;
}
