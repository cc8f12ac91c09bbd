#!/usr/bin/env bash
# Runs the tests (`make test`) on a machine that may lack even make: installs what is
# missing first (scripts/install-deps.sh, which needs only bash, apt and sudo).
#   bash scripts/test.sh [make options]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
exec make test "$@"
