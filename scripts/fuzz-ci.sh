#!/usr/bin/env bash
# The short fuzz runs of `make test`: builds every target they need in one go, then
# runs the fuzz scripts side by side, as many at once as there are processors (a run
# is one process for a fixed time, so this takes the same fuzzing in less wall time).
# Each run's output is kept apart and printed whole when it fails; a run that passes
# prints its closing statistics. The runs start from a fixed seed (FUZZ_SEED, default 1),
# so that what they find on one machine is found again on another; longer runs with
# fresh seeds (scripts/fuzz-<name>.sh without FUZZ_SEED) are where new inputs are sought.
#   scripts/fuzz-ci.sh [seconds]     (default 20 a target; the database file run gets half)
set -euo pipefail

seconds="${1:-20}"
scripts="$(cd "$(dirname "$0")" && pwd)"
jobs="${JOBS:-$(nproc)}"

# Longest first, so the last to start are the short ones.
runs=("picture $seconds" "sql $seconds" "skin $seconds" "parse $seconds" "disk $seconds"
      "html $seconds" "hint-templates $seconds" "dbfile $((seconds / 2))")

targets=()
for entry in "${runs[@]}"; do
  read -r -a listed <<<"$(FUZZ_LIST_TARGETS=1 bash "$scripts/fuzz-${entry%% *}.sh")"
  targets+=("${listed[@]}")
done
source "$scripts/fuzz-common.sh"
fuzz_prepare fuzz-ci "${targets[@]}"  # sets root and build; skips without clang

logs="$build/run/logs"
# The runs' files go to a fresh folder, removed at the end: the database targets name theirs
# after their process id, and an undo file that a killed earlier run left under such a name
# would meet a later process given the same id.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-ci.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
mkdir -p "$logs"
export FUZZ_PREBUILT=1 FUZZ_SEED="${FUZZ_SEED:-1}" root logs
run_one() {
  local name="$1" secs="$2" log="$logs/$1.log"
  if bash "$root/scripts/fuzz-$name.sh" "$secs" >"$log" 2>&1; then
    echo "fuzz-$name: passed ($secs s a target): $(grep -h '^stat::number_of_executed_units' "$log" | awk '{ printf "%s%s", sep, $2; sep = ", " }') runs"
  else
    echo "fuzz-$name: FAILED; its output:"
    cat "$log"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1"'
