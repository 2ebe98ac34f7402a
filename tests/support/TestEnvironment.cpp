// Linked into every test executable (tw_add_test): before anything else
// runs, the process gets a folder of its own, and HOME, the XDG folders,
// TMPDIR and the program's folder (TARNWICK_CONFIG_DIR: its "config.ini" and
// crash reports) all point into it. So no test reads or changes the user's
// settings, home, export folders or backups, whichever way it is started
// (ctest or by hand), and whatever it leaves in those folders, singletons'
// temporary folders included, goes with the folder when the process exits.
//
// Plain POSIX only: this runs before main, before any Qt object exists.

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Plain storage: the folder is removed after every static object (a
// std::string among them) has been destroyed.
char g_root[PATH_MAX];
pid_t g_owner = 0;

void MakeFolder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

void Point(const char* variable, const std::string& path, mode_t mode = 0700)
{
    MakeFolder(path, mode);
    ::setenv(variable, path.c_str(), 1);
}

// A test may leave a folder it made read-only to see a write fail.
int MakeRemovable(const char* path, const struct stat* st, int type, FTW*)
{
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    ::remove(path);
    return 0;
}

// Removes everything below the folder open as dir, with calls that are
// safe in a signal handler only (no allocation: the signal may have come
// from inside malloc): the kernel's directory entries read into a buffer
// on the stack, one level of it for each level of folders.
void RemoveBelow(int dir)
{
    struct Entry {  // the kernel's linux_dirent64
        ino64_t inode;
        off64_t next;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[4096];
    // Entries removed while the folder is read may hide others: it is read
    // afresh until a whole pass removes nothing more.
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(dir, 0, SEEK_SET);
        long n;
        while ((n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
                at += entry->length;
                const char* name = entry->name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                if (::unlinkat(dir, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                // A folder (maybe one the test made read-only): emptied, then removed.
                ::fchmodat(dir, name, S_IRWXU, 0);
                const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                    continue;
                RemoveBelow(sub);
                ::close(sub);
                removed = ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || removed;
            }
        }
    }
}

void RemoveRoot()
{
    if (g_root[0] && ::getpid() == g_owner) {
        const int root = ::open(g_root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (root >= 0) {
            RemoveBelow(root);
            ::close(root);
        }
        ::rmdir(g_root);
        g_root[0] = 0;
    }
}

// A test that ends by a signal (an abort: a failed check of Qt's, the time
// limit of a test function; a stop from outside) runs no destructor: its
// folder goes here, then the signal ends it as it would have.
void LeaveOnSignal(int signal)
{
    RemoveRoot();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void Say(const char* text)
{
    if (text)
        (void)!::write(2, text, std::strlen(text));
}

}  // namespace

// The function QtTest is running, and its row: for a crash's message.
namespace QTest {
const char* currentTestFunction() __attribute__((weak));
const char* currentDataTag() __attribute__((weak));
}  // namespace QTest

namespace {

// A crash (SIGSEGV and the like) in a build without a sanitizer: told as
// QtTest tells it (the function that crashed, its row, and the stack),
// the folder removed, and then the signal ends the test as it would have.
// Under a sanitizer the sanitizer's handler stays: it reports the crash and
// ends the process through the death callback, which removes the folder.
// Nothing here allocates: the crash may have come from inside malloc.
void CrashOnSignal(int signal)
{
    Say("QFATAL : ");
    const char* function = QTest::currentTestFunction ? QTest::currentTestFunction() : nullptr;
    const char* row = QTest::currentDataTag ? QTest::currentDataTag() : nullptr;
    Say(function ? function : "(outside a test function)");
    Say(row ? "(" : "()");
    Say(row);
    Say(row ? ")" : "");
    char number[16] = {};
    int at = sizeof number - 1;
    for (int n = signal; n > 0 && at > 0; n /= 10)
        number[--at] = char('0' + n % 10);
    Say(" Received signal ");
    Say(number + at);
    Say("\n");
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), 2);
    LeaveOnSignal(signal);
}

// On the crashing thread's own stack: the removal takes a buffer of 4 KB
// for each level of folders, more than an alternate stack (QtTest sets one
// of 16 KB) may hold. A stack that overflowed leaves the folder.
void HandleCrashes()
{
    // backtrace() loads its unwinder on first use: not in the handler.
    void* warm[1];
    ::backtrace(warm, 1);
    struct sigaction crash {};
    crash.sa_handler = CrashOnSignal;
    crash.sa_flags = SA_RESETHAND;
    sigemptyset(&crash.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction present {};
        if (::sigaction(signal, nullptr, &present) == 0 && !(present.sa_flags & SA_SIGINFO)
            && present.sa_handler == SIG_DFL)
            ::sigaction(signal, &crash, nullptr);
    }
}

}  // namespace

// A sanitizer that stops the test at its report ends the process itself,
// past every destructor; it calls this back first, after the report.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

__attribute__((constructor(101))) void EnterTestEnvironment()
{
    // A test program started by a test (itself, a helper) stays in the
    // environment of the test that started it, which removes the folder.
    const char* inherited = std::getenv("TARNWICK_TEST_ROOT");
    if (inherited && *inherited && ::access(inherited, W_OK) == 0) return;

    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnwick-test-XXXXXX";
    if (pattern.size() >= sizeof(g_root) || !::mkdtemp(pattern.data())) {
        std::perror(pattern.c_str());
        std::abort();
    }
    std::memcpy(g_root, pattern.c_str(), pattern.size() + 1);
    g_owner = ::getpid();
    ::setenv("TARNWICK_TEST_ROOT", g_root, 1);

    const std::string root = g_root;
    const std::string home = root + "/home";
    Point("HOME", home);
    // The home the single-instance guard takes from the password database.
    ::setenv("TARNWICK_ACCOUNT_HOME", home.c_str(), 1);
    Point("XDG_CONFIG_HOME", home + "/.config");
    MakeFolder(home + "/.local", 0700);
    Point("XDG_DATA_HOME", home + "/.local/share");
    Point("XDG_STATE_HOME", home + "/.local/state");
    Point("XDG_CACHE_HOME", home + "/.cache");
    Point("XDG_RUNTIME_DIR", root + "/runtime");
    Point("TMPDIR", root + "/tmp");
    Point("TARNWICK_CONFIG_DIR", root + "/program");
    // Without a registry file of the test's own, the built-in defaults.
    ::unsetenv("TARNWICK_REGISTRY");

    // Installed before QtTest looks: it keeps a handler it finds.
    struct sigaction leave {};
    leave.sa_handler = LeaveOnSignal;
    sigemptyset(&leave.sa_mask);
    for (const int signal : {SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        ::sigaction(signal, &leave, nullptr);
    HandleCrashes();
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(RemoveRoot);
}

// Runs after main and after every static object's destructor.
__attribute__((destructor(101))) void LeaveTestEnvironment()
{
    // A child forked from a test (not exec'd) leaves the folder to its parent.
    if (!g_root[0] || ::getpid() != g_owner) return;
    ::nftw(g_root, MakeRemovable, 16, FTW_PHYS);
    ::nftw(g_root, RemoveEntry, 16, FTW_PHYS | FTW_DEPTH);
}

}  // namespace
