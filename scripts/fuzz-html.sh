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
# A small quarantine keeps the address sanitizer's memory flat over many runs.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16" \
  "$build/html_fuzz" -max_total_time="$seconds" "${fuzz_seed[@]}" -max_len=2048 -timeout=10 -rss_limit_mb=4096 \
  -print_final_stats=1 "$run/corpus" "$root/tests/skin_controls/fuzz/corpus"
