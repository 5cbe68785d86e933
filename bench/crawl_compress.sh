#!/usr/bin/env bash
# Compression benchmark: harvik over one generated site of prose pages behind
# nginx with gzip on, with [CONNECTION] COMPRESS=0 and COMPRESS=1 in the same
# run.
#
#   bench/crawl_compress.sh [BIN_DIR] [--hosts N] [--pages N] [--runs N] [--limit S]
#                           [--static] [--workers N] [--connection "KEY=V ..."]
#                           [--output "KEY=V ..."] [--rate R] [--netns] [--keep]
#
# BIN_DIR is the folder with harvik and harvik-tables (default: build-rel/bin
# beside this script's folder). The site (default 4 x 300 pages, see
# gen_site.py) is served by nginx on 127.0.0.1 as the crawler's HTTP proxy,
# as in crawl_site.sh; nginx compresses every answer for a client that asks
# and logs the bytes it sent; with --static it sends each page's copy
# compressed ahead of time (gzip -9, nginx's gzip_static) instead of
# compressing it anew for each answer, and with --workers N nginx runs N
# worker processes instead of one. --connection adds its KEY=VALUE words to
# both crawlers' [CONNECTION] section (say "PARALLEL=8 PERHOST=2", the
# starting settings file's), --output likewise to their [OUTPUT] section
# (say "HTMLSTANDARD=1", with --connection "WORKERS=8" too: pages read as
# HTML does and analysed on helper threads as they arrive, as the starting
# settings file has it). --rate R (a rate of tc, say 100mbit) runs the
# crawls in a private network namespace whose loopback link carries at most
# R, as a link to a server on the network would. Each round crawls the site once without and once
# with the setting (default 3 rounds, alternating, each within S seconds,
# default 600) and prints the pages fetched, the bytes nginx sent (headers
# included), the bytes per page and the pages per second, then the medians.
# Nothing but loopback is used; see crawl_site.sh for --netns.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
hosts=4
pages=300
use_netns=0
static=0
workers=1
connection=""
output=""
rate=""
keep=0
limit=600
runs=3
args=("$@")
. "$here/crawl_common.sh"
declare -A options=(
  [--hosts]=value:hosts [--pages]=value:pages [--netns]=flag:use_netns [--keep]=flag:keep
  [--limit]=value:limit [--runs]=value:runs [--static]=flag:static
  [--workers]=value:workers [--connection]=value:connection [--output]=value:output
  [--rate]=value:rate
)
read_bench_args crawl_compress "$bench_bin_dir" "$@"
for tool in nginx wget python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "crawl_compress: $tool is not installed" >&2; exit 2; }
done
export CRAWLBENCH_GZIP=1 CRAWLBENCH_WORKERS="$workers"
[ -z "$rate" ] || use_netns=1
enter_netns "$use_netns" "${args[@]}"
if [ -n "$rate" ]; then
  command -v tc > /dev/null || { echo "crawl_compress: --rate needs tc (iproute2)" >&2; exit 2; }
  tc qdisc add dev lo root tbf rate "$rate" burst 64kb latency 50ms
  echo "loopback link: at most $rate"
fi
make_work crawlcompress
make_site "$hosts" "$pages"
if [ "$static" = 1 ]; then
  export CRAWLBENCH_GZIP_STATIC=1
  find "$site" -type f \( -name '*.htm' -o -name '*.html' -o -name '*.txt' \) -exec gzip -k -9 {} +
  echo "gzip_static: every page compressed ahead of time"
fi
start_nginx
extra=""
for line in $connection; do extra+="$line"$'\n'; done
make_home "$work/plain" "${extra}COMPRESS=0"
make_home "$work/gzip" "${extra}COMPRESS=1"
for line in $output; do
  sed -i "s/^\[OUTPUT\]\$/[OUTPUT]\n$line/" "$work/plain/harvik.ini" "$work/gzip/harvik.ini"
done

crawl() {
  local name="$1" i="$2" rc home="$work/$1"
  : > "$ngx/logs/access.log"
  : > "$ngx/logs/bytes.log"
  set +e
  (cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HARVIK_HOME="$home" \
    timeout "$limit" /usr/bin/time -v -o "$work/$name.$i.time" \
    "$bin_dir/harvik" /flush:all /importque:seeds.txt /start > "$work/$name.$i.out" 2>&1)
  rc=$?
  set -e
  local fetched bytes wall rate
  fetched="$(grep -F 'harvik-bench/1.0|200|' "$ngx/logs/access.log" | grep -vc '|/robots.txt$' ||
    true)"
  bytes="$(grep -F 'harvik-bench/1.0|' "$ngx/logs/bytes.log" |
    awk -F'|' '{s += $2} END {printf "%d", s}')"
  wall="$(wall_seconds "$work/$name.$i.time")"
  rate="$(awk -v n="$fetched" -v s="$wall" 'BEGIN {printf "%.1f", (s > 0) ? n / s : 0}')"
  printf '%-5s run %d: exit %-3s pages %5d  bytes sent %10d  %7.0f bytes/page  wall %6.2f s  %7s pages/s\n' \
    "$name" "$i" "$rc" "$fetched" "$bytes" \
    "$(awk -v b="$bytes" -v n="$fetched" 'BEGIN {print (n > 0) ? b / n : 0}')" "$wall" "$rate"
  echo "$rate $bytes $fetched" >> "$work/$name.results"
}

echo
echo "== $runs rounds, alternating (${#host_list[@]} hosts, $reachable reachable public pages) =="
for i in $(seq "$runs"); do
  crawl plain "$i"
  crawl gzip "$i"
done
median() { sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'; }
echo
for name in plain gzip; do
  printf '%-5s median: %s pages/s, %s bytes sent\n' "$name" "$(median "$work/$name.results" 1)" \
    "$(median "$work/$name.results" 2)"
done
