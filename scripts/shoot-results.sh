#!/usr/bin/env bash
# Pictures of the Results window for the help and the docs, taken from the
# real program on an X display (Xvfb through xvfb-run): a program folder with
# a few thousand generated saved pages, the main window, Reports > Results
# (F4), its Pages tab as it opens, then filtered by a site and sorted by size.
# Each picture is the window alone (xwd), made a small PNG of 32 colours
# (netpbm).
# Usage: scripts/shoot-results.sh [BUILD_DIR] [OUT_DIR]
#        (default build-test, and help/; copy the files into docs/ as wanted)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
out=${2:-help}

if [ -z "${QUARVEL_IN_XVFB:-}" ]; then
  for tool in xvfb-run xdotool xwd xwdtopnm pnmtopng; do
    command -v "$tool" >/dev/null || { echo "shoot-results: $tool not found" >&2; exit 1; }
  done
  QUARVEL_IN_XVFB=1 exec timeout --kill-after=10 120 \
    xvfb-run -a -s "-screen 0 1100x720x24 -nolisten tcp" bash "$0" "$build" "$out"
fi

fail() {
  echo "shoot-results: $*" >&2
  if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  exit 1
}
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
bin=$(cd "$build/bin" && pwd) || fail "no $build/bin"
mkdir -p "$out"
out=$(cd "$out" && pwd)
home=$(mktemp -d -t quarvel-shots.XXXXXX)
trap 'rm -rf "$home"' EXIT
"$bin/harvik-tables" create "$home" >/dev/null
cp data/harvik.ini "$home/"
# 4,000 pages on five sites, titles and sizes of a plausible crawl.
sqlite3 "$home/harvik.dat" "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c
  WHERE i < 4000) INSERT INTO Pages (Title, Description, Keywords, URL, LastModified, FileSize,
  Email) SELECT rtrim(substr('Getting started    Release notes      Pricing            Contact us         '
  || 'Installation guide Frequently asked   Product overview   Search results     ',
  1 + 19 * (i % 8), 19)) || ' ' || i, 'A page about item ' || i, 'item, example',
  printf('http://%s/%s/%d.html', CASE i % 5 WHEN 0 THEN 'docs.example.org' WHEN 1 THEN
  'shop.example.com' WHEN 2 THEN 'blog.example.net' WHEN 3 THEN 'news.example.org' ELSE
  'www.example.com' END, CASE i % 3 WHEN 0 THEN 'guide' WHEN 1 THEN 'item' ELSE 'post' END, i),
  CASE WHEN i % 9 = 0 THEN 'Unknown' ELSE printf('%s, %02d %s %04d %02d:%02d:00 GMT',
  substr('MonTueWedThuFriSatSun', 1 + 3 * (i % 7), 3), 1 + i % 28,
  substr('JanFebMarAprMayJunJulAugSepOctNovDec', 1 + 3 * (i % 12), 3), 2019 + i % 6, i % 24,
  i % 60) END, CAST((i * 7919) % 90000 + 512 AS TEXT),
  CASE WHEN i % 4 = 0 THEN 'info@example.com' ELSE '' END FROM c" || fail "sqlite3 failed"

export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan-window.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
(cd "$home" && HARVIK_HOME="$home" exec "$bin/harvik") >"$home/stdout.txt" 2>"$home/stderr.txt" &
pid=$!
title=$(grep -A1 -m1 '<property name="windowTitle">' src/ui/MainWindow.ui |
  sed -n 's:.*<string>\(.*\)</string>.*:\1:p')
main=$(timeout 30 xdotool search --sync --onlyvisible --name "^${title//./\\.}\$" | head -n 1) ||
  fail "no main window"
sleep 1
shoot() { # window id, file name
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmquant 32 2>/dev/null |
    pnmtopng -compression 9 >"$out/$2" ||
    fail "could not take $2"
  echo "shoot-results: $out/$2 ($(stat -c %s "$out/$2") bytes)"
}
timeout 10 xdotool windowfocus --sync "$main"
timeout 10 xdotool key --clearmodifiers F4
results=$(timeout 20 xdotool search --sync --onlyvisible --name '^Results$' | head -n 1) ||
  fail "no Results window"
timeout 10 xdotool windowfocus --sync "$results"
sleep 1.5
shoot "$results" results_pages.png
# The site filter from the keyboard (Alt+S, a host, Enter).
timeout 10 xdotool key --clearmodifiers alt+s
timeout 10 xdotool type --delay 20 shop.example.com
timeout 10 xdotool key Return
sleep 1.5
shoot "$results" results_pages_site.png
timeout 10 xdotool key --clearmodifiers Escape
sleep 0.5
timeout 10 xdotool windowfocus --sync "$main"
timeout 10 xdotool key --clearmodifiers alt+f
sleep 0.5
timeout 10 xdotool key --clearmodifiers x
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not exit"
pid=
echo "shoot-results: done"
