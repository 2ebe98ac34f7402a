#!/usr/bin/env bash
# Installs, builds and runs the whole test suite (offscreen, UTF-8), then the
# thread and address sanitizer runs of the concurrency tests.
#
# Every stage runs, also after one failed, and the run ends by naming the
# stages that failed and whatever the tests left in the temporary folder or
# the home they ran with: a test ended by its time limit cannot remove its
# own folder.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TARNWICK_BUILD:-$ROOT/build}"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export QT_QPA_PLATFORM=offscreen
JOBS="$(nproc 2>/dev/null || echo 2)"

# Every test makes its temporary folders below TMPDIR and removes them: the
# test runs get a folder of their own, which must be empty at the end. So
# must the home they run with: every test gives itself a home of its own,
# and whatever reaches this one would have reached the user's. (A test that
# backs up names a backup drive of its own, and ends with a failure if the
# program had to choose among the machine's volumes: see
# tests/support/OwnBackupDrive.cpp.)
RUN_TMP="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-tests-XXXXXX")"
RUN_HOME="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-home-XXXXXX")"
FAILED=()
LEFT=0
# What the failed tests said, repeated at the end: a long run's log may be
# cut in the middle, where each test's own output stands.
SUMMARY=()

# The room left on the disks the build and the tests write to: a disk that
# filled up fails builds and tests alike, and is told apart by this line.
free_space() {
  df -Ph "$ROOT" "$RUN_TMP" 2>/dev/null | awk 'NR > 1 { print $4 " free on " $6 }' | sort -u | paste -sd ';' -
}

# Runs one stage; a failure is noted, and the next stage still runs.
stage() {
  local name="$1" began=$SECONDS
  shift
  echo "== $name"
  if ! "$@"; then
    echo "== $name: FAILED after $((SECONDS - began)) s ($(free_space))" >&2
    FAILED+=("$name")
    SUMMARY+=("== $name failed with $(free_space)")
    return
  fi
  echo "== $name: passed in $((SECONDS - began)) s"
}

# What the stage's tests left behind in the temporary folder and the home,
# named and then removed, so that the next stage's leftovers are told apart.
check_tmp() {
  local name="$1" folder what
  for folder in "$RUN_TMP" "$RUN_HOME"; do
    [ -n "$(ls -A "$folder")" ] || continue
    what="temporary files"
    [ "$folder" = "$RUN_HOME" ] && what="files in the home"
    echo "== $name left $what behind:" >&2
    ls -A "$folder" | sed 's/^/   /' >&2
    SUMMARY+=("== $name left $what behind:" "$(ls -A "$folder" | sed 's/^/   /')")
    chmod -R u+rwx "$folder" 2>/dev/null
    find "$folder" -mindepth 1 -delete 2>/dev/null
    LEFT=1
  done
}

run_tests() {
  local rc=0
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
    HOME="$RUN_HOME" TMPDIR="$RUN_TMP" ctest --test-dir "$1" --output-on-failure -j "$JOBS" "${@:2}" || rc=$?
  [ "$rc" -eq 0 ] || summarize "$1"
  return "$rc"
}

# The lines that tell why each failed test failed: QtTest's failures and
# their places, a sanitizer report's head and first frames, a crash, a time
# limit, and the test's totals.
summarize() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  local lines
  lines="$(awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; frames = 0; ended = 0; delete kept; next }
    /^<end of output>$/ { ended = 1; next }
    ended && /^Test / && !/^Test time = / {
      if ($0 !~ /^Test Passed/ && name != "") {
        print "-- " name ": " $0
        for (i = 1; i <= n; i++) print "   " kept[i]
      }
      name = ""
      next
    }
    /^FAIL!|^   Loc: |^   (Actual|Expected) |^QFATAL|^Totals: |Received signal|WARNING: ThreadSanitizer|ERROR: AddressSanitizer|^SUMMARY: / {
      if (n < 60) kept[++n] = $0
      if ($0 ~ /Sanitizer: /) frames = 16
      next
    }
    frames > 0 && /^ +(#[0-9]+ |[A-Z][a-z]+ .*(thread|by |at ))/ { if (n < 60) kept[++n] = $0; frames--; next }
  ' "$log")"
  [ -n "$lines" ] && SUMMARY+=("== $(basename "$1"): what the failed tests said" "$lines")
  return 0
}

# The address sanitizer also keeps the frames of functions that returned,
# so that a timer or thread writing into a stack that is gone is named.
run_sanitized() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=7" \
    ASAN_OPTIONS="detect_leaks=0 detect_stack_use_after_return=1" \
    run_tests "$1" -L sanitize
}

echo "== disk: $(free_space)"
if stage "build" "$ROOT/scripts/setup.sh" "$BUILD"; then
  stage "tests" run_tests "$BUILD"
  check_tmp "tests"
fi

# Sanitizer runs: only the tests labelled "sanitize" (concurrency and
# lifetime tests), each in its own build tree.
for san in thread address; do
  SBUILD="$BUILD-$san"
  if stage "$san sanitizer build" env TW_TARGET=sanitize_tests "$ROOT/scripts/setup.sh" "$SBUILD" \
       -DTARNWICK_SANITIZE=$san -DCMAKE_BUILD_TYPE=Debug; then
    stage "$san sanitizer tests" run_sanitized "$SBUILD"
    check_tmp "$san sanitizer tests"
  fi
done
rm -rf "$RUN_TMP" "$RUN_HOME"

if [ ${#FAILED[@]} -gt 0 ] || [ "$LEFT" -ne 0 ]; then
  [ ${#SUMMARY[@]} -gt 0 ] && printf '%s\n' "${SUMMARY[@]}" >&2
  [ ${#FAILED[@]} -gt 0 ] && echo "Failed stages: $(IFS=,; echo "${FAILED[*]}" | sed 's/,/, /g')" >&2
  [ "$LEFT" -ne 0 ] && echo "Tests left files behind in the temporary folder or the home (listed above)." >&2
  exit 1
fi
echo "All stages passed."
