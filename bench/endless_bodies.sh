#!/usr/bin/env bash
# Memory with many endless bodies in flight.
#
#   bench/endless_bodies.sh [BIN_DIR] [--parallel "1 8 32"] [--hosts N] [--keep]
#
# N sites (default 32) on loopback, each a port of endless_server.py whose
# pages are bodies that never end, one page of each in the que; harvik
# crawls them headless with PERHOST=1 and each PARALLEL given, under
# /usr/bin/time -v, and the peak resident memory of each run is printed.
# Every answer comes after 20 ms (the servers look distant) and a body sends
# 64 KiB every 2 ms; every body fails at the body limit (32 MiB), so a run
# transfers about N x 32 MiB. BIN_DIR holds harvik and harvik-tables (default build-rel/bin).
# Nothing but loopback is used.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
parallel_list="1 8 32"
hosts=32
keep=0
use_netns=0
# shellcheck source=crawl_common.sh
. "$here/crawl_common.sh"
declare -A options=([--parallel]=value:parallel_list [--hosts]=value:hosts [--keep]=flag:keep
  [--netns]=flag:use_netns)
read_bench_args endless_bodies "$bench_bin_dir" "$@"
enter_netns "$use_netns" "$@"
make_work endless

first=$((20000 + RANDOM % 20000))
python3 "$here/endless_server.py" "$first" "$hosts" --limit 600 > "$work/server.log" 2>&1 &
server_pid=$!
cleanup_hook() { kill "$server_pid" 2> /dev/null || true; }
for _ in $(seq 100); do grep -q ready "$work/server.log" && break; sleep 0.1; done

printf '%-10s %12s %10s\n' PARALLEL "peak RSS MB" seconds
for p in $parallel_list; do
  home="$work/p$p"
  mkdir -p "$home"
  "$bin_dir/harvik-tables" create "$home" > /dev/null
  for ((i = 0; i < hosts; i++)); do echo "http://127.0.0.1:$((first + i))/page.htm"; done > "$home/list.txt"
  printf '[OPTIONS]\r\nROBOTSRFC=1\r\n[CONNECTION]\r\nTIMEOUT=30\r\nPARALLEL=%s\r\nPERHOST=1\r\n' "$p" \
    > "$home/harvik.ini"
  HARVIK_HOME="$home" QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$home/time.txt" \
    "$bin_dir/harvik" "/importque:$home/list.txt" /start > "$home/out.txt" 2> "$home/err.txt" || true
  rss_kb="$(time_field "$home/time.txt" "Maximum resident set size")"
  printf '%-10s %12.1f %10s\n' "$p" "$(echo "$rss_kb / 1024" | bc -l)" "$(wall_seconds "$home/time.txt")"
done
