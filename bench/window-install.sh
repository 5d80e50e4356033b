#!/usr/bin/env bash
# The fresh installation of bench/fresh-install.sh run twice from the same
# local update-server: once with `launcher --headless` and once with the window
# up (under Xvfb when it is installed, else QT_QPA_PLATFORM=offscreen), to show
# what the window's per-chunk updates cost. Prints both wall times, the ratio
# window/headless and the peak memory of each; every installed file is checked
# against the game's MD5 digests, so a fast but wrong run cannot pass.
# The window has no "quit when done": its run ends when the session has written
# data.dat (the last step of a successful session); the script then stops it.
# Usage: bench/window-install.sh [BUILD_DIR]
# Size: BENCH_SIZE_MB (default 1000); BENCH_DISPLAY=offscreen skips Xvfb;
# BENCH_REPEAT=N runs both N times, alternating, and keeps the fastest of each.
set -euo pipefail
source "$(dirname "$0")/common.sh"
MB=${BENCH_SIZE_MB:-${BENCH_MB:-1000}}
WORK=$(mktemp -d /tmp/bench-window-install.XXXXXX)
XVFB_PID=""
stop_display() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  return 0
}
trap 'stop_display; cleanup' EXIT

echo "== generating a $MB MB game (text-like data, so it compresses as games do)"
python3 "$(dirname "$0")/text-game.py" "$WORK/game" "$MB"
printf '#!/bin/sh\necho game\n' > "$WORK/game/game.sh"
(cd "$WORK/game" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$WORK/digests"
echo "== publishing"
"$BIN/publish" "$WORK/game" "$WORK/release" --quiet > /dev/null
serve "$WORK/release"
bytes=$(du -sb --apparent-size "$WORK/game" | cut -f1)
files=$(wc -l < "$WORK/digests")
echo "   $files files, $((bytes / 1000000)) MB"

# verify FOLDER NAME: every game file present with the game's digest.
verify() {
  if ! (cd "$1" && md5sum --quiet -c "$WORK/digests" > "$WORK/verify.out" 2>&1); then
    echo "bench: the $2 run installed wrong or missing files:" >&2
    head -5 "$WORK/verify.out" >&2
    exit 1
  fi
}

if [ "${BENCH_DISPLAY:-xvfb}" != offscreen ] && command -v Xvfb > /dev/null; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$WORK/display" 2> "$WORK/xvfb.err" &
  XVFB_PID=$!
  for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
  [ -s "$WORK/display" ] || { echo "bench: Xvfb did not start" >&2; exit 1; }
  WINDOW_ENV=(DISPLAY=":$(cat "$WORK/display")" QT_QPA_PLATFORM=xcb)
  shown="Xvfb"
else
  WINDOW_ENV=(QT_QPA_PLATFORM=offscreen)
  shown="offscreen"
fi

# run_headless: one fresh installation; sets headless, headless_rss, headless_cpu.
run_headless() {
  warm "$WORK/release"
  rm -rf "$WORK/headless"
  mkdir -p "$WORK/headless"
  install_launcher "$WORK/headless"
  local t0
  t0=$(now)
  (cd "$WORK/headless" && /usr/bin/time -f "%M %U %S" -o "$WORK/headless.time" ./launcher --headless \
    > /dev/null 2> "$WORK/headless.err")
  headless=$(elapsed "$t0")
  local user sys
  read -r headless_rss user sys < "$WORK/headless.time"
  headless_cpu=$(echo "$user + $sys" | bc)
  [ -s "$WORK/headless/data.dat" ] || { echo "bench: the headless run wrote no data.dat" >&2; exit 1; }
  verify "$WORK/headless" headless
  rm -rf "$WORK/headless"
}

# run_window: the same with the window up; sets window, window_rss, window_cpu.
run_window() {
  warm "$WORK/release"
  rm -rf "$WORK/window"
  mkdir -p "$WORK/window"
  install_launcher "$WORK/window"
  # Time allowed: ten times the headless run and a minute more, then it failed.
  local limit t0 done_at
  limit=$(printf '%.0f' "$(echo "$headless * 10 + 60" | bc -l)")
  t0=$(now)
  (cd "$WORK/window" && exec env "${WINDOW_ENV[@]}" /usr/bin/time -f "%M %U %S" -o "$WORK/window.time" \
    ./launcher 2> "$WORK/window.err") &
  local time_pid=$!
  # Polls without forking, so the waiting costs the run nothing; prints when
  # data.dat appeared, or nothing when the launcher ended or time ran out first.
  done_at=$(python3 - "$WORK/window/data.dat" "$time_pid" "$limit" <<'PY'
import os, sys, time
path, pid, limit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
start = time.time()
while time.time() - start < limit:
    if os.path.exists(path):
        print("%.6f" % time.time())
        break
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        break
    time.sleep(0.01)
PY
  )
  # The session's closing steps (bars filled, buttons enabled) follow at once.
  sleep 0.5
  local launcher_pid
  launcher_pid=$(pgrep -P "$time_pid" || true)
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2> /dev/null
  wait "$time_pid" 2> /dev/null || true
  if [ -z "$done_at" ]; then
    echo "bench: the window run did not finish its session (see below)" >&2
    tail -5 "$WORK/window.err" >&2
    exit 1
  fi
  window=$(echo "$done_at - $t0" | bc -l)
  local user sys
  read -r window_rss user sys < <(tail -1 "$WORK/window.time")
  window_cpu=$(echo "$user + $sys" | bc)
  verify "$WORK/window" window
  rm -rf "$WORK/window"
}

# BENCH_REPEAT rounds of one run each, alternating; the fastest of each counts
# (a busy machine only ever slows a run down), the highest peak memory.
best_h="" best_w="" rss_h=0 rss_w=0
for round in $(seq 1 "${BENCH_REPEAT:-1}"); do
  echo "== round $round: headless"
  run_headless
  echo "== round $round: window ($shown)"
  run_window
  printf '   headless %.2f s, window %.2f s\n' "$headless" "$window"
  if [ -z "$best_h" ] || [ "$(echo "$headless < $best_h" | bc)" = 1 ]; then best_h=$headless; cpu_h=$headless_cpu; fi
  if [ -z "$best_w" ] || [ "$(echo "$window < $best_w" | bc)" = 1 ]; then best_w=$window; cpu_w=$window_cpu; fi
  [ "$headless_rss" -gt "$rss_h" ] && rss_h=$headless_rss
  [ "$window_rss" -gt "$rss_w" ] && rss_w=$window_rss
done
headless=$best_h window=$best_w

mbs() { printf '%.0f' "$(echo "$bytes / $1 / 1000000" | bc -l)"; }
printf 'launcher --headless:   %.2f s (%s MB/s of output), peak RSS %.1f MB, cpu %.2f s\n' "$headless" \
  "$(mbs "$headless")" "$(echo "$rss_h / 1024" | bc -l)" "$cpu_h"
printf 'launcher with window:  %.2f s (%s MB/s of output), peak RSS %.1f MB, cpu %.2f s (%s)\n' "$window" \
  "$(mbs "$window")" "$(echo "$rss_w / 1024" | bc -l)" "$cpu_w" "$shown"
echo "all $files files verified by MD5 after every run"
echo "ratio window/headless wall time: $(ratio "$window" "$headless")x (goal <= 1.10)"
# On a shared machine the wall times follow the load; the CPU seconds do not.
echo "ratio window/headless cpu seconds: $(ratio "$cpu_w" "$cpu_h")x"
