#!/usr/bin/env bash
# Runs one benchmark program side by side at two commits, to set a change against the code before it:
#   bash scripts/bench-vs.sh TARGET BASE [ROUNDS] [-- BENCH ARGUMENTS...]
# TARGET is a benchmark target (bench/*/CMakeLists.txt: db_sql_bench, bench_transcode_copy ...), BASE a
# commit (main, HEAD~1, a hash). The other side is this checkout as it stands (uncommitted changes
# included), or the commit NEW names. Both sides are built in Release trees of their own with the
# benchmarks on; BASE (and NEW) are checked out in worktrees of their own under the work folder, so
# this checkout is left as it is. The two programs then run ROUNDS times each (3 unless given), in
# turns that alternate which side goes first, so that a machine that gets busier or quieter meanwhile
# weighs on both alike; BENCH ARGUMENTS go to every run. Each run's output is printed under a heading
# with the machine's load before and after it, and kept in the work folder; the end lists each run's
# wall time and the median of the rounds' ratios (this side's time over BASE's).
# Environment:
#   JOBS=N          build steps at once (default: the processor count)
#   BENCH_VS_DIR=D  the work folder: worktrees, build trees, outputs (default: build/bench-vs)
#   NEW=COMMIT      a commit for the other side instead of this checkout
set -euo pipefail
shopt -s inherit_errexit

usage() {
  sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 2 ] || usage
target="$1"
base="$2"
shift 2
rounds=3
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  rounds="$1"
  shift
fi
if [ $# -gt 0 ]; then
  [ "$1" = "--" ] || usage
  shift
fi
case "$rounds" in
  '' | *[!0-9]* | 0) echo "bench-vs: ROUNDS must be a whole number above 0, not \"$rounds\"" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
work="${BENCH_VS_DIR:-$root/build/bench-vs}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# A commit's source in a worktree of its own, checked out afresh at that commit.
checkout() {
  local name="$1" commit="$2" dir="$work/$1-src" hash
  hash="$(git -C "$root" rev-parse --verify "$commit^{commit}")" || {
    echo "bench-vs: \"$commit\" names no commit" >&2
    exit 2
  }
  if [ -e "$dir/.git" ]; then
    git -C "$dir" checkout --quiet --detach --force "$hash"
  else
    rm -rf "$dir"
    git -C "$root" worktree add --quiet --detach "$dir" "$hash"
  fi
  echo "$dir"
}

# Configures and builds TARGET from a source folder into a Release tree; the program's path.
build() {
  local name="$1" source="$2" tree="$work/$1-build" program
  echo "bench-vs: building $target for $name in $tree" >&2
  cmake -S "$source" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON \
    >"$work/$name-configure.log" || {
    cat "$work/$name-configure.log" >&2
    exit 1
  }
  cmake --build "$tree" -j "$jobs" --target "$target" >&2 || {
    echo "bench-vs: the build of $target for $name failed" >&2
    exit 1
  }
  program="$(find "$tree/bench" -type f -name "$target" -perm -u+x | head -n 1)"
  [ -n "$program" ] || {
    echo "bench-vs: the build of $name made no program $target" >&2
    exit 1
  }
  echo "$program"
}

base_src="$(checkout base "$base")" || exit 2
if [ -n "${NEW:-}" ]; then
  new_src="$(checkout new "$NEW")" || exit 2
  new_name="$NEW"
else
  new_src="$root"
  new_name="this checkout"
fi
base_program="$(build base "$base_src")" || exit 1
new_program="$(build new "$new_src")" || exit 1

load() { cut -d' ' -f1-3 /proc/loadavg; }

declare -A seconds
# Runs one side's program once; its wall seconds go to seconds[SIDE,ROUND].
run() {
  local side="$1" round="$2" program="$3" out="$work/round$2-$1.txt" before after start end
  shift 3
  before="$(load)"
  start="$(date +%s.%N)"
  set +e
  (cd "$(dirname "$program")" && "$program" "$@") >"$out" 2>&1
  local status=$?
  set -e
  end="$(date +%s.%N)"
  after="$(load)"
  echo "=== round $round, $side ($([ "$side" = base ] && echo "$base" || echo "$new_name")): load before $before, after $after"
  cat "$out"
  if [ $status -ne 0 ]; then
    echo "bench-vs: $side ended with status $status in round $round" >&2
    exit 1
  fi
  seconds[$side,$round]="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')"
}

bench_args=("$@")
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then order=(base new); else order=(new base); fi
  for side in "${order[@]}"; do
    if [ "$side" = base ]; then program="$base_program"; else program="$new_program"; fi
    run "$side" "$r" "$program" "${bench_args[@]}"
  done
done

echo "=== $target: wall seconds per round (base $base against $new_name)"
ratios=()
for ((r = 1; r <= rounds; r++)); do
  b="${seconds[base,$r]}"
  n="${seconds[new,$r]}"
  ratio="$(awk -v n="$n" -v b="$b" 'BEGIN { printf "%.6f", n / b }')"
  ratios+=("$ratio")
  printf 'round %d: base %.3f s, new %.3f s, new/base %.3f\n' "$r" "$b" "$n" "$ratio"
done
printf 'median new/base of the wall times: %.3f (outputs in %s)\n' \
  "$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')" \
  "$work"
