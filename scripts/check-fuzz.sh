#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp) with clang in their own build tree
# and runs each for a fixed time from a fixed seed, all at once. Fails when a
# fuzzer finds a crash, a leak or a hang. Crash inputs and the corpus stay in
# the build tree.
# Usage: scripts/check-fuzz.sh [SECONDS]   (default 30 per fuzzer)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz

mapfile -t fuzzers < <(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "check-fuzz: no fuzz/fuzz_*.cpp" >&2
  exit 1
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUARVEL_FUZZ=ON -DQUARVEL_SANITIZE=ON -DQUARVEL_TESTS=OFF -DQUARVEL_UI=OFF >/dev/null
cmake --build "$build" --target "${fuzzers[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work="$build/fuzz-run"
rm -rf "$work"
pids=()
for f in "${fuzzers[@]}"; do
  mkdir -p "$work/$f/corpus" "$work/$f/artifacts"
  # -timeout: an input that takes 10 s is a hang; timeout(1) bounds the whole
  # run should the fuzzer itself not stop.
  timeout --kill-after=10 $((seconds + 60)) "$build/bin/$f" -seed=1 -max_total_time="$seconds" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/$f/artifacts/" \
    "$work/$f/corpus" >"$work/$f/log.txt" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!fuzzers[@]}"; do
  f=${fuzzers[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$work/$f/log.txt" | grep -oE '[0-9]+$' || echo "?")
    echo "check-fuzz: $f: no crash in ${seconds} s ($runs inputs)"
  else
    failed+=("$f")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  for f in "${failed[@]}"; do
    echo "check-fuzz: $f FAILED; the end of its log ($work/$f/log.txt):" >&2
    tail -n 40 "$work/$f/log.txt" | sed 's/^/  /' >&2
    ls "$work/$f/artifacts/" 2>/dev/null | sed "s|^|  crash input: $work/$f/artifacts/|" >&2
  done
  exit 1
fi
