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

# Every timed phase prints its wall time and the CPU time (user + system) of all it ran; the summary at the
# end gives the budget figure: a cold build on a 2-core machine takes about build CPU / 2, plus the tests.
phase_names=() phase_kinds=() phase_walls=() phase_cpus=()
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
times_file=$(mktemp)
# User + system seconds of every waited-for child so far. `times` must run in this shell, not in a command
# substitution's subshell (which has no children of its own), so it writes to a file first.
children_cpu() {
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.1f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
    "$times_file"
}
timed() {  # kind (build|test), name, command...
  local kind=$1 name=$2; shift 2
  local t0 c0 rc=0; t0=$(date +%s.%N); times > "$times_file"; c0=$(children_cpu)
  "$@" || rc=$?
  times > "$times_file"
  local wall cpu; wall=$(calc "$(date +%s.%N) - $t0"); cpu=$(calc "$(children_cpu) - $c0")
  printf -- '---- %s: %.0f s wall, %.0f s CPU\n' "$name" "$wall" "$cpu"
  phase_names+=("$name") phase_kinds+=("$kind") phase_walls+=("$wall") phase_cpus+=("$cpu")
  return $rc
}
summary() {
  local i build_cpu=0 test_wall=0
  printf '\n==== time per phase (wall s, CPU s)\n'
  for i in "${!phase_names[@]}"; do
    printf '  %-6s %-28s %8.0f %8.0f\n' "${phase_kinds[$i]}" "${phase_names[$i]}" "${phase_walls[$i]}" "${phase_cpus[$i]}"
    if [ "${phase_kinds[$i]}" = build ]; then build_cpu=$(calc "$build_cpu + ${phase_cpus[$i]}")
    else test_wall=$(calc "$test_wall + ${phase_walls[$i]}"); fi
  done
  printf '  2-core figure: build CPU %.0f s / 2 + tests %.0f s = %.1f min (budget 45; cold only without a cache)\n' \
    "$build_cpu" "$test_wall" "$(calc "($build_cpu / 2 + $test_wall) / 60")"
}
trap 'summary; rm -f "$times_file"' EXIT

configure_and_build() {  # dir, targets ("" for all), extra cmake args...
  local dir=$1 targets=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
}

# A fresh clone in another folder reuses the compiler cache: paths are hashed relative to the checkout and the
# working directory is left out of the hash (a shared PCH by the sum beside it). Not yet the unity batches:
# CMake 3.25 writes their sources with absolute #include paths, so those hit only in a checkout at the same
# path.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

mkdir -p "$out"

step "release build"
# No debug info here: it is most of the compile time, and the sanitizer tree gives the readable stacks. The
# unit suites are left out: they are two thirds of a tree's compile time, and every one of them runs in the
# sanitizer tree below. This tree serves the Node suites (the module, the peer tools) and keeps the
# benchmarks compiling. -O1: a fifth less compile time than -O2, and the real-time work of the Node suites
# runs fast enough (the sanitizer tree runs the same calls at -O1 under ASan); time benchmarks in a plain
# configure, which is -O2.
timed build "release build" configure_and_build "$out/release" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" \
  -DBRISVEL_UNIT_SUITES_IN_ALL=OFF

# One clang tree serves the address/undefined suites and the fuzz smoke runs: the libraries carry the fuzzer's
# coverage counters either way, and building them twice would double the longest step. It builds what it runs:
# the unit suites and the fuzz targets, not the benchmarks or the interop tools of the Node suites. Its
# libraries are shared: the ~200 test and fuzzer executables link each once instead of each reading all the
# sanitized archives it needs. -O0: the instrumented optimiser is half of this tree's compile time; the
# media engine alone keeps -O1, for its real-time suites (720p simulcast, the estimate's ramp) run against
# the clock. (With the libraries shared, BRISVEL_MEDIA_ENGINE_OPT_TARGETS can keep -O1 for the audio signal
# processing alone and save about a tenth of this tree's compile, but on a loaded machine real-time suites
# then missed their bounds in two of four runs: not taken until they keep them.)
step "address and undefined sanitizers, fuzz targets (bounded smoke runs)"
CC=clang CXX=clang++ timed build "sanitizer build" configure_and_build "$out/san" \
  "brisvel_unit_suites brisvel_fuzz_suites" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBRISVEL_SANITIZE=address,undefined \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -gline-tables-only" "-DCMAKE_C_FLAGS_DEBUG=-O0 -gline-tables-only" \
  -DBRISVEL_SHARED_LIBS=ON -DBRISVEL_MEDIA_ENGINE_OPT=-O1 -DBRISVEL_MEDIA_ENGINE_OPT_TARGETS= \
  -DBRISVEL_BUILD_FUZZERS=ON -DBRISVEL_BUILD_BENCHMARKS=OFF
# intercept_tls_get_addr=0: the exit-time leak check then leaves dynamic TLS (dlopen'ed libraries: Mesa's GL
# drivers) unscanned. This runtime's record of those blocks goes stale once the driver frees or moves one, and
# its tracer then died reading it ("Tracer caught signal 11") in any suite that decoded or drew with GL, after
# every case had passed. Our own thread_local data is static TLS and stays scanned.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
  timed test "sanitizer tests and fuzz smoke" ctest --test-dir "$out/san" --output-on-failure -j "$jobs" -L 'unit|fuzz'
# A CI machine keeps no tree: the sanitizer tree is the largest by far, and the next one needs its disk.
if [ "${CI:-}" = true ]; then rm -rf "$out/san"; fi

step "thread sanitizer (concurrency suites)"
# Line tables are enough for the race reports; full debug info would cost more than the rest of the compile.
# clang: its instrumented -O0 compiles in 60 % of g++'s time (the release tree keeps g++ covered). Shared
# libraries, as in the tree above.
CC=clang CXX=clang++ timed build "thread sanitizer build" configure_and_build "$out/tsan" brisvel_tsan_suites \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBRISVEL_SANITIZE=thread \
  -DBRISVEL_SHARED_LIBS=ON -DBRISVEL_BUILD_BENCHMARKS=OFF "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -gline-tables-only" \
  "-DCMAKE_C_FLAGS_DEBUG=-O0 -gline-tables-only"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/test/tsan_suppressions.txt \
  timed test "thread sanitizer tests" ctest --test-dir "$out/tsan" --output-on-failure -j "$jobs" -L tsan

if ls test/node/*.test.js >/dev/null 2>&1; then
  step "node suites"
  # Half the cores: the Chromium suites run two browsers and two peers each, and their rate and statistics
  # checks want the CPU they measure.
  # A case that never settles fails after 5 minutes (the longest take under a minute), and a file whose cases
  # are done exits even if a peer's socket is still open: a stuck case is a failure, never a hung run.
  BRISVEL_BUILD_DIR="$out/release" timed test "node suites" \
    node --test --test-concurrency=$(( (jobs + 1) / 2 )) --test-timeout=300000 --test-force-exit test/node/
  # The local service's own unit suites (fake clock, no build), in a run of their own.
  timed test "local service units" node --test --test-timeout=300000 --test-force-exit test/service/
fi

step "all suites passed"
