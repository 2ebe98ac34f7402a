"""Paths of a device served from a folder, never leaving it.

Every path is resolved one component at a time below the root, relative to
an open folder descriptor and without following symbolic links: ".." that
would leave the root is refused (not clamped), a link as an inner component
makes the call fail, and a link as the last component is the link itself.
This is how AFC and house arrest reach the image's files.
"""

import errno
import os


class Refused(Exception):
    """The path leaves the root; errno-like code for the caller."""

    def __init__(self, code=errno.EACCES):
        super().__init__(code)
        self.errno = code


def normalise(path):
    """Components of a device path; Refused when ".." climbs above the root."""
    if path is None:
        raise Refused(errno.EINVAL)
    parts = []
    for part in path.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if not parts:
                raise Refused()
            parts.pop()
        else:
            parts.append(part)
    return parts


def joined(parts):
    return "/" + "/".join(parts)


class Parent:
    """An open folder descriptor and the last component inside it."""

    def __init__(self, fd, leaf, normalised):
        self.fd = fd
        self.leaf = leaf
        self.normalised = normalised

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ConfinedRoot:
    def __init__(self, root):
        self.root = root

    def open_root(self):
        return os.open(self.root, os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)

    def parent(self, path):
        """Parent of path inside the root; the root itself has leaf "."."""
        parts = normalise(path)
        fd = self.open_root()
        try:
            for part in parts[:-1]:
                try:
                    nxt = os.open(part, os.O_PATH | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
                except OSError as err:
                    # A link where a folder should be is simply not there.
                    raise OSError(errno.ENOENT if err.errno == errno.ELOOP else err.errno, "") from err
                os.close(fd)
                fd = nxt
        except BaseException:
            os.close(fd)
            raise
        return Parent(fd, parts[-1] if parts else ".", joined(parts))

    def make_dirs(self, path):
        """Creates the missing folders of path, never through a link."""
        parts = normalise(path)
        fd = self.open_root()
        try:
            for part in parts:
                try:
                    os.mkdir(part, 0o755, dir_fd=fd)
                except FileExistsError:
                    pass
                try:
                    nxt = os.open(part, os.O_PATH | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
                except OSError as err:
                    raise OSError(errno.EEXIST if err.errno in (errno.ENOTDIR, errno.ELOOP) else err.errno, "") from err
                os.close(fd)
                fd = nxt
        finally:
            os.close(fd)
