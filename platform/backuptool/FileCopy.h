// The backup tool's copy engine: whole files from one place to another,
// whatever side they come from. It copies inside the kernel where it can
// (copy_file_range), keeps holes as holes, can keep the modification time
// (so that an unchanged file is later known by its size and time without
// reading it), and reads nothing twice.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>
#include <functional>

namespace twbackup {

struct FileStamp {
    qint64 size = -1;          // -1: no regular file
    struct timespec mtime {};  // modification time
};

// The stamp of a regular file (links not followed); size -1 otherwise.
FileStamp StampOf(const QString& path);
bool SameStamp(const FileStamp& a, const FileStamp& b);

struct CopyOptions {
    bool startWriting = false;      // the copy's data starts on its way to the disk as it is closed
    bool keepTime = false;          // give the copy the source's modification time
    int mode = -1;                  // when 0 or more, the copy's permission bits
    QByteArray* sha1 = nullptr;     // receives the SHA-1 of the content when given
    QByteArray* head = nullptr;     // receives the first 16 bytes when given
};

// What a copy or a read came to: the errno of the step that failed, and
// whether it was the source's. Its reason goes into the tool's message, so
// that a full disk says so rather than naming the file alone.
struct [[nodiscard]] IoResult {
    // Not an errno: something other than a regular file stands there (a
    // FIFO, a device, a folder), which is never read.
    static constexpr int kNotRegular = -1;
    int error = 0;        // 0: done
    bool source = false;  // the source could not be read (not the target written)
    QString what;         // a reason in words, where no errno says it

    bool ok() const { return error == 0 && what.isEmpty(); }
    static IoResult Errno(int error, bool source = false) { return {error ? error : EIO, source, {}}; }
    static IoResult Failed(const QString& what) { return {0, false, what}; }
    // "No space left on device", "it is a link or lies behind one", ...
    QString Reason() const;
};

// Opens rel, a path below the folder dirFd, without following a link on the
// way or at its end: the kernel walks it beneath dirFd and refuses any link
// (openat2) where it can, else each folder on the way is opened in turn
// without following one. -1 with errno set (ELOOP: a link stands there or
// on the way). With AT_FDCWD, rel is a path the caller chose, of which only
// the last component is not followed.
int OpenBelow(int dirFd, const char* rel, int flags);
// The regular file rel below dirFd, opened for reading as OpenBelow opens
// it: anything else there (a link, a FIFO that would never end, a device)
// is refused, and none is waited on. -1 with *result saying why; *st
// receives what it is.
int OpenRegularBelow(int dirFd, const char* rel, struct stat* st, IoResult* result);
// What lies at rel below dirFd (the last component not followed, none on
// the way): as fstatat, without passing through a link. errno as OpenBelow.
bool StatBelow(int dirFd, const char* rel, struct stat* st);
// Reads the regular file rel below dirFd whole, up to maxBytes + 1 bytes
// (so that a caller sees one that is larger than its bound).
IoResult ReadBelow(int dirFd, const char* rel, qint64 maxBytes, QByteArray* data);

// Copies the regular file from, relative to the folder fromDir (OpenBelow:
// never through a link), to the new file to, relative to toDir, which must
// not exist yet; *stamp receives the source's stamp. A failed copy removes
// what it wrote, and its result says why it failed.
IoResult CopyFileAt(int fromDir, const char* from, int toDir, const char* to, const CopyOptions& options,
                    FileStamp* stamp = nullptr);

// Puts `count` files or folders written a moment ago on disk before
// anything relies on them (a journal's record, a rename into place). A
// sync of one waits for a commit of its file system of its own: up to
// kSyncEachUpTo are synced one by one, past that the file system that
// holds them (any descriptor on it: fsFd) once, though that writes
// whatever else it holds. open(i) opens the i-th for reading, or gives -1
// with errno set; one that is not there (ENOENT) needs nothing. False when
// one could not be synced: *failed is its index (-1: the file system) and
// errno says why.
constexpr int kSyncEachUpTo = 64;
[[nodiscard]] bool SyncToDisk(int count, int fsFd, const std::function<int(int)>& open, int* failed);

// Sets a file's modification time (links not followed).
bool SetModified(const QString& path, const struct timespec& mtime);

}  // namespace twbackup
