"""The usbmuxd side of the test device: the plist protocol that libusbmuxd
speaks on its socket (list devices, listen for events, connect to a device
port, pair records, the host's BUID).

After a successful Connect the client's socket belongs to the device port:
the service that lockdown started on that port (or lockdown itself on
62078) runs on it until either side ends.
"""

import os
import plistlib
import socket
import struct
import threading

import lockdown
from framing import ConnectionClosed, MAX_MESSAGE, decode_plist, recv_exact, send_all

HEADER = struct.Struct("<IIII")  # length, version, message, tag
MESSAGE_RESULT = 1
MESSAGE_PLIST = 8
RESULT_OK, RESULT_BADCOMMAND, RESULT_BADDEV, RESULT_CONNREFUSED = 0, 1, 2, 3


def _swap16(value):
    # libusbmuxd puts the port into the plist in network byte order.
    return ((value & 0xFF) << 8) | ((value >> 8) & 0xFF)


class Client:
    """One connection to the usbmuxd socket."""

    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.lock = threading.Lock()
        self.version = 1

    def send(self, message, tag):
        body = plistlib.dumps(message, fmt=plistlib.FMT_XML)
        with self.lock:
            send_all(self.sock, HEADER.pack(HEADER.size + len(body), self.version, MESSAGE_PLIST, tag) + body)

    def result(self, number, tag):
        self.send({"MessageType": "Result", "Number": number}, tag)

    def run(self):
        listener = None
        try:
            while True:
                length, version, message, tag = HEADER.unpack(recv_exact(self.sock, HEADER.size))
                if length < HEADER.size or length - HEADER.size > MAX_MESSAGE:
                    return
                payload = recv_exact(self.sock, length - HEADER.size)
                self.version = version
                request = decode_plist(payload) if message == MESSAGE_PLIST else None
                if not isinstance(request, dict):
                    # Only the plist protocol is spoken here.
                    self.result(RESULT_BADCOMMAND, tag)
                    continue
                kind = request.get("MessageType")
                if kind == "Listen":
                    if listener is None:
                        listener = self._listener()
                        self.result(RESULT_OK, tag)
                        self.server.watcher.listen(listener)
                    else:
                        self.result(RESULT_OK, tag)
                elif kind == "Connect":
                    if self._connect(request, tag):
                        return  # the socket now belongs to the device port
                else:
                    self._simple(kind, request, tag)
        except ConnectionClosed:
            pass
        finally:
            if listener is not None:
                self.server.watcher.unlisten(listener)
            self.server.forget(self.sock)
            try:
                self.sock.close()
            except OSError:
                pass

    def _listener(self):
        def tell(message):
            try:
                self.send(message, 0)
            except ConnectionClosed:
                self.server.watcher.unlisten(tell)
        return tell

    def _simple(self, kind, request, tag):
        watcher = self.server.watcher
        if kind == "ListDevices":
            entries = [{"DeviceID": d.device_id, "MessageType": "Attached", "Properties": d.properties()}
                       for d in watcher.attached()]
            self.send({"DeviceList": entries}, tag)
        elif kind == "ReadBUID":
            self.send({"BUID": watcher.system_buid}, tag)
        elif kind == "ReadPairRecord":
            record = watcher.read_pair_record(request.get("PairRecordID"))
            if record is None:
                self.result(RESULT_BADDEV, tag)
            else:
                self.send({"PairRecordData": record}, tag)
        elif kind == "SavePairRecord":
            udid, data = request.get("PairRecordID"), request.get("PairRecordData")
            if isinstance(udid, str) and isinstance(data, bytes) and data:
                watcher.save_pair_record(udid, data)
                self.result(RESULT_OK, tag)
            else:
                self.result(RESULT_BADCOMMAND, tag)
        elif kind == "DeletePairRecord":
            watcher.delete_pair_record(request.get("PairRecordID"))
            self.result(RESULT_OK, tag)
        elif kind == "TarnwickRescan":
            # Not usbmuxd's: lets a test see a marker change at once instead
            # of at the next poll. Events go out before the answer.
            watcher.scan()
            self.result(RESULT_OK, tag)
        elif kind == "TarnwickServe":
            # Ours too: serve another devices folder as a server started on
            # it would, without the start (Python, its modules, the keys).
            folder = request.get("Devices")
            if isinstance(folder, str) and os.path.isabs(folder) and os.path.isdir(folder):
                watcher.serve(folder)
                self.result(RESULT_OK, tag)
            else:
                self.result(RESULT_BADCOMMAND, tag)
        else:
            self.result(RESULT_BADCOMMAND, tag)

    def _connect(self, request, tag):
        device_id, port = request.get("DeviceID"), request.get("PortNumber")
        device = self.server.watcher.find(device_id=device_id) if isinstance(device_id, int) else None
        if device is None or not isinstance(port, int):
            self.result(RESULT_BADDEV, tag)
            return False
        port = _swap16(port)
        service = lockdown.serve if port == lockdown.PORT else device.take_port(port)
        if service is None:
            self.result(RESULT_CONNREFUSED, tag)
            return False
        conn = device.connect(self.sock)
        if conn is None:
            self.result(RESULT_BADDEV, tag)
            return False
        self.result(RESULT_OK, tag)
        try:
            service(conn)
        except (ConnectionClosed, OSError):
            pass
        finally:
            device.release(conn)
        return True


class Server:
    def __init__(self, socket_path, watcher):
        self.watcher = watcher
        self.socket_path = socket_path
        self._lock = threading.Lock()
        self._clients = set()  # sockets of the connections now open
        self.sock = None
        self.start()

    def start(self):
        """Listens on the socket (again, after stop)."""
        with self._lock:
            if self.sock is not None:
                return
            if os.path.exists(self.socket_path):
                os.unlink(self.socket_path)
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.bind(self.socket_path)
            os.chmod(self.socket_path, 0o600)
            sock.listen(64)
            self.sock = sock
        threading.Thread(target=self.serve_forever, args=(sock,), daemon=True).start()

    def stop(self):
        """As usbmuxd going away: the socket goes and every connection
        through it (listeners and device connections) ends."""
        with self._lock:
            sock, self.sock = self.sock, None
            clients, self._clients = list(self._clients), set()
            if sock is None:
                return
            try:
                os.unlink(self.socket_path)
            except OSError:
                pass
        for s in [sock] + clients:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def forget(self, sock):
        with self._lock:
            self._clients.discard(sock)

    def serve_forever(self, listening):
        while True:
            try:
                sock, _ = listening.accept()
            except OSError:
                return
            with self._lock:
                if self.sock is not listening:
                    sock.close()
                    return
                self._clients.add(sock)
            client = Client(self, sock)
            threading.Thread(target=client.run, daemon=True).start()
