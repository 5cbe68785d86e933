#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp) with clang in their own build tree
# and runs each for a fixed number of inputs from a fixed seed, all at once,
# so that every machine tests the same inputs however fast it is. Fails when
# a fuzzer finds a crash, a leak or a hang. Crash inputs and the corpus stay
# in the build tree.
# Usage: scripts/check-fuzz.sh [RUNS]   (default: each fuzzer's count below)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz

# The inputs of each fuzzer: a little more than 30 s of them all running at
# once gave on a 15-core machine.
declare -A runs_of=(
  [fuzz_body_decoder]=120000
  [fuzz_links]=120000
  [fuzz_robots]=250000
  [fuzz_sitemap]=200000
  [fuzz_text]=360000
  [fuzz_url_standard]=250000
)

mapfile -t fuzzers < <(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "check-fuzz: no fuzz/fuzz_*.cpp" >&2
  exit 1
fi
for f in "${fuzzers[@]}"; do
  if [ -z "${runs_of[$f]:-}" ]; then
    echo "check-fuzz: $f has no count of inputs in scripts/check-fuzz.sh" >&2
    exit 1
  fi
  [ -n "${1:-}" ] && runs_of[$f]=$1
done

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
  # run (20 minutes, far more than a slow machine needs) should the fuzzer
  # itself not stop.
  timeout --kill-after=10 1200 "$build/bin/$f" -seed=1 -runs="${runs_of[$f]}" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/$f/artifacts/" \
    "$work/$f/corpus" >"$work/$f/log.txt" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!fuzzers[@]}"; do
  f=${fuzzers[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$work/$f/log.txt" | grep -oE '[0-9]+$' || echo "?")
    took=$(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$work/$f/log.txt" | grep -oE '[0-9]+ second' || echo "? second")
    echo "check-fuzz: $f: no crash in $runs inputs (${took}s)"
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
