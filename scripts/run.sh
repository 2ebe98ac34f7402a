#!/usr/bin/env bash
# Installs, builds and starts Tarnwick with the bundled sample device attached.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
"$ROOT/scripts/setup.sh" "$BUILD"
export LC_ALL="${LC_ALL:-C.UTF-8}"
# A fresh copy of the sample device for every start, attached.
if [ -x "$BUILD/bin/tw-make-sample-device" ]; then
  "$BUILD/bin/tw-make-sample-device" --fresh --attach "$BUILD/devices" >/dev/null
fi
exec "$BUILD/bin/tarnwick" "$@"
