#!/usr/bin/env bash
# Crawl benchmark against distant servers: every response delayed by D ms.
#
#   bench/crawl_delay.sh [BIN_DIR] [--delays "0 20 50"] [--hosts N] [--pages N]
#                        [--shares W,W,...] [--runs N] [--limit S] [--netns]
#                        [--keep] [--crawlers "NAME ..."] [--server PY]...
#
# Generates the crawl benchmark's site (gen_site.py, default 3 hosts x 650
# public pages). --pages is the public pages per host; with --shares (one
# weight a host, e.g. 64,18,18: one host holding 64% of the pages, two 18%)
# the same total, hosts x N, is split over the hosts by those weights, and
# --hosts defaults to the number of weights. The site is served by
# delay_server.py on 127.0.0.1 (a fixed delay per response, keep-alive, all
# connections served by one thread) as the crawlers' HTTP proxy, and for
# each delay D crawled, in the same run, with
#   harvik PARALLEL=1            (one request ahead, as before),
#   harvik PARALLEL=6 PERHOST=2,
#   harvik PARALLEL=10 PERHOST=10,
#   wget2 --recursive --max-threads=10,
#   wget --recursive,
# (the names harvik-P1, harvik-P6-H2, harvik-P10-H10, wget2-t10 and wget;
# --crawlers also takes harvik-P8-H2-first and harvik-P10-H10-first: the
# page in hand first and helper threads, CYCLEFIRST=1 WORKERS=8, the first
# with the starting harvik.ini's 8/2;
# --crawlers picks some of them, and also takes wget-x2: two wget crawls at
# once, their pages added up, which shows whether the server keeps up), each
# under /usr/bin/time -v and a time limit of S seconds (default 900), N
# times each (default 1). It prints per crawl the pages per second (pages
# answered 200, robots.txt not counted, over the wall seconds of the whole
# run), the connections the server accepted and the pages fetched per host,
# and at the end a table of the pages per second per crawler and delay.
# BIN_DIR holds harvik and harvik-tables (default: build-rel/bin beside this
# script's folder). --server PY serves the site with another server of
# delay_server.py's command line; given more than once, every delay is
# crawled against each in turn (connections are counted only from servers
# that log "#conn" lines).
#
# Nothing but loopback is used; see crawl_common.sh for the private network
# namespace that harvik needs on a machine whose only address is loopback.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
delays="0 20 50"
hosts=""  # 3, or the number of --shares
pages=650
shares=""
use_netns=0
keep=0
limit=900
runs=1
crawlers="harvik-P1 harvik-P6-H2 harvik-P10-H10 wget2-t10 wget"
[ -z "${CRAWLDELAY_ONLY:-}" ] || crawlers="harvik-P10-H10"
servers=()
args=("$@")
# shellcheck source=crawl_common.sh
. "$here/crawl_common.sh"
declare -A options=(
  [--delays]=value:delays [--hosts]=value:hosts [--pages]=value:pages [--shares]=value:shares
  [--netns]=flag:use_netns [--keep]=flag:keep [--limit]=value:limit [--runs]=value:runs
  [--crawlers]=value:crawlers [--server]=list:servers
)
read_bench_args crawl_delay "$bench_bin_dir" "$@"
if [ -z "$hosts" ]; then
  hosts=3
  [ -z "$shares" ] || hosts="$(awk -F, '{print NF}' <<< "$shares")"
fi
for i in "${!servers[@]}"; do
  servers[$i]="$(cd "$(dirname "${servers[$i]}")" && pwd)/$(basename "${servers[$i]}")"
done
[ "${#servers[@]}" -gt 0 ] || servers=("$here/delay_server.py")
for name in $crawlers; do
  case "$name" in
    harvik-P1|harvik-P6-H2|harvik-P10-H10|harvik-P8-H2-first|harvik-P10-H10-first) ;;
    wget2-t10|wget|wget-x2) ;;
    *) echo "crawl_delay: unknown crawler '$name'" >&2; exit 2 ;;
  esac
done
for tool in wget wget2 python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "crawl_delay: $tool is not installed" >&2; exit 2; }
done

enter_netns "$use_netns" "${args[@]}"
make_work crawldelay
server_pid=""
cleanup_hook() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
  fi
}

make_site "$hosts" "$pages" "$shares"
echo "public pages per host:" \
  "$(cut -d/ -f3 "$site/expected.txt" | uniq -c | awk '{printf "%s%s %s", sep, $2, $1; sep = ", "}')"
domains="$(IFS=,; echo "${host_list[*]}")"
log="$work/access.log"
: > "$log"

# Starts the delaying server $2 for delay $1 (ms); sets port.
start_server() {
  cleanup_hook
  rm -f "$work/port"
  python3 "$2" "$site" "$work/port" "$log" --delay-ms "$1" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.05
  done
  port="$(cat "$work/port")"
}


# Waits (up to 2 s) until the server's log has not grown for 0.1 s: a
# server may write a request's line after the client has its answer.
settle_log() {
  local size last=-1
  for _ in $(seq 20); do
    size="$(stat -c %s "$log")"
    [ "$size" = "$last" ] && return 0
    last="$size"
    sleep 0.1
  done
}

# A wget crawl into the folder $1 under /usr/bin/time -v into $2.
wget_crawl() {
  rm -rf "$1"
  (cd "$work" && timeout "$limit" /usr/bin/time -v -o "$2" \
    wget --recursive --level=inf --span-hosts --domains="$domains" --delete-after \
    --no-verbose --directory-prefix="$1" -U wget-bench/1.0 -e robots=on \
    -e use_proxy=yes -e "http_proxy=http://127.0.0.1:$port" \
    -i "$site/seeds.txt")
}

# One crawl: $1 the name shown, $2 the agent (harvik, wget, wget2, wget-x2),
# $3 the harvik [CONNECTION] lines; prints one line and appends the rate to
# $work/NAME.results and the connections to $work/NAME.conns.
crawl() {
  local name="$1" agent="$2" connection="${3:-}" rc out="$work/$1.out" t="$work/$1.time"
  : > "$log"
  set +e
  case "$agent" in
    harvik)
      local home="$work/harvik-$name"
      rm -rf "$home"
      make_home "$home" "$connection"
      (cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HARVIK_HOME="$home" \
        timeout "$limit" /usr/bin/time -v -o "$t" \
        "$bin_dir/harvik" /flush:all /importque:seeds.txt /start > "$out" 2>&1)
      ;;
    wget2)
      rm -rf "$work/dl"
      (cd "$work" && timeout "$limit" /usr/bin/time -v -o "$t" \
        wget2 --recursive --level=0 --span-hosts --domains="$domains" --delete-after \
        --max-threads=10 --quiet --directory-prefix="$work/dl" -U wget2-bench/1.0 \
        --robots=on --http-proxy="http://127.0.0.1:$port" --proxy \
        -i "$site/seeds.txt" > "$out" 2>&1)
      ;;
    wget)
      wget_crawl "$work/dl" "$t" > "$out" 2>&1
      ;;
    wget-x2)
      # Two at once; the wall time is that of the later one to end.
      wget_crawl "$work/dl" "$t" > "$out" 2>&1 &
      local first=$!
      wget_crawl "$work/dl2" "$t.2" > "$out.2" 2>&1
      local both=$?
      wait "$first" || both=$?
      (exit "$both")
      ;;
  esac
  rc=$?
  set -e
  settle_log
  local fetched wall rate per_host conns
  fetched="$(grep -v '^#' "$log" | grep -v '|/robots.txt$' | grep -c '|200|' || true)"
  conns="$(grep -c '^#conn$' "$log" || true)"
  [ "$conns" != 0 ] || conns="-"  # a server that does not log its connections
  wall="$(wall_seconds "$t")"
  if [ "$agent" = wget-x2 ]; then
    wall="$(awk -v a="$wall" -v b="$(wall_seconds "$t.2")" 'BEGIN {print (a > b) ? a : b}')"
  fi
  rate="$(awk -v n="$fetched" -v s="$wall" 'BEGIN {printf "%.1f", (s > 0) ? n / s : 0}')"
  per_host="$(grep -v '^#' "$log" | grep -v '|/robots.txt$' | grep '|200|' | cut -d'|' -f3 |
    sort | uniq -c | awk '{printf "%s%s %s", sep, $2, $1; sep = ", "}')"
  printf '  %-22s exit %-3s pages %5d  wall %7.2f s  %7s pages/s  %5s conns  (%s)\n' \
    "$name" "$rc" "$fetched" "$wall" "$rate" "$conns" "$per_host"
  echo "$rate" >> "$work/$name.results"
  echo "$conns" >> "$work/$name.conns"
}

# The crawl of crawler name $1 for delay $2, results under the name $1.$2$3.
crawl_named() {
  case "$1" in
    harvik-P1) crawl "$1.$2$3" harvik $'PARALLEL=1' ;;
    harvik-P6-H2) crawl "$1.$2$3" harvik $'PARALLEL=6\nPERHOST=2\nHOSTGAP=0' ;;
    harvik-P10-H10) crawl "$1.$2$3" harvik $'PARALLEL=10\nPERHOST=10\nHOSTGAP=0' ;;
    harvik-P8-H2-first)
      crawl "$1.$2$3" harvik $'PARALLEL=8\nPERHOST=2\nHOSTGAP=0\nCYCLEFIRST=1\nWORKERS=8' ;;
    harvik-P10-H10-first)
      crawl "$1.$2$3" harvik $'PARALLEL=10\nPERHOST=10\nHOSTGAP=0\nCYCLEFIRST=1\nWORKERS=8' ;;
    wget2-t10) crawl "$1.$2$3" wget2 ;;
    wget) crawl "$1.$2$3" wget ;;
    wget-x2) crawl "$1.$2$3" wget-x2 ;;
  esac
}

# With more than one server, the results of server k are named ".sK".
server_tag() { if [ "${#servers[@]}" -gt 1 ]; then echo ".s$1"; fi; }

for d in $delays; do
  for k in "${!servers[@]}"; do
    start_server "$d" "${servers[$k]}"
    echo
    echo "== D = $d ms ($(basename "${servers[$k]}") on 127.0.0.1:$port, $runs run(s) each) =="
    for _ in $(seq "$runs"); do
      for name in $crawlers; do
        crawl_named "$name" "$d" "$(server_tag "$k")"
      done
    done
  done
done

# The table: a row per crawler (and server), a column per delay; each cell
# the pages per second of the runs and the connections of the last.
echo
echo "== pages/s (connections) per crawler and delay =="
for k in "${!servers[@]}"; do
  if [ "${#servers[@]}" -gt 1 ]; then echo "server s$k: ${servers[$k]}"; fi
  printf '  %-16s' crawler
  for d in $delays; do printf ' %22s' "D = $d ms"; done
  echo
  for name in $crawlers; do
    printf '  %-16s' "$name$(server_tag "$k")"
    for d in $delays; do
      r="$work/$name.$d$(server_tag "$k")"
      printf ' %22s' "$(paste -sd/ "$r.results") ($(tail -n 1 "$r.conns"))"
    done
    echo
  done
done
