#!/usr/bin/env bash
# Builds the PPM decoder and compressed BLOB reader fuzz targets with clang and
# runs each for the given time.
#   scripts/fuzz-compression.sh [seconds per target]     (default 20)
# Without clang it says so and succeeds. Findings land in build/fuzz/run/<target>.
set -euo pipefail

seconds="${1:-20}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_prepare fuzz-compression ppm_decode_fuzz blob_read_fuzz

for target in ppm_decode_fuzz blob_read_fuzz; do
  seeds="$root/tests/db_support/fuzz/corpus/${target%%_*}"
  run="$build/run/$target"
  mkdir -p "$run/corpus"
  cd "$run"
  # A small quarantine keeps memory flat: the PPM model takes up to 256 MB per call.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16" \
    "$build/$target" -max_total_time="$seconds" "${fuzz_seed[@]}" -max_len=4096 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 "$run/corpus" "$seeds"
done
