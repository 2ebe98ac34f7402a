/* Preloaded into the backup tool by tests: writes one line per sync, per
 * rename and per removal to the file TW_SYNC_TRACE names, in the order they
 * happen, with the paths the descriptors stand for. A rename into a restore journal also
 * notes the journal's phase, so a test sees what was on disk when the
 * journal said the copies go in place. With TW_NO_NOREPLACE set, renameat2
 * answers RENAME_NOREPLACE with EINVAL, as a file system without it does;
 * with TW_NO_OPENAT2 set, openat2 answers ENOSYS, as an older kernel (or a
 * filter in front of it) does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <limits.h>
#include <stdio.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static void Path(int dirfd, const char* name, char* out, size_t size)
{
    char link[64], dir[PATH_MAX];
    ssize_t n = -1;
    if (name && name[0] == '/') {
        snprintf(out, size, "%s", name);
        return;
    }
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    if (dirfd == AT_FDCWD) n = getcwd(dir, sizeof dir) ? (ssize_t)strlen(dir) : -1;
    else n = readlink(link, dir, sizeof dir - 1);
    if (n < 0) n = 0;
    dir[n] = 0;
    if (name) snprintf(out, size, "%s/%s", dir, name);
    else snprintf(out, size, "%s", dir);
}

static void Note(const char* line)
{
    const char* file = getenv("TW_SYNC_TRACE");
    if (!file) return;
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    /* One write per line: the tool syncs on several threads. */
    ssize_t ignored = write(fd, line, strlen(line));
    (void)ignored;
    close(fd);
}

static void NoteSync(const char* what, int fd)
{
    char path[PATH_MAX], line[PATH_MAX + 32];
    Path(fd, NULL, path, sizeof path);
    snprintf(line, sizeof line, "%s %s\n", what, path);
    Note(line);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    NoteSync("fsync", fd);
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    NoteSync("fsync", fd);
    return real(fd);
}

int syncfs(int fd)
{
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    NoteSync("syncfs", fd);
    return real(fd);
}

static void NoteRename(int olddir, const char* from, int newdir, const char* to)
{
    char a[PATH_MAX], b[PATH_MAX], line[2 * PATH_MAX + 64], phase[32] = "";
    Path(olddir, from, a, sizeof a);
    Path(newdir, to, b, sizeof b);
    size_t len = strlen(b);
    if (len > 8 && !strcmp(b + len - 8, ".journal")) {
        char head[256] = {0};
        int fd = open(a, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t ignored = read(fd, head, sizeof head - 1);
            (void)ignored;
            close(fd);
        }
        const char* p = strstr(head, "\nphase ");
        if (p) sscanf(p + 7, "%31s", phase);
    }
    snprintf(line, sizeof line, "rename %s %s %s\n", a, b, phase[0] ? phase : "-");
    Note(line);
}

int renameat(int olddir, const char* from, int newdir, const char* to)
{
    static int (*real)(int, const char*, int, const char*);
    if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    NoteRename(olddir, from, newdir, to);
    return real(olddir, from, newdir, to);
}

int renameat2(int olddir, const char* from, int newdir, const char* to, unsigned int flags)
{
    static int (*real)(int, const char*, int, const char*, unsigned int);
    if (!real) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    NoteRename(olddir, from, newdir, to);
    if ((flags & RENAME_NOREPLACE) && getenv("TW_NO_NOREPLACE")) {
        errno = EINVAL;
        return -1;
    }
    return real(olddir, from, newdir, to, flags);
}

int rename(const char* from, const char* to)
{
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    NoteRename(AT_FDCWD, from, AT_FDCWD, to);
    return real(from, to);
}

static void NoteUnlink(int dirfd, const char* name)
{
    char path[PATH_MAX], line[PATH_MAX + 32];
    Path(dirfd, name, path, sizeof path);
    snprintf(line, sizeof line, "unlink %s\n", path);
    Note(line);
}

int unlinkat(int dirfd, const char* name, int flags)
{
    static int (*real)(int, const char*, int);
    if (!real) real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    NoteUnlink(dirfd, name);
    return real(dirfd, name, flags);
}

int unlink(const char* name)
{
    static int (*real)(const char*);
    if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    NoteUnlink(AT_FDCWD, name);
    return real(name);
}

long syscall(long number, ...)
{
    static long (*real)(long, ...);
    if (!real) real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
    va_end(args);
#ifdef SYS_openat2
    if (number == SYS_openat2 && getenv("TW_NO_OPENAT2")) {
        errno = ENOSYS;
        return -1;
    }
#else
    if (number == 437 && getenv("TW_NO_OPENAT2")) {
        errno = ENOSYS;
        return -1;
    }
#endif
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
