"""Certificates of pairing: the pair record a host holds after an earlier
pairing (what a "paired" image starts with), and the SSL context a device
serves a session with, from the device certificate the host made.

A pair record holds a root certificate and key, a host certificate and key
(both signed by the root) and the device certificate: the device's own
public key, signed by the host's root. The host presents its root
certificate when a session turns SSL on; the device presents its
certificate with its private key.

Keys are made once per run of the server and shared: every device has the
same key pair, every premade record the same root and host keys. That is
all a test needs, and it keeps a new device quick to pair.
"""

import datetime
import os
import ssl
import tempfile
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa

_lock = threading.Lock()
_contexts = {}  # device certificate -> SSL context
_keys = {}


def _key(role):
    with _lock:
        key = _keys.get(role)
        if key is None:
            key = _keys[role] = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        return key


def device_public_key():
    """The device's public key as lockdown hands it out for pairing (PKCS#1 PEM)."""
    return _key("device").public_key().public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.PKCS1)


def _pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                             serialization.NoEncryption())


def _certificate(subject_key, issuer_key, ca):
    now = datetime.datetime.utcnow()
    name = x509.Name([])
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
               .public_key(subject_key.public_key()).serial_number(1)
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=3650))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    return builder.sign(issuer_key, hashes.SHA256())


def make_record(host_id, system_buid, escrow_bag):
    """The pair record a host keeps for the device (values as usbmuxd
    stores them)."""
    root_key, host_key, device_key = _key("root"), _key("host"), _key("device")
    return {
        "DeviceCertificate": _pem(_certificate(device_key, root_key, False)),
        "EscrowBag": escrow_bag,
        "HostCertificate": _pem(_certificate(host_key, root_key, False)),
        "HostID": host_id,
        "HostPrivateKey": _key_pem(host_key),
        "RootCertificate": _pem(_certificate(root_key, root_key, True)),
        "RootPrivateKey": _key_pem(root_key),
        "SystemBUID": system_buid,
        "WiFiMACAddress": "00:00:00:00:00:00",
    }


def server_context(device_certificate):
    """The context a device serves SSL with: its certificate as the host
    made it and its own private key. Old systems speak TLS 1.0, as the
    hosts expect of them."""
    with _lock:
        context = _contexts.get(device_certificate)
    if context is not None:
        return context
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.verify_mode = ssl.CERT_NONE
    # The ssl module loads keys from files only: they live just as long.
    with tempfile.TemporaryDirectory(prefix="twdevice-tls-") as folder:
        cert_path, key_path = os.path.join(folder, "device.crt"), os.path.join(folder, "device.key")
        with open(cert_path, "wb") as f:
            f.write(device_certificate)
        with open(os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(_key_pem(_key("device")))
        context.load_cert_chain(cert_path, key_path)
    with _lock:
        return _contexts.setdefault(device_certificate, context)
