"""Lockdown on port 62078: device values, pairing, sessions and the start
of services. Sessions and services never turn SSL on ("EnableSessionSSL"
and "EnableServiceSSL" are false), which is what lets a test host talk to
us without the certificates of a real pairing.
"""

import time
import uuid

import devicekey
import images
import services

PORT = 62078

_public_keys = {}


def _device_public_key(udid):
    key = _public_keys.get(udid)
    if key is None:
        key = _public_keys[udid] = devicekey.public_key_pem("device-key:" + udid)
    return key


def _value(device, settings, domain, key):
    """The value GetValue answers, or None when the device has none."""
    if domain is None:
        values = dict(settings.lockdown)
        values.setdefault("UniqueDeviceID", device.udid)
        if key == "DevicePublicKey":
            return _device_public_key(device.udid)
    else:
        values = settings.domains.get(domain)
        if not isinstance(values, dict):
            return None
    return values if key is None else values.get(key)


class Lockdown:
    def __init__(self, conn):
        self.conn = conn
        self.device = conn.device
        self.session = None

    def answer(self, request, **fields):
        reply = {"Request": request}
        reply.update(fields)
        self.conn.send_plist(reply)

    def error(self, request, name):
        self.answer(request, Error=name)

    def run(self):
        while True:
            message = self.conn.recv_plist()
            if not isinstance(message, dict):
                return
            request = message.get("Request")
            settings = self.device.settings()
            if settings is None:
                return  # the image lost its device.plist: as good as gone
            handler = getattr(self, "on_" + request, None) if isinstance(request, str) else None
            if handler is None:
                self.error(request if isinstance(request, str) else "", "InvalidRequest")
                continue
            if handler(message, settings) == "end":
                return

    def on_QueryType(self, message, settings):
        self.answer("QueryType", Type="com.apple.mobile.lockdown")

    def on_GetValue(self, message, settings):
        domain, key = message.get("Domain"), message.get("Key")
        value = _value(self.device, settings, domain, key)
        fields = {}
        if domain is not None:
            fields["Domain"] = domain
        if key is not None:
            fields["Key"] = key
        if value is None:
            self.answer("GetValue", Error="MissingValue", **fields)
        else:
            self.answer("GetValue", Value=value, **fields)

    def on_Pair(self, message, settings):
        record = message.get("PairRecord")
        host_id = record.get("HostID") if isinstance(record, dict) else None
        if not isinstance(host_id, str) or not host_id:
            self.error("Pair", "InvalidPairRecord")
        elif settings.pairing == images.REFUSING:
            self.error("Pair", "PairingDialogResponsePending")
        else:
            self.device.trusted_hosts.add(host_id)
            self.answer("Pair", EscrowBag=b"escrow:" + host_id.encode())

    def on_ValidatePair(self, message, settings):
        record = message.get("PairRecord")
        host_id = record.get("HostID") if isinstance(record, dict) else None
        if host_id in self.device.trusted_hosts:
            self.answer("ValidatePair")
        else:
            self.error("ValidatePair", "InvalidHostID")

    def on_Unpair(self, message, settings):
        record = message.get("PairRecord")
        host_id = record.get("HostID") if isinstance(record, dict) else None
        self.device.trusted_hosts.discard(host_id)
        self.answer("Unpair")

    def on_StartSession(self, message, settings):
        if self.session is not None:
            self.error("StartSession", "SessionActive")
        elif message.get("HostID") not in self.device.trusted_hosts:
            self.error("StartSession", "InvalidHostID")
        elif settings.locked:
            self.error("StartSession", "PasswordProtected")
        else:
            if settings.session_delay_ms > 0:
                time.sleep(settings.session_delay_ms / 1000.0)
            self.session = str(uuid.uuid4()).upper()
            self.answer("StartSession", SessionID=self.session, EnableSessionSSL=False)

    def on_StopSession(self, message, settings):
        if self.session is None or message.get("SessionID") != self.session:
            self.error("StopSession", "InvalidSessionID")
        else:
            self.session = None
            self.answer("StopSession")

    def on_StartService(self, message, settings):
        name = message.get("Service")
        if self.session is None:
            self.error("StartService", "SessionInactive")
            return
        service = services.SERVICES.get(name) if isinstance(name, str) else None
        if service is None:
            self.error("StartService", "InvalidService")
            return
        port = self.device.open_port(service)
        self.answer("StartService", Service=name, Port=port, EnableServiceSSL=False)

    def on_Goodbye(self, message, settings):
        self.answer("Goodbye")
        return "end"


def serve(conn):
    Lockdown(conn).run()
