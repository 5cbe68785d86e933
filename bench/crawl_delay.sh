#!/usr/bin/env bash
# Crawl benchmark against distant servers: every response delayed by D ms.
#
#   bench/crawl_delay.sh [BIN_DIR] [--delays "0 20 50"] [--hosts N] [--pages N]
#                        [--shares W,W,...] [--runs N] [--limit S] [--netns]
#                        [--keep]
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
# each under /usr/bin/time -v and a time limit of S seconds (default 900), N
# times each (default 1), and prints the pages per second (pages answered
# 200, robots.txt not counted, over the wall seconds of the whole run) and
# the pages each crawler fetched per host. BIN_DIR holds harvik and
# harvik-tables (default: build-rel/bin beside this script's folder).
#
# Nothing but loopback is used; see crawl_common.sh for the private network
# namespace that harvik needs on a machine whose only address is loopback.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir=""
delays="0 20 50"
hosts=3
pages=650
shares=""
hosts_given=0
use_netns=0
keep=0
limit=900
runs=1
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --delays) delays="$2"; shift 2 ;;
    --hosts) hosts="$2"; hosts_given=1; shift 2 ;;
    --pages) pages="$2"; shift 2 ;;
    --shares) shares="$2"; shift 2 ;;
    --netns) use_netns=1; shift ;;
    --keep) keep=1; shift ;;
    --limit) limit="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h|--help) awk 'NR == 1 {next} /^#/ {print; next} {exit}' "$0"; exit 0 ;;
    *) bin_dir="$1"; shift ;;
  esac
done
if [ -n "$shares" ] && [ "$hosts_given" = 0 ]; then
  hosts="$(awk -F, '{print NF}' <<< "$shares")"
fi
[ -n "$bin_dir" ] || bin_dir="$here/../build-rel/bin"
bin_dir="$(cd "$bin_dir" && pwd)"
for tool in harvik harvik-tables; do
  [ -x "$bin_dir/$tool" ] || { echo "crawl_delay: no $tool in $bin_dir" >&2; exit 2; }
done
for tool in wget wget2 python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "crawl_delay: $tool is not installed" >&2; exit 2; }
done

# shellcheck source=crawl_common.sh
. "$here/crawl_common.sh"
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

# Starts the delaying server for delay $1 (ms); sets port.
start_server() {
  cleanup_hook
  rm -f "$work/port"
  python3 "$here/delay_server.py" "$site" "$work/port" "$log" --delay-ms "$1" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    sleep 0.05
  done
  port="$(cat "$work/port")"
}

time_field() { grep -F "$2" "$1" | sed 's/.*: //'; }
wall_seconds() {
  time_field "$1" "Elapsed (wall clock)" |
    awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}'
}

# One crawl: $1 the name shown, $2 the agent (harvik, wget, wget2), $3 the
# harvik [CONNECTION] lines; prints one line and appends the rate to
# $work/NAME.results.
crawl() {
  local name="$1" agent="$2" connection="${3:-}" rc out="$work/$1.out" t="$work/$1.time"
  : > "$log"
  set +e
  case "$agent" in
    harvik)
      local home="$work/harvik-$name"
      rm -rf "$home"
      mkdir -p "$home"
      "$bin_dir/harvik-tables" create "$home" > /dev/null
      cp "$site/seeds.txt" "$home/seeds.txt"
      write_harvik_ini "$home"
      # The connection limits of this run, in the [CONNECTION] section.
      sed -i "s/^TIMEOUT=30\$/TIMEOUT=30\n${connection//$'\n'/\\n}/" "$home/harvik.ini"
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
      rm -rf "$work/dl"
      (cd "$work" && timeout "$limit" /usr/bin/time -v -o "$t" \
        wget --recursive --level=inf --span-hosts --domains="$domains" --delete-after \
        --no-verbose --directory-prefix="$work/dl" -U wget-bench/1.0 -e robots=on \
        -e use_proxy=yes -e "http_proxy=http://127.0.0.1:$port" \
        -i "$site/seeds.txt" > "$out" 2>&1)
      ;;
  esac
  rc=$?
  set -e
  local fetched wall rate per_host
  fetched="$(grep -v '|/robots.txt$' "$log" | grep -c '|200|' || true)"
  wall="$(wall_seconds "$t")"
  rate="$(awk -v n="$fetched" -v s="$wall" 'BEGIN {printf "%.1f", (s > 0) ? n / s : 0}')"
  per_host="$(grep -v '|/robots.txt$' "$log" | grep '|200|' | cut -d'|' -f3 | sort | uniq -c |
    awk '{printf "%s%s %s", sep, $2, $1; sep = ", "}')"
  printf '  %-22s exit %-3s pages %5d  wall %7.2f s  %7s pages/s  (%s)\n' \
    "$name" "$rc" "$fetched" "$wall" "$rate" "$per_host"
  echo "$rate" >> "$work/$name.results"
}

for d in $delays; do
  start_server "$d"
  echo
  echo "== D = $d ms (delay_server.py on 127.0.0.1:$port, $runs run(s) each) =="
  for i in $(seq "$runs"); do
    [ -n "${CRAWLDELAY_ONLY:-}" ] || crawl "harvik-P1.$d" harvik $'PARALLEL=1'
    [ -n "${CRAWLDELAY_ONLY:-}" ] || crawl "harvik-P6-H2.$d" harvik $'PARALLEL=6\nPERHOST=2\nHOSTGAP=0'
    crawl "harvik-P10-H10.$d" harvik $'PARALLEL=10\nPERHOST=10\nHOSTGAP=0'
    [ -n "${CRAWLDELAY_ONLY:-}" ] || crawl "wget2-t10.$d" wget2
    [ -n "${CRAWLDELAY_ONLY:-}" ] || crawl "wget.$d" wget
  done
done
