#!/usr/bin/env bash
# What a repair recovers when whole blocks of a table file are overwritten,
# set against what the damage can have cost: the records on the leaf pages
# that were overwritten.
#
#   bench/repair_blocks.sh [BIN_DIR] [--records N] [--blocks N] [--block-kb N] [--keep]
#
# BIN_DIR holds harvik-tables (default: build-rel/bin beside this script's
# folder). The script fills the track table of a program folder with N
# records (default 400,000; `harvik-tables fill`), overwrites N blocks
# (default 3) of K KiB (default 8, two pages of 4 KiB) with random bytes at
# evenly spaced places of the file (the first byte of each page kept off the
# kinds of b-tree page, so that SQLite reads the noise as damage), runs
# `harvik-tables repair DIR` and prints:
#   on damaged leaves   the records of the leaf pages overwritten, counted
#                       from SQLite's dbstat table of the file before the
#                       damage (interior pages hit are named too);
#   recovered           the repair's count;
#   missed              records lost that were on no damaged leaf (the
#                       records of interior pages hit are among them).
# Only local files are used.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir=""
records=400000
blocks=3
block_kb=8
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --records) records="$2"; shift 2 ;;
    --blocks) blocks="$2"; shift 2 ;;
    --block-kb) block_kb="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) bin_dir="$1"; shift ;;
  esac
done
bin_dir="${bin_dir:-$here/../build-rel/bin}"
tables="$bin_dir/harvik-tables"
[[ -x "$tables" ]] || { echo "no harvik-tables in $bin_dir" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quarvel-repair-blocks-XXXXXX")"
if [[ $keep -eq 0 ]]; then trap 'rm -rf "$work"' EXIT; else echo "work folder: $work"; fi

"$tables" create "$work" >/dev/null
"$tables" fill "$work/track.dat" "$records" >/dev/null
file="$work/track.dat"
page_size="$(sqlite3 "$file" 'PRAGMA page_size')"
page_count="$(sqlite3 "$file" 'PRAGMA page_count')"
block_pages=$((block_kb * 1024 / page_size))
((block_pages >= 1)) || block_pages=1

# The pages of each block: evenly spaced through the file, on block bounds.
damaged_pages=()
for ((b = 1; b <= blocks; b++)); do
  first=$(((page_count * b / (blocks + 1)) / block_pages * block_pages + 1))
  for ((p = first; p < first + block_pages && p <= page_count; p++)); do
    damaged_pages+=("$p")
  done
done
list="$(IFS=,; echo "${damaged_pages[*]}")"
on_leaves="$(sqlite3 "$file" "SELECT coalesce(sum(ncell), 0) FROM dbstat
  WHERE name = 'Track' AND pagetype = 'leaf' AND pageno IN ($list)")"
leaves="$(sqlite3 "$file" "SELECT count(*) FROM dbstat
  WHERE name = 'Track' AND pagetype = 'leaf' AND pageno IN ($list)")"
interior="$(sqlite3 "$file" "SELECT group_concat(pageno || ' (' || ncell || ' records)', ', ')
  FROM dbstat WHERE name = 'Track' AND pagetype = 'internal' AND pageno IN ($list)")"

for p in "${damaged_pages[@]}"; do
  dd if=/dev/urandom of="$file" bs="$page_size" seek=$((p - 1)) count=1 conv=notrunc \
    status=none
  printf '\001' | dd of="$file" bs=1 seek=$(((p - 1) * page_size)) count=1 conv=notrunc \
    status=none
done

out="$("$tables" repair "$work")"
recovered="$(printf '%s\n' "$out" | sed -n 's/^track.dat: \([0-9]*\) .*/\1/p')"
echo "track.dat: $records records, $page_count pages of $page_size bytes"
echo "overwritten: $blocks blocks of $block_kb KiB, pages $list"
echo "on damaged leaves: $on_leaves records on $leaves leaves"
echo "interior pages hit: ${interior:-none}"
echo "recovered: $recovered"
echo "missed: $((records - recovered - on_leaves))"
