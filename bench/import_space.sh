#!/usr/bin/env bash
# Import space benchmark: how much disk a long que import needs beside its
# result. `harvik-tables import que FILE DIR` of N generated addresses (default
# 200,000, ~60 bytes each, in random order or with --sorted in key order, as
# an export writes them) into fresh tables, while the sizes of the table files
# and their write-ahead logs (que.dat, track.dat, each with -wal and -shm) are
# sampled every 5 ms; then the result, the same files once the import has
# ended.
#
#   bench/import_space.sh [BIN_DIR] [--lines N] [--sorted] [--keep]
#
# BIN_DIR holds harvik-tables (default: build-rel/bin beside this script's
# folder). Prints the peak, the result and their ratio, and the import's time.
# Only local files are used.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir=""
lines=200000
sorted=0
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --lines) lines="$2"; shift 2 ;;
    --sorted) sorted=1; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) bin_dir="$1"; shift ;;
  esac
done
bin_dir="${bin_dir:-$here/../build-rel/bin}"
tables="$bin_dir/harvik-tables"
[[ -x "$tables" ]] || { echo "no harvik-tables in $bin_dir" >&2; exit 1; }
command -v python3 > /dev/null || { echo "python3 is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/import_space.XXXXXX")"
import_pid=""
cleanup() {
  if [ -n "$import_pid" ]; then kill -KILL "$import_pid" 2> /dev/null || true; fi
  if [ "$keep" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

mkdir "$work/dir"
"$tables" create "$work/dir" > /dev/null
python3 - "$lines" "$sorted" > "$work/que.txt" << 'PY'
import random, sys
n, in_order = int(sys.argv[1]), sys.argv[2] == "1"
rng = random.Random(1)
order = list(range(n))
rng.shuffle(order)
lines = [f"http://www.site{i % 997}.example/section{i % 31}/page{i:08d}.htm" for i in order]
if in_order:
    lines.sort()
print("\n".join(lines))
PY

# The bytes of the que and track files with their logs, now.
size_now() {
  local total=0 f s
  for f in "$work/dir"/que.dat* "$work/dir"/track.dat*; do
    s=$(stat -c %s "$f" 2> /dev/null) || continue
    total=$((total + s))
  done
  echo "$total"
}

peak=0
start_ns=$(date +%s%N)
"$tables" import que "$work/que.txt" "$work/dir" > "$work/import.out" 2>&1 &
import_pid=$!
while kill -0 "$import_pid" 2> /dev/null; do
  now=$(size_now)
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.005
done
set +e
wait "$import_pid"
status=$?
set -e
import_pid=""
elapsed_ms=$((($(date +%s%N) - start_ns) / 1000000))
[ "$status" = 0 ] || { echo "the import ended with $status:" >&2; cat "$work/import.out" >&2; exit 1; }
result=$(size_now)
[ "$result" -gt "$peak" ] && peak=$result
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
echo "lines $lines: $(tail -1 "$work/import.out" | tr -d '\r')"
echo "peak $(mib "$peak"), result $(mib "$result"), peak/result $(awk -v p="$peak" -v r="$result" 'BEGIN { printf "%.2f", p / r }'), $elapsed_ms ms"
