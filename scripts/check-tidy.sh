#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over the sources of src/ and
# tools/, in parallel, from the compile database of a build tree (default
# build-test, which the test build makes). Fails on any finding.
# Usage: scripts/check-tidy.sh [BUILD_DIR [FILE_REGEX]]
#   FILE_REGEX limits the run to matching sources, e.g. 'src/base/'.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-test}
only=${2:-}

if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: $build/compile_commands.json is missing; build the test tree first" >&2
  exit 1
fi
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "check-tidy: run-clang-tidy not found (package clang-tidy)" >&2
  exit 1
fi

# The build uses GCC, whose warning options clang does not all know.
regex="^$root/(src|tools)/"
[ -n "$only" ] && regex="^$root/$only"
log="$build/clang-tidy.log"
status=0
"$tidy" -p "$build" -j "$(nproc)" -quiet -extra-arg=-Wno-unknown-warning-option \
  "$regex" >"$log" 2>&1 || status=$?

# The findings, each once (a header's show up once per source that includes it).
findings=$(sed -r 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' |
  sed "s|^$root/||" | sort -u || true)
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
  if [ -n "$findings" ]; then
    echo "check-tidy: $(wc -l <<<"$findings") findings:" >&2
    printf '%s\n' "$findings" | sed 's/^/  /' >&2
  else
    echo "check-tidy: clang-tidy failed (exit $status)" >&2
  fi
  echo "check-tidy: full output in $log" >&2
  exit 1
fi
echo "check-tidy: no findings"
