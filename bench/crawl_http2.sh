#!/usr/bin/env bash
# HTTP/2 benchmark: harvik over one generated https site served by nginx,
# which offers HTTP/2 and HTTP/1.1, with [CONNECTION] HTTP2=0 and HTTP2=1 at
# PARALLEL=10 PERHOST=10 in the same run.
#
#   bench/crawl_http2.sh [BIN_DIR] [--hosts N] [--pages N] [--runs N] [--limit S]
#                        [--delay MS] [--keep]
#
# Root only: as crawl_site.sh --https, the script runs in a private network
# and mount namespace whose hosts file maps the site's names to 127.0.0.1,
# and nginx listens on port 443 with a certificate of a test authority made
# for the run. Each round crawls the site (default 4 x 300 pages) once with
# each setting (default 3 rounds, alternating, each within S seconds, default
# 600) and prints the pages fetched, the pages per second, the protocols
# nginx saw and the connections per host; then the medians. Without
# --delay the responses are not delayed: the figures are those of a server
# next door. With --delay MS nginx passes every request on to
# delay_server.py, which answers each after MS milliseconds (the delays of
# concurrent requests overlap, as a distant server's would), so the
# figures show what many streams on one connection do against many
# connections when each answer takes that long.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
hosts=4
pages=300
keep=0
limit=600
runs=3
delay=0
args=("$@")
. "$here/crawl_common.sh"
declare -A options=(
  [--hosts]=value:hosts [--pages]=value:pages [--keep]=flag:keep [--limit]=value:limit
  [--runs]=value:runs [--delay]=value:delay
)
read_bench_args crawl_http2 "$bench_bin_dir" "$@"
[ "$(id -u)" = 0 ] || { echo "crawl_http2: needs root (a private /etc/hosts)" >&2; exit 2; }
for tool in nginx wget openssl python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "crawl_http2: $tool is not installed" >&2; exit 2; }
done
export CRAWLBENCH_DIRECT=1 CRAWLBENCH_HTTPS=1 CRAWLBENCH_HTTP2=1
enter_netns 1 "${args[@]}"
make_work crawlhttp2
make_site "$hosts" "$pages"
make_https_site
{ echo "127.0.0.1 localhost"; for h in "${host_list[@]}"; do echo "127.0.0.1 $h"; done; } \
  > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts
server_pid=""
cleanup_hook() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
  fi
}
if [ "$delay" -gt 0 ]; then
  python3 "$here/delay_server.py" "$site" "$work/upstream.port" "$work/upstream.log" \
    --delay-ms "$delay" 2> "$work/upstream.err" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/upstream.port" ] && break
    sleep 0.05
  done
  export CRAWLBENCH_UPSTREAM="127.0.0.1:$(cat "$work/upstream.port")"
  echo "every answer after $delay ms (delay_server.py at $CRAWLBENCH_UPSTREAM)"
fi
start_nginx
sed -i 's|http://|https://|g' "$site/seeds.txt"
limits=$'PARALLEL=10\nPERHOST=10\nHOSTGAP=0'
make_home "$work/h1" "$limits"$'\nHTTP2=0'
make_home "$work/h2" "$limits"$'\nHTTP2=1'

crawl() {
  local name="$1" i="$2" rc home="$work/$1"
  : > "$ngx/logs/access.log"
  : > "$ngx/logs/conns.log"
  set +e
  (cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HARVIK_HOME="$home" \
    timeout "$limit" /usr/bin/time -v -o "$work/$name.$i.time" \
    "$bin_dir/harvik" /flush:all /importque:seeds.txt /start > "$work/$name.$i.out" 2>&1)
  rc=$?
  set -e
  local fetched wall rate protocols conns
  fetched="$(grep -F 'harvik-bench/1.0|200|' "$ngx/logs/access.log" | grep -vc '|/robots.txt$' ||
    true)"
  wall="$(wall_seconds "$work/$name.$i.time")"
  rate="$(awk -v n="$fetched" -v s="$wall" 'BEGIN {printf "%.1f", (s > 0) ? n / s : 0}')"
  protocols="$(grep -F 'harvik-bench/1.0|' "$ngx/logs/conns.log" | cut -d'|' -f4 | sort |
    uniq -c | awk '{printf "%s%s x%s", (NR > 1) ? ", " : "", $2, $1}')"
  conns="$(grep -F 'harvik-bench/1.0|' "$ngx/logs/conns.log" | cut -d'|' -f2,3 | sort -u |
    cut -d'|' -f1 | uniq -c | awk '{printf "%s%s", (NR > 1) ? " " : "", $1}')"
  printf '%s run %d: exit %-3s pages %5d  wall %6.2f s  %7s pages/s  %s  connections per host: %s\n' \
    "$name" "$i" "$rc" "$fetched" "$wall" "$rate" "$protocols" "$conns"
  echo "$rate" >> "$work/$name.results"
}

echo
echo "== $runs rounds, alternating (${#host_list[@]} hosts, $reachable reachable public pages) =="
for i in $(seq "$runs"); do
  crawl h1 "$i"
  crawl h2 "$i"
done
echo
for name in h1 h2; do
  printf '%s median: %s pages/s\n' "$name" "$(sort -n "$work/$name.results" |
    awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')"
done
