#!/usr/bin/env bash
# Builds the database-file fuzz target with clang and runs it on mutated
# database files, seeded with small valid files the target writes itself.
#   scripts/fuzz-disk.sh [seconds]     (default 20)
# Without clang it says so and succeeds. Findings land in build/fuzz/run/disk.
set -euo pipefail

seconds="${1:-20}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_prepare fuzz-disk disk_file_fuzz

run="$build/run/disk"
mkdir -p "$run/corpus" "$run/seeds"
cd "$run"
DISK_FUZZ_SEEDS="$run/seeds" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16" \
  "$build/disk_file_fuzz" -max_total_time="$seconds" "${fuzz_seed[@]}" -max_len=131072 -timeout=10 -rss_limit_mb=4096 \
  -print_final_stats=1 "$run/corpus" "$run/seeds"
