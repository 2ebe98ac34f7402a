// A copy keeps its source's modification time: the backup tool's copies of
// a device's files and the program's exports to the PC both give the new
// file the time the source had, through these helpers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace twfs {

// Gives the open file fd the modification time mtime; its access time is
// left as it is.
inline bool KeepModified(int fd, const struct timespec& mtime)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    return ::futimens(fd, times) == 0;
}

// The same for the path rel below dirFd (AT_FDCWD: a path of the caller's),
// without following a link at its end.
inline bool KeepModifiedAt(int dirFd, const char* rel, const struct timespec& mtime)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    return ::utimensat(dirFd, rel, times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A device file's modification time as its file service gives it
// ("st_mtime": decimal nanoseconds since 1970 on phones; a value of at
// most 10^14 is taken as seconds). False for anything else: no digits, a
// sign, text after the number, or a value past the year 9999, which no
// file has.
inline bool ParseDeviceTime(const char* text, struct timespec* out)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    constexpr uint64_t kLimit = UINT64_MAX / 10 - 10;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || value > kLimit)
            return false;
        value = value * 10 + uint64_t(*p - '0');
    }
    constexpr uint64_t kNanosecondsAbove = 100000000000000ULL;  // 10^14
    constexpr uint64_t kLastSecond = 253402300799ULL;           // 9999-12-31 23:59:59 UTC
    const uint64_t seconds = value > kNanosecondsAbove ? value / 1000000000ULL : value;
    if (seconds > kLastSecond)
        return false;
    out->tv_sec = time_t(seconds);
    out->tv_nsec = value > kNanosecondsAbove ? long(value % 1000000000ULL) : 0;
    return true;
}

}  // namespace twfs
