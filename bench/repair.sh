#!/usr/bin/env bash
# Repair benchmark: `harvik-tables repair DIR` against the sqlite3 shell's
# copy of the same file, `sqlite3 FILE .dump | sqlite3 NEW`, in the same run.
#
#   bench/repair.sh [BIN_DIR] [--records N] [--runs N] [--keep]
#
# BIN_DIR holds harvik-tables (default: build-rel/bin beside this script's
# folder). The script fills the que table of a program folder with N records
# (default 1,000,000; `harvik-tables fill`), and times, N runs each (default
# 3), alternating, on fresh copies of that folder:
#   damaged  one leaf page in the middle of the que's b-tree overwritten with
#            random bytes (found through SQLite's dbstat table): the repair
#            rebuilds the file from what it can read;
#   sound    the file as filled: the repair checks it and leaves it alone;
# and for each the shell's dump of the same que file piped into a new file.
# It prints every time, the medians, and the ratio repair / dump of the
# medians. The shell's dump of the damaged file ends at the damage with an
# error and copies nothing, so the damaged repair is also set against the dump
# of the sound file, which copies the same records. Only local files are used.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir=""
records=1000000
runs=3
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --records) records="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) bin_dir="$1"; shift ;;
  esac
done
bin_dir="${bin_dir:-$here/../build-rel/bin}"
tables="$bin_dir/harvik-tables"
[[ -x "$tables" ]] || { echo "no harvik-tables in $bin_dir" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quarvel-repair-bench-XXXXXX")"
if [[ $keep -eq 0 ]]; then trap 'rm -rf "$work"' EXIT; else echo "work folder: $work"; fi

mkdir "$work/sound"
"$tables" create "$work/sound" >/dev/null
"$tables" fill "$work/sound/que.dat" "$records" >/dev/null

# The damaged folder: one leaf in the middle, its first byte kept off the
# kinds of b-tree page so that SQLite reads the noise as damage.
cp -r "$work/sound" "$work/damaged"
page_size="$(sqlite3 "$work/damaged/que.dat" 'PRAGMA page_size')"
leaf="$(sqlite3 "$work/damaged/que.dat" \
  "SELECT pageno FROM dbstat WHERE name = 'Que' AND pagetype = 'leaf' ORDER BY path
   LIMIT 1 OFFSET (SELECT count(*) / 2 FROM dbstat WHERE name = 'Que' AND pagetype = 'leaf')")"
dd if=/dev/urandom of="$work/damaged/que.dat" bs="$page_size" seek=$((leaf - 1)) count=1 \
  conv=notrunc status=none
printf '\001' | dd of="$work/damaged/que.dat" bs=1 seek=$(((leaf - 1) * page_size)) count=1 \
  conv=notrunc status=none

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

for kind in damaged sound; do
  repair_times=()
  dump_times=()
  for ((i = 1; i <= runs; i++)); do
    rm -rf "$work/run"
    cp -r "$work/$kind" "$work/run"
    start="$(now)"
    "$tables" repair "$work/run" >"$work/repair.out"
    repair_times+=("$(elapsed "$start" "$(now)")")

    rm -rf "$work/run"
    cp -r "$work/$kind" "$work/run"
    start="$(now)"
    sqlite3 "$work/run/que.dat" .dump | sqlite3 "$work/run/new.dat"
    dump_times+=("$(elapsed "$start" "$(now)")")
    printf '%-8s run %d: repair %.3f s, dump %.3f s\n' "$kind" "$i" "${repair_times[-1]}" \
      "${dump_times[-1]}"
  done
  sed -n 's/^que.dat: /  repair: /p' "$work/repair.out"
  copied="$(sqlite3 "$work/run/new.dat" 'SELECT count(*) FROM Que' 2>/dev/null || true)"
  echo "  dump: ${copied:-0} records in the copy"
  r="$(median "${repair_times[@]}")"
  d="$(median "${dump_times[@]}")"
  printf '%-8s median: repair %.3f s, dump %.3f s, ratio repair/dump %.2f\n' "$kind" "$r" "$d" \
    "$(ratio "$r" "$d")"
  eval "${kind}_repair=$r ${kind}_dump=$d"
done
# The shell's dump of a damaged file stops at the damage, so its copy of the
# same records is the dump of the sound file.
printf 'damaged repair against the dump of the sound file (the same records): ratio %.2f\n' \
  "$(ratio "$damaged_repair" "$sound_dump")"
