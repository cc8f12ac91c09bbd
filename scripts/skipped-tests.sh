#!/usr/bin/env bash
# The cases that skipped in a build tree's test runs, and those left to be run by hand: the
# test programs leave one line per such case in BUILD_DIR/skipped-tests (cmake/TestMain.cpp).
# `clear` empties that list before a run; `list` prints it after one.
#   scripts/skipped-tests.sh clear|list BUILD_DIR
set -euo pipefail
action="${1:?clear or list}"
dir="${2:?build dir}/skipped-tests"
section() { # title, line prefix
  local lines
  lines=$(cat "$dir"/* 2>/dev/null | grep "^$2: " | sed "s/^$2: /  /" | sort || true)
  if [ -z "$lines" ]; then
    echo "$1: none."
  else
    echo "$1 ($(printf '%s\n' "$lines" | wc -l)):"
    printf '%s\n' "$lines"
  fi
}
case "$action" in
  clear)
    rm -rf "$dir"
    ;;
  list)
    section "Test cases skipped" SKIPPED
    section "Test cases run by hand only" DISABLED
    ;;
  *)
    echo "usage: $0 clear|list BUILD_DIR" >&2
    exit 2
    ;;
esac
