"""Attached devices: one Device per appearance of an image, the watcher
that turns "attached" markers into plug and unplug events, and the host's
pair records (which usbmuxd keeps on a real machine).
"""

import hashlib
import os
import plistlib
import threading
import time
import uuid

import images
import pairrecord
from framing import ServiceConnection

LOCKDOWN_PORT = 62078
FIRST_SERVICE_PORT = 49152


class Device:
    """One plug-in of an image. Unplugging cuts every connection to it."""

    def __init__(self, image, device_id, settings, premade):
        self.image = image
        self.device_id = device_id
        self.udid = image.udid(settings)
        self._lock = threading.Lock()
        self._connections = set()
        self._ports = {}  # port -> service function, one connection each
        self._next_port = FIRST_SERVICE_PORT
        self.gone = False
        self._file_reads = 0  # for StallEveryOtherRead
        self.restart_requested = False  # a restore ended: the phone restarts
        # Host id -> (device certificate, escrow bag) of each host this
        # appearance trusts: a paired image knows the record the host
        # already holds; any other learns one by pairing.
        self.trusted_hosts = {}
        self.pairing = settings.pairing
        if settings.pairing == images.PAIRED:
            self.trust(premade)

    def trust(self, record):
        self.trusted_hosts[record["HostID"]] = (record["DeviceCertificate"], record["EscrowBag"])

    def settings(self):
        return self.image.settings()

    def other_read(self):
        """Counts a file read: true for every second one."""
        with self._lock:
            self._file_reads += 1
            return self._file_reads % 2 == 0

    def properties(self):
        return {
            "ConnectionSpeed": 480000000,
            "ConnectionType": "USB",
            "DeviceID": self.device_id,
            "LocationID": self.device_id,
            "ProductID": 0x12A8,
            "SerialNumber": self.udid,
        }

    def open_port(self, service):
        """Makes a port on which the next connection runs service(conn)."""
        with self._lock:
            port = self._next_port
            self._next_port += 1
            self._ports[port] = service
            return port

    def take_port(self, port):
        with self._lock:
            return self._ports.pop(port, None)

    def connect(self, sock):
        """A tracked connection, or None when the device is already gone."""
        conn = ServiceConnection(sock, self)
        with self._lock:
            if self.gone:
                return None
            self._connections.add(conn)
        return conn

    def release(self, conn):
        with self._lock:
            self._connections.discard(conn)
        conn.close()

    def unplug(self):
        with self._lock:
            self.gone = True
            connections = list(self._connections)
            self._connections.clear()
            self._ports.clear()
        for conn in connections:
            conn.close()


def premade_host_id(udid):
    return str(uuid.UUID(bytes=hashlib.sha1(("host:" + udid).encode()).digest()[:16])).upper()


class Watcher:
    """Scans the devices folder and tells every listener of changes."""

    def __init__(self, devices_dir, poll_ms):
        self.devices_dir = devices_dir
        self.poll_s = max(poll_ms, 5) / 1000.0
        self.lock = threading.RLock()
        self.devices = {}  # image path -> Device
        self.listeners = []  # callables taking (message dict)
        self.pair_records = {}  # udid -> record bytes saved by the host
        self.system_buid = str(uuid.uuid4()).upper()
        self._next_id = 1
        self._images = {}
        self._premade = {}  # udid -> the record a paired image's host holds
        self._restarting = set()  # image paths of phones restarting after a restore

    def serve(self, devices_dir):
        """Serves another devices folder as a new server would: the phones
        of the old one are unplugged, and what the host learnt of them (the
        pair records it saved) goes. The keys and the premade records, which
        follow from a phone's UDID alone, stay."""
        with self.lock:
            for device in sorted(self.devices.values(), key=lambda d: d.device_id):
                device.unplug()
                self._tell({"MessageType": "Detached", "DeviceID": device.device_id})
            self.devices_dir = devices_dir
            self.devices = {}
            self.pair_records = {}
            self._images = {}
            self._restarting = set()
            self.scan()

    def run_forever(self):
        while True:
            self.scan()
            time.sleep(self.poll_s)

    def scan(self):
        with self.lock:
            present = images.attached_images(self.devices_dir)
            for path, device in list(self.devices.items()):
                if device.restart_requested:
                    self._restarting.add(path)
            for path in list(self._restarting):
                settings = self._images[path].settings() if path in self._images else None
                if settings is None or not settings.restart_after_restore:
                    self._restarting.discard(path)
            present = [p for p in present if p not in self._restarting]
            for path in [p for p in self.devices if p not in present]:
                device = self.devices.pop(path)
                device.unplug()
                self._tell({"MessageType": "Detached", "DeviceID": device.device_id})
            for path, device in self.devices.items():
                self._follow_trust(device)
            for path in present:
                if path in self.devices:
                    continue
                image = self._images.setdefault(path, images.Image(path))
                settings = image.settings()
                if settings is None:
                    continue  # not a device until its device.plist reads
                udid = image.udid(settings)
                premade = self.premade_record(udid) if settings.pairing == images.PAIRED else None
                device = Device(image, self._next_id, settings, premade)
                self._next_id += 1
                self.devices[path] = device
                self._tell({"MessageType": "Attached", "DeviceID": device.device_id,
                            "Properties": device.properties()})
        return len(present)

    def _follow_trust(self, device):
        """The user answered the "Trust" question: as usbmuxd does once a
        phone it attached is paired, every listener hears "Paired". A
        phone switched to paired has the record the host holds."""
        settings = device.settings()
        if settings is None or settings.pairing == device.pairing:
            return
        was, device.pairing = device.pairing, settings.pairing
        if settings.pairing == images.PAIRED:
            device.trust(self.premade_record(device.udid))
        if was == images.REFUSING and settings.pairing in (images.PAIRED, images.PAIRABLE):
            self._tell({"MessageType": "Paired", "DeviceID": device.device_id})

    def _tell(self, message):
        for listener in list(self.listeners):
            listener(message)

    def listen(self, listener):
        """Adds a listener and tells it of every device already attached."""
        with self.lock:
            self.listeners.append(listener)
            for device in sorted(self.devices.values(), key=lambda d: d.device_id):
                listener({"MessageType": "Attached", "DeviceID": device.device_id,
                          "Properties": device.properties()})

    def unlisten(self, listener):
        with self.lock:
            if listener in self.listeners:
                self.listeners.remove(listener)

    def attached(self):
        with self.lock:
            return sorted(self.devices.values(), key=lambda d: d.device_id)

    def find(self, device_id=None, udid=None):
        """The attached device with that usbmuxd id or UDID, or None."""
        with self.lock:
            for device in self.devices.values():
                if device.device_id == device_id or device.udid == udid:
                    return device
        return None

    # ---- the host's pair records

    def read_pair_record(self, udid):
        with self.lock:
            record = self.pair_records.get(udid)
            if record is not None:
                return record
            device = self.find(udid=udid)
            settings = device.settings() if device else None
            if settings is None or settings.pairing != images.PAIRED:
                return None
            return plistlib.dumps(self.premade_record(udid), fmt=plistlib.FMT_BINARY)

    def save_pair_record(self, udid, data):
        with self.lock:
            self.pair_records[udid] = bytes(data)

    def delete_pair_record(self, udid):
        with self.lock:
            self.pair_records.pop(udid, None)

    def premade_record(self, udid):
        """What the host holds after an earlier pairing, with certificates
        a session's SSL works with."""
        with self.lock:
            record = self._premade.get(udid)
            if record is None:
                host_id = premade_host_id(udid)
                record = self._premade[udid] = pairrecord.make_record(host_id, self.system_buid, escrow_bag(host_id))
            return record


def escrow_bag(host_id):
    """The escrow bag a device hands a host when it pairs."""
    return b"escrow:" + host_id.encode()
