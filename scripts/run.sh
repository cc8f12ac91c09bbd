#!/usr/bin/env bash
# Builds and starts the program (`make run`) on a machine that may lack even make:
# installs what is missing first (scripts/install-deps.sh, which needs only bash, apt and sudo).
#   bash scripts/run.sh [make options]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Ninja's progress lines count the build's steps, with the share done and the seconds so far.
export NINJA_STATUS="${NINJA_STATUS:-[%f/%t steps %p, %es] }"
if [ ! -x build/release/app/tarnwick ]; then
  echo "run: the first build of the program (build/release) takes several minutes (about 8 on 8 cores)"
fi
exec make run "$@"
