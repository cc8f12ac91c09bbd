#!/usr/bin/env bash
# Builds the HTML caption fuzz target with clang and runs it.
#   scripts/fuzz-html.sh [seconds]     (default 20)
# Without clang it says so and succeeds: the fuzz run is an extra, not a gate
# for machines that cannot build it. Findings land in build/fuzz/run/html.
set -euo pipefail

seconds="${1:-20}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_prepare fuzz-html html_fuzz

run="$build/run/html"
mkdir -p "$run/corpus"
cd "$run"
# A small quarantine keeps the address sanitizer's memory flat over many runs. Allocations are
# traced through fontconfig's own frames (which keep no frame pointers), so that the suppression of
# its configuration's set-up (tests/lsan.supp) finds its function in the leak checks taken between inputs.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16:fast_unwind_on_malloc=0" \
  "$build/html_fuzz" -max_total_time="$seconds" "${fuzz_seed[@]}" -max_len=2048 -timeout=10 -rss_limit_mb=4096 \
  -print_final_stats=1 "$run/corpus" "$root/tests/skin_controls/fuzz/corpus"
