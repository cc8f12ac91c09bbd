#!/usr/bin/env bash
# Builds and starts the program (`make run`) on a machine that may lack even make:
# installs what is missing first (scripts/install-deps.sh, which needs only bash, apt and sudo).
#   bash scripts/run.sh [make options]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
exec make run "$@"
