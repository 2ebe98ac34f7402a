"""The backup service (com.apple.mobilebackup2) on the device-link protocol.

Every message is a binary property list array whose first item names it.
The connection opens with the version exchange (DLMessageVersionExchange,
DLVersionsOk, DLMessageDeviceReady) and the "Hello" of the backup protocol;
then the host asks for a "Backup" or a "Restore", and the device drives the
rest: it asks the host to list, create, move, copy and remove items in the
backup folder, sends the backup's files (DLMessageUploadFiles) or fetches
them (DLMessageDownloadFiles), and ends with a DLMessageProcessMessage that
carries the result ("ErrorCode", 0 for success). Paths are relative to the
host's backup folder and start with the device's identifier.

A backup carries what the backup tool takes from an image folder: the
files of domains/<Domain>/ and fs/DCIM (as CameraRollDomain, Media/DCIM/...),
databases with their write-ahead log folded in, links never followed; the
device writes the manifest (Manifest.db with two-character sub-folders for
system versions 10 to 21, Manifest.mbdb flat otherwise), Manifest.plist and
Status.plist. A restore fetches the manifest and the files it lists and
writes them back into the image, never outside it and never through a link.
"""

import calendar
import datetime
import hashlib
import os
import plistlib
import shutil
import sqlite3
import stat
import struct
import tempfile
import time
import uuid

from confined import ConfinedRoot, Refused
from framing import ConnectionClosed
from images import is_real_dir

CODE_SUCCESS, CODE_ERROR_LOCAL, CODE_ERROR_REMOTE, CODE_FILE_DATA = 0x00, 0x06, 0x0B, 0x0C
VERSION_MAJOR, VERSION_MINOR = 300, 0
PROTOCOL_VERSIONS = (2.0, 2.1)
CHUNK = 1 << 20
BATCH_FILES = 64
MAX_NAME = 4096

# Answers a phone gives: Find My refuses a restore; anything the device
# could not write back.
FIND_MY_ERROR = 211
RESTORE_REFUSED_ERROR = 102

CAMERA_ROLL = "CameraRollDomain"
SQLITE_MAGIC = b"SQLite format 3\0"
# An encrypted backup's files cannot be read without the backup password;
# this stands in for the cipher.
SCRAMBLE = bytes(b ^ 0xA5 for b in range(256))


class ProtocolError(Exception):
    """The host broke the protocol; the connection ends."""


def _utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)


def uses_manifest_db(version):
    """Versions 10 to 21 keep Manifest.db and two-character sub-folders."""
    major = version.split(".")[0] if isinstance(version, str) else ""
    return major.isdigit() and str(int(major)) == major and 10 <= int(major) <= 21


def file_id(domain, relative_path):
    return hashlib.sha1((domain + "-" + relative_path).encode("utf-8", "surrogateescape")).hexdigest()


def _safe_domain(domain):
    return (isinstance(domain, str) and domain not in ("", ".", "..")
            and not any(c in "/\\" or ord(c) < 0x20 for c in domain))


def _is_regular(path):
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except OSError:
        return False


def _size(path):
    try:
        return os.lstat(path).st_size
    except OSError:
        return 0


# ---- what a backup carries

class Entry:
    def __init__(self, domain, relative_path, host_path):
        self.domain = domain
        self.relative_path = relative_path
        self.host_path = host_path
        self.file_id = file_id(domain, relative_path)


def _collect(domain, folder, prefix, out):
    """Every regular file below folder; links are neither followed nor
    taken, and the logs of databases are folded in, not carried."""
    if not is_real_dir(folder):
        return
    for top, dirs, files in os.walk(folder, followlinks=False):
        dirs[:] = [d for d in dirs if is_real_dir(os.path.join(top, d))]
        for name in files:
            path = os.path.join(top, name)
            if not _is_regular(path):
                continue
            if (name.endswith("-wal") or name.endswith("-shm")) and _is_regular(path[:-4]):
                continue
            out.append(Entry(domain, prefix + os.path.relpath(path, folder), path))


def collect_entries(image_path):
    entries = []
    domains = os.path.join(image_path, "domains")
    if is_real_dir(domains):
        for domain in sorted(os.listdir(domains)):
            if _safe_domain(domain):
                _collect(domain, os.path.join(domains, domain), "", entries)
    fs_root = os.path.join(image_path, "fs")
    if is_real_dir(fs_root):
        _collect(CAMERA_ROLL, os.path.join(fs_root, "DCIM"), "Media/DCIM/", entries)
    entries.sort(key=lambda e: (e.domain, e.relative_path))
    return entries


def _payload(entry, scratch, encrypted):
    """What a backup holds for the file: the image file itself (streamed),
    or bytes: a database with its log folded into a copy (the device's own
    files stay as they are), or the scrambled content of an encrypted
    backup."""
    wal = entry.host_path + "-wal"
    with open(entry.host_path, "rb") as f:
        database = f.read(len(SQLITE_MAGIC)) == SQLITE_MAGIC
    if database and _is_regular(wal):
        copy = os.path.join(scratch, "fold.db")
        shutil.copyfile(entry.host_path, copy)
        shutil.copyfile(wal, copy + "-wal")
        db = sqlite3.connect(copy)
        try:
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        finally:
            db.close()
        with open(copy, "rb") as f:
            data = f.read()
        for leftover in (copy, copy + "-wal", copy + "-shm"):
            if os.path.exists(leftover):
                os.unlink(leftover)
    elif encrypted:
        with open(entry.host_path, "rb") as f:
            data = f.read()
    else:
        return entry.host_path
    return data.translate(SCRAMBLE) if encrypted else data


def _manifest_db(path, records):
    db = sqlite3.connect(path)
    try:
        db.executescript(
            "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
            "CREATE INDEX FilesDomainIdx ON Files(domain);"
            "CREATE INDEX FilesRelativePathIdx ON Files(relativePath);"
            "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);")
        for entry, size, mtime, _ in records:
            meta = plistlib.dumps({"Size": size, "LastModified": datetime.datetime.utcfromtimestamp(int(mtime))},
                                  fmt=plistlib.FMT_XML)
            db.execute("INSERT OR REPLACE INTO Files VALUES (?,?,?,1,?)",
                       (entry.file_id, entry.domain, entry.relative_path, meta))
        db.commit()
    finally:
        db.close()
    with open(path, "rb") as f:
        return f.read()


def _mbdb_string(value):
    data = value if isinstance(value, bytes) else value.encode("utf-8", "surrogateescape")
    data = data[:0xFFFE]
    return struct.pack(">H", len(data)) + data


def _manifest_mbdb(records):
    out = [b"mbdb\x05\x00"]
    for inode, (entry, size, mtime, digest) in enumerate(records, start=1000):
        when = max(0, int(mtime)) & 0xFFFFFFFF
        out += [_mbdb_string(entry.domain), _mbdb_string(entry.relative_path), b"\xff\xff", _mbdb_string(digest),
                b"\xff\xff", struct.pack(">HQIIIIIQBB", 0x81A4, inode, 501, 501, when, when, when, size, 4, 0)]
    return b"".join(out)


def _read_mbdb(data):
    """(domain, relative path) of every file record; None when malformed."""
    if not data.startswith(b"mbdb\x05\x00"):
        return None
    pos, out = 6, []

    def string():
        nonlocal pos
        if pos + 2 > len(data):
            raise ValueError
        (n,) = struct.unpack_from(">H", data, pos)
        pos += 2
        if n in (0, 0xFFFF):
            return b""
        if pos + n > len(data):
            raise ValueError
        pos += n
        return data[pos - n:pos]

    try:
        while pos < len(data):
            domain, relative_path = string(), string()
            string(), string(), string()
            if pos + 40 > len(data):
                return None
            (mode,) = struct.unpack_from(">H", data, pos)
            properties = data[pos + 39]
            pos += 40
            for _ in range(properties * 2):
                string()
            if mode & 0xF000 == 0x8000:
                d, r = domain.decode("utf-8", "surrogateescape"), relative_path.decode("utf-8", "surrogateescape")
                out.append((file_id(d, r), d, r))
    except ValueError:
        return None
    return out


def _read_manifest_db(path):
    try:
        db = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
        try:
            rows = db.execute("SELECT fileID, domain, relativePath, flags FROM Files").fetchall()
        finally:
            db.close()
    except sqlite3.Error:
        return None
    return [(str(i), str(d), str(r)) for i, d, r, flags in rows if flags == 1]


# ---- the device-link connection

class Link:
    def __init__(self, conn):
        self.conn = conn
        self.restart = False  # the phone restarts when the host ends

    def send(self, *items):
        self.conn.send_plist(list(items), binary=True)

    def receive(self):
        message = self.conn.recv_plist()
        if not isinstance(message, list) or not message or not isinstance(message[0], str):
            raise ConnectionClosed("no device-link message")
        return message

    def raw(self, data):
        self.conn.send(data)

    def exact(self, count):
        return self.conn.recv_exact(count)

    def status(self):
        """The host's DLMessageStatusResponse: (code, text, value)."""
        message = self.receive()
        if message[0] != "DLMessageStatusResponse" or len(message) < 4:
            raise ProtocolError("expected a status response, got " + message[0])
        code = message[1] if isinstance(message[1], int) else -1
        return code, message[2], message[3]

    def call(self, *items):
        self.send(*items)
        return self.status()

    def finish(self, code=0, description=None):
        result = {"MessageName": "Response", "ErrorCode": code}
        if description:
            result["ErrorDescription"] = description
        self.send("DLMessageProcessMessage", result)

    def handshake(self):
        self.send("DLMessageVersionExchange", VERSION_MAJOR, VERSION_MINOR)
        reply = self.receive()
        if reply[:2] != ["DLMessageVersionExchange", "DLVersionsOk"]:
            raise ProtocolError("version exchange refused")
        self.send("DLMessageDeviceReady")


# ---- backup

def _upload(link, files, refusal_ends=True, faults=None, stalled=None):
    """DLMessageUploadFiles: each (path, bytes or image file to stream) to
    the host, then its status. Returns (size, SHA-1) of each file sent.

    faults (path -> "error" or "short") makes the device send only the
    first half of a file and then end it with an error, or end it as if
    it were whole; the size returned is still the whole file's. With
    "stall" it sends the first half and then stays silent for as long as
    stalled() waits; the connection ends then."""
    sent = []
    faults = faults or {}
    link.send("DLMessageUploadFiles", {}, 0.0, 0)
    for path, source in files:
        name = path.encode("utf-8", "surrogateescape")
        link.raw(struct.pack(">I", len(name)) + name + struct.pack(">I", len(name)) + name)
        digest, size = hashlib.sha1(), 0
        data = source if isinstance(source, bytes) else None
        if data is None and path in faults:
            with open(source, "rb") as f:
                data = f.read()
        cut = len(data) // 2 if path in faults else None
        stream = open(source, "rb") if data is None else None
        try:
            offset = 0
            while True:
                piece = stream.read(CHUNK) if stream else data[offset:offset + CHUNK]
                offset += len(piece)
                if not piece:
                    break
                digest.update(piece)
                size += len(piece)
                if cut is not None:
                    piece = piece[:max(0, cut - (offset - len(piece)))]
                if piece:
                    link.raw(struct.pack(">IB", len(piece) + 1, CODE_FILE_DATA) + piece)
                if cut is not None and faults.get(path) == "stall":
                    stalled()
                    raise ConnectionClosed("the phone stopped answering in the middle of a file")
        finally:
            if stream:
                stream.close()
        if faults.get(path) == "error":
            words = b"Input/output error"
            link.raw(struct.pack(">IB", len(words) + 1, CODE_ERROR_REMOTE) + words)
        else:
            link.raw(struct.pack(">IB", 1, CODE_SUCCESS))
        sent.append((size, digest.digest()))
    link.raw(struct.pack(">I", 0))
    code, text, _ = link.status()
    if code != 0 and refusal_ends:
        raise ProtocolError("the host could not store the files: %s" % text)
    return sent


def _plist_file(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_XML)


def backup(link, device, request):
    now = _utc_now()  # the backup's date is when it started
    settings = device.settings()
    target = request.get("TargetIdentifier")
    if settings is None or not _safe_domain(target):
        link.finish(1, "Invalid target identifier")
        return
    lockdown = settings.lockdown
    version = lockdown.get("ProductVersion", "")
    new_layout = uses_manifest_db(version)
    encrypted = settings.will_encrypt
    entries = collect_entries(device.image.path)

    if settings.backup_silence_ms > 0:
        # A phone that goes quiet before its next message.
        time.sleep(settings.backup_silence_ms / 1000.0)
    if settings.backup_purge:
        # A phone asks the host to make room first; whatever the answer,
        # it goes on and sees how much room there is.
        link.call("DLMessagePurgeDiskSpace", sum(_size(e.host_path) for e in entries))
    code, _, free = link.call("DLMessageGetFreeDiskSpace")
    needed = sum(_size(e.host_path) for e in entries)
    if code != 0 or not isinstance(free, int) or free < needed:
        link.finish(105, "Insufficient free disk space on the computer")
        return
    link.call("DLContentsOfDirectory", target)  # a full backup every time: what is there does not matter
    link.call("DLMessageCreateDirectory", target)
    status = {"BackupState": "new", "Date": now, "IsFullBackup": True, "SnapshotState": "uploading",
              "UUID": str(uuid.uuid4()).upper(), "Version": "3.3" if new_layout else "2.4"}
    _upload(link, [(target + "/Status.plist", _plist_file(status))])

    if new_layout:
        for prefix in sorted({e.file_id[:2] for e in entries}):
            link.call("DLMessageCreateDirectory", target + "/" + prefix)
    records, batch, pending, faults = [], [], [], {}

    def stalled():
        # Silent for as long as the image lists a file to stall on.
        while True:
            current = device.settings()
            if current is None or not current.backup_stall_files:
                return
            time.sleep(0.05)

    def flush():
        for entry_mtime, (size, digest) in zip(pending, _upload(link, batch, faults=faults, stalled=stalled)):
            records.append((entry_mtime[0], size, entry_mtime[1], digest))
        batch.clear()
        pending.clear()

    with tempfile.TemporaryDirectory(prefix="twbackup-") as scratch:
        for entry in entries:
            try:
                payload = _payload(entry, scratch, encrypted)
                mtime = os.lstat(entry.host_path).st_mtime
            except (OSError, sqlite3.Error):
                continue  # gone or unreadable meanwhile: not in this backup
            where = entry.file_id[:2] + "/" + entry.file_id if new_layout else entry.file_id
            label = entry.domain + "-" + entry.relative_path
            if label in settings.backup_file_errors:
                faults[target + "/" + where] = "error"
            elif label in settings.backup_short_files:
                faults[target + "/" + where] = "short"
            elif label in settings.backup_stall_files:
                faults[target + "/" + where] = "stall"
            batch.append((target + "/" + where, payload))
            pending.append((entry, mtime))
            if len(batch) >= BATCH_FILES:
                flush()
        if batch:
            flush()

        # A broken or hostile device: files for places outside the backup.
        for path in settings.backup_stray_paths:
            _upload(link, [(path, b"stray")], refusal_ends=False)

        if settings.backup_error:
            # What was sent so far stays with the host; the backup did not finish.
            try:
                number = abs(int(settings.backup_error))
            except ValueError:
                number = 1
            link.finish(number or 1, "Backup failed: " + settings.backup_error)
            return

        manifest = {"Date": now, "IsEncrypted": encrypted, "WasPasscodeSet": False,
                    "Lockdown": {k: str(lockdown.get(k, "")) for k in ("BuildVersion", "DeviceName", "ProductType",
                                                                          "ProductVersion", "SerialNumber")},
                    "SystemDomainsVersion": "24.0" if new_layout else "20.0",
                    "Version": "10.0" if new_layout else "9.1"}
        manifest["Lockdown"]["UniqueDeviceID"] = device.udid
        if new_layout:
            name, data = "Manifest.db", _manifest_db(os.path.join(scratch, "Manifest.db"), records)
        else:
            name, data = "Manifest.mbdb", _manifest_mbdb(records)
    # The manifest is assembled in a snapshot folder and moved into place,
    # so that a backup cut short never shows a manifest beside old files.
    snapshot = target + "/Snapshot"
    link.call("DLMessageCreateDirectory", snapshot)
    status["SnapshotState"] = "finished"
    if settings.backup_status_padding > 0:
        status["Padding"] = "p" * settings.backup_status_padding  # a hostile phone's
    manifest_file = _plist_file(manifest)
    if settings.backup_manifest_integer.isdigit():
        # plistlib writes no integer wider than 64 bits: put in as text.
        manifest_file = manifest_file.replace(
            b"<dict>", b"<dict>\n\t<key>Wide</key>\n\t<integer>" + settings.backup_manifest_integer.encode() + b"</integer>", 1)
    _upload(link, [(snapshot + "/" + name, data), (snapshot + "/Manifest.plist", manifest_file),
                   (snapshot + "/Status.plist", _plist_file(status))])
    link.call("DLMessageMoveItems", {snapshot + "/" + name: target + "/" + name,
                                     snapshot + "/Manifest.plist": target + "/Manifest.plist"}, {}, 0.0)
    link.call("DLMessageCopyItem", snapshot + "/Status.plist", target + "/Status.plist")
    link.call("DLMessageRemoveItems", [snapshot], {}, 100.0)
    link.finish(0)


# ---- restore

def _download(link, paths, sink):
    """DLMessageDownloadFiles: the host sends each path's file; sink(path)
    gives a writable file object (or None to drop the data) and is told
    of the end with sink(path, ok)."""
    link.send("DLMessageDownloadFiles", list(paths), {}, 0.0)
    while True:
        (length,) = struct.unpack(">I", link.exact(4))
        if length == 0:
            break
        if length > MAX_NAME:
            raise ProtocolError("file name too long")
        path = link.exact(length).decode("utf-8", "surrogateescape")
        out = sink.begin(path)
        ok = False
        while True:
            size, code = struct.unpack(">IB", link.exact(5))
            if size == 0:
                raise ProtocolError("empty chunk")
            body = size - 1
            if code == CODE_FILE_DATA:
                left = body
                while left:
                    piece = link.exact(min(left, CHUNK))
                    left -= len(piece)
                    if out is not None:
                        out.write(piece)
                continue
            link.exact(body)  # the error text of a file the host could not send
            ok = code == CODE_SUCCESS
            break
        sink.end(path, out, ok)
    return link.status()


class _TempSink:
    """Downloads into a scratch folder by base name."""

    def __init__(self, folder):
        self.folder = folder
        self.received = {}

    def begin(self, path):
        return open(os.path.join(self.folder, "%d.part" % len(self.received)), "wb")

    def end(self, path, out, ok):
        out.close()
        if ok:
            self.received[path] = out.name


class _ImageSink:
    """Downloads straight into the image: each file lands under a
    temporary name beside its target and is renamed into place whole."""

    def __init__(self, root, targets):
        self.root = root
        self.targets = targets  # host path -> (image path, label)
        self.open = {}
        self.refused = []
        self.restored = 0

    def begin(self, path):
        target = self.targets.get(path)
        if target is None:
            return None
        image_path, label = target
        try:
            self.root.make_dirs(os.path.dirname(image_path))
            parent = self.root.parent(image_path)
        except (OSError, Refused):
            self.refused.append(label)
            return None
        try:
            st = os.stat(parent.leaf, dir_fd=parent.fd, follow_symlinks=False)
            if not stat.S_ISREG(st.st_mode):
                raise IsADirectoryError
        except FileNotFoundError:
            pass
        except OSError:
            parent.close()
            self.refused.append(label)
            return None
        temp = ".%s.restore" % parent.leaf
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644,
                         dir_fd=parent.fd)
        except OSError:
            parent.close()
            self.refused.append(label)
            return None
        out = _SparseWriter(fd)
        self.open[id(out)] = (parent, temp, label)
        return out

    def end(self, path, out, ok):
        if out is None:
            return
        parent, temp, label = self.open.pop(id(out))
        try:
            out.close()
            logs = [n for n in (parent.leaf + "-wal", parent.leaf + "-shm") if _exists_at(parent.fd, n)]
            if ok and not logs and _same_content(parent.fd, temp, parent.leaf):
                # Unchanged: the device keeps its file as it was, dates and all.
                os.unlink(temp, dir_fd=parent.fd)
                self.restored += 1
            elif ok:
                os.rename(temp, parent.leaf, src_dir_fd=parent.fd, dst_dir_fd=parent.fd)
                # The restored database is whole; a log beside it belongs to the old one.
                for log in (parent.leaf + "-wal", parent.leaf + "-shm"):
                    try:
                        os.unlink(log, dir_fd=parent.fd)
                    except FileNotFoundError:
                        pass
                self.restored += 1
            else:
                os.unlink(temp, dir_fd=parent.fd)  # listed but not carried: nothing to put back
        except OSError:
            self.refused.append(label)
        finally:
            parent.close()


def _exists_at(dir_fd, name):
    try:
        os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
        return True
    except OSError:
        return False


def _same_content(dir_fd, a, b):
    fds = []
    try:
        for name in (a, b):
            fds.append(os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dir_fd))
        if any(not stat.S_ISREG(os.fstat(fd).st_mode) for fd in fds) or \
                os.fstat(fds[0]).st_size != os.fstat(fds[1]).st_size:
            return False
        while True:
            x, y = os.read(fds[0], CHUNK), os.read(fds[1], CHUNK)
            if x != y:
                return False
            if not x:
                return True
    except OSError:
        return False
    finally:
        for fd in fds:
            os.close(fd)


class _SparseWriter:
    """Writes a file, leaving holes where whole chunks are zeros."""

    def __init__(self, fd):
        self.fd = fd
        self.size = 0

    def write(self, data):
        if data.count(0) == len(data) and len(data) >= 4096:
            os.lseek(self.fd, len(data), os.SEEK_CUR)
        else:
            view = memoryview(data)
            while view:
                view = view[os.write(self.fd, view):]
        self.size += len(data)

    def close(self):
        try:
            os.ftruncate(self.fd, self.size)
        finally:
            os.close(self.fd)


def _image_path(domain, relative_path):
    """Where a backed-up file belongs in the image, or None when its names
    would lead outside."""
    if not _safe_domain(domain):
        return None
    parts = []
    for part in relative_path.split("/"):
        if part in ("", "."):
            continue
        if part == ".." or any(ord(c) < 0x20 for c in part):
            return None
        parts.append(part)
    if not parts:
        return None
    if domain == CAMERA_ROLL and len(parts) > 1 and parts[0] == "Media":
        return "/".join(["fs"] + parts[1:])
    return "/".join(["domains", domain] + parts)


def _remove_unlisted(image_path, listed, made):
    """A file of the kinds a backup carries that the restored backup no
    longer lists goes, unless it changed after the backup was made."""
    keep = {(d, r) for _, d, r in listed}
    made_secs = calendar.timegm(made.utctimetuple())
    for entry in collect_entries(image_path):
        if (entry.domain, entry.relative_path) in keep or not _is_regular(entry.host_path):
            continue
        try:
            if int(os.lstat(entry.host_path).st_mtime) > made_secs:
                continue
            os.unlink(entry.host_path)
        except OSError:
            continue
        for log in (entry.host_path + "-wal", entry.host_path + "-shm"):
            try:
                os.unlink(log)
            except OSError:
                pass


def restore(link, device, request, options):
    settings = device.settings()
    if settings is None:
        link.finish(1, "The device is gone")
        return
    if settings.restore_fails:
        link.finish(FIND_MY_ERROR, "Find My iPhone must be disabled before restoring")
        return
    source = request.get("SourceIdentifier") or request.get("TargetIdentifier")
    if not _safe_domain(source):
        link.finish(1, "Invalid source identifier")
        return
    code, _, listing = link.call("DLContentsOfDirectory", source)
    names = listing if code == 0 and isinstance(listing, dict) else {}
    manifest_name = next((n for n in ("Manifest.db", "Manifest.mbdb") if n in names), None)
    if manifest_name is None:
        link.finish(1, "The backup has no manifest")
        return
    with tempfile.TemporaryDirectory(prefix="twrestore-") as scratch:
        sink = _TempSink(scratch)
        wanted = [source + "/" + manifest_name, source + "/Manifest.plist"]
        _download(link, wanted, sink)
        if wanted[0] not in sink.received:
            link.finish(1, "The backup's manifest could not be read")
            return
        if manifest_name == "Manifest.db":
            listed = _read_manifest_db(sink.received[wanted[0]])
        else:
            with open(sink.received[wanted[0]], "rb") as f:
                listed = _read_mbdb(f.read())
        try:
            with open(sink.received.get(wanted[1], os.devnull), "rb") as f:
                made = plistlib.load(f).get("Date")
        except Exception:
            made = None
    if listed is None:
        link.finish(1, "The backup's manifest could not be read")
        return

    flat = manifest_name == "Manifest.mbdb"
    targets, refused = {}, []
    for fid, domain, relative_path in listed:
        label = domain + "-" + relative_path
        image_path = _image_path(domain, relative_path)
        if image_path is None or len(fid) != 40 or any(c not in "0123456789abcdef" for c in fid):
            refused.append(label)
            continue
        targets[source + "/" + (fid if flat else fid[:2] + "/" + fid)] = (image_path, label)
    sink = _ImageSink(ConfinedRoot(device.image.path), targets)
    paths = sorted(targets)
    for start in range(0, len(paths), BATCH_FILES):
        _download(link, paths[start:start + BATCH_FILES], sink)
    # Files a phone sends back into the backup it restores from.
    for name in settings.restore_uploads:
        _upload(link, [(source + "/" + name, b"written by the device during the restore")], refusal_ends=False)
    refused += sink.refused
    if options.get("RemoveItemsNotRestored") is True and isinstance(made, datetime.datetime):
        _remove_unlisted(device.image.path, listed, made)
    if refused:
        link.finish(RESTORE_REFUSED_ERROR, "Refused: " + ", ".join(refused))
    else:
        link.finish(0)
        if settings.restart_after_restore:
            link.restart = True


# ---- the service

def serve(conn):
    link = Link(conn)
    try:
        _serve(link, conn)
    finally:
        if link.restart:
            conn.device.restart_requested = True


def _serve(link, conn):
    try:
        link.handshake()
        while True:
            message = link.receive()
            if message[0] == "DLMessageDisconnect":
                return
            body = message[1] if message[0] == "DLMessageProcessMessage" and len(message) > 1 else None
            if not isinstance(body, dict):
                raise ProtocolError("unexpected " + message[0])
            name = body.get("MessageName")
            if name == "Hello":
                offered = body.get("SupportedProtocolVersions")
                common = [v for v in PROTOCOL_VERSIONS if isinstance(offered, list) and v in offered]
                if common:
                    link.send("DLMessageProcessMessage",
                              {"MessageName": "Response", "ErrorCode": 0, "ProtocolVersion": max(common)})
                else:
                    link.send("DLMessageProcessMessage", {"MessageName": "Response", "ErrorCode": 1})
            elif name == "Backup":
                backup(link, conn.device, body)
            elif name == "Restore":
                options = body.get("Options")
                restore(link, conn.device, body, options if isinstance(options, dict) else {})
            else:
                link.finish(1, "Unsupported request")
    except (ConnectionClosed, ProtocolError, struct.error):
        return
