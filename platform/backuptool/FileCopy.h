// The backup tool's copy engine: whole files from one place to another,
// whatever side they come from. It copies inside the kernel where it can
// (copy_file_range), keeps holes as holes, can keep the modification time
// (so that an unchanged file is later known by its size and time without
// reading it), and reads nothing twice.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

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

// Copies the regular file from (never through a link) to a new file to,
// which must not exist yet; *stamp receives the source's stamp. A failed
// copy removes what it wrote.
bool CopyFile(const QString& from, const QString& to, const CopyOptions& options, FileStamp* stamp = nullptr);
// The same with each name relative to a folder descriptor (or AT_FDCWD),
// so that a caller that walked to the folders itself is not sent through
// their paths again.
bool CopyFileAt(int fromDir, const char* from, int toDir, const char* to, const CopyOptions& options,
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
