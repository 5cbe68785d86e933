#!/usr/bin/env bash
# Checks that a build with the default options carries no fault seam: builds
# harvik in DEFAULT_BUILD configured with no options at all, then runs it and
# the harvik of TEST_BUILD (a build with the tests, which has the seam) on a
# que import with QUARVEL_FAULT asking to end the process after the first
# commit of que.dat. The test build's program must end there (so the probe
# works); the default build's must not, and must hold none of the seam's
# functions.
# Usage: scripts/check-seam.sh [DEFAULT_BUILD [TEST_BUILD]]
#   (default build-default and build-test; TEST_BUILD must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
default_build=${1:-build-default}
test_build=${2:-build-test}
fault_status=86  # kFaultExitStatus of src/data/FaultSeam.h

fail() {
  echo "check-seam: $*" >&2
  exit 1
}

[ -x "$test_build/bin/harvik" ] || fail "$test_build/bin/harvik is missing; build the test tree first"
[ -x "$test_build/bin/harvik-tables" ] || fail "$test_build/bin/harvik-tables is missing"

# No cache entries of an earlier configuration: the options are the defaults.
rm -f "$default_build/CMakeCache.txt"
cmake -S . -B "$default_build" -G Ninja >/dev/null
cmake --build "$default_build" --target harvik >/dev/null
program="$default_build/bin/harvik"

if nm -C "$program" | grep -qE 'quarvel::(ArmFault|FaultStrikes)'; then
  fail "$program holds the fault seam's functions"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Status of one headless que import under QUARVEL_FAULT in a fresh folder.
import_status() {
  local home="$work/$1"
  mkdir -p "$home"
  "$test_build/bin/harvik-tables" create "$home" >/dev/null
  printf 'http://127.0.0.1:9/a\nhttp://127.0.0.1:9/b\n' >"$home/list.txt"
  local status=0
  HARVIK_HOME="$home" QT_QPA_PLATFORM=offscreen QUARVEL_FAULT=after-commit:que.dat:1 \
    timeout 60 "$2" "/importque:$home/list.txt" >"$home/out.txt" 2>&1 || status=$?
  echo "$status"
}

probe=$(import_status with-seam "$test_build/bin/harvik")
[ "$probe" -eq "$fault_status" ] ||
  fail "the seam of $test_build/bin/harvik did not end the import (status $probe); the probe is broken"
status=$(import_status default "$program")
[ "$status" -ne "$fault_status" ] || fail "$program obeys QUARVEL_FAULT: a default build has the seam"
[ "$status" -eq 0 ] || fail "$program failed the import (status $status): $(tail -n 5 "$work/default/out.txt")"
echo "check-seam: a default build's harvik has no fault seam"
