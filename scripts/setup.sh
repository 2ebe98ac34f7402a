#!/usr/bin/env bash
# Installs what the project needs (only what is missing) and builds it.
# Usage: scripts/setup.sh [build-dir] [extra cmake args...]
# TW_TARGET names the one target to build (default: everything).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
shift || true

# Real iPhones: libimobiledevice, libusbmuxd and libplist (and usbmuxd, the
# daemon that reaches the phones); python3 runs the test device (with
# python3-cryptography for the certificates of its SSL sessions), and
# libimobiledevice's own tools (libimobiledevice-utils, ideviceinstaller)
# check it against the reference clients; python3-vobject is the strict
# vCard reader the document tests use; rsync is the plain tool the bench
# compares an unchanged restore with; clang (with its runtime libraries,
# libFuzzer among them) builds the fuzz targets (tests/fuzz); libjpeg-dev
# writes the tests' camera pictures of full colour (Qt's writer halves it).
# Names on a phone are written in every script: fonts-wqy-microhei draws
# Chinese, Japanese and Korean (1.6 MB to fetch, 5 MB installed) and
# fonts-dejavu-core Arabic, among others (1.1 MB, 3 MB installed); the
# Tahoma of fonts-wine has neither.
PACKAGES=(build-essential cmake pkg-config qtbase5-dev qtbase5-dev-tools
          libqt5svg5-dev libsqlite3-dev sqlite3 libtinyxml-dev fonts-wine
          fonts-wqy-microhei fonts-dejavu-core
          qt5-image-formats-plugins xvfb xauth locales
          libimobiledevice-dev libusbmuxd-dev libplist-dev
          libimobiledevice6 libusbmuxd6 libplist3 usbmuxd python3 python3-vobject rsync
          python3-cryptography libimobiledevice-utils ideviceinstaller clang libclang-rt-dev libjpeg-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

JOBS="$(nproc 2>/dev/null || echo 2)"
# A build tree that exists is configured again only when a CMakeLists.txt
# changed (which may add the target asked for); configuring it on every
# start would only cost time.
if [ ! -f "$BUILD/CMakeCache.txt" ] || [ ! -f "$BUILD/Makefile" ] || [ $# -gt 0 ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
else
  make -s -C "$BUILD" cmake_check_build_system >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" ${TW_TARGET:+--target "$TW_TARGET"}
