"""AFC, the file service: packets of a 40-byte header ("CFA6LPAA", whole
length, header-and-arguments length, packet number, operation, all
little-endian 64-bit) followed by the arguments and then the data. Every
request is answered with a packet of the same number: a status (a 64-bit
error code, 0 for success), data, a file handle or a position.

Paths are served from one folder through confined.ConfinedRoot, so nothing
outside it is ever reached.
"""

import errno
import fcntl
import os
import stat
import struct
import time

from confined import ConfinedRoot, Refused
from framing import MAX_MESSAGE

MAGIC = b"CFA6LPAA"
HEADER = struct.Struct("<8sQQQQ")

OP_STATUS, OP_DATA = 0x01, 0x02
OP_READ_DIR, OP_TRUNCATE, OP_REMOVE_PATH, OP_MAKE_DIR = 0x03, 0x07, 0x08, 0x09
OP_GET_FILE_INFO, OP_GET_DEVINFO = 0x0A, 0x0B
OP_FILE_OPEN, OP_FILE_OPEN_RES, OP_FILE_READ, OP_FILE_WRITE = 0x0D, 0x0E, 0x0F, 0x10
OP_FILE_SEEK, OP_FILE_TELL, OP_FILE_TELL_RES, OP_FILE_CLOSE, OP_FILE_SET_SIZE = 0x11, 0x12, 0x13, 0x14, 0x15
OP_RENAME_PATH, OP_FILE_LOCK, OP_MAKE_LINK = 0x18, 0x1B, 0x1C

# Error codes on the wire.
E_SUCCESS, E_UNKNOWN, E_INVALID_ARG, E_NOT_FOUND, E_IS_DIR, E_PERM_DENIED = 0, 1, 7, 8, 9, 10
E_NOT_SUPPORTED, E_EXISTS, E_IO, E_DIR_NOT_EMPTY = 15, 16, 20, 33

# Open modes: r, r+, w, w+, a, a+.
OPEN_FLAGS = {
    1: os.O_RDONLY,
    2: os.O_RDWR | os.O_CREAT,
    3: os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
    4: os.O_RDWR | os.O_CREAT | os.O_TRUNC,
    5: os.O_WRONLY | os.O_APPEND | os.O_CREAT,
    6: os.O_RDWR | os.O_APPEND | os.O_CREAT,
}

LOCK_SH, LOCK_EX, LOCK_UN = 1 | 4, 2 | 4, 8 | 4


class Status(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def _afc_error(err):
    code = err.errno if isinstance(err, OSError) else None
    if isinstance(err, Refused):
        code = err.errno
    return {
        errno.ENOENT: E_NOT_FOUND, errno.ENOTDIR: E_NOT_FOUND, errno.EEXIST: E_EXISTS,
        errno.ENOTEMPTY: E_DIR_NOT_EMPTY, errno.EISDIR: E_IS_DIR, errno.EACCES: E_PERM_DENIED,
        errno.EPERM: E_PERM_DENIED, errno.ELOOP: E_PERM_DENIED, errno.EXDEV: E_PERM_DENIED,
        errno.EINVAL: E_INVALID_ARG,
    }.get(code, E_IO)


def _type_name(mode):
    for test, name in ((stat.S_ISDIR, "S_IFDIR"), (stat.S_ISREG, "S_IFREG"), (stat.S_ISLNK, "S_IFLNK"),
                       (stat.S_ISFIFO, "S_IFIFO"), (stat.S_ISSOCK, "S_IFSOCK"), (stat.S_ISCHR, "S_IFCHR"),
                       (stat.S_ISBLK, "S_IFBLK")):
        if test(mode):
            return name
    return "S_IFREG"


def _strings(*items):
    return b"".join(s.encode("utf-8", "surrogateescape") + b"\0" for s in items)


def _path_args(args, count):
    """count NUL-terminated UTF-8 strings from the packet's arguments."""
    parts = args.split(b"\0")
    if len(parts) <= count:
        raise Status(E_INVALID_ARG)
    return [p.decode("utf-8", "surrogateescape") for p in parts[:count]]


class AfcSession:
    def __init__(self, conn, root):
        self.conn = conn
        self.device = conn.device
        self.fs = ConfinedRoot(root)
        self.files = {}
        self.next_handle = 1

    # ---- helpers

    def delay(self, normalised):
        settings = self.device.settings()
        if settings is None:
            return
        ms = settings.afc_delay_ms + settings.delays.get(normalised, 0)
        if ms <= 0:
            return
        # The image folder holds a "delayed" marker while a wait runs; a
        # wait whose delay is taken out of the settings ends there.
        marker = os.path.join(self.device.image.path, "delayed")
        with open(marker, "w"):
            pass
        try:
            end = time.monotonic() + ms / 1000.0
            while time.monotonic() < end:
                time.sleep(min(0.02, max(0.0, end - time.monotonic())))
                now = self.device.settings()
                if now is None or now.afc_delay_ms + now.delays.get(normalised, 0) <= 0:
                    break
        finally:
            try:
                os.unlink(marker)
            except OSError:
                pass

    def parent(self, path):
        try:
            return self.fs.parent(path)
        except (OSError, Refused) as err:
            raise Status(_afc_error(err)) from err

    def handle(self, args):
        if len(args) < 8:
            raise Status(E_INVALID_ARG)
        (handle,) = struct.unpack_from("<Q", args)
        fd = self.files.get(handle)
        if fd is None:
            raise Status(E_INVALID_ARG)
        return fd

    # ---- operations: each returns (operation, data) or raises Status

    def op_read_dir(self, args, payload):
        (path,) = _path_args(args, 1)
        with self.parent(path) as p:
            self.delay(p.normalised)
            try:
                fd = os.open(p.leaf, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=p.fd)
            except OSError as err:
                raise Status(E_NOT_FOUND if err.errno == errno.ELOOP else _afc_error(err)) from err
            try:
                names = sorted(os.listdir(fd), key=lambda n: n.encode("utf-8", "surrogateescape"))
            finally:
                os.close(fd)
        return OP_DATA, _strings(".", "..", *names)

    def op_get_file_info(self, args, payload):
        (path,) = _path_args(args, 1)
        with self.parent(path) as p:
            self.delay(p.normalised)
            try:
                st = os.stat(p.leaf, dir_fd=p.fd, follow_symlinks=False)
                target = os.readlink(p.leaf, dir_fd=p.fd) if stat.S_ISLNK(st.st_mode) else None
            except OSError as err:
                raise Status(_afc_error(err)) from err
        items = ["st_size", str(st.st_size), "st_blocks", str(st.st_blocks), "st_nlink", str(st.st_nlink),
                 "st_ifmt", _type_name(st.st_mode), "st_mtime", str(st.st_mtime_ns), "st_birthtime",
                 str(st.st_mtime_ns)]
        if target is not None:
            items += ["LinkTarget", target]
        return OP_DATA, _strings(*items)

    def op_get_devinfo(self, args, payload):
        settings = self.device.settings()
        usage = settings.domains.get("com.apple.disk_usage", {}) if settings else {}
        usage = usage if isinstance(usage, dict) else {}

        def number(key):
            value = usage.get(key)
            return str(value) if isinstance(value, int) else "0"

        model = settings.lockdown.get("ProductType", "") if settings else ""
        return OP_DATA, _strings("Model", model if isinstance(model, str) else "", "FSTotalBytes",
                                 number("TotalDataCapacity"), "FSFreeBytes", number("TotalDataAvailable"),
                                 "FSBlockSize", "4096")

    def op_file_open(self, args, payload):
        if len(args) < 9:
            raise Status(E_INVALID_ARG)
        (mode,) = struct.unpack_from("<Q", args)
        flags = OPEN_FLAGS.get(mode)
        if flags is None:
            raise Status(E_INVALID_ARG)
        (path,) = _path_args(args[8:], 1)
        with self.parent(path) as p:
            if p.leaf == ".":
                raise Status(E_IS_DIR)
            self.delay(p.normalised)
            try:
                # Non-blocking so that a FIFO in an image cannot hang the open.
                fd = os.open(p.leaf, flags | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o644, dir_fd=p.fd)
            except OSError as err:
                raise Status(_afc_error(err)) from err
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            os.close(fd)
            raise Status(E_IS_DIR if stat.S_ISDIR(st.st_mode) else E_PERM_DENIED)
        os.set_blocking(fd, True)
        handle = self.next_handle
        self.next_handle += 1
        self.files[handle] = fd
        return OP_FILE_OPEN_RES, struct.pack("<Q", handle)

    def op_file_read(self, args, payload):
        fd = self.handle(args)
        if len(args) < 16:
            raise Status(E_INVALID_ARG)
        (size,) = struct.unpack_from("<Q", args, 8)
        settings = self.device.settings()
        if settings is not None and settings.read_delay_ms > 0:
            time.sleep(settings.read_delay_ms / 1000.0)
        other = settings is not None and settings.stall_every_other_read and self.device.other_read()
        while settings is not None and (settings.stall_reads or (other and settings.stall_every_other_read)):
            time.sleep(0.02)
            settings = self.device.settings()
        try:
            return OP_DATA, os.read(fd, min(size, MAX_MESSAGE))
        except OSError as err:
            raise Status(E_IO) from err

    def op_file_write(self, args, payload):
        fd = self.handle(args)
        view = memoryview(payload)
        try:
            while view:
                view = view[os.write(fd, view):]
        except OSError as err:
            raise Status(E_IO) from err
        return None

    def op_file_seek(self, args, payload):
        fd = self.handle(args)
        if len(args) < 24:
            raise Status(E_INVALID_ARG)
        whence, offset = struct.unpack_from("<Qq", args, 8)
        if whence > 2:
            raise Status(E_INVALID_ARG)
        try:
            os.lseek(fd, offset, whence)
        except OSError as err:
            raise Status(E_INVALID_ARG) from err
        return None

    def op_file_tell(self, args, payload):
        fd = self.handle(args)
        return OP_FILE_TELL_RES, struct.pack("<Q", os.lseek(fd, 0, os.SEEK_CUR))

    def op_file_set_size(self, args, payload):
        fd = self.handle(args)
        if len(args) < 16:
            raise Status(E_INVALID_ARG)
        (size,) = struct.unpack_from("<Q", args, 8)
        try:
            os.ftruncate(fd, size)
        except OSError as err:
            raise Status(_afc_error(err)) from err
        return None

    def op_file_lock(self, args, payload):
        fd = self.handle(args)
        if len(args) < 16:
            raise Status(E_INVALID_ARG)
        (operation,) = struct.unpack_from("<Q", args, 8)
        how = {LOCK_SH: fcntl.LOCK_SH, LOCK_EX: fcntl.LOCK_EX, LOCK_UN: fcntl.LOCK_UN}.get(operation)
        if how is None:
            raise Status(E_INVALID_ARG)
        try:
            fcntl.flock(fd, how | (fcntl.LOCK_NB if how != fcntl.LOCK_UN else 0))
        except OSError as err:
            raise Status(E_IO) from err
        return None

    def op_file_close(self, args, payload):
        fd = self.handle(args)
        del self.files[struct.unpack_from("<Q", args)[0]]
        os.close(fd)
        return None

    def op_remove_path(self, args, payload):
        (path,) = _path_args(args, 1)
        with self.parent(path) as p:
            if p.leaf == ".":
                raise Status(E_PERM_DENIED)  # never the root
            self.delay(p.normalised)
            settings = self.device.settings()
            if settings and p.normalised in settings.fail_remove:
                raise Status(E_PERM_DENIED)
            try:
                st = os.stat(p.leaf, dir_fd=p.fd, follow_symlinks=False)
                if stat.S_ISDIR(st.st_mode):
                    os.rmdir(p.leaf, dir_fd=p.fd)
                else:
                    os.unlink(p.leaf, dir_fd=p.fd)
            except OSError as err:
                raise Status(_afc_error(err)) from err
        if settings and settings.remove_reply_delays.get(p.normalised, 0) > 0:
            time.sleep(settings.remove_reply_delays[p.normalised] / 1000.0)
        return None

    def op_make_dir(self, args, payload):
        (path,) = _path_args(args, 1)
        try:
            self.fs.make_dirs(path)
        except (OSError, Refused) as err:
            raise Status(_afc_error(err)) from err
        return None

    def op_rename_path(self, args, payload):
        source, target = _path_args(args, 2)
        with self.parent(source) as a, self.parent(target) as b:
            if a.leaf == "." or b.leaf == ".":
                raise Status(E_PERM_DENIED)
            try:
                os.rename(a.leaf, b.leaf, src_dir_fd=a.fd, dst_dir_fd=b.fd)
            except OSError as err:
                raise Status(_afc_error(err)) from err
        return None

    def op_make_link(self, args, payload):
        if len(args) < 8:
            raise Status(E_INVALID_ARG)
        (kind,) = struct.unpack_from("<Q", args)
        target, name = _path_args(args[8:], 2)
        if not target:
            raise Status(E_INVALID_ARG)
        with self.parent(name) as p:
            if p.leaf == ".":
                raise Status(E_PERM_DENIED)
            try:
                if kind == 2:
                    # The target text is stored as given; it is never followed here.
                    os.symlink(target, p.leaf, dir_fd=p.fd)
                elif kind == 1:
                    with self.parent(target) as t:
                        if t.leaf == ".":
                            raise Status(E_PERM_DENIED)
                        os.link(t.leaf, p.leaf, src_dir_fd=t.fd, dst_dir_fd=p.fd, follow_symlinks=False)
                else:
                    raise Status(E_INVALID_ARG)
            except OSError as err:
                raise Status(_afc_error(err)) from err
        return None

    def op_truncate(self, args, payload):
        if len(args) < 9:
            raise Status(E_INVALID_ARG)
        (size,) = struct.unpack_from("<Q", args)
        (path,) = _path_args(args[8:], 1)
        with self.parent(path) as p:
            try:
                fd = os.open(p.leaf, os.O_WRONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=p.fd)
            except OSError as err:
                raise Status(_afc_error(err)) from err
            try:
                if not stat.S_ISREG(os.fstat(fd).st_mode):
                    raise Status(E_PERM_DENIED)
                os.ftruncate(fd, size)
            finally:
                os.close(fd)
        return None

    OPERATIONS = {
        OP_READ_DIR: op_read_dir, OP_GET_FILE_INFO: op_get_file_info, OP_GET_DEVINFO: op_get_devinfo,
        OP_FILE_OPEN: op_file_open, OP_FILE_READ: op_file_read, OP_FILE_WRITE: op_file_write,
        OP_FILE_SEEK: op_file_seek, OP_FILE_TELL: op_file_tell, OP_FILE_SET_SIZE: op_file_set_size,
        OP_FILE_LOCK: op_file_lock, OP_FILE_CLOSE: op_file_close, OP_REMOVE_PATH: op_remove_path,
        OP_MAKE_DIR: op_make_dir, OP_RENAME_PATH: op_rename_path, OP_MAKE_LINK: op_make_link,
        OP_TRUNCATE: op_truncate,
    }

    # ---- the packet loop

    def reply(self, number, operation, data):
        size = HEADER.size + len(data)
        # Data goes after the header as the packet's payload, as a phone
        # sends it: libimobiledevice reads a payload of any length in as many
        # pieces as the socket gives, but the part before it in one piece.
        this = HEADER.size if operation == OP_DATA else size
        self.conn.send(HEADER.pack(MAGIC, size, this, number, operation) + data)

    def run(self):
        try:
            while True:
                magic, whole, this, number, operation = HEADER.unpack(self.conn.recv_exact(HEADER.size))
                if magic != MAGIC or this < HEADER.size or whole < this or whole - HEADER.size > MAX_MESSAGE:
                    return
                args = self.conn.recv_exact(this - HEADER.size)
                payload = self.conn.recv_exact(whole - this)
                settings = self.device.settings()
                if settings is not None and settings.drop_afc:
                    return  # the connection is closed unanswered
                function = self.OPERATIONS.get(operation)
                try:
                    if function is None:
                        raise Status(E_NOT_SUPPORTED)
                    answer = function(self, args, payload)
                except Status as status:
                    answer = (OP_STATUS, struct.pack("<Q", status.code))
                except OSError as err:  # whatever the image's files do, the host gets an answer
                    answer = (OP_STATUS, struct.pack("<Q", _afc_error(err)))
                if answer is None:
                    answer = (OP_STATUS, struct.pack("<Q", E_SUCCESS))
                self.reply(number, *answer)
        finally:
            for fd in self.files.values():
                os.close(fd)
            self.files.clear()


def serve(conn, root):
    AfcSession(conn, root).run()


def serve_media(conn):
    """com.apple.afc: the image's fs/ folder."""
    serve(conn, conn.device.image.fs_root())
