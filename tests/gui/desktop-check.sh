#!/usr/bin/env bash
# The launcher on a desktop as a player has it: Xvfb with the openbox window
# manager and a session bus of its own. Checks that the window pair is one
# application (one taskbar entry, the front layer transient for the
# background, the controls kept on top, minimised and restored together,
# closed by the window manager from either layer), its desktop identity (menu
# entry, window class, icon, the taskbar progress naming that entry at a
# bounded rate), the keyboard (Tab and Enter start the game, Escape closes)
# and one instance per installation (a second launcher restores the first).
# Usage: desktop-check.sh BIN_DIR      Exit status 0 when every check holds.
set -euo pipefail
BIN=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xvfb-run openbox xprop xwininfo xdotool dbus-daemon dbus-monitor python3; do
  command -v "$tool" > /dev/null || { echo "missing $tool: run scripts/bootstrap"; exit 1; }
done
WORK=$(mktemp -d /tmp/desktop-check.XXXXXX)
SERVER=""
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2> /dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# A release with enough data that the session runs for a few seconds.
mkdir -p "$WORK/game/data"
for i in 1 2 3 4 5 6; do head -c 3000000 /dev/urandom > "$WORK/game/data/part$i.pak"; done
cat > "$WORK/game/game.sh" << 'GAME'
#!/bin/sh
printf '%s\n' "$__mossgate__" > started
GAME
chmod +x "$WORK/game/game.sh"
"$BIN/publish" "$WORK/game" "$WORK/release" --quiet > /dev/null
"$BIN/update-server" --root "$WORK/release" --listen 127.0.0.1:0 --quiet > "$WORK/server.out" &
SERVER=$!
for _ in $(seq 1 100); do grep -q '^listening on' "$WORK/server.out" 2> /dev/null && break; sleep 0.05; done
PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$WORK/server.out")

# An installation folder whose path needs quoting in a desktop entry.
INSTALL="$WORK/My Games 100% ü"
mkdir -p "$INSTALL" "$WORK/home/Desktop"
cp "$BIN/launcher" "$INSTALL/launcher"
"$BIN/packsmith" set "$INSTALL/launcher" --base-url "http://127.0.0.1:$PORT/" \
  --game-path game.sh --shortcut-name "Quarnel Test" --skip-shortcut 0 --backup 0 > /dev/null

cat > "$WORK/desktop.sh" << 'DESKTOP'
#!/usr/bin/env bash
set -u
WORK=$1 INSTALL=$2 HERE=$3
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY XDG_SESSION_TYPE
ID=Quarnel-Test
fails=0
pass() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; fails=$((fails + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
  read -r a; read -r p; echo "export DBUS_SESSION_BUS_ADDRESS='$a'; BUS_PID=$p"; })"
dbus-monitor "type='signal',interface='com.canonical.Unity.LauncherEntry'" > "$WORK/monitor.log" 2>&1 &
MONITOR=$!
openbox > /dev/null 2>&1 &
WM=$!
trap 'kill $MONITOR $WM $BUS_PID 2>/dev/null' EXIT
for _ in $(seq 1 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break; sleep 0.1; done

L=""
# start_launcher: runs the launcher in the installation; sets L, BG and FG.
start_launcher() {
  (cd "$INSTALL" && exec ./launcher 2> "$WORK/launcher.err") &
  L=$!
  BG="" FG=""
  # Waits by the clock, not by a count of tries: on a loaded machine each try
  # takes long, and the window manager may take its time to adopt the windows.
  local deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do
    local w
    BG="" FG=""
    for w in $(xdotool search --pid "$L" --name Quarnel 2> /dev/null); do
      if xprop -id "$w" WM_TRANSIENT_FOR | grep -q 'window id'; then FG=$w; else BG=$w; fi
    done
    [ -n "$BG" ] && [ -n "$FG" ] && xwininfo -id "$FG" | grep -q IsViewable &&
      xprop -id "$BG" _NET_WM_NAME | grep -q '"Quarnel"' && break
    sleep 0.1
  done
  sleep 0.5
}
# ended PID SECONDS: whether the process has ended within the time.
ended() {
  for _ in $(seq 1 $(($2 * 10))); do kill -0 "$1" 2> /dev/null || return 0; sleep 0.1; done
  return 1
}
viewable() { xwininfo -id "$1" 2> /dev/null | grep -q 'Map State: IsViewable'; }
hidden() { ! viewable "$1"; }
# The front layer above the background in the window manager's stacking order.
front_on_top() {
  local order
  # Only the window ids: a window manager that has not set the list yet prints a text.
  order=$(xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-fA-F]*')
  local bgAt=-1 fgAt=-1 i=0 w
  for w in $order; do
    [ $((w)) -eq $((BG)) ] && bgAt=$i
    [ $((w)) -eq $((FG)) ] && fgAt=$i
    i=$((i + 1))
  done
  [ "$bgAt" -ge 0 ] && [ "$fgAt" -gt "$bgAt" ]
}
in_state() { xprop -id "$1" _NET_WM_STATE | grep -q "$2"; }

start_launcher
check "two windows: background and front layer" test -n "$BG" -a -n "$FG"
transient=$(xprop -id "$FG" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
check "the front layer is transient for the background" test $((transient)) -eq $((BG))
check "the front layer is left out of the taskbar" in_state "$FG" _NET_WM_STATE_SKIP_TASKBAR
check "the front layer is left out of the pager" in_state "$FG" _NET_WM_STATE_SKIP_PAGER
check "the background has the taskbar entry" eval '! in_state "$BG" _NET_WM_STATE_SKIP_TASKBAR'
check "the background's title is Quarnel" eval 'xprop -id "$BG" _NET_WM_NAME | grep -q "\"Quarnel\""'
check "the window class is the desktop id" eval 'xprop -id "$BG" WM_CLASS | grep -q "\"$ID\""'
check "the window carries an icon" eval 'xprop -id "$BG" _NET_WM_ICON | grep -q "Icon ("'
MENU="$XDG_DATA_HOME/applications/$ID.desktop"
check "the menu entry exists" test -f "$MENU"
check "the menu entry is a game" grep -qx 'Categories=Game;' "$MENU"
check "the menu entry names the window class" grep -qx "StartupWMClass=$ID" "$MENU"
check "the menu entry's program is quoted, escaped and started through env (the path holds %)" grep -qxF "Exec=env \"$INSTALL/launcher\"" <(sed 's/%%/%/g' "$MENU")
check "the icon is in the user's theme" test -f "$XDG_DATA_HOME/icons/hicolor/48x48/apps/$ID.png"
check "the desktop shortcut names the window class" grep -qx "StartupWMClass=$ID" "$HOME/Desktop/Quarnel Test.desktop"

# A click on the bare artwork (the sky, outside the controls) leaves the controls on top.
eval "$(xdotool getwindowgeometry --shell "$BG")"
xdotool mousemove $((X + 120)) $((Y + 120)) click 1
sleep 0.5
check "a click on the artwork keeps the controls visible" viewable "$FG"
check "a click on the artwork keeps the controls on top" front_on_top

# The session ends; the keyboard starts the game: Tab reaches Start, Enter presses it.
for _ in $(seq 1 600); do [ -e "$INSTALL/data.dat" ] && break; sleep 0.1; done
sleep 1
xdotool windowactivate --sync "$FG" 2> /dev/null || true
sleep 0.3
xdotool key Tab
sleep 0.2
xdotool key Return
for _ in $(seq 1 50); do [ -s "$INSTALL/started" ] && break; sleep 0.1; done
check "Tab and Enter start the game" test -s "$INSTALL/started"
check "the launcher ends after starting the game" ended "$L" 5

# Minimised, the pair goes together; a second launcher brings it back and leaves,
# and the keyboard works in it again (Escape closes it).
start_launcher
xdotool windowminimize "$BG"
sleep 0.7
check "minimising hides the front layer too" hidden "$FG"
start=$(date +%s)
(cd "$INSTALL" && exec ./launcher 2> "$WORK/second.err") &
SECOND=$!
if ended "$SECOND" 15; then
  wait "$SECOND"; code=$?
  check "the second launcher exits with 0" test "$code" -eq 0
else
  fail "the second launcher is still running"
fi
check "the second launcher says why in one line" test "$(wc -l < "$WORK/second.err")" -eq 1
grep -q 'Another launcher is updating this folder' "$WORK/second.err" || fail "second launcher's message: $(cat "$WORK/second.err")"
sleep 0.7
check "the first launcher runs on" kill -0 "$L"
check "the first launcher's background is shown again" viewable "$BG"
check "the first launcher's controls are shown again" viewable "$FG"
check "the controls are on top again" front_on_top
echo "   (second launcher took $(($(date +%s) - start)) s)"

xdotool windowactivate --sync "$FG" 2> /dev/null
xdotool key Escape
check "the restored launcher takes the keyboard (Escape ends it)" ended "$L" 5

# The taskbar progress: every signal names the menu entry, at a bounded rate.
python3 - "$WORK/monitor.log" "$XDG_DATA_HOME/applications" << 'PY' && pass "taskbar progress names the entry, at most 12 signals in any second" || fail "taskbar progress signals"
import os, re, sys
log, apps = sys.argv[1], sys.argv[2]
times, uris = [], set()
current = None
for line in open(log, encoding="utf-8", errors="replace"):
    m = re.match(r"signal time=([0-9.]+) .*member=Update", line)
    if m:
        current = float(m.group(1))
        times.append(current)
        continue
    m = re.match(r'\s+string "(application://[^"]*)"', line)
    if m and current is not None:
        uris.add(m.group(1))
        current = None
if not times:
    sys.exit("no progress signal seen")
for uri in uris:
    name = uri[len("application://"):]
    if not os.path.isfile(os.path.join(apps, name)):
        sys.exit(f"{uri} names no file in {apps}")
worst = max(sum(1 for u in times if t <= u < t + 1.0) for t in times)
print(f"   {len(times)} signals, at most {worst} in one second, naming {sorted(uris)}")
sys.exit(0 if worst <= 12 and len(uris) == 1 else 1)
PY

# Closing: Alt+F4 on the controls, the window manager's close on either
# layer, and Escape all end the launcher as its close button does.
for how in alt-f4 wm-close-front wm-close-background escape; do
  start_launcher
  case $how in
    alt-f4) xdotool windowactivate --sync "$FG" 2> /dev/null; xdotool key alt+F4 ;;
    wm-close-front) python3 "$HERE/x11-close-window.py" "$FG" ;;
    wm-close-background) python3 "$HERE/x11-close-window.py" "$BG" ;;
    escape) xdotool windowactivate --sync "$FG" 2> /dev/null; xdotool key Escape ;;
  esac
  if ended "$L" 5; then
    wait "$L"; code=$?
    check "$how ends the launcher with 0" test "$code" -eq 0
  else
    fail "$how left the launcher running"
    kill "$L" 2> /dev/null
  fi
done
exit "$fails"
DESKTOP
chmod +x "$WORK/desktop.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$WORK/desktop.sh" "$WORK" "$INSTALL" "$HERE"
