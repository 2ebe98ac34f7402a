// Linked into every test of a ThreadSanitizer build. Debian's Qt is not built
// with ThreadSanitizer: the sanitizer sees Qt's own memory traffic only
// through the calls it intercepts (allocation, copies, pthread), without the
// ordering that Qt's own atomics and futex-based locks give it, and so it
// reports races between two pieces of Qt. Those reports, and only those,
// are dropped here: a report is suppressed when every access in it was made
// by Qt: in its libraries, or in template code of its headers that Qt itself
// called (an event's slot call, for one). An access whose stack the checker
// lost counts as Qt's only on the private state of one of Qt's locks or wait
// conditions or of its thread pool, which nothing but Qt touches. A race in
// which one of our own accesses takes part is still reported, also when both
// threads were started by Qt. A suppression file cannot say this: its patterns match any frame of
// any stack of a report, thread creation stacks included.

#include <QCoreApplication>
#include <QEvent>
#include <dlfcn.h>

#include <cstddef>
#include <cstring>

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
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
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

bool LibraryIs(const char* path, const char* name)
{
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    return std::strncmp(base, name, std::strlen(name)) == 0;
}

// Template code of Qt's headers, compiled into our binaries. Qt's slot-call
// templates are told by name too: the file of a frame is not always known.
bool InQtHeader(void* pc)
{
    static const char* const kSlotCall[] = {"QtPrivate::FunctorCall<",     "QtPrivate::FunctionPointer<",
                                            "QtPrivate::Functor<",         "QtPrivate::QSlotObject<",
                                            "QtPrivate::QFunctorSlotObject<", "QtPrivate::QStaticSlotObject<"};
    char text[1024] = {};
    __sanitizer_symbolize_pc(pc, "%s", text, sizeof text);
    if (std::strstr(text, "/qt5/Qt"))
        return true;
    __sanitizer_symbolize_pc(pc, "%f", text, sizeof text);
    // A function template's name starts with its return type.
    const char* name = std::strncmp(text, "void ", 5) == 0 ? text + 5 : text;
    for (const char* prefix : kSlotCall)
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

// 1 when the access was made by Qt, 0 when by anything else, -1 when it
// cannot be told. The frames of the sanitizer and of the C and C++ runtimes
// (the intercepted call and what it went through) and those of Qt's header
// code are looked past; the first frame after them decides.
int MadeByQt(void* const* trace, int frames)
{
    for (int i = 0; i < frames && trace[i]; ++i) {
        Dl_info info;
        if (!dladdr(trace[i], &info) || !info.dli_fname)
            return 0;
        const char* lib = info.dli_fname;
        if (LibraryIs(lib, "libtsan.") || LibraryIs(lib, "libc.") || LibraryIs(lib, "libstdc++.")
            || LibraryIs(lib, "libgcc_s.") || LibraryIs(lib, "libm.") || LibraryIs(lib, "ld-linux"))
            continue;
        if (LibraryIs(lib, "libQt5"))
            return 1;
        // Template code of Qt's headers counts as Qt's when Qt called it;
        // called from our code, it is our access.
        if (!InQtHeader(trace[i]))
            return 0;
    }
    return -1;
}

// Whether the report's memory is the private state of one of Qt's locks or
// wait conditions, allocated by its constructor inside Qt: only Qt's own
// code ever touches it. A thread that ended long ago may have lost the
// stack of its access to it (QThread's wait condition, woken as a thread
// ends and destroyed with the QThread); that access is then Qt's too.
bool InQtLockState(void* report, int locations)
{
    static const char* const kLocks[] = {"QWaitCondition::", "QMutex::", "QRecursiveMutex::", "QReadWriteLock::",
                                         "QSemaphore::"};
    for (int l = 0; l < locations; ++l) {
        const char* type = nullptr;
        void* addr = nullptr;
        unsigned long start = 0, size = 0;
        int tid = 0, fd = 0, suppressable = 0;
        void* trace[64] = {};
        if (!__tsan_get_report_loc(report, l, &type, &addr, &start, &size, &tid, &fd, &suppressable, trace, 64)
            || !type || std::strcmp(type, "heap") != 0)
            continue;
        // The allocating call: the first frame past the runtime's.
        for (int i = 0; i < 64 && trace[i]; ++i) {
            Dl_info info;
            if (!dladdr(trace[i], &info) || !info.dli_fname)
                break;
            if (LibraryIs(info.dli_fname, "libtsan.") || LibraryIs(info.dli_fname, "libstdc++.")
                || LibraryIs(info.dli_fname, "libc."))
                continue;
            if (!LibraryIs(info.dli_fname, "libQt5Core"))
                break;
            char name[1024] = {};
            __sanitizer_symbolize_pc(trace[i], "%f", name, sizeof name);
            for (const char* lock : kLocks)
                if (std::strncmp(name, lock, std::strlen(lock)) == 0)
                    return true;
            break;
        }
    }
    return false;
}

// Whether an access was made by Qt's thread pool in its own bookkeeping
// (the lists of its threads and of the work queued to them), which nothing
// but the pool touches: the first frame past the runtime's is one of its.
bool InQtThreadPool(void* const* trace, int frames)
{
    static const char* const kPool[] = {"QThreadPoolPrivate::", "QThreadPoolThread::", "QThreadPool::"};
    for (int i = 0; i < frames && trace[i]; ++i) {
        Dl_info info;
        if (!dladdr(trace[i], &info) || !info.dli_fname)
            return false;
        if (LibraryIs(info.dli_fname, "libtsan.") || LibraryIs(info.dli_fname, "libstdc++.")
            || LibraryIs(info.dli_fname, "libc."))
            continue;
        if (!LibraryIs(info.dli_fname, "libQt5Core"))
            return false;
        char name[1024] = {};
        __sanitizer_symbolize_pc(trace[i], "%f", name, sizeof name);
        for (const char* pool : kPool)
            if (std::strncmp(name, pool, std::strlen(pool)) == 0)
                return true;
        return false;
    }
    return false;
}

// A signal queued to another thread hands its arguments over in an event
// that Qt posts to the receiver's thread through its event queue, whose
// lock the sanitizer cannot see; it sees the hand-over only when the
// receiver happened to be woken through its event descriptor. Tell it the
// order Qt gives, keyed on the object that sent the signal and never on one
// address for everything: what a thread did before a signal of an object
// was emitted happens before the delivery of a queued call that a signal of
// that object posted. A signal that posts nothing is delivered nowhere, and
// a delivered call orders nothing that its sender did not emit before it.
void SignalEmitted(QObject* sender, int, void**)
{
    __tsan_release(sender);
}

// The sender of a queued call: the first member after QEvent's of Qt's
// event for it (QAbstractMetaCallEvent, declared only in Qt's private
// headers).
static_assert(sizeof(QEvent) == 24, "the layout of Qt 5's events");
constexpr size_t kMetaCallSenderOffset = sizeof(QEvent);

bool EventDelivered(void** data)
{
    // The event was made before its sender's release: reading it here is
    // part of Qt's hand-over, not an access of ours.
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    auto* event = static_cast<QEvent*>(data[1]);
    const QObject* sender = nullptr;
    if (event->type() == QEvent::MetaCall)
        std::memcpy(&sender, reinterpret_cast<const char*>(event) + kMetaCallSenderOffset, sizeof sender);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    if (sender)
        __tsan_acquire(const_cast<QObject*>(sender));
    return false;  // delivered as usual
}

QSignalSpyCallbackSet g_signalHooks = {SignalEmitted, nullptr, nullptr, nullptr};

struct InstallHooks {
    InstallHooks()
    {
        qt_register_signal_spy_callbacks(&g_signalHooks);
        QInternal::registerCallback(QInternal::EventNotifyCallback, EventDelivered);
    }
} g_installHooks;

}  // namespace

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
    // Memory only Qt touches: the state of its locks, or what its thread
    // pool keeps for itself (a pool thread that ended long ago put itself
    // on the pool's lists, which the pool frees when it is reset).
    bool qtPrivate = InQtLockState(report, locs);
    for (int m = 0; m < mops && !qtPrivate; ++m) {
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* addr = nullptr;
        void* trace[64] = {};
        if (!__tsan_get_report_mop(report, m, &tid, &addr, &size, &write, &atomic, trace, 64))
            return false;
        qtPrivate = MadeByQt(trace, 64) == 1 && InQtThreadPool(trace, 64);
    }
    for (int m = 0; m < mops; ++m) {
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* addr = nullptr;
        void* trace[64] = {};
        if (!__tsan_get_report_mop(report, m, &tid, &addr, &size, &write, &atomic, trace, 64))
            return false;
        const int byQt = MadeByQt(trace, 64);
        if (byQt != 1 && !(byQt == -1 && !trace[0] && qtPrivate))
            return false;
    }
    return true;
}
