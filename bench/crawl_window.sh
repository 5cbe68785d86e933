#!/usr/bin/env bash
# Window benchmark: the same crawl in the window and headless.
#
#   bench/crawl_window.sh [BIN_DIR] [--also BIN_DIR2] [--hosts N] [--pages N]
#                         [--runs N] [--parallel "P H"] [--limit S] [--netns]
#                         [--keep]
#
# BIN_DIR is the folder with harvik, harvik-window and harvik-tables
# (default: build-rel/bin beside this script's folder); --also names a
# second build (say, one of the branch before a change), measured in the
# same run, alternating with the first. The script
#   1. generates a site of N hosts x N pages (default 2 x 300) into a temp
#      folder and serves it with nginx on 127.0.0.1 as the crawl's HTTP proxy
#      (the setup of crawl_site.sh, bench/crawl_common.sh),
#   2. starts Xvfb (xvfb-run) with the openbox window manager on it,
#   3. crawls the site with `harvik /importque:seeds.txt /start` headless
#      (no DISPLAY) and in the window (the same harvik, with DISPLAY), each
#      in a fresh program folder, --runs times (default 3), alternating,
#   4. measures the window's start-up and shutdown apart: each crawl is
#      paired with one of the start page alone (FOLLOW=0), and the rate is
#      (pages of the crawl - pages of the pair) / (wall time of the crawl -
#      wall time of the pair), the pages counted in nginx's access log,
# and prints the pages per second of each run, the medians and the ratio
# window / headless for each build.
#
# Needs nginx, python3, xvfb-run, xdotool and openbox; on Debian:
#   apt-get install nginx-light python3 xvfb xauth xdotool openbox
# (QUARVEL_SETUP_EXTRA="nginx-light openbox" scripts/setup.sh installs them
# with the project's packages). Nothing but loopback is used; on a machine
# whose only address is 127.0.0.1, or with --netns, the script runs in a
# private network namespace as crawl_site.sh does.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
hosts=2
pages=300
use_netns=0
keep=0
limit=300  # seconds per crawl
runs=3
parallel=""
also=()
args=("$@")
# shellcheck source=crawl_common.sh
. "$here/crawl_common.sh"
declare -A options=(
  [--hosts]=value:hosts [--pages]=value:pages [--netns]=flag:use_netns [--keep]=flag:keep
  [--limit]=value:limit [--runs]=value:runs [--parallel]=value:parallel [--also]=list:also
)
read_bench_args crawl_window "$bench_bin_dir" "$@"
for tool in nginx python3 xvfb-run xdotool openbox; do
  command -v "$tool" > /dev/null || {
    echo "crawl_window: $tool is not installed (apt-get install nginx-light python3 xvfb" \
      "xauth xdotool openbox)" >&2
    exit 2
  }
done
builds=("$bin_dir")
for b in "${also[@]}"; do
  [ -x "$b/harvik" ] && [ -x "$b/harvik-window" ] || { echo "crawl_window: no harvik in $b" >&2; exit 2; }
  builds+=("$(cd "$b" && pwd)")
done
[ -x "$bin_dir/harvik-window" ] || { echo "crawl_window: no harvik-window in $bin_dir" >&2; exit 2; }

# Everything below runs on a display of its own, with a window manager.
if [ -z "${CRAWLBENCH_IN_XVFB:-}" ]; then
  enter_netns "$use_netns" "${args[@]}"
  exec env CRAWLBENCH_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    bash "$0" "${args[@]}"
fi
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
openbox > /dev/null 2>&1 &
wm_pid=$!
cleanup_hook() { kill "$wm_pid" 2> /dev/null || true; }
make_work crawlwindow
for _ in $(seq 50); do
  xdotool search --name . > /dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.5
echo "display $DISPLAY, window manager openbox (pid $wm_pid)"

make_site "$hosts" "$pages"
start_nginx
extra=""
[ -z "$parallel" ] || extra="PARALLEL=${parallel% *}"$'\n'"PERHOST=${parallel#* }"$'\n'"HOSTGAP=0"

# The pages fetched by the last crawl (answers 200 other than robots.txt).
fetched() { grep -c -v '|/robots.txt$' "$ngx/logs/access.log" | tr -d ' ' || true; }

# One crawl: build $1, mode $2 (headless or window), $3 "all" or "one" (the
# start page alone); prints "seconds pages".
crawl_once() {
  local bin="$1" mode="$2" what="$3" home="$work/home" start end rc=0
  rm -rf "$home"
  bin_dir="$bin" make_home "$home" "$extra"
  [ "$what" = one ] && sed -i 's/^FOLLOW=1/FOLLOW=0/' "$home/harvik.ini"
  : > "$ngx/logs/access.log"
  start=$(date +%s.%N)
  if [ "$mode" = headless ]; then
    (cd "$home" && env -u DISPLAY HARVIK_HOME="$home" timeout "$limit" \
      "$bin/harvik" /importque:seeds.txt /start > "$home/out.txt" 2> "$home/err.txt") || rc=$?
  else
    (cd "$home" && HARVIK_HOME="$home" timeout "$limit" \
      "$bin/harvik" /importque:seeds.txt /start > "$home/out.txt" 2> "$home/err.txt") || rc=$?
  fi
  end=$(date +%s.%N)
  if [ "$rc" != 0 ]; then
    echo "crawl_window: $mode crawl of $bin exited with $rc" >&2
    tail -n 5 "$home/err.txt" >&2
    exit 1
  fi
  echo "$(python3 -c "print(f'{$end - $start:.3f}')") $(fetched)"
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "== $runs runs, alternating: each build headless and in the window" \
  "(${#host_list[@]} hosts, $reachable reachable pages${parallel:+, PARALLEL/PERHOST $parallel}) =="
for i in $(seq 1 "$runs"); do
  for b in "${!builds[@]}"; do
    for mode in headless window; do
      read -r t_all p_all < <(crawl_once "${builds[$b]}" "$mode" all)
      read -r t_one p_one < <(crawl_once "${builds[$b]}" "$mode" one)
      rate=$(python3 -c "d = $t_all - $t_one; print(f'{($p_all - $p_one) / d:.1f}' if d > 0 else 'inf')")
      printf 'run %d build %d %-8s %5d pages %7.3f s, start page alone %d pages %6.3f s: %s pages/s\n' \
        "$i" "$b" "$mode" "$p_all" "$t_all" "$p_one" "$t_one" "$rate"
      echo "$rate" >> "$work/rates.$b.$mode"
    done
  done
done
echo "== medians =="
for b in "${!builds[@]}"; do
  h=$(median < "$work/rates.$b.headless")
  w=$(median < "$work/rates.$b.window")
  printf 'build %d (%s): headless %s pages/s, window %s pages/s, window/headless %s\n' \
    "$b" "${builds[$b]}" "$h" "$w" "$(python3 -c "print(f'{$w / $h:.2f}')")"
done
