// PC files written by copies from the device.
//
// A copy never writes under the real name: it writes a new temporary file in
// the target's own folder and gives it the real name only once every byte is
// there, so a copy that fails or is stopped leaves nothing that looks like a
// good file. The temporary file is always created new, never through a link
// and never over an existing file, and it is removed again unless it was put
// in place: also from wherever its folder was moved meanwhile, since it is
// reached through the folder itself, not its path. A folder moved away (or
// taken away) meanwhile is no place for the file: it is not put there.
#pragma once

#include <cstddef>
#include <ctime>

#include <QByteArray>

#include <atomic>

#include "device/Leftovers.h"

struct statvfs;

namespace amd {

// Every folder a part file is made in is noted (see Leftovers.h), and the
// part file held while it exists: RemoveLeftoverPartFiles removes, at the
// next start, the part files a killed program left in the noted folders,
// never one that a running program writes.
class LocalPartFile {
public:
    LocalPartFile() = default;
    ~LocalPartFile();
    LocalPartFile(const LocalPartFile&) = delete;
    LocalPartFile& operator=(const LocalPartFile&) = delete;

    // Paths are native PC paths (as QFile::encodeName gives them).
    // Creates the temporary file in the folder that will hold targetPath.
    // With a size, fails at once (leaving nothing) when that folder's disk
    // has less room than that.
    bool Create(const QByteArray& targetPath, long long size = -1);
    bool IsOpen() const { return m_fd >= 0; }
    // Whether the disk of the open file has room for more bytes.
    bool HasRoomFor(long long more) const;
    // The disk turned out too small: Create found less room than the size,
    // or a write found the disk full.
    bool OutOfRoom() const { return m_bOutOfRoom; }
    // Appends; false (and every later call false) once a write failed.
    bool Write(const void* data, size_t size);
    // Gives the file the modification time it will have in place; false
    // when its file system does not keep that time.
    bool SetModified(const struct timespec& mtime);
    // The target's folder is no longer at its path (moved or removed since
    // Create): a Replace or PlaceNew that failed for that reason.
    bool FolderGone() const { return m_bFolderGone; }
    // Puts the finished file in place under targetPath, replacing what has
    // that name (a link there is replaced, not written through).
    bool Replace(const QByteArray& targetPath);
    // Puts the finished file in place only when targetPath is free. False
    // when it could not (errno says why); *taken tells whether the name was
    // in use, *nameRefused (when given) whether the file system refused the
    // name itself while the folder takes files.
    bool PlaceNew(const QByteArray& targetPath, bool* taken, bool* nameRefused = nullptr);
    // Removes the temporary file.
    void Discard();

private:
    bool Close();
    // The folder the file was made in is still the one at its path;
    // otherwise errno is ENOENT.
    bool FolderInPlace();

    int m_fd = -1;
    int m_dirFd = -1;  // the folder the file was made in, while the file exists
    CWriteHold m_hold;  // the file, held while it exists
    bool m_bFailed = false;
    bool m_bOutOfRoom = false;
    bool m_bFolderGone = false;
    QByteArray m_folder; // its path, as the target names it
    QByteArray m_leaf;   // the temporary file's name in it, while it exists
};

// Removes the part files a killed program left in the folders it noted,
// and forgets each folder that holds none any more (or is gone). A folder
// of tens of thousands of exported files is read whole: the removal runs
// off the window's thread, and once *stop turns true it ends before its
// next folder. False when a part file could not be removed.
bool RemoveLeftoverPartFiles(const std::atomic<bool>* stop = nullptr);

// Bytes the user may still write on the disk that holds path (a PC path as
// QFile::encodeName gives it, a file or a folder); -1 when unknown.
long long FreeBytesAt(const QByteArray& path);
// The room a file of size bytes takes on the disk of path: its size rounded
// up to that file system's fragment size (thousands of small files take
// far more than their bytes). size itself when the disk cannot be asked.
long long RoomTakenAt(const QByteArray& path, long long size);
// What the copies ask of the PC's disks: the room left on one, the
// fragment size its file system hands out, and whether it takes a name.
// One object answers for every disk; tests put one of their own in its
// place (a small disk, a file system that refuses some names), as they do
// the prompt.
class IPcDisks {
public:
    virtual ~IPcDisks();
    // Bytes the user may still write on the disk that holds path; disk is
    // what the system told of that disk (null when it could not be asked).
    // -1 when unknown.
    virtual long long FreeBytes(const QByteArray& path, const struct statvfs* disk);
    // That disk's fragment size: a file takes its size rounded up to it.
    virtual long long Fragment(const QByteArray& path, const struct statvfs* disk);
    // 0 when the file system takes name (a file's name in a folder) as it
    // stands, else its error code; every name given to a file (a rename
    // into place) is asked. A name in use is not a refusal.
    virtual int RefusesName(const char* name);
};

// The disks in use; never null.
IPcDisks* PcDisks();
// Replaces the disks in use (null restores the machine's own). The caller
// keeps ownership and keeps the object alive while it is set, and sets it
// while no copy runs.
void SetPcDisks(IPcDisks* disks);

// Gives from its name to, only when nothing has that name yet (a file or a
// folder). *taken tells whether the name was in use.
bool RenameNoReplace(const char* from, const char* to, bool* taken);
// The same with each name relative to a folder (AT_FDCWD: a path).
bool RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to, bool* taken);

// Compares bytes fed in order with a regular PC file (never a link).
class LocalFileComparer {
public:
    LocalFileComparer() = default;
    ~LocalFileComparer();
    LocalFileComparer(const LocalFileComparer&) = delete;
    LocalFileComparer& operator=(const LocalFileComparer&) = delete;

    bool Open(const QByteArray& path);  // a native PC path
    // False as soon as the bytes differ from the file's next bytes.
    bool Feed(const void* data, size_t size);
    // After the last Feed: true when the file held exactly the fed bytes.
    bool MatchesToEnd();
    // Gives the open file the modification time (a copy found identical
    // takes the time of the file it copies); false when it does not keep it.
    bool SetModified(const struct timespec& mtime);

private:
    int m_fd = -1;
    bool m_bDiffers = false;
    QByteArray m_buffer;
};

}  // namespace amd
