// Removing a folder tree without ever following a link. Every level is
// opened relative to the one above it with O_NOFOLLOW, so a link planted
// anywhere in the tree (the top included) is removed as a link and what it
// points at is never touched, even when the link is swapped in while the
// removal runs. Shared by the program and the backup tool.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace twfs {

// Deeper trees are left alone: each level holds a descriptor open.
inline constexpr int kMaxRemoveDepth = 128;

// Opens the folder name of the folder at dirFd without following a link
// (swapped in since a look: the open fails and nothing behind it is read)
// and lists its entries. Null when it cannot be opened; errno says why.
inline DIR* OpenEntries(int dirFd, const char* name, std::vector<std::string>* names)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->emplace_back(e->d_name);
    }
    return dir;
}

// Removes the entry name of the folder open at dirFd (AT_FDCWD: a path
// relative to the working folder, or absolute). A folder goes with all it
// holds; a link or file is unlinked. True when nothing of it is left (also
// when someone else removed it meanwhile). Once *stop turns true the
// removal ends before its next entry, and false says what is left.
inline bool RemoveAt(int dirFd, const char* name, int depth = 0, const std::atomic<bool>* stop = nullptr)
{
    if (stop && stop->load()) return false;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    if (depth >= kMaxRemoveDepth) return false;
    std::vector<std::string> names;
    DIR* dir = OpenEntries(dirFd, name, &names);
    if (!dir) return errno == ENOENT;
    bool ok = true;
    for (const std::string& entry : names) {
        ok = RemoveAt(::dirfd(dir), entry.c_str(), depth + 1, stop) && ok;
        if (stop && stop->load()) break;
    }
    ::closedir(dir);
    if (stop && stop->load()) return false;
    return (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

// The same, with the entries of the folder shared out among `threads`
// threads (this one among them): a file system removes the files of
// different folders side by side, and a backup keeps its files in hundreds
// of sub-folders. Each entry goes as RemoveAt takes it, never through a
// link.
inline bool RemoveAtInParallel(int dirFd, const char* name, unsigned threads, const std::atomic<bool>* stop = nullptr)
{
    if (stop && stop->load()) return false;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode) || threads <= 1) return RemoveAt(dirFd, name, 0, stop);
    std::vector<std::string> names;
    DIR* dir = OpenEntries(dirFd, name, &names);
    if (!dir) return errno == ENOENT;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const int folder = ::dirfd(dir);
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < names.size();) {
            if (stop && stop->load()) return;
            if (!RemoveAt(folder, names[k].c_str(), 1, stop)) failed.store(true);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < names.size(); ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: fewer do the work
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    ::closedir(dir);
    if (stop && stop->load()) return false;
    return (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && !failed.load();
}

// The same for a path; its last component is never followed.
inline bool RemoveTree(const std::string& path)
{
    return !path.empty() && RemoveAt(AT_FDCWD, path.c_str());
}

}  // namespace twfs
