#!/usr/bin/env bash
# Runs test executables on a machine set up as a user's: a config.ini beside
# the executable whose export folder holds exports, and a home whose
# Documents folder holds exports too. Afterwards all of it must be exactly
# as it was, whatever the tests did.
# Usage: user_files_untouched.sh <bin folder> <lib folder> <test executable> [+argument...]...
# (each "+argument" is given, without its "+", to the executable before it)
set -euo pipefail
BIN="$1"
LIB="$2"
shift 2

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-user-XXXXXX")"
trap 'chmod -R u+rwx "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT

# The program's folder: the tools beside the executables (links), the
# libraries beside it, and the user's settings.
mkdir -p "$WORK/bin"
ln -s "$LIB" "$WORK/lib"
for f in "$BIN"/*; do
  if [ -f "$f" ] && [ -x "$f" ]; then ln -s "$f" "$WORK/bin/"; fi
done
mkdir -p "$WORK/export/Tarnwick/OneClickCopy/Contacts" "$WORK/export/Tarnwick/DiskManager/Photo" \
         "$WORK/home/Documents/Tarnwick/OneClickCopy/Camera Roll" "$WORK/home/.config" \
         "$WORK/home/Pellory_Backup/20240101000000/0123456789abcdef0123456789abcdef01234567"
echo "BEGIN:VCARD" > "$WORK/export/Tarnwick/OneClickCopy/Contacts/Ann.vcf"
echo "photo" > "$WORK/export/Tarnwick/DiskManager/Photo/IMG_0001.JPG"
echo "photo" > "$WORK/home/Documents/Tarnwick/OneClickCopy/Camera Roll/IMG_0001.JPG"
echo "backup" > "$WORK/home/Pellory_Backup/20240101000000/0123456789abcdef0123456789abcdef01234567/Info.plist"
printf '[config]\nExportPath=%s\nSlider=7\n' "$WORK/export" > "$WORK/bin/config.ini"

state() {
  (cd "$WORK" && find home export bin/config.ini -printf '%p %y %s %T@\n' | LC_ALL=C sort && md5sum bin/config.ini)
}
before="$(state)"

# Executables with their arguments, one line each (fields split by tabs).
runs=()
for word in "$@"; do
  if [ "${word:0:1}" = "+" ] && [ ${#runs[@]} -gt 0 ]; then
    runs[-1]+=$'\t'"${word:1}"
  else
    runs+=("$word")
  fi
done

status=0
for run in "${runs[@]}"; do
  IFS=$'\t' read -r -a words <<<"$run"
  exe="${words[0]}"
  name="$(basename "$exe")"
  rm -f "$WORK/bin/$name"
  cp "$exe" "$WORK/bin/$name"
  # As a user starts it: no test settings folder, the user's home.
  if ! env -u TARNWICK_TEST_ROOT -u TARNWICK_CONFIG_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
         HOME="$WORK/home" "$WORK/bin/$name" "${words[@]:1}" >"$WORK/$name.log" 2>&1; then
    echo "$name failed:"
    tail -n 40 "$WORK/$name.log"
    status=1
  fi
done

after="$(state)"
if [ "$before" != "$after" ]; then
  echo "The user's settings, home or export folder changed:"
  diff <(echo "$before") <(echo "$after") || true
  status=1
fi
exit "$status"
