"""Lockdown on port 62078: device values, pairing, sessions and the start
of services, as a phone answers them.

Pairing hands the device the certificates the host made; a session turns
SSL on with them ("EnableSessionSSL", unless the image switches it off)
and off again when it stops. Services never use SSL. Without a session a
phone tells only the few values that identify it; the backup service
starts only with the escrow bag the device gave the host when it paired.
"""

import os
import select
import time
import uuid

import devices
import images
import pairrecord
import services

PORT = 62078

# What a phone tells a host that has no session.
_PUBLIC_VALUES = {"BuildVersion", "DeviceClass", "DeviceColor", "DeviceName", "DevicePublicKey", "HardwareModel",
                  "ProductName", "ProductType", "ProductVersion", "ProtocolVersion", "SerialNumber",
                  "UniqueDeviceID"}
# Services a phone starts only with the host's escrow bag.
_ESCROW_SERVICES = {"com.apple.mobilebackup2"}


def _value(device, settings, domain, key, session):
    """The value GetValue answers, or None when the device has none (or
    does not tell it without a session)."""
    if domain is None:
        values = dict(settings.lockdown)
        values.setdefault("UniqueDeviceID", device.udid)
        values["DevicePublicKey"] = pairrecord.device_public_key()
        if not session:
            values = {k: v for k, v in values.items() if k in _PUBLIC_VALUES}
    elif not session:
        return None
    else:
        values = settings.domains.get(domain)
        if not isinstance(values, dict):
            return None
    return values if key is None else values.get(key)


def _host_id(message):
    record = message.get("PairRecord")
    return record.get("HostID") if isinstance(record, dict) else None


class Lockdown:
    def __init__(self, conn):
        self.conn = conn
        self.device = conn.device
        self.session = None
        self.host = None  # the host id of the session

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
            if handler is not None and not self.hold(request, message):
                return  # the host gave up waiting and closed the connection
            if handler is None:
                self.error(request if isinstance(request, str) else "", "InvalidRequest")
                continue
            if handler(message, settings) == "end":
                return

    def hold(self, request, message):
        """A phone that stops answering one request (busy, a flaky cable):
        while HoldAnswers names it (a GetValue by its key, or by its
        domain when it asks for the whole domain; other requests by name),
        it is not answered. The image folder holds a "held" marker
        meanwhile. False when the host closed the connection."""
        if request == "GetValue":
            name = message.get("Key") if message.get("Key") is not None else message.get("Domain")
        else:
            name = request
        settings = self.device.settings()
        if settings is None or name not in settings.hold_answers:
            return True
        marker = os.path.join(self.device.image.path, "held")
        with open(marker, "w") as out:
            out.write(str(name))
        try:
            while settings is not None and name in settings.hold_answers:
                if self._closed():
                    return False
                settings = self.device.settings()
            return True
        finally:
            try:
                os.unlink(marker)
            except OSError:
                pass

    def _closed(self):
        """True once the host closed its end, also when it sent more
        before it did (those bytes stay unread: a held answer is never
        given, and nothing after it is). Waits a moment otherwise."""
        watch = select.poll()
        watch.register(self.conn.sock, select.POLLRDHUP)
        try:
            events = watch.poll(20)
        except (OSError, ValueError):
            return True
        return any(mask & (select.POLLRDHUP | select.POLLHUP | select.POLLERR | select.POLLNVAL)
                   for _, mask in events)

    def on_QueryType(self, message, settings):
        self.answer("QueryType", Type="com.apple.mobile.lockdown")

    def on_GetValue(self, message, settings):
        domain, key = message.get("Domain"), message.get("Key")
        if domain is None and key in settings.deep_replies:
            self.conn.send_deep({"Request": "GetValue", "Key": key}, "Value", settings.deep_levels)
            return
        if domain is None and key in settings.nul_replies:
            self.conn.send_nul_string({"Request": "GetValue", "Key": key}, "Value")
            return
        if domain is None and key in settings.raw_replies:
            self.conn.send_raw_string({"Request": "GetValue", "Key": key}, "Value", settings.raw_replies[key])
            return
        value = _value(self.device, settings, domain, key, self.session is not None)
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
        host_id = _host_id(message)
        certificate = record.get("DeviceCertificate") if isinstance(record, dict) else None
        if not isinstance(host_id, str) or not host_id or not isinstance(certificate, bytes):
            self.error("Pair", "InvalidPairRecord")
        elif settings.locked:
            # A phone locked with a passcode pairs only once it is unlocked.
            self.error("Pair", "PasswordProtected")
        elif settings.pairing == images.REFUSING:
            self.error("Pair", "PairingDialogResponsePending")
        elif settings.pairing == images.DENIED:
            self.error("Pair", "UserDeniedPairing")
        else:
            bag = devices.escrow_bag(host_id)
            self.device.trust({"HostID": host_id, "DeviceCertificate": certificate, "EscrowBag": bag})
            self.answer("Pair", EscrowBag=bag)

    def on_ValidatePair(self, message, settings):
        if _host_id(message) in self.device.trusted_hosts:
            self.answer("ValidatePair")
        else:
            self.error("ValidatePair", "InvalidHostID")

    def on_Unpair(self, message, settings):
        self.device.trusted_hosts.pop(_host_id(message), None)
        self.answer("Unpair")

    def on_StartSession(self, message, settings):
        host_id = message.get("HostID")
        if self.session is not None:
            self.error("StartSession", "SessionActive")
        elif host_id not in self.device.trusted_hosts:
            self.error("StartSession", "InvalidHostID")
        elif settings.locked:
            self.error("StartSession", "PasswordProtected")
        else:
            if settings.session_delay_ms > 0:
                time.sleep(settings.session_delay_ms / 1000.0)
            self.session, self.host = str(uuid.uuid4()).upper(), host_id
            ssl = settings.session_ssl
            self.answer("StartSession", SessionID=self.session, EnableSessionSSL=ssl)
            if ssl and settings.drop_in_handshake:
                self.conn.close()
                return "end"
            if ssl:
                certificate = self.device.trusted_hosts[host_id][0]
                self.conn.start_tls(pairrecord.server_context(certificate))

    def on_StopSession(self, message, settings):
        if self.session is None or message.get("SessionID") != self.session:
            self.error("StopSession", "InvalidSessionID")
        else:
            self.session = self.host = None
            self.answer("StopSession")
            self.conn.stop_tls()

    def on_StartService(self, message, settings):
        name = message.get("Service")
        if self.session is None:
            self.error("StartService", "SessionInactive")
            return
        service = services.SERVICES.get(name) if isinstance(name, str) else None
        if service is None:
            self.error("StartService", "InvalidService")
            return
        trusted = self.device.trusted_hosts.get(self.host)
        if name in _ESCROW_SERVICES and (trusted is None or message.get("EscrowBag") != trusted[1]):
            self.error("StartService", "EscrowLocked")
            return
        port = self.device.open_port(service)
        self.answer("StartService", Service=name, Port=port, EnableServiceSSL=False)

    def on_Goodbye(self, message, settings):
        self.answer("Goodbye")
        return "end"


def serve(conn):
    Lockdown(conn).run()
