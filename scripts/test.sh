#!/usr/bin/env bash
# The project's test command: installs dependencies, builds, and runs every suite. Non-zero on any failure.
#   BRISVEL_SKIP_DEPS=1    skip the dependency step (local iterations)
#   BRISVEL_BUILD_ROOT=DIR where the build folders go (default: build/)
#   BRISVEL_JOBS=N         parallel build and test jobs (default: cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

[ "${BRISVEL_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

jobs=${BRISVEL_JOBS:-$(nproc)}
out=${BRISVEL_BUILD_ROOT:-$root/build}
export BRISVEL_HILOG_STDERR=${BRISVEL_HILOG_STDERR:-0}

step() { printf '\n==== %s\n' "$*"; }

configure_and_build() {  # dir, target ("" for all), extra cmake args...
  local dir=$1 target=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" ${target:+--target "$target"}
}

mkdir -p "$out"

step "release build and tests"
# No debug info here: it is most of the compile time, and the sanitizer tree gives the readable stacks.
configure_and_build "$out/release" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
ctest --test-dir "$out/release" --output-on-failure -j "$jobs" -L unit

# One clang tree serves the address/undefined suites and the fuzz smoke runs: the libraries carry the fuzzer's
# coverage counters either way, and building them twice would double the longest step.
step "address and undefined sanitizers, fuzz targets (bounded smoke runs)"
CC=clang CXX=clang++ configure_and_build "$out/san" "" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBRISVEL_SANITIZE=address,undefined \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only" \
  -DBRISVEL_BUILD_FUZZERS=ON -DBRISVEL_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$out/san" --output-on-failure -j "$jobs" -L 'unit|fuzz'

step "thread sanitizer (concurrency suites)"
configure_and_build "$out/tsan" brisvel_tsan_suites -DCMAKE_BUILD_TYPE=Debug -DBRISVEL_SANITIZE=thread -DBRISVEL_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$out/tsan" --output-on-failure -j "$jobs" -L tsan

if ls test/node/*.test.js >/dev/null 2>&1; then
  step "node suites"
  # test/service/ holds the local service's own unit tests beside its code.
  BRISVEL_BUILD_DIR="$out/release" node --test test/node/ test/service/
fi

step "all suites passed"
