"""Byte-level helpers shared by every protocol of the test device.

A service connection is one socket that the usbmuxd side handed over after
a successful Connect. Services that speak property lists frame each one
with a 4-byte big-endian length; AFC frames its own packets.
"""

import plistlib
import socket
import struct
import threading

# Nothing a well-behaved host sends comes near this; anything larger is a
# broken or hostile peer and ends the connection.
MAX_MESSAGE = 64 * 1024 * 1024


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


class ServiceConnection:
    """One host connection to a port of a device.

    The device tracks it so that unplugging can cut it; every send and
    receive fails with ConnectionClosed once that happened.
    """

    def __init__(self, sock, device):
        self.sock = sock
        self.device = device
        self.send_lock = threading.Lock()

    def recv_exact(self, count):
        return recv_exact(self.sock, count)

    def send(self, data):
        with self.send_lock:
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
