#!/usr/bin/env bash
# Peak memory with a gzip bomb: harvik fetches pages that are a small gzip
# body decoding to SIZE MiB (default 1024, see bomb_server.py), headless
# under /usr/bin/time -v, with [CONNECTION] COMPRESS=0 and COMPRESS=1 and
# each PARALLEL given, and prints the peak resident memory of each run
# beside the body limit.
#
#   bench/gzip_bomb.sh [BIN_DIR] [--size MIB] [--pages N] [--parallel "1 4"] [--netns] [--keep]
#
# N pages (default 4) of the bomb are in the que. With COMPRESS=0 nothing is
# decoded (the crawler never asked for gzip and keeps the body as sent);
# with COMPRESS=1 each body is decoded block by block and ends at the body
# limit (32 MiB), so the peak stays near the body limit plus the program's
# own memory however large the bomb. BIN_DIR holds harvik and harvik-tables
# (default build-rel/bin). Nothing but loopback is used.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
size=1024
pages=4
parallel_list="1 4"
keep=0
use_netns=0
args=("$@")
# shellcheck source=crawl_common.sh
. "$here/crawl_common.sh"
declare -A options=([--size]=value:size [--pages]=value:pages [--parallel]=value:parallel_list
  [--keep]=flag:keep [--netns]=flag:use_netns)
read_bench_args gzip_bomb "$bench_bin_dir" "$@"
for tool in python3 /usr/bin/time bc; do
  command -v "$tool" > /dev/null || { echo "gzip_bomb: $tool is not installed" >&2; exit 2; }
done
enter_netns "$use_netns" "${args[@]}"
make_work gzipbomb

python3 "$here/bomb_server.py" "$work/port" --size "$size" > "$work/server.log" 2>&1 &
server_pid=$!
cleanup_hook() { kill "$server_pid" 2> /dev/null || true; }
for _ in $(seq 600); do grep -q ready "$work/server.log" && break; sleep 0.1; done
grep ready "$work/server.log"
port="$(cat "$work/port")"

printf '%-10s %-10s %12s %10s  %s\n' COMPRESS PARALLEL "peak RSS MB" seconds "last line"
for compress in 0 1; do
  for p in $parallel_list; do
    home="$work/c$compress-p$p"
    mkdir -p "$home"
    "$bin_dir/harvik-tables" create "$home" > /dev/null
    for ((i = 0; i < pages; i++)); do echo "http://127.0.0.1:$port/bomb$i.htm"; done > "$home/list.txt"
    printf '[OPTIONS]\r\nROBOTSRFC=1\r\n[CONNECTION]\r\nTIMEOUT=60\r\nPARALLEL=%s\r\nPERHOST=%s\r\nCOMPRESS=%s\r\n' \
      "$p" "$p" "$compress" > "$home/harvik.ini"
    HARVIK_HOME="$home" QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$home/time.txt" \
      "$bin_dir/harvik" "/importque:$home/list.txt" /start > "$home/out.txt" 2> "$home/err.txt" ||
      true
    rss_kb="$(time_field "$home/time.txt" "Maximum resident set size")"
    printf '%-10s %-10s %12.1f %10s  %s\n' "$compress" "$p" "$(echo "$rss_kb / 1024" | bc -l)" \
      "$(wall_seconds "$home/time.txt")" "$(tail -n 1 "$home/out.txt")"
  done
done
