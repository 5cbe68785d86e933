#!/usr/bin/env bash
# Starts the real program on an X display (Xvfb through xvfb-run, not the
# headless path) in a fresh program folder, checks that its main window is
# shown and that it then idles, closes it as a user would and checks that it
# exits with status 0. Then, without a window manager (so the window is never
# activated), "harvik /start" crawls a small generated site served on
# 127.0.0.1 and must close by itself with every page saved. Every wait has a
# time limit; the program is killed on any failure.
# Usage: scripts/check-window.sh [BUILD_DIR]   (default build-test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}

if [ -z "${QUARVEL_IN_XVFB:-}" ]; then
  for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "check-window: $tool not found" >&2; exit 1; }
  done
  # -a picks a free display number; xvfb-run sets DISPLAY and XAUTHORITY.
  QUARVEL_IN_XVFB=1 exec timeout --kill-after=10 120 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$build"
fi

fail() {
  echo "check-window: $*" >&2
  if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "check-window: killed the program" >&2
  fi
  if [ -s "${home:-}/stderr.txt" ]; then
    echo "check-window: the program's standard error:" >&2
    tail -n 40 "$home/stderr.txt" | sed 's/^/  /' >&2
  fi
  exit 1
}

[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set"
# The test command runs the tests offscreen; this check wants the real display.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

bin="$build/bin"
[ -x "$bin/harvik" ] && [ -x "$bin/harvik-tables" ] || fail "$bin/harvik is missing; build first"
bin=$(cd "$bin" && pwd)

# The caption of the main window, from its form.
title=$(grep -A1 -m1 '<property name="windowTitle">' src/ui/MainWindow.ui |
  sed -n 's:.*<string>\(.*\)</string>.*:\1:p')
[ -n "$title" ] || fail "no windowTitle in src/ui/MainWindow.ui"

home=$(mktemp -d -t quarvel-window.XXXXXX)
trap 'rm -rf "$home"' EXIT
"$bin/harvik-tables" create "$home" >/dev/null || fail "harvik-tables create failed"
cp data/harvik.ini "$home/"

# Leaks of system libraries (libdbus without a session bus) are not ours.
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan-window.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The error log and the session report go to the current directory.
(cd "$home" && HARVIK_HOME="$home" exec "$bin/harvik") >"$home/stdout.txt" 2>"$home/stderr.txt" &
pid=$!

# 1. The main window is shown.
wid=$(timeout 30 xdotool search --sync --onlyvisible --name "^${title//./\\.}\$" 2>/dev/null |
  head -n 1) || true
[ -n "$wid" ] || fail "no visible window \"$title\" within 30 s"
echo "check-window: main window \"$title\" shown (window $wid)"

# 2. It idles: still running, sleeping, and using (almost) no CPU time.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
before=$(cpu_ticks)
sleep 3
kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
after=$(cpu_ticks)
state=$(awk '{print $3}' "/proc/$pid/stat")
hz=$(getconf CLK_TCK)
used_ms=$(((after - before) * 1000 / hz))
[ "$state" = S ] || fail "the program is not sleeping when idle (state $state)"
[ "$used_ms" -le 500 ] || fail "the idle program used $used_ms ms of CPU time in 3 s"
echo "check-window: idle (state $state, $used_ms ms CPU time in 3 s)"

# 3. Closed as a user would: File > Exit from the keyboard (Alt+F, X) in the
# focused window. Without a window manager the input focus is set directly.
timeout 10 xdotool windowfocus --sync "$wid" || fail "could not focus the main window"
timeout 10 xdotool key --clearmodifiers alt+f || fail "xdotool key failed"
sleep 1
timeout 10 xdotool key --clearmodifiers x || fail "xdotool key failed"
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not exit within 20 s of File > Exit"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program exited with status $status"
echo "check-window: closed through File > Exit, exit status 0"

# 4. "/start" with the window: the crawl runs and the program closes by
# itself, with no activation from a window manager. The site is a generated
# one of 12 pages on one host, served by scripts/site-server.py on 127.0.0.1
# as the crawl's proxy, so every request stays on loopback.
command -v python3 >/dev/null || fail "python3 not found"
site="$home/site"
start_home="$home/start"
python3 bench/gen_site.py "$site" --hosts 1 --pages 12 >/dev/null || fail "gen_site.py failed"
mkdir "$start_home"
"$bin/harvik-tables" create "$start_home" >/dev/null || fail "harvik-tables create failed"
python3 scripts/site-server.py "$site" --seconds 60 >"$home/port.txt" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -rf "$home"' EXIT
for _ in $(seq 1 100); do
  [ -s "$home/port.txt" ] && break
  sleep 0.1
done
port=$(head -n 1 "$home/port.txt")
[ -n "$port" ] || fail "the site server did not start"
{ cat data/harvik.ini; printf '[PROXY]\r\nADDRESS=127.0.0.1\r\nPORT=%s\r\nENABLED=1\r\n' "$port"; } \
  >"$start_home/harvik.ini"
seed=$(head -n 1 "$site/seeds.txt")
pages=$(wc -l <"$site/expected.txt")
(cd "$start_home" && HARVIK_HOME="$start_home" exec "$bin/harvik" /start "$seed") \
  >"$home/stdout.txt" 2>"$home/stderr.txt" &
pid=$!
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "\"harvik /start\" did not close by itself within 30 s"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "\"harvik /start\" exited with status $status"
# The counts, from a headless run that only opens the tables.
counts=$(HARVIK_HOME="$start_home" QT_QPA_PLATFORM=offscreen "$bin/harvik" 2>/dev/null) ||
  fail "the headless count run failed"
saved=$(sed -n 's/^Database: *//p' <<<"$counts" | tr -d ',')
left=$(sed -n 's/^Que: *//p' <<<"$counts" | tr -d ',')
[ "$left" = 0 ] && [ "$saved" = "$pages" ] ||
  fail "after \"harvik /start\": $saved of $pages pages saved, $left left in the que"
echo "check-window: \"harvik /start\" crawled $saved pages and closed, exit status 0"
