#!/usr/bin/env bash
# Kill campaign: harvik is killed at random moments and right after chosen
# commits of a crawl; no saved page and no queued URL may be lost and no table
# may be damaged.
#
#   bench/kill_campaign.sh [BIN_DIR] [--trials N] [--hosts N] [--pages N]
#                          [--seed N] [--limit S] [--total S]
#                          [--restarts N] [--at POINT]... [--netns] [--keep]
#
# BIN_DIR is the folder with harvik and harvik-tables of a build with tests
# (QUARVEL_TESTS=ON: only such a build has the fault seam QUARVEL_FAULT; the
# script checks it first and refuses a BIN_DIR without it). Default:
# build-test/bin beside this script's folder.
#
# The site is generated and served as by crawl_site.sh (crawl_common.sh: nginx
# on 127.0.0.1 as the proxy, a private network namespace where the local
# address is loopback); default 2 hosts x 150 pages, every public page of
# which the save rules of the program folder's harvik.ini accept. A first run
# without a kill, the reference, must save exactly the expected set; it also
# gives the crawl's time and how often it commits each table file (the
# seam's QUARVEL_COMMIT_LOG), so that every kill falls inside a crawl of
# this site on this machine. Then each of N trials (default 200; three
# fifths random kills, the rest at commit points):
#   1. fresh tables (harvik-tables create), `harvik /importque:seeds.txt`,
#   2. `harvik /start`, ended either by SIGKILL after a random delay within
#      the first three quarters of the reference run's time (RANDOM seeded
#      by --seed, default 1, so a campaign repeats) or by the seam:
#      QUARVEL_FAULT=after-commit:<file>:<n>, the files harvik.dat, que.dat,
#      track.dat in turn and n spread evenly over the first nine tenths of
#      the reference run's commits of that file; a run that ends by itself
#      instead is a failed trial (its kill did not happen),
#   3. PRAGMA integrity_check on a copy of each table file (with its WAL),
#      and the tracked check: no tracked address of an expected page that is
#      neither queued nor saved (such a page would never be fetched again),
#   4. `harvik /start` again until it ends with status 0 and an empty que
#      (at most --restarts times, default 5),
#   5. integrity again, lost pages = expected pages not in harvik.dat, and
#      the track table as the reference run left it (an address queued but
#      never tracked would be queued and fetched again later).
# With --at POINT (repeatable, e.g. --at after-commit:que.dat:3) the trials
# are those seam points alone, one each, instead of the campaign.
# Each run of harvik has a time limit of S seconds (--limit, default 60), the
# campaign one of --total seconds (default 3600). One line per trial, then the
# summary; the exit status is 1 when a page was lost, a table damaged or
# anything else failed.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
hosts=2
pages=150
trials=200
seed=1
limit=60
total=3600
restarts=5
use_netns=0
keep=0
at_points=()
args=("$@")
# shellcheck source=crawl_common.sh
. "$here/crawl_common.sh"
declare -A options=(
  [--trials]=value:trials [--hosts]=value:hosts [--pages]=value:pages [--seed]=value:seed
  [--limit]=value:limit [--total]=value:total [--restarts]=value:restarts
  [--at]=list:at_points [--netns]=flag:use_netns [--keep]=flag:keep
)
# The campaign needs the fault seam, which only a build with the tests has.
read_bench_args kill_campaign "$here/../build-test/bin" "$@"
for tool in nginx wget python3 sqlite3; do
  command -v "$tool" > /dev/null || { echo "kill_campaign: $tool is not installed" >&2; exit 2; }
done

enter_netns "$use_netns" "${args[@]}"
make_work killcampaign
started=$SECONDS

# The harvik process of the moment, ended with the script.
harvik_pid=""
cleanup_hook() {
  if [ -n "$harvik_pid" ]; then
    kill -KILL "$harvik_pid" 2> /dev/null || true
    wait "$harvik_pid" 2> /dev/null || true
  fi
}

make_site "$hosts" "$pages"
start_nginx

home="$work/harvik"
snap="$work/snap"
mkdir -p "$home" "$snap"
cp "$site/seeds.txt" "$home/seeds.txt"
write_harvik_ini "$home"
sort -u "$site/expected.txt" > "$work/expected.urls"
expected_count="$(wc -l < "$work/expected.urls")"
tables=(harvik.dat que.dat track.dat)

# Runs harvik in the program folder with the arguments after $1 (the output
# file); the environment may add QUARVEL_FAULT (fault=...) and a kill after
# kill_ms milliseconds. Sets run_status: the exit status, 137 for the SIGKILL,
# "limit" when the time limit ended it.
fault=""
kill_ms=""
commit_log=""
run_harvik() {
  local out="$1" ticks=0 max_ticks
  shift
  (cd "$home" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    HARVIK_HOME="$home" ${fault:+QUARVEL_FAULT="$fault"} ${commit_log:+QUARVEL_COMMIT_LOG="$commit_log"} \
    "$bin_dir/harvik" "$@") > "$out" 2>&1 &
  harvik_pid=$!
  max_ticks=$((limit * 50))
  local timed_out=0
  if [ -n "$kill_ms" ]; then
    # The kill after one sleep of its delay (polling in steps of 20 ms would
    # put it late by the cost of every step), then straight to the wait.
    # Until it is waited for, the pid stays the child's, also when it has
    # ended meanwhile.
    sleep "$(printf '%d.%03d' $((kill_ms / 1000)) $((kill_ms % 1000)))"
    kill -KILL "$harvik_pid" 2> /dev/null || true
  else
    # Polls every 20 ms, up to the time limit.
    while [ "$ticks" -lt "$max_ticks" ] && kill -0 "$harvik_pid" 2> /dev/null; do
      sleep 0.02
      ticks=$((ticks + 1))
    done
  fi
  if [ -z "$kill_ms" ] && [ "$ticks" -ge "$max_ticks" ] && kill -0 "$harvik_pid" 2> /dev/null; then
    kill -KILL "$harvik_pid" 2> /dev/null || true
    timed_out=1
  fi
  # The braces keep the shell's "Killed" notice out of the output.
  set +e
  { wait "$harvik_pid"; } 2> /dev/null
  run_status=$?
  set -e
  harvik_pid=""
  [ "$timed_out" = 1 ] && run_status=limit
  return 0
}

# Copies the table files with their WAL and shared-memory files to $snap, so
# the checks never touch the files the next run opens.
snapshot() {
  rm -f "$snap"/*
  local t suffix
  for t in "${tables[@]}"; do
    for suffix in "" -wal -shm; do
      [ -e "$home/$t$suffix" ] && cp "$home/$t$suffix" "$snap/$t$suffix"
    done
  done
  return 0
}
sql() { sqlite3 -batch "$snap/$1" "$2" 2> "$work/sql.err" || echo "sqlite3 failed: $(head -1 "$work/sql.err")"; }

# Checks the snapshot: sets bad_tables (count) and bad_text (which, and what
# sqlite3 said) and tracked_unsaved (tracked expected pages neither queued
# nor saved).
check_snapshot() {
  bad_tables=0
  bad_text=""
  local t result
  for t in "${tables[@]}"; do
    result="$(sql "$t" 'PRAGMA integrity_check;' | head -3 | tr '\n' ' ')"
    if [ "$result" != "ok " ]; then
      bad_tables=$((bad_tables + 1))
      bad_text="$bad_text $t: $result;"
    fi
  done
  sql harvik.dat 'SELECT URL FROM Pages;' | sort -u > "$work/pages.urls"
  sql que.dat 'SELECT URL FROM Que;' | sort -u > "$work/que.urls"
  sql track.dat 'SELECT TRACK FROM Track;' | sort -u > "$work/track.urls"
  untracked="$(comm -23 "$work/que.urls" "$work/track.urls" | wc -l)"
  tracked_unsaved="$(sort -u "$work/pages.urls" "$work/que.urls" |
    comm -13 - "$work/track.urls" | comm -12 - "$work/expected.urls" | tee "$work/unsaved.urls" | wc -l)"
}

# Fresh tables with the seeds in the que.
fresh_tables() {
  rm -f "$home"/*.dat "$home"/*.dat-wal "$home"/*.dat-shm
  "$bin_dir/harvik-tables" create "$home" > /dev/null
  fault="" kill_ms="" run_harvik "$work/import.out" /importque:seeds.txt
  [ "$run_status" = 0 ] || { echo "kill_campaign: the que import ended with $run_status" >&2; return 1; }
}

# --- the seam and the reference run ------------------------------------------------
fresh_tables
fault=after-commit:que.dat:1 kill_ms="" run_harvik "$work/seam.out" /start
if [ "$run_status" != 86 ]; then
  echo "kill_campaign: QUARVEL_FAULT did not end harvik (status $run_status): $bin_dir is not a build with tests" >&2
  exit 2
fi
fresh_tables
ref_start_ns=$(date +%s%N)
fault="" kill_ms="" commit_log="$work/commits.log" run_harvik "$work/reference.out" /start
ref_ms=$((($(date +%s%N) - ref_start_ns) / 1000000))
snapshot
check_snapshot
cp "$work/track.urls" "$work/reference-track.urls"
ref_lost="$(comm -23 "$work/expected.urls" "$work/pages.urls" | wc -l)"
declare -A ref_commits
for t in "${tables[@]}"; do ref_commits[$t]="$(grep -cx "$t" "$work/commits.log" || true)"; done
echo "reference run: exit $run_status, $ref_ms ms, saved $(wc -l < "$work/pages.urls")" \
  "of $expected_count expected, lost $ref_lost, que $(wc -l < "$work/que.urls")," \
  "track $(wc -l < "$work/reference-track.urls"), bad tables $bad_tables;" \
  "commits: ${tables[0]} ${ref_commits[${tables[0]}]}, ${tables[1]} ${ref_commits[${tables[1]}]}," \
  "${tables[2]} ${ref_commits[${tables[2]}]}"
if [ "$run_status" != 0 ] || [ "$ref_lost" != 0 ] || [ "$bad_tables" != 0 ] || [ -s "$work/que.urls" ]; then
  echo "kill_campaign: the run without a kill does not save the expected set" >&2
  sed 's/^/  /' "$work/reference.out" | tail -20 >&2
  exit 1
fi
for t in "${tables[@]}"; do
  if [ "${ref_commits[$t]}" -lt 2 ]; then
    echo "kill_campaign: the reference run committed $t ${ref_commits[$t]} times: too few to kill after" >&2
    exit 1
  fi
done
# Kills fall within the first three quarters of the reference run's time and
# the first nine tenths of its commits, so that each happens although the
# crawl's time and commits vary a little from run to run.
kill_span=$((ref_ms * 3 / 4))
[ "$kill_span" -ge 2 ] || kill_span=2

# --- the trials ----------------------------------------------------------------------
random_trials=$((trials * 3 / 5))
if [ "${#at_points[@]}" -gt 0 ]; then
  trials=${#at_points[@]}
  random_trials=0
fi
commit_trials=$((trials - random_trials))
# Commit trials per table file, each spread over that file's commits.
per_table=$(((commit_trials + 2) / 3))
RANDOM=$seed
kills=0
lost_sum=0
corrupt=0
unsaved_sum=0
failures=0
done_trials=0
echo
echo "== $trials trials: $random_trials random kills within $kill_span ms (seed $seed), $commit_trials at commits =="
for i in $(seq "$trials"); do
  if [ $((SECONDS - started)) -ge "$total" ]; then
    echo "kill_campaign: the overall time limit of $total s ended the campaign after $done_trials trials"
    failures=$((failures + 1))
    break
  fi
  if [ "$i" -le "$random_trials" ]; then
    trial_fault=""
    trial_kill=$((1 + (RANDOM * 32768 + RANDOM) % kill_span))
    what="kill after $trial_kill ms"
    expect=137
  else
    j=$((i - random_trials - 1))
    if [ "${#at_points[@]}" -gt 0 ]; then
      trial_fault="${at_points[j]}"
    else
      t="${tables[j % 3]}"
      last=$((ref_commits[$t] * 9 / 10))
      [ "$last" -ge 1 ] || last=1
      k=$((j / 3))
      n=1
      [ "$per_table" -gt 1 ] && n=$((1 + k * (last - 1) / (per_table - 1)))
      trial_fault="after-commit:$t:$n"
    fi
    trial_kill=""
    what="$trial_fault"
    expect=86
  fi
  problems=""
  if ! fresh_tables; then
    failures=$((failures + 1))
    echo "trial $i ($what): the que import failed"
    continue
  fi
  fault="$trial_fault" kill_ms="$trial_kill" run_harvik "$work/trial.out" /start
  first_status=$run_status
  if [ "$run_status" = "$expect" ]; then
    kills=$((kills + 1))
  elif [ "$run_status" = 0 ]; then
    problems="$problems the kill did not happen: the crawl ended first;"
  else
    problems="$problems first run ended with $run_status;"
  fi
  # The state that the kill left.
  snapshot
  check_snapshot
  killed_bad=$bad_tables
  killed_unsaved=$tracked_unsaved
  [ "$bad_tables" = 0 ] || problems="$problems damaged after the kill:$bad_text"
  [ "$tracked_unsaved" = 0 ] ||
    problems="$problems tracked but neither queued nor saved: $(head -3 "$work/unsaved.urls" | tr '\n' ' ');"
  at_kill_saved="$(wc -l < "$work/pages.urls")"
  at_kill_que="$(wc -l < "$work/que.urls")"
  # The runs that finish the crawl.
  runs=0
  finished=0
  while [ "$runs" -lt "$restarts" ]; do
    runs=$((runs + 1))
    fault="" kill_ms="" run_harvik "$work/restart.out" /start
    snapshot
    if [ "$run_status" = 0 ] && [ "$(sql que.dat 'SELECT count(*) FROM Que;')" = 0 ]; then
      finished=1
      break
    fi
  done
  [ "$finished" = 1 ] ||
    problems="$problems no normal end with an empty que after $runs restarts (last status $run_status);"
  check_snapshot
  lost="$(comm -23 "$work/expected.urls" "$work/pages.urls" | tee "$work/lost.urls" | wc -l)"
  [ "$lost" = 0 ] || problems="$problems lost: $(head -3 "$work/lost.urls" | tr '\n' ' ');"
  [ "$bad_tables" = 0 ] || problems="$problems damaged at the end:$bad_text"
  extra="$(comm -13 "$work/expected.urls" "$work/pages.urls" | wc -l)"
  [ "$extra" = 0 ] || problems="$problems $extra saved pages outside the expected set;"
  tracked_count="$(wc -l < "$work/track.urls")"
  track_short="$(comm -23 "$work/reference-track.urls" "$work/track.urls" | wc -l)"
  [ "$track_short" = 0 ] && [ "$untracked" = 0 ] ||
    problems="$problems track $tracked_count of the reference's $(wc -l < "$work/reference-track.urls"), $untracked queued untracked;"
  trial_bad=$((killed_bad > bad_tables ? killed_bad : bad_tables))
  lost_sum=$((lost_sum + lost))
  corrupt=$((corrupt + trial_bad))
  unsaved_sum=$((unsaved_sum + killed_unsaved + tracked_unsaved))
  other=0
  # A trial whose kill did not happen tried nothing: it fails the campaign.
  [ "$first_status" = "$expect" ] || other=1
  [ "$track_short" = 0 ] || other=1
  [ "$finished" = 1 ] || other=1
  [ "$extra" = 0 ] || other=1
  failures=$((failures + other))
  done_trials=$i
  printf 'trial %3d %-32s exit %-5s at kill: saved %3d que %3d | restarts %d, saved %3d, track %3d, lost %d, bad tables %d, tracked-unsaved %d%s\n' \
    "$i" "$what" "$first_status" "$at_kill_saved" "$at_kill_que" "$runs" "$(wc -l < "$work/pages.urls")" \
    "$tracked_count" "$lost" "$trial_bad" "$((killed_unsaved + tracked_unsaved))" "${problems:+  !!$problems}"
done

echo
echo "summary: trials $done_trials, kills $kills, lost pages $lost_sum, corrupt tables $corrupt," \
  "tracked but unsaved $unsaved_sum, other failures $failures, $((SECONDS - started)) s"
if [ "$lost_sum" != 0 ] || [ "$corrupt" != 0 ] || [ "$unsaved_sum" != 0 ] || [ "$failures" != 0 ]; then
  exit 1
fi
