#!/usr/bin/python3
"""A device that speaks the real protocols, for tests.

    /usr/bin/python3 tests/testdevice/device_server.py --socket PATH --devices DIR [--poll-ms N]

Listens on the unix socket PATH as usbmuxd does; libusbmuxd connects to it
when USBMUXD_SOCKET_ADDRESS=UNIX:PATH. Every image folder under DIR that
carries an "attached" marker is a plugged-in device (docs/device-image.md);
docs/test-device.md describes the modules. Prints "ready" once the socket
accepts connections and ends when its standard input closes (so it never
outlives the test that started it) or on SIGTERM. SIGUSR1 stops it as
usbmuxd stopping does (the socket and every connection go), SIGUSR2
starts it again at the same address.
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

    # The signals are taken here, on this thread, whichever thread the
    # kernel would hand them to: every thread started below inherits the
    # mask that holds them back.
    signals = {signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2}
    signal.pthread_sigmask(signal.SIG_BLOCK, signals)
    watcher = devices.Watcher(os.path.abspath(args.devices), args.poll_ms)
    watcher.scan()
    server = usbmux.Server(args.socket, watcher)
    threading.Thread(target=watcher.run_forever, daemon=True).start()

    def end():
        try:
            os.unlink(args.socket)
        except OSError:
            pass
        os._exit(0)

    def follow_stdin():
        sys.stdin.buffer.read()
        end()

    if not args.no_stdin:
        threading.Thread(target=follow_stdin, daemon=True).start()
    print("ready", flush=True)
    while True:
        received = signal.sigwait(signals)
        if received == signal.SIGUSR1:
            server.stop()
        elif received == signal.SIGUSR2:
            server.start()
        else:
            os._exit(0)

if __name__ == "__main__":
    main()
