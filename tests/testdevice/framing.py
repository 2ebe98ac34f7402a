"""Byte-level helpers shared by every protocol of the test device.

A service connection is one socket that the usbmuxd side handed over after
a successful Connect. Services that speak property lists frame each one
with a 4-byte big-endian length; AFC frames its own packets.
"""

import plistlib
import socket
import ssl
import struct
import threading

# Nothing a well-behaved host sends comes near this; anything larger is a
# broken or hostile peer and ends the connection.
MAX_MESSAGE = 64 * 1024 * 1024
# How deep a hostile device nests its replies, unless its image says
# ("DeepLevels").
DEEP_LEVELS = 100000


class ConnectionClosed(Exception):
    """The peer went away (or the device was unplugged under it)."""


def recv_exact(sock, count):
    """Exactly count bytes from sock; ConnectionClosed when it ends first."""
    chunks = []
    left = count
    while left > 0:
        try:
            chunk = sock.recv(min(left, 1 << 20))
        except OSError as err:
            raise ConnectionClosed(str(err)) from err
        if not chunk:
            raise ConnectionClosed("peer closed")
        chunks.append(chunk)
        left -= len(chunk)
    return b"".join(chunks)


def send_all(sock, data):
    try:
        sock.sendall(data)
    except OSError as err:
        raise ConnectionClosed(str(err)) from err


def decode_plist(data):
    """A property list in XML or binary form; None when it is neither."""
    try:
        return plistlib.loads(data)
    except Exception:  # malformed input from the host is not our crash
        return None


TLS_HEADER = struct.Struct(">BHH")  # content type, version, length


class _Tls:
    """TLS over a connection's socket, as a phone's lockdown turns it on
    for a session and off again at its end.

    Records are read from the socket one at a time, so that nothing after
    the host's closing alert is taken: the conversation goes on in plain
    text from there. The host closes its side with an alert and does not
    wait for ours, so ours is never sent."""

    def __init__(self, sock, context):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.plain = b""
        while True:
            try:
                self.obj.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                self._feed()
            except ssl.SSLError as err:
                raise ConnectionClosed("TLS handshake: %s" % err) from err
        self._flush()

    def _flush(self):
        data = self.outgoing.read()
        if data:
            send_all(self.sock, data)

    def _feed(self):
        header = recv_exact(self.sock, TLS_HEADER.size)
        _, _, length = TLS_HEADER.unpack(header)
        self.incoming.write(header + recv_exact(self.sock, length))

    def _more(self):
        """Decrypts the next piece; False when the host closed TLS."""
        while True:
            try:
                data = self.obj.read(1 << 16)
            except ssl.SSLWantReadError:
                self._flush()
                self._feed()
                continue
            except ssl.SSLZeroReturnError:
                return False
            except ssl.SSLError as err:
                raise ConnectionClosed("TLS: %s" % err) from err
            self._flush()
            if not data:
                return False
            self.plain += data
            return True

    def recv_exact(self, count):
        while len(self.plain) < count:
            if not self._more():
                raise ConnectionClosed("TLS closed by the host")
        out, self.plain = self.plain[:count], self.plain[count:]
        return out

    def send(self, data):
        try:
            self.obj.write(data)
        except ssl.SSLError as err:
            raise ConnectionClosed("TLS: %s" % err) from err
        self._flush()

    def await_close(self):
        """Reads up to the host's closing alert."""
        while self._more():
            pass


class ServiceConnection:
    """One host connection to a port of a device.

    The device tracks it so that unplugging can cut it; every send and
    receive fails with ConnectionClosed once that happened.
    """

    def __init__(self, sock, device):
        self.sock = sock
        self.device = device
        self.send_lock = threading.Lock()
        self.tls = None

    def start_tls(self, context):
        self.tls = _Tls(self.sock, context)

    def stop_tls(self):
        tls, self.tls = self.tls, None
        if tls is not None:
            tls.await_close()

    def recv_exact(self, count):
        if self.tls is not None:
            return self.tls.recv_exact(count)
        return recv_exact(self.sock, count)

    def send(self, data):
        with self.send_lock:
            if self.tls is not None:
                self.tls.send(data)
            else:
                send_all(self.sock, data)

    def recv_plist(self):
        """The next framed property list, or None when the host ended."""
        try:
            (length,) = struct.unpack(">I", self.recv_exact(4))
            if length > MAX_MESSAGE:
                return None
            return decode_plist(self.recv_exact(length))
        except ConnectionClosed:
            return None

    def send_framed(self, body):
        self.send(struct.pack(">I", len(body)) + body)

    def send_deep(self, fields, deep_key, levels=None):
        """A reply of a hostile device (see deep_binary_plist)."""
        self.send_framed(deep_binary_plist(fields, deep_key, levels or DEEP_LEVELS))

    def send_nul_string(self, fields, key):
        """A reply of a hostile device (see nul_string_plist)."""
        self.send_framed(nul_string_plist(fields, key))

    def send_raw_string(self, fields, key, raw):
        """A reply of a hostile device (see raw_string_plist)."""
        self.send_framed(raw_string_plist(fields, key, raw))

    def send_plist(self, value, binary=False):
        fmt = plistlib.FMT_BINARY if binary else plistlib.FMT_XML
        body = plistlib.dumps(value, fmt=fmt, sort_keys=False)
        self.send(struct.pack(">I", len(body)) + body)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass


def assemble_binary_plist(objects, top):
    """A binary property list of the encoded objects, in order, with 8-byte
    offsets, 4-byte references and top as its top object."""
    out, offsets = bytearray(b"bplist00"), []
    for data in objects:
        offsets.append(len(out))
        out += data
    table = len(out)
    for offset in offsets:
        out += struct.pack(">Q", offset)
    out += bytes(6) + bytes([8, 4]) + struct.pack(">QQQ", len(objects), top, table)
    return bytes(out)


def _text_object(kind, data, n):
    return bytes([kind << 4 | n]) + data if n < 15 else bytes([kind << 4 | 0xF, 0x12]) + struct.pack(">I", n) + data


def _fields_plist(fields, key, last):
    """A binary property list dictionary of text fields and key, whose
    value is the encoded object last."""
    objects = [None]
    keys, values = [], []
    for name, value in list(fields.items()) + [(key, None)]:
        objects.append(_text_object(0x5, name.encode("ascii"), len(name)))
        keys.append(len(objects) - 1)
        objects.append(_text_object(0x5, value.encode("ascii"), len(value)) if value is not None else last)
        values.append(len(objects) - 1)
    objects[0] = _text_object(0xD, b"", len(keys)) + b"".join(struct.pack(">I", i) for i in keys + values)
    return assemble_binary_plist(objects, 0)


def nul_string_plist(fields, key):
    """A binary property list dictionary of text fields whose key holds a
    UTF-16 string with U+0000 in it."""
    return _fields_plist(fields, key, _text_object(0x6, "a\0b".encode("utf-16-be"), 3))


def raw_string_plist(fields, key, raw):
    """The same, whose key holds a string of the bytes raw as they stand
    (which need not be text in any encoding)."""
    return _fields_plist(fields, key, _text_object(0x5, raw, len(raw)))


def deep_binary_plist(fields, deep_key, levels):
    """A binary property list dictionary of text fields whose deep_key
    holds arrays nested levels deep: what a hostile device may answer.
    (plistlib writes with recursion and cannot make it.)"""
    objects = []

    def add(data):
        objects.append(data)
        return len(objects) - 1

    def length_marker(kind, n):
        if n < 15:
            return bytes([kind << 4 | n])
        return bytes([kind << 4 | 0xF, 0x12]) + struct.pack(">I", n)

    ref = struct.Struct(">I")
    top = add(None)  # filled in last
    keys, values = [], []
    for key, text in fields.items():
        keys.append(add(length_marker(0x5, len(key)) + key.encode("ascii")))
        values.append(add(length_marker(0x5, len(text)) + text.encode("ascii")))
    keys.append(add(length_marker(0x5, len(deep_key)) + deep_key.encode("ascii")))
    first = len(objects)
    values.append(first)
    for level in range(levels):
        last = level == levels - 1
        objects.append(b"\xa0" if last else b"\xa1" + ref.pack(first + level + 1))
    objects[top] = length_marker(0xD, len(keys)) + b"".join(ref.pack(i) for i in keys + values)
    return assemble_binary_plist(objects, top)
