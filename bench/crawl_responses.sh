#!/usr/bin/env bash
# The cost of the responses table: harvik over one generated site with the
# table and without it, in the same run.
#
#   bench/crawl_responses.sh [BIN_DIR] [--hosts N] [--pages N] [--runs N]
#                            [--limit S] [--netns] [--keep] [--parallel "P H"]
#
# BIN_DIR is the folder with harvik and harvik-tables (default: build-rel/bin
# beside this script's folder). The site (N hosts x N pages, default 8 x 300)
# is generated and served by nginx on 127.0.0.1 as the proxy, as in
# crawl_site.sh. Two program folders are made by `harvik-tables create`; in
# one the responses table is removed again, so nothing is recorded there.
# Each round crawls both (`harvik /flush:all /importque:seeds.txt /start`,
# headless, under /usr/bin/time -v and a limit of S seconds, default 900),
# alternating which goes first, N rounds (default 3). It prints each run's
# pages per second and peak RSS, each round's ratio and the median of those,
# the medians, and the ratio of the medians (with / without):
# the table is worth its cost at a pages-per-second ratio of 0.9 or more and
# no more memory. The CPU time per page is shown too: on a shared machine it
# varies less than the wall time. With --parallel "P H" both crawl at PARALLEL=P PERHOST=H.
#
# Nothing but loopback is used; on a machine whose last address is
# 127.0.0.1, or with --netns, the script runs in a private network namespace
# (see crawl_common.sh).

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
hosts=8
pages=300
use_netns=0
keep=0
limit=900
runs=3
parallel=""
args=("$@")
# shellcheck source=crawl_common.sh
. "$here/crawl_common.sh"
declare -A options=(
  [--hosts]=value:hosts [--pages]=value:pages [--netns]=flag:use_netns [--keep]=flag:keep
  [--limit]=value:limit [--runs]=value:runs [--parallel]=value:parallel
)
read_bench_args crawl_responses "$bench_bin_dir" "$@"
for tool in nginx wget python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "crawl_responses: $tool is not installed" >&2; exit 2; }
done
enter_netns "$use_netns" "${args[@]}"
make_work crawlresponses
make_site "$hosts" "$pages"
start_nginx

extra=""
[ -z "$parallel" ] || extra="PARALLEL=${parallel% *}"$'\n'"PERHOST=${parallel#* }"$'\n'"HOSTGAP=0"
make_home "$work/with" "$extra"
make_home "$work/without" "$extra"
rm -f "$work/without/responses.dat"

# One crawl of the program folder `name`, run `i`: appends "rate rss_kb" to
# $work/NAME.results.
crawl() {
  local name="$1" i="$2" home="$work/$1" rc
  set +e
  (cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HARVIK_HOME="$home" \
    timeout "$limit" /usr/bin/time -v -o "$work/$name.$i.time" \
    "$bin_dir/harvik" /flush:all /importque:seeds.txt /start > "$work/$name.$i.out" 2>&1)
  rc=$?
  set -e
  local t="$work/$name.$i.time" saved wall rss rate
  saved="$(grep -i '^Database:' "$work/$name.$i.out" | head -1 | sed 's/[^0-9]//g')"
  wall="$(wall_seconds "$t")"
  rss="$(time_field "$t" "Maximum resident set size")"
  rate="$(awk -v n="${saved:-0}" -v s="$wall" 'BEGIN {printf "%.1f", (s > 0) ? n / s : 0}')"
  # CPU time (user + system) per page saved, in microseconds: steadier than
  # the wall time on a machine that others share.
  cpu="$(awk -v u="$(time_field "$t" "User time (seconds)")" -v y="$(time_field "$t" "System time (seconds)")" \
    -v n="${saved:-0}" 'BEGIN {printf "%.1f", (n > 0) ? (u + y) * 1e6 / n : 0}')"
  printf '%-7s run %d: exit %-3s saved %5s  wall %6.2f s  %7s pages/s  CPU %6s us/page  peak RSS %5.1f MB\n' \
    "$name" "$i" "$rc" "${saved:-?}" "$wall" "$rate" "$cpu" "$(awk -v k="$rss" 'BEGIN {print k / 1024}')"
  echo "$rate $rss $cpu" >> "$work/$name.results"
}

echo
echo "== $runs rounds, alternating (${#host_list[@]} hosts, $reachable reachable public pages) =="
# The crawl that goes first changes every round, so that neither gains
# from the caches or the machine's quiet spells the other leaves behind.
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    crawl with "$i"
    crawl without "$i"
  else
    crawl without "$i"
    crawl with "$i"
  fi
done
records="$(python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM Responses").fetchone()[0])' \
  "$work/with/responses.dat")"
median() { sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'; }
rw="$(median "$work/with.results" 1)"
rn="$(median "$work/without.results" 1)"
mw="$(median "$work/with.results" 2)"
mn="$(median "$work/without.results" 2)"
cw="$(median "$work/with.results" 3)"
cn="$(median "$work/without.results" 3)"
echo
echo "responses recorded (last run): $records"
# Each round's ratio of pages per second (with / without) and their median:
# the two crawls of one round ran side by side, so the machine's load of
# the moment weighs on both.
paste -d' ' "$work/with.results" "$work/without.results" |
  awk '{printf "round %d: pages/s ratio %.3f, CPU per page ratio %.3f\n", NR, ($4 > 0) ? $1 / $4 : 0, ($6 > 0) ? $3 / $6 : 0}' |
  tee "$work/rounds.txt"
echo "median of the rounds' pages/s ratios: $(awk '{print $5}' "$work/rounds.txt" | tr -d , | sort -n |
  awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')"
echo "median pages/s: with $rw, without $rn; ratio $(awk -v a="$rw" -v b="$rn" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}')"
echo "median CPU us/page: with $cw, without $cn; ratio $(awk -v a="$cw" -v b="$cn" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}')"
echo "median peak RSS: with $(awk -v k="$mw" 'BEGIN {print k / 1024}') MB, without" \
  "$(awk -v k="$mn" 'BEGIN {print k / 1024}') MB; ratio $(awk -v a="$mw" -v b="$mn" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}')"
