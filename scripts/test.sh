#!/usr/bin/env bash
# Installs, builds and runs the whole test suite (offscreen, UTF-8), then the
# thread and address sanitizer runs of the concurrency tests.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TARNWICK_BUILD:-$ROOT/build}"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export QT_QPA_PLATFORM=offscreen
JOBS="$(nproc 2>/dev/null || echo 2)"

# Every test makes its temporary folders below TMPDIR and removes them: the
# test runs get a folder of their own, which must be empty at the end.
RUN_TMP="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-tests-XXXXXX")"
check_tmp() {
  if [ -n "$(ls -A "$RUN_TMP")" ]; then
    echo "Tests left temporary files behind:" >&2
    ls -A "$RUN_TMP" >&2
    exit 1
  fi
}

"$ROOT/scripts/setup.sh" "$BUILD"
TMPDIR="$RUN_TMP" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
check_tmp

# Sanitizer runs: only the tests labelled "sanitize" (concurrency and
# lifetime tests), each in its own build tree.
for san in thread address; do
  SBUILD="$BUILD-$san"
  TW_TARGET=sanitize_tests "$ROOT/scripts/setup.sh" "$SBUILD" -DTARNWICK_SANITIZE=$san -DCMAKE_BUILD_TYPE=Debug
  TMPDIR="$RUN_TMP" \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=7" \
  ASAN_OPTIONS="detect_leaks=0" \
    ctest --test-dir "$SBUILD" --output-on-failure -j "$JOBS" -L sanitize
  check_tmp
done
rmdir "$RUN_TMP"
