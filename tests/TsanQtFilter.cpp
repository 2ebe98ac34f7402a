// Linked into every test of a ThreadSanitizer build. Debian's Qt is not built
// with ThreadSanitizer: the sanitizer sees Qt's own memory traffic only
// through the calls it intercepts (allocation, copies, pthread), without the
// ordering that Qt's own atomics and futex-based locks give it, and so it
// reports races between two pieces of Qt. Those reports, and only those,
// are dropped here: a report is suppressed when every access in it was made
// by Qt's own machinery: in its libraries (and GLib, which only Qt's event
// dispatcher calls), or in template code of its
// headers that Qt itself called (an event's slot call, for one). A copy or
// reallocation inside Qt that our code asked of a value of ours (a string
// appended to, a byte array copied) is our access, and is reported. The one
// ordering of a value's that the sanitizer cannot see, its reference count,
// is taken into account where it decides: the free of a shared buffer by
// its last owner. An access whose stack the checker
// lost counts as Qt's only on the private state of one of Qt's locks or wait
// conditions or of its thread pool, or on memory Qt allocated with no call
// of ours on the stack, which nothing but Qt touches. A race in
// which one of our own accesses takes part is still reported, also when both
// threads were started by Qt. A suppression file cannot say this: its patterns match any frame of
// any stack of a report, thread creation stacks included.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

bool LibraryIs(const char* path, const char* name)
{
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    return std::strncmp(base, name, std::strlen(name)) == 0;
}

// Qt's libraries, and GLib, which only Qt's event dispatcher calls here:
// not built with the sanitizer either, it orders its own memory (the event
// loops' contexts every thread of Qt's makes, a pool's thread among them)
// with locks the sanitizer cannot see.
bool IsQtLibrary(const char* path)
{
    return LibraryIs(path, "libQt5") || LibraryIs(path, "libglib-2.0");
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

// Whether the function at pc is a member of one of Qt's value types
// (strings, byte arrays, containers, variants), or a template of theirs:
// code of ours that calls it touches a value that is ours, not Qt's.
bool IsValueMethod(void* pc)
{
    static const char* const kValues[] = {
        "QString",     "QByteArray",   "QStringList", "QList",          "QListData",  "QVector",
        "QArrayData",  "QTypedArrayData", "QHash",    "QHashData",      "QMap",       "QMapData",
        "QMapDataBase", "QSet",        "QVariant",    "QBitArray",      "QLinkedList", "QJsonValue",
        "QJsonArray",  "QJsonObject",  "QJsonDocument", "QUrl",         "QDateTime",  "QRegExp",
        "QtPrivate::QStringList_"};
    char text[1024] = {};
    __sanitizer_symbolize_pc(pc, "%f", text, sizeof text);
    // A template's name may start with its return type.
    for (const char* name : {static_cast<const char*>(text), static_cast<const char*>(std::strchr(text, ' '))}) {
        if (!name)
            continue;
        if (*name == ' ')
            ++name;
        for (const char* value : kValues) {
            const size_t n = std::strlen(value);
            if (std::strncmp(name, value, n) == 0 && (name[n] == ':' || name[n] == '<' || name[n] == '_'))
                return true;
        }
    }
    return false;
}

// Whether the access is a free made inside Qt: a value's last owner giving
// its buffer back once the reference count (Qt's own atomics, which the
// sanitizer does not see inside Qt) says no one else holds it. Qt orders
// every earlier use of the buffer, by any owner, before it.
bool IsFreeInQt(void* const* trace, int frames)
{
    if (frames < 2 || !trace[0] || !trace[1])
        return false;
    char name[256] = {};
    __sanitizer_symbolize_pc(trace[0], "%f", name, sizeof name);
    if (!std::strstr(name, "free") && !std::strstr(name, "operator delete"))
        return false;
    for (int i = 1; i < frames && trace[i]; ++i) {
        Dl_info info;
        if (!dladdr(trace[i], &info) || !info.dli_fname)
            return false;
        if (LibraryIs(info.dli_fname, "libtsan.") || LibraryIs(info.dli_fname, "libc."))
            continue;
        return IsQtLibrary(info.dli_fname);
    }
    return false;
}

// Whether an atomic access was a change of a shared value's reference
// count: Qt's header code for it (a copy, or its end) is among the first
// frames, below the atomic operations it is made of.
bool ChangesReferenceCount(void* const* trace, int frames)
{
    for (int i = 0; i < frames && i < 6 && trace[i]; ++i) {
        char name[256] = {};
        __sanitizer_symbolize_pc(trace[i], "%f", name, sizeof name);
        if (std::strstr(name, "QtPrivate::RefCount::"))
            return true;
    }
    return false;
}

bool IsRuntime(const char* lib)
{
    return LibraryIs(lib, "libtsan.") || LibraryIs(lib, "libc.") || LibraryIs(lib, "libstdc++.")
        || LibraryIs(lib, "libgcc_s.") || LibraryIs(lib, "libm.") || LibraryIs(lib, "ld-linux");
}

// 1 when the access was made by Qt, 0 when by anything else, -1 when it
// cannot be told, from the sanitizer's own stack of the access. That stack
// holds only the calls of instrumented code: of Qt's, only the function that
// made the intercepted call. The frames of the sanitizer and of the C and
// C++ runtimes (the intercepted call and what it went through) and those of
// Qt's header code are looked past; the first frame after them decides.
int MadeByQt(void* const* trace, int frames)
{
    for (int i = 0; i < frames && trace[i]; ++i) {
        Dl_info info;
        if (!dladdr(trace[i], &info) || !info.dli_fname)
            return 0;
        const char* lib = info.dli_fname;
        if (IsRuntime(lib))
            continue;
        if (IsQtLibrary(lib))
            return 1;
        // Template code of Qt's headers counts as Qt's when Qt called it;
        // called from our code, it is our access.
        if (!InQtHeader(trace[i]))
            return 0;
    }
    return -1;
}

// The same for the access being reported, from the whole stack of the
// thread that makes it (unwound, Qt's frames included): an access inside
// Qt is Qt's own when Qt's own machinery made it (an event loop, a signal's
// delivery, a thread pool's start); when our code called straight into a
// value of Qt's (appended to a string, copied a byte array) it is ours: the
// value is ours, and two threads of ours that touch it unordered race,
// wherever in Qt the bytes are moved.
int MadeByQtMachinery(void* const* trace, int frames)
{
    void* entered = nullptr;  // the outermost frame of Qt's seen so far
    for (int i = 0; i < frames && trace[i]; ++i) {
        Dl_info info;
        if (!dladdr(trace[i], &info) || !info.dli_fname)
            return entered ? 1 : 0;
        const char* lib = info.dli_fname;
        if (IsRuntime(lib))
            continue;
        if (IsQtLibrary(lib)) {
            entered = trace[i];
            continue;
        }
        if (InQtHeader(trace[i])) {
            if (entered)
                entered = trace[i];
            continue;
        }
        // Our code: the access was ours, or made by the Qt call it made.
        return entered && !IsValueMethod(entered) ? 1 : 0;
    }
    return entered ? 1 : -1;
}

// The stack of the calling thread below the sanitizer's report machinery:
// the access being reported and its callers, Qt's frames included.
int CurrentAccessStack(void** trace, int size)
{
    void* all[160] = {};
    const int n = backtrace(all, 160);
    // The report's own frames (this filter, then the sanitizer's down to
    // the access itself); the thread's start, far below, is the
    // sanitizer's too.
    auto inSanitizer = [&all](int i) {
        Dl_info info;
        return dladdr(all[i], &info) && info.dli_fname && LibraryIs(info.dli_fname, "libtsan.");
    };
    // (backtrace itself is the sanitizer's: its frame comes first.)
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

// Whether the report's memory was allocated by Qt with no function of ours
// on the allocating thread's stack: the sanitizer's stack of an allocation
// holds every instrumented caller, so one that shows only Qt's frames (and
// the runtime's) was made by Qt's own machinery for itself, as a pool thread
// grows the pool's list of waiting threads. A value of ours is allocated
// under a call of ours and is never taken for it.
bool AllocatedByQtAlone(void* report, int locations)
{
    for (int l = 0; l < locations; ++l) {
        const char* type = nullptr;
        void* addr = nullptr;
        unsigned long start = 0, size = 0;
        int tid = 0, fd = 0, suppressable = 0;
        void* trace[64] = {};
        if (!__tsan_get_report_loc(report, l, &type, &addr, &start, &size, &tid, &fd, &suppressable, trace, 64)
            || !type || std::strcmp(type, "heap") != 0)
            continue;
        bool qt = false;
        for (int i = 0; i < 64 && trace[i]; ++i) {
            Dl_info info;
            if (!dladdr(trace[i], &info) || !info.dli_fname)
                return false;
            if (IsRuntime(info.dli_fname))
                continue;
            if (!IsQtLibrary(info.dli_fname))
                return false;
            qt = true;
        }
        return qt;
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
// hold only what the thread had done by then. A post that wakes nothing (to
// a thread that runs no event loop) is settled as the emission ends, which
// also holds what the emission's later direct slots did: Qt has no call
// there that could be stood in for. Freeing the memory drops the releases,
// so a later object at the same address starts empty.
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

uintptr_t AddressOf(uintptr_t entry)
{
    return entry & kAddressBits & ~kSettling;
}

// Releases a marked event, if it is still this thread's, and unmarks it.
void Settle(uintptr_t entry)
{
    const size_t home = PendingHome(AddressOf(entry));
    for (size_t i = 0; i < kProbes; ++i) {
        std::atomic<uintptr_t>& slot = g_pending[(home + i) % kPendingSlots];
        uintptr_t expected = entry;
        if (!slot.compare_exchange_strong(expected, entry | kSettling, std::memory_order_relaxed))
            continue;
        __tsan_release(reinterpret_cast<void*>(AddressOf(entry)));
        // Plain stores stay in order on this machine's processors; the
        // compiler is kept from moving the release past the unmarking.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.store(0, std::memory_order_relaxed);
        return;
    }
}

void SettleAll()
{
    const unsigned count = t_markedCount < kMarked ? t_markedCount : kMarked;
    for (unsigned i = 0; i < count; ++i)
        Settle(t_marked[i]);
    t_markedCount = 0;
}

void MarkPending(uintptr_t address)
{
    const uintptr_t entry = address | ThreadTag();
    // The oldest mark gives way: its post has long ended, or it was no event.
    uintptr_t& kept = t_marked[t_markedCount % kMarked];
    if (t_markedCount >= kMarked)
        Settle(kept);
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
        SettleAll();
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
    // or the end of the emission where the post woke nothing (a thread
    // without an event loop): waited for, however long the poster takes
    // to get there on a busy machine, since the acquire must come after the
    // release. A thread delivering what it posted itself settles its own
    // marks.
    for (unsigned waited = 0;; ++waited) {
        const long at = PendingSlot(address);
        if (at < 0)
            break;
        if ((g_pending[at].load(std::memory_order_relaxed) & ~kAddressBits) == ThreadTag()) {
            SettleAll();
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
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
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
    const bool invoked = g_realInvokeMethodImpl(object, slot, type, ret);
    if (--t_emitting == 0)
        SettleAll();
    return invoked;
}

// The end of every post to a thread with GLib's event loop (Qt's own, on
// Linux): the receiver's loop is woken once the event is in its queue.
const auto g_realWakeup = RealQt<void (*)(void*)>("g_main_context_wakeup");

extern "C" void g_main_context_wakeup(void* context)
{
    if (t_emitting > 0)
        SettleAll();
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
    auto traceOf = [report](int m, void** trace) {
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* addr = nullptr;
        return __tsan_get_report_mop(report, m, &tid, &addr, &size, &write, &atomic, trace, kDepth) != 0;
    };
    // Memory only Qt touches: the state of its locks, or what its thread
    // pool keeps for itself (a pool thread that ended long ago put itself
    // on the pool's lists, which the pool frees when it is reset).
    bool qtPrivate = InQtLockState(report, locs) || AllocatedByQtAlone(report, locs);
    for (int m = 0; m < mops && !qtPrivate; ++m) {
        void* trace[kDepth] = {};
        if (!traceOf(m, trace))
            return false;
        qtPrivate = MadeByQt(trace, kDepth) == 1 && InQtThreadPool(trace, kDepth);
    }
    // A shared value's buffer freed by its last owner inside Qt: Qt's
    // reference count orders every other owner's use before the free, so
    // the free is Qt's, and so is a change of the count itself, which every
    // owner makes before the last one frees. Any other access still
    // decides: one of ours, made with no reference of its own (the
    // characters of a string that another thread assigns anew), is a race.
    bool freedInQt = false;
    for (int m = 0; m < mops && !freedInQt; ++m) {
        void* trace[kDepth] = {};
        if (!traceOf(m, trace))
            return false;
        freedInQt = IsFreeInQt(trace, kDepth);
    }
    for (int m = 0; m < mops; ++m) {
        void* trace[kDepth] = {};
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* addr = nullptr;
        if (!__tsan_get_report_mop(report, m, &tid, &addr, &size, &write, &atomic, trace, kDepth))
            return false;
        if (freedInQt && (IsFreeInQt(trace, kDepth) || (atomic && ChangesReferenceCount(trace, kDepth))))
            continue;
        int byQt = MadeByQt(trace, kDepth);
        // The access being reported (the first) is told by its whole stack:
        // the sanitizer's shows nothing of the calls within Qt.
        if (m == 0 && byQt == 1) {
            void* live[128] = {};
            const int depth = CurrentAccessStack(live, 128);
            if (depth > 0)
                byQt = MadeByQtMachinery(live, depth);
        }
        if (byQt != 1 && !(byQt == -1 && !trace[0] && qtPrivate))
            return false;
    }
    return true;
}
