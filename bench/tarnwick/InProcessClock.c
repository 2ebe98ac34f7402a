/* Preloaded into the plain tools of the rows timed in process: each
 * process of a tool notes when its own code starts (its libraries loaded,
 * before its main) and when it ends, one line per process appended to the
 * file named by TW_BENCH_CLOCK. The bench takes the first start to the
 * last end: the tool's work with the start-up of the first process left
 * out, as the program's side leaves its own start-up out. The shell that
 * runs a pipeline is not a tool and notes nothing. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static struct timespec started;
static int noted;

static double Seconds(const struct timespec* t) { return (double)t->tv_sec + (double)t->tv_nsec / 1e9; }

__attribute__((constructor)) static void ClockStart(void)
{
    const char* name = program_invocation_short_name;
    if (!getenv("TW_BENCH_CLOCK") || strcmp(name, "sh") == 0 || strcmp(name, "dash") == 0 || strcmp(name, "bash") == 0 ||
        strcmp(name, "env") == 0)
        return;
    clock_gettime(CLOCK_MONOTONIC, &started);
    noted = 1;
}

__attribute__((destructor)) static void ClockEnd(void)
{
    if (!noted)
        return;
    struct timespec ended;
    clock_gettime(CLOCK_MONOTONIC, &ended);
    const char* path = getenv("TW_BENCH_CLOCK");
    const int saved = errno;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[96];
        const int n = snprintf(line, sizeof line, "%.9f %.9f\n", Seconds(&started), Seconds(&ended));
        if (n > 0 && write(fd, line, (size_t)n) < 0) {
        }
        close(fd);
    }
    errno = saved;
}
