#!/usr/bin/env bash
# A long fuzzing campaign over every fuzz target of a built sanitizer tree, outside CI:
#   test/fuzz/run_campaign.sh [BUILD_DIR] [SECONDS_PER_TARGET] [JOBS]
# BUILD_DIR defaults to build/san (scripts/test.sh builds the targets there), SECONDS_PER_TARGET to 600 and
# JOBS to 1. Each target runs on its own growing corpus under BUILD_DIR/fuzz-campaign/<name>/, starting from
# its smoke-run seeds and the committed regression inputs (test/fuzz/corpus/<name>/). Inputs that crash land
# in BUILD_DIR/fuzz-campaign/artifacts/; commit each one, once its fault is mended, under
# test/fuzz/corpus/<name>/ so every later smoke run repeats it. Exits non-zero when any target failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath "${1:-$root/build/san}")
seconds=${2:-600}
jobs=${3:-1}
work=$build/fuzz-campaign
mkdir -p "$work/artifacts"

mapfile -t targets < <(find "$build/test/fuzz" -maxdepth 1 -type f -name '*_fuzzer' -perm -u+x | sort)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets under $build/test/fuzz (configure with -DBRISVEL_BUILD_FUZZERS=ON)"; exit 1; }

failed=()
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  corpus=$work/$name
  mkdir -p "$corpus"
  # The smoke run's corpus folders (its seeds and the committed regression inputs), as CTest knows them.
  mapfile -t seeds < <(ctest --test-dir "$build" --show-only=json-v1 2>/dev/null | node -e '
    let t = ""; process.stdin.on("data", (d) => (t += d)).on("end", () => {
      const test = JSON.parse(t).tests.find((x) => x.name === process.argv[1] + "_smoke");
      for (const a of (test ? test.command.slice(1) : [])) if (!a.startsWith("-")) console.log(a);
    });' "$name")
  printf '==== %s: %s s\n' "$name" "$seconds"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
      "$bin" -max_total_time="$seconds" -max_len=8192 -jobs="$jobs" -workers="$jobs" \
      -artifact_prefix="$work/artifacts/$name-" "$corpus" "${seeds[@]}" > "$work/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 30 "$work/$name.log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'targets that failed: %s (inputs in %s)\n' "${failed[*]}" "$work/artifacts"
  exit 1
fi
echo "all ${#targets[@]} targets ran $seconds s without a fault"
