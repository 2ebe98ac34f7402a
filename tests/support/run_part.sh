#!/bin/sh
# Runs part K of N of a QtTest program: its test functions, in the order the
# program lists them, dealt out in turn, so each function runs in exactly one
# part (a function added later too). initTestCase and cleanupTestCase run in
# every part.
# Usage: run_part.sh K N program [arguments...]
set -eu
part="$1"
parts="$2"
shift 2
program="$1"
shift
functions="$("$program" -functions)"
chosen=""
i=0
for f in $functions; do
  if [ $((i % parts + 1)) -eq "$part" ]; then
    chosen="$chosen ${f%()}"
  fi
  i=$((i + 1))
done
if [ -z "$chosen" ]; then
  echo "part $part of $parts of $program has no test function" >&2
  exit 1
fi
# shellcheck disable=SC2086  # one word per function name
exec "$program" "$@" $chosen
