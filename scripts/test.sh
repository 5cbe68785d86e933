#!/usr/bin/env bash
# Installs what is missing, then runs every check: the format check, the
# build with tests and benchmarks under AddressSanitizer and
# UndefinedBehaviorSanitizer, every test, the check that a default build has
# no fault seam, the crawl tests under ThreadSanitizer, clang-tidy, the
# fuzzers and a start of the program on an X display. Stops at the first step
# that fails.
#
# QUARVEL_SKIP_CHECKS="format tidy ..." skips the named steps (format, seam,
# tsan, tidy, fuzz, window), each reported as skipped; the build and the tests
# always run.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
step_name=""
step() {
  step_name=$1
  echo
  echo "=== test.sh: $1 ($((SECONDS - started)) s)"
}
trap 'status=$?; [ $status -ne 0 ] && echo "=== test.sh: FAILED: $step_name (exit $status)" >&2' EXIT
skipped() {
  local list=${QUARVEL_SKIP_CHECKS:-}
  case " ${list//,/ } " in
    *" $1 "*) echo "=== test.sh: SKIPPED: $1 (QUARVEL_SKIP_CHECKS)"; return 0 ;;
  esac
  return 1
}

step "setup: install missing packages"
bash scripts/setup.sh

step "format: sources against .clang-format"
skipped format || bash scripts/check-format.sh

step "build: tests and benchmarks with sanitizers (build-test)"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON \
  -DQUARVEL_TESTS=ON -DQUARVEL_BENCH=ON
cmake --build build-test

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

step "tests: ctest"
LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan-tests.supp" QT_QPA_PLATFORM=offscreen \
  ctest --test-dir build-test --output-on-failure -j "$(nproc)" | tee build-test/ctest-summary.log

step "seam: a default build's harvik has no fault seam (build-default)"
skipped seam || bash scripts/check-seam.sh build-default build-test

step "tsan: the crawl tests under ThreadSanitizer (build-tsan)"
skipped tsan || bash scripts/check-tsan.sh build-tsan

step "tidy: clang-tidy over src/ and tools/"
skipped tidy || bash scripts/check-tidy.sh build-test

step "fuzz: each fuzzer a fixed number of inputs (build-fuzz)"
skipped fuzz || bash scripts/check-fuzz.sh

step "window: the program on Xvfb, shown, idle and closed"
skipped window || bash scripts/check-window.sh build-test

step_name=""
echo
echo "=== test.sh: all steps passed in $((SECONDS - started)) s"
# The test count once more as the last line, after the checks' output.
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' build-test/ctest-summary.log | tail -1)
failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
skipped=$(grep -cE '^\s+[0-9]+ - .*\(Skipped\)$' build-test/ctest-summary.log || true)
echo "ctest: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
