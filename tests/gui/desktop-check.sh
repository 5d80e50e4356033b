#!/usr/bin/env bash
# The launcher on a desktop as a player has it: Xvfb with the openbox window
# manager and a session bus of its own. Checks that the window pair is one
# application (one taskbar entry, the front layer transient for the
# background, the controls kept on top, minimised and restored together,
# closed by the window manager from either layer), its desktop identity (menu
# entry, window class, icon, the taskbar progress naming that entry at the
# launcher's pace), the keyboard (Tab and Enter start the game, Escape closes)
# and one instance per installation (a second launcher restores the first).
# Usage: desktop-check.sh BIN_DIR      Exit status 0 when every check holds.
#
# Every wait is for the condition a check means, with a deadline by the clock
# that only a fault reaches: on a busy machine the window manager, the bus and
# the launcher all take their time.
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
# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds; 1 when SECONDS pass first.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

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
wait_for 60 grep -q '^listening on' "$WORK/server.out" || { echo "the update-server did not start"; exit 1; }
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
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
# await WHAT COMMAND...: a check of a condition the desktop reaches in its own
# time (a window mapped, restacked, restored): waits for it, up to a minute.
await() { local what=$1; shift; if wait_for 60 "$@"; then pass "$what"; else fail "$what"; fi; }
# holds WHAT COMMAND...: a check that something stays so: every look for two seconds.
holds() {
  local what=$1 deadline=$((SECONDS + 2))
  shift
  while [ $SECONDS -lt $deadline ]; do
    "$@" || { fail "$what"; return; }
    sleep 0.1
  done
  pass "$what"
}

eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
  read -r a; read -r p; echo "export DBUS_SESSION_BUS_ADDRESS='$a'; BUS_PID=$p"; })"
dbus-monitor "type='signal',interface='com.canonical.Unity.LauncherEntry'" > "$WORK/monitor.log" 2>&1 &
MONITOR=$!
# The monitor is in place once the bus has taken its name back (it only listens then).
wait_for 60 grep -q 'member=NameLost' "$WORK/monitor.log" || fail "dbus-monitor did not start"
openbox > /dev/null 2>&1 &
WM=$!
trap 'kill $MONITOR $WM $BUS_PID 2>/dev/null' EXIT
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; }
wait_for 120 wm_ready || fail "the window manager did not start"

L=""
# start_launcher: runs the launcher in the installation; sets L, BG and FG.
start_launcher() {
  (cd "$INSTALL" && exec ./launcher 2> "$WORK/launcher.err") &
  L=$!
  BG="" FG=""
  # Waits by the clock, not by a count of tries: on a loaded machine each try
  # takes long, and the window manager may take its time to adopt the windows.
  local deadline=$((SECONDS + 120))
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
}
gone() { ! kill -0 "$1" 2> /dev/null; }
# ended PID: whether the process ends within a minute.
ended() { wait_for 60 gone "$1"; }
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
await "the front layer is left out of the taskbar" in_state "$FG" _NET_WM_STATE_SKIP_TASKBAR
await "the front layer is left out of the pager" in_state "$FG" _NET_WM_STATE_SKIP_PAGER
check "the background has the taskbar entry" eval '! in_state "$BG" _NET_WM_STATE_SKIP_TASKBAR'
check "the background's title is Quarnel" eval 'xprop -id "$BG" _NET_WM_NAME | grep -q "\"Quarnel\""'
check "the window class is the desktop id" eval 'xprop -id "$BG" WM_CLASS | grep -q "\"$ID\""'
await "the window carries an icon" eval 'xprop -id "$BG" _NET_WM_ICON | grep -q "Icon ("'
MENU="$XDG_DATA_HOME/applications/$ID.desktop"
await "the menu entry exists" test -f "$MENU"
check "the menu entry is a game" grep -qx 'Categories=Game;' "$MENU"
check "the menu entry names the window class" grep -qx "StartupWMClass=$ID" "$MENU"
check "the menu entry's program is quoted, escaped and started through env (the path holds %)" grep -qxF "Exec=env \"$INSTALL/launcher\"" <(sed 's/%%/%/g' "$MENU")
await "the icon is in the user's theme" test -f "$XDG_DATA_HOME/icons/hicolor/48x48/apps/$ID.png"
await "the desktop shortcut names the window class" grep -qx "StartupWMClass=$ID" "$HOME/Desktop/Quarnel Test.desktop"

# A click on the bare artwork (the sky, outside the controls) leaves the controls on top.
eval "$(xdotool getwindowgeometry --shell "$BG")"
xdotool mousemove $((X + 120)) $((Y + 120)) click 1
holds "a click on the artwork keeps the controls visible" viewable "$FG"
holds "a click on the artwork keeps the controls on top" front_on_top

# The session ends; the keyboard starts the game: Tab reaches Start, Enter presses it.
# Clearing the taskbar progress is the session's last step before it enables the buttons.
session_over() { [ -e "$INSTALL/data.dat" ] && python3 "$HERE/taskbar-signals.py" cleared "$WORK/monitor.log"; }
wait_for 240 session_over || fail "the session did not end with its taskbar progress cleared"
xdotool windowactivate --sync "$FG" 2> /dev/null || true
sleep 0.3
xdotool key Tab
sleep 0.2
xdotool key Return
await "Tab and Enter start the game" test -s "$INSTALL/started"
check "the launcher ends after starting the game" ended "$L"

# Minimised, the pair goes together; a second launcher brings it back and leaves,
# and the keyboard works in it again (Escape closes it).
start_launcher
xdotool windowminimize "$BG"
await "minimising hides the front layer too" hidden "$FG"
start=$(date +%s)
(cd "$INSTALL" && exec ./launcher 2> "$WORK/second.err") &
SECOND=$!
if ended "$SECOND"; then
  wait "$SECOND"; code=$?
  check "the second launcher exits with 0" test "$code" -eq 0
else
  fail "the second launcher is still running"
fi
check "the second launcher says why in one line" test "$(wc -l < "$WORK/second.err")" -eq 1
grep -q 'Another launcher is updating this folder' "$WORK/second.err" || fail "second launcher's message: $(cat "$WORK/second.err")"
check "the first launcher runs on" kill -0 "$L"
await "the first launcher's background is shown again" viewable "$BG"
await "the first launcher's controls are shown again" viewable "$FG"
await "the controls are on top again" front_on_top
echo "   (second launcher took $(($(date +%s) - start)) s)"

xdotool windowactivate --sync "$FG" 2> /dev/null
xdotool key Escape
check "the restored launcher takes the keyboard (Escape ends it)" ended "$L"

# The taskbar progress: every signal names the menu entry; each launcher sends
# at most ten value updates a second, state changes besides.
check "taskbar progress names the entry, at the launcher's pace" \
  python3 "$HERE/taskbar-signals.py" check "$WORK/monitor.log" "$XDG_DATA_HOME/applications"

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
  if ended "$L"; then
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
