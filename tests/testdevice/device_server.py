#!/usr/bin/python3
"""A device that speaks the real protocols, for tests.

    /usr/bin/python3 tests/testdevice/device_server.py --socket PATH --devices DIR [--poll-ms N]

Listens on the unix socket PATH as usbmuxd does; libusbmuxd connects to it
when USBMUXD_SOCKET_ADDRESS=UNIX:PATH. Every image folder under DIR that
carries an "attached" marker is a plugged-in device (docs/device-image.md);
docs/test-device.md describes the modules. Prints "ready" once the socket
accepts connections and ends when its standard input closes (so it never
outlives the test that started it) or on SIGTERM.
"""

import argparse
import os
import signal
import sys
import threading

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import devices  # noqa: E402
import usbmux  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--socket", required=True)
    parser.add_argument("--devices", required=True)
    default_poll = int(os.environ.get("TARNWICK_SIM_POLL_MS", "100") or 100)
    parser.add_argument("--poll-ms", type=int, default=default_poll)
    parser.add_argument("--no-stdin", action="store_true", help="do not end when standard input closes")
    args = parser.parse_args()

    watcher = devices.Watcher(os.path.abspath(args.devices), args.poll_ms)
    watcher.scan()
    server = usbmux.Server(args.socket, watcher)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Thread(target=watcher.run_forever, daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    if args.no_stdin:
        threading.Event().wait()
    else:
        sys.stdin.buffer.read()
    try:
        os.unlink(args.socket)
    except OSError:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
