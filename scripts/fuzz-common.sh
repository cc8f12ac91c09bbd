# Sourced by every scripts/fuzz-*.sh. `fuzz_prepare <name> <target>...` sets $root
# (the checkout) and $build (one clang project for every fuzz target) and builds the
# targets the script runs. Where clang is missing it says so and ends the script, successfully
# except under CI=true (scripts/install-deps.sh installs clang).
#   FUZZ_LIST_TARGETS=1  print the script's targets and end (scripts/fuzz-ci.sh asks)
#   FUZZ_PREBUILT=1      the targets are built already: skip the build
#   FUZZ_SEED=<n>        libFuzzer's random seed (unset: a new seed each run); the runs
#                        of `make test` fix it, so that a failure there is reproducible
fuzz_seed=()
[ -z "${FUZZ_SEED:-}" ] || fuzz_seed=(-seed="$FUZZ_SEED")

fuzz_prepare() {
  local name="$1"
  shift
  if [ -n "${FUZZ_LIST_TARGETS:-}" ]; then
    echo "$@"
    exit 0
  fi
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="$root/build/fuzz"
  if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
    # Under CI=true a fuzz run that cannot happen fails, as a skipped test case does.
    if [ "${CI:-}" = "true" ]; then
      echo "$name: SKIPPED: clang is not installed (not accepted under CI=true)"
      exit 1
    fi
    echo "$name: SKIPPED: clang is not installed"
    exit 0
  fi
  if [ -z "${FUZZ_PREBUILT:-}" ]; then
    cmake -S "$root/cmake/fuzz" -B "$build" -G Ninja \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$build" --target "$@" -j "${JOBS:-$(nproc)}"
  fi
}
