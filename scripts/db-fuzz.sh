#!/usr/bin/env bash
# Randomised rounds of several processes on one database file (tests/db/tools/DbFuzz.h):
# new seeds, one round after the other, for as long as asked; prints each round's seed and
# outcome, and for a failure what it found and the folder that keeps its files and logs.
# The program is built in an AddressSanitizer tree first (DBFUZZ_BUILD, default build/test,
# the tree of `make test-asan`).
#   scripts/db-fuzz.sh [SETTING=N ...] [seconds] [first seed]   (default 600 s; a random first seed)
#   scripts/db-fuzz.sh [SETTING=N ...] -s SEED [SEED ...]        those seeds once each
# -v keeps every round's files. The settings (writers=, rows=, ops=, shaper=, reader=, kills=,
# fail=, txn=, names=, die=) are the rounds' sizes: `build/test/tests/db/dbfuzz` without arguments
# lists them. On a small disk of its own (TMPDIR on a small tmpfs that a filler keeps nearly full), a
# refusal with the disk's own ENOSPC counts as refused, not as a finding.
# Exit status 1 when a round failed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${DBFUZZ_BUILD:-$root/build/test}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTARNWICK_SANITIZE=address >/dev/null
fi
cmake --build "$build" --target dbfuzz -j "${JOBS:-4}" >/dev/null
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}"
program="$build/tests/db/dbfuzz"
options=()
seeds=()
given=0
for a in "$@"; do
  case "$a" in
    -s) given=1 ;;
    -v | *=*) options+=("$a") ;;
    *) seeds+=("$a") ;;
  esac
done
if [ "$given" = 1 ]; then
  exec "$program" run ${options[@]+"${options[@]}"} "${seeds[@]}"
fi
exec "$program" run-for ${options[@]+"${options[@]}"} "${seeds[0]:-600}" ${seeds[1]:+"${seeds[1]}"}
