#!/usr/bin/env bash
# Several robots, one que: pages per second of 1, 2 and 4 harvik processes
# crawling one PostgreSQL server's tables together, each robot in a network
# namespace of its own.
#
#   bench/robots_netns.sh [BIN_DIR] [--robots "1 2 4"] [--hosts N] [--pages N]
#                         [--delay MS] [--parallel N] [--perhost N] [--lease S]
#                         [--limit S] [--subnet A.B.C] [--no-fsync] [--keep]
#
# Run as root (it makes network namespaces; the PostgreSQL server itself runs
# as "nobody", since it refuses to run as root). It generates the site of
# gen_site.py (default 8 equal hosts x 1000 public pages, every host's start
# page a seed: enough that four robots crawl for several seconds, so that the
# start of a process and the last pages of a crawl weigh little in the rate)
# and makes, removed again by a trap at its end, also on a failure or an
# interrupt:
#   - a namespace "server" holding a bridge with the address A.B.C.1/24
#     (default 10.213.57: a private range; nothing outside the namespaces
#     made here holds or routes it), in which the site is served by
#     delay_server.py (at that address: each response delayed by
#     MS ms, default 20) as the robots' HTTP proxy, and a PostgreSQL server
#     of its own listens (password logins, the password made now and kept in
#     a file of the temporary folder);
#   - one namespace per robot, joined to the bridge by a veth pair, with the
#     address A.B.C.(10+k)/24: each robot has an address of its own and
#     reaches only the server's namespace (and its own loopback).
# No other address is used: the robots ask the site through the proxy, so no
# name is resolved, and the bridge lives inside a namespace made here, so the
# machine's own packet filter and bridges are never touched.
#
# For each robot count N (in one run, on a fresh database each time): the
# tables made with harvik-tables create --server, the seeds imported with
# harvik /importque:, then N processes of `harvik /start` (headless, the
# settings [PATHS] SERVER=... SHARED=1 LEASE=S, default 60 s) started at once
# and waited for (each under a time limit of --limit seconds, default 600).
# It prints per robot count the pages (the distinct addresses answered 200 in
# the site's log, robots.txt not counted) and the answers 200 in all, the
# wall seconds from the start of the first robot to the end of the last, the
# pages per second (distinct pages: a page fetched twice is work done twice,
# not more pages), the ratio against the first robot count of the run, the
# pages requested more than once (robots.txt
# left out: a site whose lease moves to another robot has it read again),
# the pages saved on the server against the site's public pages, and each
# robot's pages and exit status. At the end it checks every run: no page
# requested twice, every public page saved, every robot ended with status 0;
# a run that fails the check is named and the script exits with 1 (after the
# whole table).
#
# The robots' settings: PARALLEL=4 PERHOST=2 HOSTGAP=0 by default. With them
# one robot is bounded by its own requests in flight: at most 4 at a time,
# 2 per site, so it holds ceil(4/2) = 2 site leases at a time and reaches at
# most 4 / MS pages per millisecond, while the site's 8 hosts allow 8 x 2 =
# 16 in flight. Four robots then lease all eight hosts between them and may
# reach four times one robot's rate; the figure shows how close the shared
# crawl (leases, claims and the atomic take on the server) comes to it.
#
# BIN_DIR holds harvik and harvik-tables (default: build-rel/bin beside this
# script's folder).

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
robot_counts="1 2 4"
hosts=8
pages=1000
delay=20
parallel=4
perhost=2
lease=60
limit=600
subnet=10.213.57
no_fsync=0
keep=0
# shellcheck source=crawl_common.sh
. "$here/crawl_common.sh"
declare -A options=(
  [--robots]=value:robot_counts [--hosts]=value:hosts [--pages]=value:pages
  [--delay]=value:delay [--parallel]=value:parallel [--perhost]=value:perhost
  [--lease]=value:lease [--limit]=value:limit [--subnet]=value:subnet
  [--no-fsync]=flag:no_fsync [--keep]=flag:keep
)
read_bench_args robots_netns "$bench_bin_dir" "$@"

fail() { echo "robots_netns: $*" >&2; exit 2; }
[ "$(id -u)" = 0 ] || fail "run as root: the benchmark makes network namespaces"
for value in "$hosts" "$pages" "$delay" "$parallel" "$perhost" "$lease" "$limit" $robot_counts; do
  [[ "$value" =~ ^[0-9]+$ ]] || fail "not a whole number: '$value'"
done
if ! [[ "$subnet" =~ ^(10|192\.168|172\.(1[6-9]|2[0-9]|3[01]))(\.[0-9]{1,3}){1,2}$ ]] ||
  [ "$(tr -cd . <<< "$subnet" | wc -c)" != 2 ]; then
  fail "--subnet takes the first three numbers of a private range, e.g. 10.213.57"
fi
max_robots=0
for n in $robot_counts; do
  if [ "$n" -lt 1 ] || [ "$n" -gt 200 ]; then fail "a robot count from 1 to 200: $n"; fi
  [ "$n" -gt "$max_robots" ] && max_robots="$n"
done
pg_bin="${QUARVEL_PG_BINDIR:-}"
if [ -z "$pg_bin" ]; then
  pg_bin="$(find /usr/lib/postgresql -mindepth 2 -maxdepth 2 -name bin 2> /dev/null | sort -V |
    tail -n 1)"
fi
if [ ! -x "$pg_bin/initdb" ] || [ ! -x "$pg_bin/postgres" ]; then
  fail "the PostgreSQL server is not installed (or set QUARVEL_PG_BINDIR)"
fi
for tool in ip python3 setpriv psql timeout; do
  command -v "$tool" > /dev/null || fail "$tool is not installed"
done

make_work robotsnetns
ns_prefix="qvr$$"
server_ns="$ns_prefix-server"
namespaces=()
robot_pids=()
site_pid=""
pg_pid=""
# The robots, the site server and the PostgreSQL server by the ids this
# script started them with, then the namespaces (which takes their links and
# the bridge with them).
cleanup_hook() {
  local pid
  for pid in ${robot_pids[@]+"${robot_pids[@]}"} $site_pid; do
    kill "$pid" 2> /dev/null || true
  done
  for pid in ${robot_pids[@]+"${robot_pids[@]}"} $site_pid; do
    wait "$pid" 2> /dev/null || true
  done
  if [ -n "$pg_pid" ]; then
    kill -INT "$pg_pid" 2> /dev/null || true  # a fast shutdown
    for _ in $(seq 100); do
      kill -0 "$pg_pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -QUIT "$pg_pid" 2> /dev/null || true
    wait "$pg_pid" 2> /dev/null || true
  fi
  local ns
  for ns in ${namespaces[@]+"${namespaces[@]}"}; do
    ip netns del "$ns" 2> /dev/null || echo "robots_netns: could not remove namespace $ns" >&2
  done
}
trap 'exit 130' INT TERM

# The site, and one seed per host: every host's start page.
make_site "$hosts" "$pages"
public="$(wc -l < "$site/expected.txt")"
printf 'http://%s/\n' "${host_list[@]}" > "$work/seeds.txt"

# The namespaces and their links.
ip netns add "$server_ns"
namespaces+=("$server_ns")
ip -n "$server_ns" link set lo up
ip -n "$server_ns" link add br0 type bridge
ip -n "$server_ns" addr add "$subnet.1/24" dev br0
ip -n "$server_ns" link set br0 up
for k in $(seq "$max_robots"); do
  ns="$ns_prefix-r$k"
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 type veth peer name "vr$k" netns "$server_ns"
  ip -n "$server_ns" link set "vr$k" master br0 up
  ip -n "$ns" addr add "$subnet.$((10 + k))/24" dev eth0
  ip -n "$ns" link set eth0 up
done
echo "namespaces: $server_ns ($subnet.1) and $max_robots robot(s) ($subnet.11...)"

# The PostgreSQL server, as nobody, in a folder of its own that nobody owns.
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
chmod 711 "$work"
pg="$work/pg"
mkdir -m 700 "$pg"
python3 -c 'import secrets; print(secrets.token_hex(16))' > "$pg/pw"
chown -R 65534:65534 "$pg"
as_nobody "$pg_bin/initdb" -D "$pg/data" -U quarvel --pwfile="$pg/pw" --auth=scram-sha-256 \
  -E UTF8 --locale=C --no-sync > "$pg/initdb.log" 2>&1 ||
  { cat "$pg/initdb.log" >&2; fail "initdb failed"; }
echo "host all all $subnet.0/24 scram-sha-256" >> "$pg/data/pg_hba.conf"
(umask 077 && echo "*:*:*:quarvel:$(cat "$pg/pw")" > "$work/pgpass")
pg_settings=(-c "listen_addresses=127.0.0.1,$subnet.1" -c unix_socket_directories=
  -c max_connections=$((max_robots * 8 + 20)) -c shared_buffers=256MB)
[ "$no_fsync" = 1 ] && pg_settings+=(-c fsync=off -c synchronous_commit=off)
ip netns exec "$server_ns" setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$pg_bin/postgres" -D "$pg/data" -p 5432 "${pg_settings[@]}" > "$pg/server.log" 2>&1 &
pg_pid=$!
in_server() {
  ip netns exec "$server_ns" env PGPASSFILE="$work/pgpass" PGCONNECT_TIMEOUT=5 \
    PGOPTIONS="-c client_min_messages=warning" "$@"
}
sql() { in_server psql -X -q -A -t -v ON_ERROR_STOP=1 -h 127.0.0.1 -p 5432 -U quarvel -d postgres -c "$1"; }
for _ in $(seq 240); do
  sql "SELECT 1" > /dev/null 2>&1 && break
  kill -0 "$pg_pid" 2> /dev/null || { cat "$pg/server.log" >&2; fail "PostgreSQL did not start"; }
  sleep 0.25
done
sql "SELECT 1" > /dev/null || { cat "$pg/server.log" >&2; fail "PostgreSQL does not answer"; }
echo "PostgreSQL $("$pg_bin/postgres" --version | awk '{print $3}') on $subnet.1:5432" \
  "($([ "$no_fsync" = 1 ] && echo "fsync off" || echo "durable"))"

# The site server.
log="$work/access.log"
: > "$log"
ip netns exec "$server_ns" python3 "$here/delay_server.py" "$site" "$work/port" "$log" \
  --address "$subnet.1" --delay-ms "$delay" > "$work/site-server.txt" 2>&1 &
site_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
[ -s "$work/port" ] || { cat "$work/site-server.txt" >&2; fail "the site server did not start"; }
port="$(cat "$work/port")"
echo "site server: $subnet.1:$port, each response delayed by $delay ms"

# The program folder of robot $2 for the database $3 of run $1.
make_robot_home() {
  local home="$work/run$1/r$2"
  mkdir -p "$home"
  "$bin_dir/harvik-tables" create "$home" > /dev/null
  write_harvik_ini "$home"
  local conninfo="host=$subnet.1 port=5432 user=quarvel dbname=$3"
  sed -i -e "s/^ADDRESS=127\.0\.0\.1\$/ADDRESS=$subnet.1/" \
    -e "s|^\[PATHS\]\$|[PATHS]\nSERVER=$conninfo\nSHARED=1\nLEASE=$lease|" \
    -e "s|^TIMEOUT=30\$|TIMEOUT=30\nPARALLEL=$parallel\nPERHOST=$perhost\nHOSTGAP=0|" \
    -e "s|^USERAGENT=.*\$|USERAGENT=harvik-robot$2/1.0|" "$home/harvik.ini"
  echo "$home"
}

# harvik in robot $1's namespace with the program folder $2, the rest its
# arguments, in place of the (sub)shell that calls it: the id the caller
# has of it becomes the id of the time limit's process over harvik.
robot_command() {
  local k="$1" home="$2"
  shift 2
  exec ip netns exec "$ns_prefix-r$k" env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    HARVIK_HOME="$home" PGPASSFILE="$work/pgpass" PGCONNECT_TIMEOUT=10 \
    timeout "$limit" "$bin_dir/harvik" "$@"
}

first_rate=""
results=()
failed=()
for n in $robot_counts; do
  db="robots_$n"
  sql "DROP DATABASE IF EXISTS $db" > /dev/null
  sql "CREATE DATABASE $db" > /dev/null
  homes=()
  for k in $(seq "$n"); do homes+=("$(make_robot_home "$n" "$k" "$db")"); done
  ip netns exec "$ns_prefix-r1" env PGPASSFILE="$work/pgpass" PGCONNECT_TIMEOUT=10 \
    "$bin_dir/harvik-tables" create --server "host=$subnet.1 port=5432 user=quarvel dbname=$db" \
    > "$work/run$n/create.txt"
  (cd "${homes[0]}" && robot_command 1 "${homes[0]}" "/importque:$work/seeds.txt" \
    > "${homes[0]}/import.txt" 2>&1) || { cat "${homes[0]}/import.txt" >&2; fail "the import failed"; }
  : > "$log"

  echo
  echo "== $n robot(s), PARALLEL=$parallel PERHOST=$perhost, lease $lease s =="
  robot_pids=()
  start="$(date +%s.%N)"
  for k in $(seq "$n"); do
    home="${homes[$((k - 1))]}"
    (cd "$home" && robot_command "$k" "$home" /start > "$home/out.txt" 2>&1) &
    robot_pids+=($!)
  done
  exits=()
  for pid in "${robot_pids[@]}"; do
    rc=0
    wait "$pid" || rc=$?
    exits+=("$rc")
  done
  end="$(date +%s.%N)"
  robot_pids=()
  sleep 0.2  # the server writes a request's line before its answer; this is only for the last

  requests="$(grep -v '^#' "$log" | grep -v '|/robots\.txt$' || true)"
  fetched="$(grep -c '|200|' <<< "$requests" || true)"
  pages_done="$(grep '|200|' <<< "$requests" | cut -d'|' -f3,4 | sort -u | grep -c . || true)"
  twice="$(cut -d'|' -f3,4 <<< "$requests" | sort | uniq -d | grep -c . || true)"
  wall="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", b - a}')"
  rate="$(awk -v p="$pages_done" -v s="$wall" 'BEGIN {printf "%.1f", (s > 0) ? p / s : 0}')"
  [ -n "$first_rate" ] || first_rate="$rate"
  ratio="$(awk -v r="$rate" -v f="$first_rate" 'BEGIN {printf "%.2f", (f > 0) ? r / f : 0}')"
  saved="$(ip netns exec "$ns_prefix-r1" env PGPASSFILE="$work/pgpass" \
    "$bin_dir/harvik-tables" counts --server "host=$subnet.1 port=5432 user=quarvel dbname=$db" |
    awk '$1 == "Pages" {print $2}')"
  per_robot=""
  for k in $(seq "$n"); do
    count="$(grep -c "^harvik-robot$k/1.0|200|" <<< "$requests" || true)"
    per_robot+="${per_robot:+, }r$k $count (exit ${exits[$((k - 1))]})"
  done
  printf '  pages %d (answers 200: %d)  wall %s s  %s pages/s  ratio %s  requested twice %d' \
    "$pages_done" "$fetched" "$wall" "$rate" "$ratio" "$twice"
  printf '  saved %s of %d\n' "${saved:-?}" "$public"
  echo "  per robot: $per_robot"
  [ "$twice" = 0 ] || failed+=("$n robot(s): $twice page(s) requested more than once")
  [ "${saved:-}" = "$public" ] || failed+=("$n robot(s): ${saved:-?} of $public pages saved")
  for rc in "${exits[@]}"; do
    [ "$rc" = 0 ] || { failed+=("$n robot(s): a robot ended with status $rc"); break; }
  done
  results+=("$(printf '  %6d  %6d  %7d  %8s  %8s  %6s  %6d  %6s' "$n" "$pages_done" "$fetched" \
    "$wall" "$rate" "$ratio" "$twice" "${saved:-?}")")
done

echo
echo "== $hosts hosts x $pages pages, $delay ms per response, $public public pages =="
printf '  %6s  %6s  %7s  %8s  %8s  %6s  %6s  %6s\n' robots pages answers seconds pages/s ratio \
  twice saved
printf '%s\n' "${results[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "check failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "check: no page requested twice, every public page saved, every robot ended with 0"
