#!/usr/bin/env bash
# Pages export benchmark: `harvik-tables export pages FILE DIR` (CSV) against
# the sqlite3 shell writing the same rows, `sqlite3 -csv -header`, in the
# same run.
#
#   bench/export_pages.sh [BIN_DIR] [--pages N] [--runs N]
#
# BIN_DIR holds harvik-tables (default: build-rel/bin beside this script's
# folder). The script makes a program folder, fills its database table with N
# generated pages (default 1,000,000: every field set, a comma and quotes in
# some descriptions), and times, N runs each (default 3), alternating:
#   export  harvik-tables export pages out.csv DIR
#   shell   sqlite3 -csv -header harvik.dat "SELECT <the seven fields> FROM
#           Pages ORDER BY URL" > shell.csv
# It prints every time, the medians, and the ratio export / shell of the
# medians, and checks that both files hold the same number of lines. Only
# local files are used.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir=""
pages=1000000
runs=3
while [[ $# -gt 0 ]]; do
  case "$1" in
    --pages) pages="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) bin_dir="$1"; shift ;;
  esac
done
bin_dir="${bin_dir:-$here/../build-rel/bin}"
tables="$bin_dir/harvik-tables"
[[ -x "$tables" ]] || { echo "no harvik-tables in $bin_dir" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quarvel-export-pages-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$tables" create "$work" >/dev/null
# The pages of tests/support/GeneratedPages.h.
sqlite3 "$work/harvik.dat" "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c
  WHERE i < $pages) INSERT INTO Pages (Title, Description, Keywords, URL, LastModified, FileSize,
  Email) SELECT 'Page ' || i, CASE WHEN i % 7 = 0 THEN 'a \"quoted\", described page' ELSE
  'plain page ' || i END, 'k' || (i % 11), printf('http://site%d.example/page/%07d', i % 3, i),
  printf('%s, %02d Nov %04d 08:49:37 GMT', 'Sun', 1 + (i * 7) % 28, 1995 + (i * 13) % 30),
  CAST(i % 1000 * 37 AS TEXT), 'p' || i || '@site.example' FROM c"
fields="Title, Description, Keywords, URL, LastModified, FileSize, Email"

seconds() { # runs "$@", prints the seconds it took
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
shell_export() { sqlite3 -csv -header "$work/harvik.dat" "SELECT $fields FROM Pages ORDER BY URL" >"$work/shell.csv"; }

exports=() shells=()
for ((r = 1; r <= runs; r++)); do
  e=$(seconds "$tables" export pages "$work/out.csv" "$work")
  s=$(seconds shell_export)
  printf 'run %d: export %.3f s, shell %.3f s\n' "$r" "$e" "$s"
  exports+=("$e") shells+=("$s")
done
lines_export=$(wc -l <"$work/out.csv")
lines_shell=$(wc -l <"$work/shell.csv")
[[ "$lines_export" == "$lines_shell" ]] || { echo "line counts differ: $lines_export vs $lines_shell" >&2; exit 1; }
me=$(printf '%s\n' "${exports[@]}" | median)
ms=$(printf '%s\n' "${shells[@]}" | median)
printf '%d pages, %d lines: median export %.3f s, shell %.3f s, ratio %.2f\n' \
  "$pages" "$lines_export" "$me" "$ms" "$(echo "$me / $ms" | bc -l)"
