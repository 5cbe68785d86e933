#!/usr/bin/env bash
# Builds the crawl tests (and the programs they start) with ThreadSanitizer
# in their own build tree and runs them: the crawl is the code with more than
# one thread. Fails on any test failure or data race report.
# Usage: scripts/check-tsan.sh [BUILD_DIR]   (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_TSAN=ON \
  -DQUARVEL_TESTS=ON -DQUARVEL_UI=OFF >/dev/null
cmake --build "$build" --target test_crawl

# A kernel with more address randomisation than ThreadSanitizer's memory
# layout allows makes it fail at start; without randomisation it always fits.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
# Only test_crawl is built here; ctest lists the other programs as
# *_NOT_BUILT, and the include check runs in the main test build.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
QT_QPA_PLATFORM=offscreen "${norandom[@]}" ctest --test-dir "$build" --output-on-failure \
  -j "$(nproc)" -E '_NOT_BUILT$|^Layers\.'
