#!/usr/bin/env bash
# Crawl benchmark: harvik against wget --recursive over one generated site.
#
#   bench/crawl_site.sh [BIN_DIR] [--hosts N] [--pages N] [--shares W,W,...]
#                       [--classic] [--runs N] [--limit S]
#                       [--netns] [--direct] [--https] [--keep]
#                       [--parallel "P H"] [--workers N] [--html]
#                       [--urlstandard] [--gatherlog]
#
# With CRAWLBENCH_PERF=1 each harvik run is recorded by `perf record -g` into
# $work/harvik.I.perf (use --keep to look at them with `perf report -i`).
#
# BIN_DIR is the folder with harvik and harvik-tables (default: build-rel/bin
# beside this script's folder). The script
#   1. generates a site into a temp folder: by default 3 hosts holding 64, 22
#      and 14% of 1,941 public pages of about 20 KB of real prose (paragraphs
#      of the HTML documentation that the Debian package python3.11-doc ships;
#      --pages 6467 gives the 19,400-page version), each page with 10-40 links
#      and a robots.txt per host; with --classic the site before it, N hosts x
#      N pages of made-up sentences (8 x 300 = 2,400 pages),
#   2. serves it with nginx on 127.0.0.1:<free port>, one server block per host;
#      both crawlers reach it through nginx used as their HTTP proxy (nginx
#      picks the server block from the host of an absolute-URI request), so no
#      name is ever resolved,
#   3. crawls it with `harvik /flush:all /importque:seeds.txt /start` headless in
#      a temp program folder (HARVIK_HOME) whose harvik.ini turns the proxy on,
#   4. crawls it with wget --recursive across the site's hosts,
# each under /usr/bin/time -v and a time limit of S seconds (default 900),
# N times each (default 3), alternating, and prints pages per second (pages
# fetched / wall seconds of the whole program run), peak RSS, the medians and
# the page sets' agreement, and each round's ratios to wget's run of the same
# round (paired), with their median.
#
# Nothing but loopback is used. harvik ends its session at once when the last
# IPv4 address of the machine is 127.0.0.1 (it reads that as a lost
# connection); on such a machine, or with --netns, the script runs itself in a
# new network namespace with lo up and a dummy link (or lo itself) holding
# 192.0.2.1/32 (a documentation address that no packet is sent to: it is only
# there to be the local address).
#
# With --direct (root only) no proxy is used: the script runs in a private
# network and mount namespace, binds a hosts file that maps the site's names
# to 127.0.0.1 over /etc/hosts there, and nginx listens on port 80.
#
# With --https (root only; implies --direct) the site is served over https:
# every address of the generated site is made "https://", nginx listens on
# port 443 with keep-alive and a server certificate for all the site's names,
# signed by a test authority that the script makes with openssl at run time
# in the temp folder (nothing of it is kept). harvik trusts that authority
# through CAFILE in its harvik.ini (HTTPS=1 follows the https links), wget
# through --ca-certificate.
#
# With --parallel "P H" each round also crawls with harvik PARALLEL=P
# PERHOST=H (HOSTGAP=0; the starting harvik.ini ships "8 2"), in a program
# folder of its own, and compares it with harvik's PARALLEL=1 run (the
# tables, error.txt and the order of the pages used must be the same) and
# with wget. --workers N gives that run WORKERS=N too (helper threads), and
# --html gives both harvik runs HTMLSTANDARD=1 (pages read as HTML does,
# which the starting harvik.ini ships and the helpers' page analysis needs).
# --urlstandard gives both harvik runs URLSTANDARD=1 (links resolved as
# browsers do, which the starting harvik.ini ships too). --gatherlog gives both
# harvik runs GATHERLOG=1 (the tables' log writes gathered, as the starting
# harvik.ini ships).

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
hosts=3
pages=647
shares=64,22,14
classic=0
prose=/usr/share/doc/python3.11-doc/html
use_netns=0
direct=0
https=0
keep=0
limit=900  # seconds per crawl
runs=3
parallel=""
workers=0
html=0
urlstandard=0
gatherlog=0
args=("$@")
# shellcheck source=crawl_common.sh
. "$here/crawl_common.sh"
declare -A options=(
  [--hosts]=value:hosts [--pages]=value:pages [--netns]=flag:use_netns [--direct]=flag:direct
  [--https]=flag:https [--keep]=flag:keep [--limit]=value:limit [--runs]=value:runs
  [--parallel]=value:parallel [--shares]=value:shares [--classic]=flag:classic
  [--workers]=value:workers [--html]=flag:html [--urlstandard]=flag:urlstandard
  [--gatherlog]=flag:gatherlog
)
read_bench_args crawl_site "$bench_bin_dir" "$@"
[ "$https" = 0 ] || direct=1
for tool in nginx wget python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "crawl_site: $tool is not installed" >&2; exit 2; }
done

if [ "$direct" = 1 ]; then
  # Without the proxy the crawlers resolve the site's names themselves: in a
  # private network and mount namespace of their own, a hosts file bound over
  # /etc/hosts maps them to 127.0.0.1, where nginx listens on port 80.
  [ "$(id -u)" = 0 ] || { echo "crawl_site: --direct needs root" >&2; exit 2; }
  export CRAWLBENCH_DIRECT=1
  use_netns=1
fi
if [ "$https" = 1 ]; then
  command -v openssl > /dev/null || { echo "crawl_site: openssl is not installed" >&2; exit 2; }
  export CRAWLBENCH_HTTPS=1
fi
enter_netns "$use_netns" "${args[@]}"
make_work crawlbench

# --- the site ------------------------------------------------------------------
site_args=()
if [ "$classic" = 1 ]; then
  [ "$hosts" != 3 ] || [ "$pages" != 647 ] || { hosts=8; pages=300; }
  shares=""
else
  [ -d "$prose" ] || {
    echo "crawl_site: $prose is missing (install the package python3.11-doc)" >&2
    exit 2
  }
  site_args=(--prose "$prose" --page-bytes 20000)
fi
make_site "$hosts" "$pages" "$shares"
if [ "${CRAWLBENCH_HTTPS:-0}" = 1 ]; then
  make_https_site
fi
if [ "${CRAWLBENCH_DIRECT:-0}" = 1 ]; then
  { echo "127.0.0.1 localhost"; for h in "${host_list[@]}"; do echo "127.0.0.1 $h"; done; } \
    > "$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
  echo "direct: the site's names resolve to 127.0.0.1 through a private /etc/hosts"
fi

# --- nginx -----------------------------------------------------------------------
start_nginx

# The access-log lines of one agent, "status|host|path".
log_of() { grep -F "$1|" "$ngx/logs/access.log" | cut -d'|' -f2- || true; }

# --- harvik ------------------------------------------------------------------------
make_home "$work/harvik"
if [ -n "$parallel" ]; then
  make_home "$work/harvikp" "PARALLEL=${parallel% *}"$'\n'"PERHOST=${parallel#* }"$'\n'"HOSTGAP=0"$'\n'"WORKERS=$workers"
fi
if [ "$html" = 1 ]; then
  for home in "$work/harvik" "$work/harvikp"; do
    [ ! -f "$home/harvik.ini" ] || sed -i 's/^CUTOFF=70$/CUTOFF=70\nHTMLSTANDARD=1/' "$home/harvik.ini"
  done
fi
if [ "$urlstandard" = 1 ]; then
  for home in "$work/harvik" "$work/harvikp"; do
    [ ! -f "$home/harvik.ini" ] || sed -i 's/^QUESTION=1$/QUESTION=1\nURLSTANDARD=1/' "$home/harvik.ini"
  done
fi
if [ "$gatherlog" = 1 ]; then
  for home in "$work/harvik" "$work/harvikp"; do
    [ ! -f "$home/harvik.ini" ] || sed -i 's/^TIMEOUT=30$/TIMEOUT=30\nGATHERLOG=1/' "$home/harvik.ini"
  done
fi
domains="$(IFS=,; echo "${host_list[*]}")"
pages_of() { grep -v '|/robots.txt$' "$1" | grep '^200|' | cut -d'|' -f2- | sort -u || true; }
sed 's|^https\{0,1\}://||; s|/|\|/|' "$site/expected.txt" | sort -u > "$work/expected.pages"

# One crawl of `name` (harvik or wget), run number `i`: its outputs are
# $work/NAME.I.{out,time,log,pages}; appends one line to $work/NAME.results:
# "rate wall rss_kb fetched cpu_ms_per_page".
crawl() {
  local name="$1" i="$2" rc
  : > "$ngx/logs/access.log"
  set +e
  if [ "$name" != wget ]; then
    local home="$work/$name"
    (cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HARVIK_HOME="$home" \
      timeout "$limit" /usr/bin/time -v -o "$work/$name.$i.time" \
      ${CRAWLBENCH_PERF:+perf record -q -F 4000 -g -o "$work/$name.$i.perf" --} \
      "$bin_dir/harvik" /flush:all /importque:seeds.txt /start > "$work/$name.$i.out" 2>&1)
  else
    rm -rf "$work/wget"
    (cd "$work" && timeout "$limit" /usr/bin/time -v -o "$work/$name.$i.time" \
      wget --recursive --level=inf --span-hosts --domains="$domains" --delete-after \
      --no-verbose --directory-prefix="$work/wget" -U wget-bench/1.0 -e robots=on \
      $([ "${CRAWLBENCH_DIRECT:-0}" = 1 ] && echo "-e use_proxy=no" ||
        echo "-e use_proxy=yes -e http_proxy=http://127.0.0.1:$port") \
      $([ "${CRAWLBENCH_HTTPS:-0}" = 1 ] && echo "--ca-certificate=$tls/ca.pem") \
      -i "$site/seeds.txt" > "$work/$name.$i.out" 2>&1)
  fi
  rc=$?
  set -e
  log_of "${name%p}-bench/1.0" > "$work/$name.$i.log"
  pages_of "$work/$name.$i.log" > "$work/$name.$i.pages"
  local log="$work/$name.$i.log" t="$work/$name.$i.time" fetched robots other wall rss rate
  fetched="$(grep -v '|/robots.txt$' "$log" | grep -c '^200|' || true)"
  robots="$(grep -c '|/robots.txt$' "$log" || true)"
  other="$(grep -vc '^200|' "$log" || true)"
  wall="$(wall_seconds "$t")"
  rss="$(time_field "$t" "Maximum resident set size")"
  rate="$(awk -v n="$fetched" -v s="$wall" 'BEGIN {printf "%.1f", (s > 0) ? n / s : 0}')"
  # CPU time (user + system) per page fetched, in milliseconds.
  cpu="$(awk -v u="$(time_field "$t" "User time (seconds)")" -v y="$(time_field "$t" "System time (seconds)")" \
    -v n="$fetched" 'BEGIN {printf "%.3f", (n > 0) ? (u + y) * 1000 / n : 0}')"
  printf '%-6s run %d: exit %-3s pages %5d (distinct %5d)  robots.txt %3d  not 200 %3d  wall %6.2f s  %7s pages/s  CPU %s ms/page  peak RSS %5.1f MB\n' \
    "$name" "$i" "$rc" "$fetched" "$(wc -l < "$work/$name.$i.pages")" "$robots" "$other" "$wall" \
    "$rate" "$cpu" "$(awk -v k="$rss" 'BEGIN {print k / 1024}')"
  echo "$rate $wall $rss $fetched $cpu" >> "$work/$name.results"
}

echo
echo "== $runs runs each, alternating (${#host_list[@]} hosts, $reachable reachable public pages) =="
for i in $(seq "$runs"); do
  crawl harvik "$i"
  [ -z "$parallel" ] || crawl harvikp "$i"
  crawl wget "$i"
done

# The median of column `col` of a results file.
median() { sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'; }
maxof() { sort -n -k"$2" "$1" | tail -1 | awk -v c="$2" '{print $c}'; }
echo
echo "harvik output of the last run:"
sed 's/^/  /' "$work/harvik.$runs.out"
saved="$(grep -i '^Database:' "$work/harvik.$runs.out" | head -1 | sed 's/[^0-9]//g')"
echo "harvik saved pages (Database): ${saved:-?}"
echo "page sets (last run): harvik-only $(comm -23 "$work/harvik.$runs.pages" "$work/wget.$runs.pages" | wc -l)," \
  "wget-only $(comm -13 "$work/harvik.$runs.pages" "$work/wget.$runs.pages" | wc -l)," \
  "expected but not fetched by harvik $(comm -13 "$work/harvik.$runs.pages" "$work/expected.pages" | wc -l)," \
  "private pages fetched $(cat "$work/harvik.$runs.pages" "$work/wget.$runs.pages" | grep -c '|/private/' || true)"
# The median figures of `name` against wget's: pages/s, CPU per page.
compare() {
  local h_rate w_rate h_cpu w_cpu
  h_rate="$(median "$work/$1.results" 1)"
  w_rate="$(median "$work/wget.results" 1)"
  printf 'median pages/s: %s %s, wget %s; %s / wget %s\n' "$1" "$h_rate" "$w_rate" "$1" \
    "$(awk -v h="$h_rate" -v w="$w_rate" 'BEGIN {printf "%.2f", (w > 0) ? h / w : 0}')"
  h_cpu="$(median "$work/$1.results" 5)"
  w_cpu="$(median "$work/wget.results" 5)"
  printf 'median CPU per page: %s %s ms, wget %s ms; %s / wget %s\n' "$1" "$h_cpu" "$w_cpu" "$1" \
    "$(awk -v h="$h_cpu" -v w="$w_cpu" 'BEGIN {printf "%.2f", (w > 0) ? h / w : 0}')"
  printf 'highest peak RSS: %s %s MB, wget %s MB\n' "$1" \
    "$(awk -v k="$(maxof "$work/$1.results" 3)" 'BEGIN {printf "%.1f", k / 1024}')" \
    "$(awk -v k="$(maxof "$work/wget.results" 3)" 'BEGIN {printf "%.1f", k / 1024}')"
}
# Each round's figures of `name` against wget's of the same round (pages/s and
# CPU per page), and the median of those paired ratios.
paired() {
  paste -d' ' "$work/$1.results" "$work/wget.results" |
    awk '{ printf "%.2f %.2f\n", ($6 > 0) ? $1 / $6 : 0, ($10 > 0) ? $5 / $10 : 0 }' \
    > "$work/$1.paired"
  awk -v n="$1" '{ printf "round %d: %s / wget pages/s %s, CPU per page %s\n", NR, n, $1, $2 }' \
    "$work/$1.paired"
  printf 'median of the paired ratios: pages/s %s, CPU per page %s\n' \
    "$(median "$work/$1.paired" 1)" "$(median "$work/$1.paired" 2)"
}
compare harvik
paired harvik
if [ -n "$parallel" ]; then
  echo "harvikp: PARALLEL=${parallel% *} PERHOST=${parallel#* } WORKERS=$workers (HTMLSTANDARD=$html URLSTANDARD=$urlstandard GATHERLOG=$gatherlog)"
  compare harvikp
  paired harvikp
  # The results of the two settings after the last round: every table in key
  # order and the error log in its order.
  same=yes
  for what in saved que track; do
    "$bin_dir/harvik-tables" export "$what" "$work/$what.1.txt" "$work/harvik" > /dev/null
    "$bin_dir/harvik-tables" export "$what" "$work/$what.p.txt" "$work/harvikp" > /dev/null
    cmp -s "$work/$what.1.txt" "$work/$what.p.txt" || { echo "the $what tables differ"; same=no; }
  done
  # error.txt without its date and time fields
  cmp -s <(cut -d, -f3- "$work/harvik/error.txt") <(cut -d, -f3- "$work/harvikp/error.txt") ||
    { echo "error.txt differs"; same=no; }
  echo "harvikp's tables and error.txt the same as PARALLEL=1's: $same"
fi
