#!/usr/bin/env bash
# The launcher on Wayland alone: a headless weston compositor, no X display.
# Runs the window tests there (the pair must be one composed window) and,
# with a second argument, saves a screenshot of the launcher under weston.
# Usage: wayland-check.sh BUILD_DIR [SCREENSHOT.png]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SHOT=${2:-}
command -v weston > /dev/null || { echo "missing weston: run scripts/bootstrap"; exit 1; }
WORK=$(mktemp -d /tmp/wayland-check.XXXXXX)
WESTON=""
cleanup() {
  [ -n "$WESTON" ] && kill "$WESTON" 2> /dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds; 1 when SECONDS pass
# first. By the clock: on a busy machine each try takes long.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The pixman renderer draws into memory, so the screenshot has pixels.
weston --backend=headless-backend.so --socket=quarnel-test --width=1024 --height=768 \
  --use-pixman --debug --idle-time=0 > "$WORK/weston.log" 2>&1 &
WESTON=$!
wait_for 60 test -S "$XDG_RUNTIME_DIR/quarnel-test" || { cat "$WORK/weston.log"; exit 1; }
export WAYLAND_DISPLAY=quarnel-test
unset DISPLAY QT_QPA_PLATFORM
status=0
QT_QPA_PLATFORM=wayland "$BUILD/tests/gui/gui_tests" --gtest_filter='*WaylandAlone*' || status=1

if [ -n "$SHOT" ]; then
  # The real launcher picks the Wayland platform by itself when no X display exists.
  BIN="$BUILD/bin"
  mkdir -p "$WORK/game" "$WORK/install"
  head -c 400000 /dev/urandom > "$WORK/game/data.pak"
  printf '#!/bin/sh\n' > "$WORK/game/game.sh"
  "$BIN/publish" "$WORK/game" "$WORK/release" --quiet > /dev/null
  "$BIN/update-server" --root "$WORK/release" --listen 127.0.0.1:0 --quiet > "$WORK/server.out" &
  SERVER=$!
  wait_for 60 grep -q '^listening on' "$WORK/server.out"
  PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$WORK/server.out")
  cp "$BIN/launcher" "$WORK/install/launcher"
  "$BIN/packsmith" set "$WORK/install/launcher" --base-url "http://127.0.0.1:$PORT/" \
    --game-path game.sh --shortcut-name "" --skip-shortcut 1 --backup 0 > /dev/null
  (cd "$WORK/install" && HOME="$WORK" exec ./launcher 2> "$WORK/launcher.err") &
  L=$!
  wait_for 120 test -e "$WORK/install/data.dat"
  # Not a check: a moment for the last status to be drawn before the picture.
  sleep 2
  (cd "$WORK" && timeout 20 weston-screenshooter)
  kill "$L" "$SERVER" 2> /dev/null || true
  cp "$WORK"/wayland-screenshot-*.png "$SHOT"
  echo "screenshot: $SHOT"
fi
exit "$status"
