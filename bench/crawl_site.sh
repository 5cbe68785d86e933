#!/usr/bin/env bash
# Crawl benchmark: harvik against wget --recursive over one generated site.
#
#   bench/crawl_site.sh [BIN_DIR] [--hosts N] [--pages N] [--netns] [--keep]
#
# BIN_DIR is the folder with harvik and harvik-tables (default: build-release/bin
# beside this script's folder). The script
#   1. generates a site of N hosts x N pages (default 8 x 300 = 2,400 pages, each
#      with 10-40 links and a robots.txt per host) into a temp folder,
#   2. serves it with nginx on 127.0.0.1:<free port>, one server block per host;
#      both crawlers reach it through nginx used as their HTTP proxy (nginx
#      picks the server block from the host of an absolute-URI request), so no
#      name is ever resolved,
#   3. crawls it with `harvik /flush:all /importque:seeds.txt /start` headless in
#      a temp program folder (HARVIK_HOME) whose harvik.ini turns the proxy on,
#   4. crawls it with wget --recursive across the site's hosts,
# each under /usr/bin/time -v and a time limit, and prints pages per second
# (pages fetched / wall seconds), peak RSS and the page sets' agreement.
#
# Nothing but loopback is used. harvik ends its session at once when the last
# IPv4 address of the machine is 127.0.0.1 (it reads that as a lost
# connection); on such a machine, or with --netns, the script runs itself in a
# new network namespace with lo up and a dummy link holding 192.0.2.1/32 (a
# documentation address that no packet is sent to: it is only there to be the
# local address).

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir=""
hosts=8
pages=300
use_netns=0
keep=0
limit=900  # seconds per crawler
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --hosts) hosts="$2"; shift 2 ;;
    --pages) pages="$2"; shift 2 ;;
    --netns) use_netns=1; shift ;;
    --keep) keep=1; shift ;;
    --limit) limit="$2"; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) bin_dir="$1"; shift ;;
  esac
done
[ -n "$bin_dir" ] || bin_dir="$here/../build-release/bin"
bin_dir="$(cd "$bin_dir" && pwd)"
for tool in harvik harvik-tables; do
  [ -x "$bin_dir/$tool" ] || { echo "crawl_site: no $tool in $bin_dir" >&2; exit 2; }
done
for tool in nginx wget python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "crawl_site: $tool is not installed" >&2; exit 2; }
done

# The address the robot's lost-connection test sees: the last IPv4 address of
# the interfaces that are up.
last_address() {
  ip -4 -o addr show up 2> /dev/null | awk '{split($4, a, "/"); last = a[1]} END {print last}'
}

if [ -z "${CRAWLBENCH_IN_NETNS:-}" ]; then
  address="$(last_address)"
  if [ "$use_netns" = 1 ] || [ -z "$address" ] || [ "$address" = 127.0.0.1 ]; then
    echo "local address '${address}': running in a private network namespace"
    ns_flags=(-n)
    [ "$(id -u)" = 0 ] || ns_flags=(-r -n)
    exec unshare "${ns_flags[@]}" env CRAWLBENCH_IN_NETNS=1 bash "$0" "${args[@]}"
  fi
else
  ip link set lo up
  ip link add crawlbench0 type dummy
  ip addr add 192.0.2.1/32 dev crawlbench0
  ip link set crawlbench0 up
fi
echo "local address: $(last_address)"

work="$(mktemp -d "${TMPDIR:-/tmp}/crawlbench.XXXXXX")"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2> /dev/null || true
    wait "$nginx_pid" 2> /dev/null || true
  fi
  if [ "$keep" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# --- the site ------------------------------------------------------------------
site="$work/site"
mkdir -p "$site"
reachable="$(python3 "$here/gen_site.py" "$site" --hosts "$hosts" --pages "$pages")"
mapfile -t host_list < "$site/hosts.txt"
echo "site: ${#host_list[@]} hosts, $reachable public pages reachable from the start page," \
  "$(du -sh "$site" | cut -f1)"

# --- nginx -----------------------------------------------------------------------
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
ngx="$work/nginx"
mkdir -p "$ngx/logs" "$ngx/temp"
{
  # Workers run as the user that runs the script (root's workers would
  # otherwise drop to nobody, who cannot read the temp folder).
  [ "$(id -u)" = 0 ] && echo "user $(id -un) $(id -gn);"
  cat << EOF
worker_processes 1;
daemon off;
pid $ngx/nginx.pid;
error_log $ngx/logs/error.log warn;
events { worker_connections 256; }
http {
  types { text/html htm html; text/plain txt; }
  default_type text/plain;
  log_format bench '\$http_user_agent|\$status|\$host|\$request_uri';
  access_log $ngx/logs/access.log bench;
  client_body_temp_path $ngx/temp/body;
  proxy_temp_path $ngx/temp/proxy;
  fastcgi_temp_path $ngx/temp/fastcgi;
  uwsgi_temp_path $ngx/temp/uwsgi;
  scgi_temp_path $ngx/temp/scgi;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port default_server;
    server_name _;
    return 404;
  }
EOF
  for h in "${host_list[@]}"; do
    echo "  server { listen 127.0.0.1:$port; server_name $h; root $site/$h; index index.htm; }"
  done
  echo "}"
} > "$ngx/nginx.conf"
nginx -e "$ngx/logs/error.log" -p "$ngx" -c "$ngx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
  if wget -q -O /dev/null -e use_proxy=yes -e "http_proxy=http://127.0.0.1:$port" \
    "http://${host_list[0]}/robots.txt" 2> /dev/null; then
    break
  fi
  sleep 0.1
done
: > "$ngx/logs/access.log"
echo "nginx: 127.0.0.1:$port (pid $nginx_pid)"

# The access-log lines of one agent, "status|host|path".
log_of() { grep -F "$1|" "$ngx/logs/access.log" | cut -d'|' -f2- || true; }
# Field N of a /usr/bin/time -v report.
time_field() { grep -F "$2" "$1" | sed 's/.*: //'; }
wall_seconds() {
  time_field "$1" "Elapsed (wall clock)" |
    awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}'
}

# --- harvik ------------------------------------------------------------------------
home="$work/harvik"
mkdir -p "$home"
"$bin_dir/harvik-tables" create "$home" > /dev/null
cp "$site/seeds.txt" "$home/seeds.txt"
cat > "$home/harvik.ini" << EOF
[PATHS]
DATABASE=HARVIK.DAT
QUE=QUE.DAT
TRACK=TRACK.DAT
[OUTPUT]
CUTOFF=70
DESCLEN=0
DATE=1998
B1=1
B2=1
B3=0
B4=0
[FOLLOWING]
EXT1=.COM,.EDU,.NET,.ORG
EXT2=.asp,.cfm,.htm,.html
QUESTION=1
[OPTIONS]
FOLLOW=1
NOINDEX=1
INTERNAL=0
[PROXY]
ADDRESS=127.0.0.1
PORT=$port
ENABLED=1
[CONNECTION]
TIMEOUT=30
[MISC]
USERAGENT=harvik-bench/1.0
EOF
echo "harvik: crawling ..."
set +e
(cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HARVIK_HOME="$home" \
  timeout "$limit" /usr/bin/time -v -o "$work/harvik.time" \
  "$bin_dir/harvik" /flush:all /importque:seeds.txt /start > "$work/harvik.out" 2>&1)
harvik_rc=$?
set -e
cat "$work/harvik.out"
log_of "harvik-bench/1.0" > "$work/harvik.log"

# --- wget ----------------------------------------------------------------------------
domains="$(IFS=,; echo "${host_list[*]}")"
echo "wget: crawling ..."
set +e
(cd "$work" && timeout "$limit" /usr/bin/time -v -o "$work/wget.time" \
  wget --recursive --level=inf --span-hosts --domains="$domains" --delete-after \
  --no-verbose --directory-prefix="$work/wget" -U wget-bench/1.0 -e robots=on \
  -e use_proxy=yes -e "http_proxy=http://127.0.0.1:$port" \
  -i "$site/seeds.txt" > "$work/wget.out" 2>&1)
wget_rc=$?
set -e
log_of "wget-bench/1.0" > "$work/wget.log"

# --- report ------------------------------------------------------------------------------
pages_of() { grep -v '|/robots.txt$' "$1" | grep '^200|' | cut -d'|' -f2- | sort -u; }
pages_of "$work/harvik.log" > "$work/harvik.pages"
pages_of "$work/wget.log" > "$work/wget.pages"
sed 's|^http://||; s|/|\|/|' "$site/expected.txt" | sort -u > "$work/expected.pages"

report() {  # name rc log pages time
  local name="$1" rc="$2" log="$3" pages="$4" t="$5"
  local fetched robots other wall rss rate
  fetched="$(grep -v '|/robots.txt$' "$log" | grep -c '^200|' || true)"
  robots="$(grep -c '|/robots.txt$' "$log" || true)"
  other="$(grep -vc '^200|' "$log" || true)"
  wall="$(wall_seconds "$t")"
  rss="$(time_field "$t" "Maximum resident set size")"
  rate="$(awk -v n="$fetched" -v s="$wall" 'BEGIN {printf "%.1f", (s > 0) ? n / s : 0}')"
  printf '%-7s exit %-3s pages %5d (distinct %5d)  robots.txt %4d  not 200 %3d  wall %7.2f s  %8s pages/s  peak RSS %6.1f MB\n' \
    "$name" "$rc" "$fetched" "$(wc -l < "$pages")" "$robots" "$other" "$wall" "$rate" \
    "$(awk -v k="$rss" 'BEGIN {print k / 1024}')"
  echo "$rate" > "$work/$name.rate"
}
echo
echo "== results (${#host_list[@]} hosts, $reachable reachable public pages) =="
report harvik "$harvik_rc" "$work/harvik.log" "$work/harvik.pages" "$work/harvik.time"
report wget "$wget_rc" "$work/wget.log" "$work/wget.pages" "$work/wget.time"
saved="$(grep -i '^Database:' "$work/harvik.out" | head -1 | sed 's/[^0-9]//g')"
echo "harvik saved pages (Database): ${saved:-?}"
echo "page sets: harvik-only $(comm -23 "$work/harvik.pages" "$work/wget.pages" | wc -l)," \
  "wget-only $(comm -13 "$work/harvik.pages" "$work/wget.pages" | wc -l)," \
  "harvik missing from expected $(comm -13 "$work/harvik.pages" "$work/expected.pages" | wc -l)," \
  "private pages fetched $(cat "$work/harvik.pages" "$work/wget.pages" | grep -c '|/private/' || true)"
awk -v h="$(cat "$work/harvik.rate")" -v w="$(cat "$work/wget.rate")" \
  'BEGIN {printf "harvik / wget pages per second: %.2f\n", (w > 0) ? h / w : 0}'
