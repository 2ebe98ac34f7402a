"""Device image folders (docs/device-image.md) as the test device sees them.

An image is read the way the simulated library reads it: device.plist for
lockdown values, pairing mode and failure switches (re-read whenever the
file changes), fs/ for AFC, apps/<bundle id>/ for the installation proxy
and house arrest.
"""

import hashlib
import os
import plistlib
import re
import threading

import framing
from confined import Refused, joined, normalise

# How a device answers pairing: a record the host already holds, a "Trust"
# the user taps at once, a "Trust" question still open (until the image is
# switched to one of the first two: the user tapped "Trust"), and "Don't
# Trust".
PAIRED, PAIRABLE, REFUSING, DENIED = "paired", "pairable", "refusing", "denied"

_PLAIN_ID = re.compile(r"^[0-9A-Za-z-]{1,64}$")


def _normalised(path):
    try:
        return joined(normalise(path))
    except Refused:
        return None


def _delays(value):
    """Milliseconds by normalised device path."""
    delays = {}
    if isinstance(value, dict):
        for path, ms in value.items():
            norm = _normalised(path) if isinstance(path, str) else None
            if norm:
                delays[norm] = _int(ms)
    return delays


def _int(value):
    if isinstance(value, bool):
        return int(value)
    return value if isinstance(value, int) else 0


def _strings(value):
    return [v for v in value if isinstance(v, str) and v] if isinstance(value, list) else []


class Settings:
    """The parsed device.plist of an image."""

    def __init__(self, root):
        def section(key):
            value = root.get(key)
            return value if isinstance(value, dict) else {}

        self.lockdown = section("Lockdown")
        self.domains = section("Domains")
        pairing = root.get("Pairing")
        self.pairing = pairing if pairing in (PAIRABLE, REFUSING, DENIED) else PAIRED
        # Phones turn SSL on for every lockdown session.
        self.session_ssl = root.get("SessionSSL") is not False
        locked = root.get("Locked")
        self.locked = bool(locked) if isinstance(locked, (bool, int)) else False
        self.session_delay_ms = _int(root.get("SessionDelayMs"))
        # A phone that drops the connection as the session's SSL starts.
        self.drop_in_handshake = root.get("DropInHandshake") is True
        self.afc_delay_ms = _int(root.get("AfcDelayMs"))
        self.read_delay_ms = _int(root.get("ReadDelayMs"))
        # A device that stops answering file reads, or drops its file service.
        self.stall_reads = root.get("StallReads") is True
        self.stall_every_other_read = root.get("StallEveryOtherRead") is True
        # Lockdown requests the phone holds its answer to (lockdown.py).
        self.hold_answers = set(_strings(root.get("HoldAnswers")))
        self.drop_afc = root.get("DropAfc") is True
        self.fail_remove = {p for p in map(_normalised, _strings(root.get("FailRemove"))) if p}
        self.fail_uninstall = set(_strings(root.get("FailUninstall")))
        # Apps whose container the phone does not open (App Store apps).
        self.refuse_containers = set(_strings(root.get("RefuseContainers")))
        # The backup service's switches: a backup that ends with this error,
        # a restore refused while Find My is on, and the phone's "Encrypt
        # local backup" setting (lockdown's WillEncrypt).
        error = root.get("BackupError")
        self.backup_error = error if isinstance(error, str) else ""
        self.restore_fails = root.get("RestoreFails") is True
        # A phone restarts once the host ends a restore that succeeded:
        # it detaches, and comes back when this is switched off again.
        self.restart_after_restore = root.get("RestartAfterRestore") is True
        backup_domain = self.domains.get("com.apple.mobile.backup")
        self.will_encrypt = isinstance(backup_domain, dict) and backup_domain.get("WillEncrypt") is True
        # Host paths a backup also sends a file to, as a broken or hostile
        # device might ("../x": outside the backup folder).
        self.backup_stray_paths = _strings(root.get("BackupStrayPaths"))
        # Faults of a phone's backup service: files ("domain-relative path")
        # it closes with an error after half their data, files it sends
        # half of while its manifest announces them whole, silence before
        # each message it sends, and a request to free disk space.
        self.backup_file_errors = set(_strings(root.get("BackupFileErrors")))
        self.backup_short_files = set(_strings(root.get("BackupShortFiles")))
        # Files after half of whose data the phone stops answering (the
        # connection stays open) for as long as they are listed here.
        self.backup_stall_files = set(_strings(root.get("BackupStallFiles")))
        self.backup_silence_ms = _int(root.get("BackupSilenceMs"))
        self.backup_purge = root.get("BackupPurge") is True
        self.backup_status_padding = _int(root.get("BackupStatusPadding"))
        # Digits of an integer the phone's Manifest.plist carries (one wider
        # than 64 bits is a phone's that no reader here can hold).
        self.backup_manifest_integer = str(root.get("BackupManifestInteger") or "")
        # Names in the backup folder a restore sends a file to.
        self.restore_uploads = _strings(root.get("RestoreUploads"))
        # Replies a hostile device nests deep (a hundred thousand arrays unless
        # DeepLevels says otherwise): lockdown values by key,
        # "installation_proxy" (its browse) and "house_arrest" (its answer
        # to a container request).
        self.deep_replies = set(_strings(root.get("DeepReplies")))
        # How many arrays deep under the reply's dictionary (0: the default).
        self.deep_levels = _int(root.get("DeepLevels"))
        # Lockdown values a hostile device answers with a UTF-16 string
        # holding U+0000.
        self.nul_replies = set(_strings(root.get("NulReplies")))
        # Values sent as a string of raw bytes (key -> data): what a phone
        # may send that is not UTF-8.
        raw = root.get("RawStringReplies")
        self.raw_replies = {k: v for k, v in raw.items() if isinstance(v, bytes)} if isinstance(raw, dict) else {}
        self.delays = _delays(root.get("Delays"))
        # Removals carried out and then answered only after so many ms: an
        # unplug in between cuts off the answer of a removal that was made.
        self.remove_reply_delays = _delays(root.get("RemoveReplyDelays"))


def load_settings(image_path):
    """Settings of an image, or None when device.plist is missing or broken."""
    try:
        with open(os.path.join(image_path, "device.plist"), "rb") as f:
            root = plistlib.load(f)
    except Exception:
        return None
    return Settings(root) if isinstance(root, dict) else None


def safe_bundle_id(name):
    """A bundle identifier that names exactly one folder under apps/."""
    if not isinstance(name, str) or not name or name.startswith("."):
        return False
    return not any(c in "/\\" or ord(c) < 0x20 for c in name)


def is_real_dir(path):
    try:
        return os.path.isdir(path) and not os.path.islink(path)
    except OSError:
        return False


def tree_size(folder, depth=0):
    """Bytes of the regular files below folder; links are not followed."""
    if depth > 64 or os.path.islink(folder):
        return 0
    total = 0
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return 0
    for entry in entries:
        try:
            if entry.is_dir(follow_symlinks=False):
                total += tree_size(entry.path, depth + 1)
            elif entry.is_file(follow_symlinks=False):
                total += entry.stat(follow_symlinks=False).st_size
        except OSError:
            pass
    return total


class Image:
    """One image folder; settings are re-read when device.plist changes."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        self._lock = threading.Lock()
        self._stamp = None
        self._settings = None

    def settings(self):
        try:
            st = os.stat(os.path.join(self.path, "device.plist"))
            stamp = (st.st_mtime_ns, st.st_size)
        except OSError:
            return self._settings
        with self._lock:
            if stamp != self._stamp or self._settings is None:
                fresh = load_settings(self.path)
                if fresh is not None:
                    self._settings, self._stamp = fresh, stamp
            return self._settings

    def fs_root(self):
        root = os.path.join(self.path, "fs")
        os.makedirs(root, exist_ok=True)
        return root

    def app_dir(self, bundle_id):
        """apps/<bundle id> when it is a safe id of an installed app, else None."""
        if not safe_bundle_id(bundle_id):
            return None
        path = os.path.join(self.path, "apps", bundle_id)
        return path if is_real_dir(path) else None

    def app_ids(self):
        try:
            names = os.listdir(os.path.join(self.path, "apps"))
        except OSError:
            return []
        return sorted(n for n in names if safe_bundle_id(n) and is_real_dir(os.path.join(self.path, "apps", n)))

    def app_attributes(self, bundle_id):
        try:
            with open(os.path.join(self.path, "apps", bundle_id, "attributes.plist"), "rb") as f:
                attrs = plistlib.load(f)
        except Exception:
            return None
        return attrs if isinstance(attrs, dict) else None

    def udid(self, settings):
        value = settings.lockdown.get("UniqueDeviceID") if settings else None
        if isinstance(value, str) and _PLAIN_ID.match(value):
            return value
        return hashlib.sha1(("udid:" + self.name).encode()).hexdigest()


def attached_images(devices_dir):
    """Image folders marked attached with a readable device.plist, by name."""
    try:
        names = sorted(n for n in os.listdir(devices_dir) if not n.startswith("."))
    except OSError:
        return []
    out = []
    for name in names:
        path = os.path.realpath(os.path.join(devices_dir, name))
        if not os.path.isdir(path) or not os.path.exists(os.path.join(path, "attached")):
            continue
        if not os.path.isfile(os.path.join(path, "device.plist")):
            continue
        out.append(path)
    return out
