#!/usr/bin/env bash
# Installs, builds and starts Tarnwick.
#   scripts/run.sh          with the bundled sample device attached (simulated)
#   scripts/run.sh --usb    on real iPhones, through the system's usbmuxd
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
USB=0
ARGS=()
for arg in "$@"; do
  if [ "$arg" = "--usb" ]; then USB=1; else ARGS+=("$arg"); fi
done
# Only what the program needs: the tests are built by scripts/test.sh.
TW_TARGET=program "$ROOT/scripts/setup.sh" "$BUILD"
export LC_ALL="${LC_ALL:-C.UTF-8}"

if [ "$USB" -eq 0 ]; then
  # A fresh copy of the sample device for every start, attached.
  if [ -x "$BUILD/bin/tw-make-sample-device" ]; then
    "$BUILD/bin/tw-make-sample-device" --fresh --attach "$BUILD/devices" >/dev/null
  fi
  exec "$BUILD/bin/tarnwick" "${ARGS[@]+"${ARGS[@]}"}"
fi

# Real devices: the registry names the libimobiledevice library in place of
# the simulated one; everything else stays as the built-in defaults have it.
if [ -z "${USBMUXD_SOCKET_ADDRESS:-}" ] && ! command -v usbmuxd >/dev/null 2>&1 && [ ! -x /usr/sbin/usbmuxd ]; then
  echo "Tarnwick: real iPhones need the Debian package \"usbmuxd\" (sudo apt-get install usbmuxd)." >&2
  exit 1
fi
DATA="${XDG_DATA_HOME:-${HOME:-/tmp}/.local/share}/Tarnwick"
REGISTRY="$BUILD/registry-usb.ini"
cat > "$REGISTRY" <<INI
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support]
InstallDir=$BUILD/lib/
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared]
iTunesMobileDeviceDLL=$BUILD/lib/libMobileDeviceUsb.so
AirTrafficHostDLL=$BUILD/lib/libAirTrafficHost.so
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support]
InstallDir=$BUILD/bin/
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Simulator]
DevicesDir=$BUILD/devices
PlatformBackupDir=$DATA/MobileSync/Backup
INI
export TARNWICK_REGISTRY="$REGISTRY"
# Says what is missing (usbmuxd, a phone, its "Trust"); the window then
# shows each phone as soon as it can be reached.
"$BUILD/bin/tw-usb-check" | sed 's/^/Tarnwick: /' || true
exec "$BUILD/bin/tarnwick" "${ARGS[@]+"${ARGS[@]}"}"
