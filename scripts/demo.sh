#!/usr/bin/env bash
# The main job in one command: sets up what is missing, builds the module, starts the local service and runs
# two applications of the module in one room (demo/run.js). Arguments go to demo/run.js (--out DIR,
# --seconds N, --road dc|sio). Non-zero when any step failed.
#   BRISVEL_SKIP_DEPS=1    skip the dependency step
#   BRISVEL_JOBS=N         parallel build jobs (default: cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

[ "${BRISVEL_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

# The same tree and compiler cache settings as scripts/test.sh, so either reuses the other's work.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
build=$root/build/release
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
    -DBRISVEL_UNIT_SUITES_IN_ALL=OFF > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" -j "${BRISVEL_JOBS:-$(nproc)}" --target brisvel_rtc_sdk

BRISVEL_BUILD_DIR=$build exec node demo/run.js "$@"
