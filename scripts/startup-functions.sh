#!/usr/bin/env bash
# Writes app/startup-functions.txt: the program's functions that run from its
# start until StartTarnwick returns (the main window shown). The program's link
# lays them out together; their order within the list matters little, so it is
# sorted (a new list differs from the old by what the start runs, nothing else).
# Run it again when the start changes much; needs valgrind and Xvfb.
#   scripts/startup-functions.sh [BUILD_DIR]      (default build/startup-functions)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/startup-functions}
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarnwick tarnwick_picture
work=$(mktemp -d "${TMPDIR:-/tmp}/startup-functions.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
program=$(pwd)/$build/app/tarnwick
# A first start fills the font matches the program keeps; the second, the one
# counted, starts as a user's usually does.
scripts/with-xvfb.sh bash -c "
  timeout 5 '$program' >/dev/null 2>&1
  timeout 60 valgrind --tool=callgrind --callgrind-out-file='$work/calls' --dump-instr=no --compress-strings=no \
    --demangle=no --dump-after='*StartTarnwick*' '$program' >/dev/null 2>&1
  true"
dump="$work/calls.1"
[ -s "$dump" ] || { echo "the program did not reach its main window under valgrind" >&2; exit 1; }
# Functions of the program itself, not of the libraries it loads.
awk '
  /^ob=/ { ob = substr($0, 4) }
  /^fn=/ { name = substr($0, 4); if (ob ~ "/app/tarnwick$" && name !~ /^0x/ && !(name in seen)) { seen[name] = 1; print name } }
' "$dump" | LC_ALL=C sort > app/startup-functions.txt
echo "app/startup-functions.txt: $(wc -l < app/startup-functions.txt) functions"
