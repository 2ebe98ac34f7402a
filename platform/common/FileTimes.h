// A copy keeps its source's modification time: the backup tool's copies of
// a device's files and the program's exports to the PC both give the new
// file the time the source had, through these helpers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <climits>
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

// Whether the file system kept mtime as the file's time, as it now gives
// it back (st): to the second, or within the two seconds a FAT disk keeps
// times to. A disk that cannot hold the time (before 1980 on FAT, after
// 2038 on some) clamps it without an error.
inline bool KeptAsGiven(const struct stat& st, const struct timespec& mtime)
{
    const long long kept = static_cast<long long>(st.st_mtim.tv_sec);
    const long long given = static_cast<long long>(mtime.tv_sec);
    return kept >= given - 1 && kept <= given + 1;
}

// KeepModified, and whether the file keeps that time (KeptAsGiven).
inline bool KeepModifiedChecked(int fd, const struct timespec& mtime)
{
    struct stat st;
    return KeepModified(fd, mtime) && ::fstat(fd, &st) == 0 && KeptAsGiven(st, mtime);
}

// KeepModifiedAt, and whether the entry keeps that time (KeptAsGiven).
inline bool KeepModifiedAtChecked(int dirFd, const char* rel, const struct timespec& mtime)
{
    struct stat st;
    return KeepModifiedAt(dirFd, rel, mtime) && ::fstatat(dirFd, rel, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           KeptAsGiven(st, mtime);
}

// A device file's modification time as its file service gives it
// ("st_mtime": signed decimal nanoseconds since 1970, so a time before 1970
// is negative). False for anything else: no digits, a "+", text after the
// number, or a value past what 64 bits of nanoseconds hold (1677 to 2262),
// which a phone's file service cannot give.
inline bool ParseDeviceTime(const char* text, struct timespec* out)
{
    if (!text)
        return false;
    const bool negative = *text == '-';
    const char* p = negative ? text + 1 : text;
    if (*p < '0' || *p > '9')
        return false;
    // The magnitude, at most 2^63 - 1, or 2^63 below zero.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t magnitude = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const uint64_t digit = uint64_t(*p - '0');
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    constexpr int64_t kBillion = 1000000000;
    const int64_t ns = negative ? (magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude))
                                : int64_t(magnitude);
    // Whole seconds rounded down: -0.5 s is 0.5 s past the second before.
    int64_t seconds = ns / kBillion;
    int64_t rest = ns % kBillion;
    if (rest < 0) {
        rest += kBillion;
        --seconds;
    }
    out->tv_sec = time_t(seconds);
    out->tv_nsec = long(rest);
    return true;
}

}  // namespace twfs
