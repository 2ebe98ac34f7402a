#!/usr/bin/python3
"""libimobiledevice's own tools against the test device.

    /usr/bin/python3 tests/testdevice/reference_clients.py

What the reference clients accept, a phone does too: ideviceinfo,
idevicepair validate (and pair, on a phone that has not met this host),
ideviceinstaller -l, idevicebackup2 backup --full and idevicebackup2
restore must all succeed against our server, over its SSL sessions, and
idevicepair pair must fail on a phone locked with its passcode, with its
own message for it. Runs
in a temporary folder of its own (its own HOME too) and prints what the
tools said; exits non-zero at the first step that fails.
"""

import os
import plistlib
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
UDID = "00008030-0000000000000A11"
NEW_UDID = "00008030-0000000000000B22"
LOCKED_UDID = "00008030-0000000000000C33"


def make_image(devices, name, udid, pairing, locked=False):
    image = os.path.join(devices, name)
    os.makedirs(os.path.join(image, "domains", "HomeDomain", "Library", "Notes"))
    os.makedirs(os.path.join(image, "fs", "DCIM", "100APPLE"))
    lockdown = {"DeviceName": "Reference Phone", "ProductVersion": "12.4.1", "BuildVersion": "16G102",
                "ProductType": "iPhone11,2", "SerialNumber": "F2LXK0A1KXKN", "UniqueDeviceID": udid}
    with open(os.path.join(image, "device.plist"), "wb") as f:
        plistlib.dump({"Lockdown": lockdown, "Pairing": pairing, "Locked": locked}, f)
    with open(os.path.join(image, "domains", "HomeDomain", "Library", "Notes", "note.txt"), "w") as f:
        f.write("the note as backed up")
    with open(os.path.join(image, "fs", "DCIM", "100APPLE", "IMG_0001.JPG"), "wb") as f:
        f.write(b"\xff\xd8 a photo")
    app = os.path.join(image, "apps", "com.example.notes")
    os.makedirs(os.path.join(app, "container", "Documents"))
    with open(os.path.join(app, "attributes.plist"), "wb") as f:
        plistlib.dump({"CFBundleDisplayName": "Notes Example", "CFBundleVersion": "4.2",
                       "CFBundleShortVersionString": "4.2", "ApplicationType": "User"}, f)
    open(os.path.join(image, "attached"), "w").close()
    return image


def run(env, *command, expect=None, fails=False):
    print("$ " + " ".join(command), flush=True)
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300,
                          stdin=subprocess.DEVNULL)
    text = done.stdout.decode("utf-8", "replace")
    print(text.rstrip(), flush=True)
    if (done.returncode != 0) != fails:
        sys.exit("FAILED (exit %d): %s" % (done.returncode, " ".join(command)))
    if expect is not None and expect not in text:
        sys.exit("FAILED: %r not in the output of %s" % (expect, " ".join(command)))
    return text


def wait_for(condition, what):
    """Waits for condition (a phone's marker file coming or going), at most
    a minute: far longer than the server takes on a loaded machine."""
    end = time.monotonic() + 60
    while not condition():
        if time.monotonic() > end:
            sys.exit("FAILED: " + what)
        time.sleep(0.05)


def set_hold(image, keys):
    path = os.path.join(image, "device.plist")
    with open(path, "rb") as f:
        settings = plistlib.load(f)
    settings["HoldAnswers"] = keys
    with open(path + ".new", "wb") as f:
        plistlib.dump(settings, f)
    os.replace(path + ".new", path)


def lockdown_socket(socket_path, udid):
    """A connection to the phone's lockdown port, as libusbmuxd makes it."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(socket_path)

    def ask(message, tag):
        body = plistlib.dumps(message)
        sock.sendall(struct.pack("<IIII", 16 + len(body), 1, 8, tag) + body)
        length, _, _, _ = struct.unpack("<IIII", sock.recv(16, socket.MSG_WAITALL))
        return plistlib.loads(sock.recv(length - 16, socket.MSG_WAITALL))

    phones = ask({"MessageType": "ListDevices"}, 1).get("DeviceList", [])
    ids = [p["DeviceID"] for p in phones if p.get("Properties", {}).get("SerialNumber") == udid]
    port = ((62078 & 0xFF) << 8) | (62078 >> 8)
    if not ids or ask({"MessageType": "Connect", "DeviceID": ids[0], "PortNumber": port}, 2).get("Number") != 0:
        sys.exit("FAILED: no lockdown connection to " + udid)
    return sock


def held_answer_ends_with_its_client(socket_path, image, udid):
    """A host that gives up a held request, sends another and closes its
    connection ends the hold, though its last request was never read."""
    set_hold(image, ["DeviceName"])
    marker = os.path.join(image, "held")
    sock = lockdown_socket(socket_path, udid)
    for request in ({"Request": "GetValue", "Key": "DeviceName"}, {"Request": "QueryType"}):
        body = plistlib.dumps(dict(request, Label="reference_clients"))
        sock.sendall(struct.pack(">I", len(body)) + body)
        if request["Request"] == "GetValue":
            wait_for(lambda: os.path.exists(marker), "the phone never held its name")
    sock.close()
    wait_for(lambda: not os.path.exists(marker), "the phone held on after its host had gone")
    set_hold(image, [])


def main():
    with tempfile.TemporaryDirectory(prefix="twrefclients-") as tmp:
        devices = os.path.join(tmp, "devices")
        image = make_image(devices, "phone", UDID, "paired")
        make_image(devices, "new", NEW_UDID, "pairable")
        make_image(devices, "locked", LOCKED_UDID, "pairable", locked=True)
        socket_path = os.path.join(tmp, "usbmuxd")
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "device_server.py"), "--socket",
                                   socket_path, "--devices", devices], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            if server.stdout.readline().strip() != b"ready":
                sys.exit("FAILED: the test device did not start")
            home = os.path.join(tmp, "home")
            os.makedirs(home)
            env = dict(os.environ, USBMUXD_SOCKET_ADDRESS="UNIX:" + socket_path, HOME=home,
                       XDG_CONFIG_HOME=os.path.join(home, ".config"), LC_ALL="C.UTF-8")
            run(env, "ideviceinfo", "-u", UDID, expect="DeviceName: Reference Phone")
            held_answer_ends_with_its_client(socket_path, image, UDID)
            run(env, "ideviceinfo", "-u", UDID, "-k", "DeviceName", expect="Reference Phone")
            run(env, "idevicepair", "-u", UDID, "validate", expect="SUCCESS")
            # A phone that has not met this host: the host makes the
            # certificates, and the session's SSL runs on them.
            run(env, "idevicepair", "-u", NEW_UDID, "pair", expect="SUCCESS")
            run(env, "ideviceinfo", "-u", NEW_UDID, "-k", "DeviceName", expect="Reference Phone")
            # A phone locked with its passcode does not pair until unlocked.
            run(env, "idevicepair", "-u", LOCKED_UDID, "pair", expect="because a passcode is set", fails=True)
            run(env, "ideviceinstaller", "-u", UDID, "-l", expect="com.example.notes")
            backups = os.path.join(tmp, "backups")
            os.makedirs(backups)
            run(env, "idevicebackup2", "-u", UDID, "backup", "--full", backups, expect="Backup Successful")
            note = os.path.join(image, "domains", "HomeDomain", "Library", "Notes", "note.txt")
            with open(note, "w") as f:
                f.write("changed after the backup")
            run(env, "idevicebackup2", "-u", UDID, "restore", "--system", "--settings", backups,
                expect="Restore Successful")
            with open(note) as f:
                if f.read() != "the note as backed up":
                    sys.exit("FAILED: the restore did not put the note back")
        finally:
            server.stdin.close()
            server.wait(timeout=30)
    print("PASSED")


if __name__ == "__main__":
    main()
