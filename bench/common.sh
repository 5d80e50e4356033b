# Shared helpers of the benchmark scripts (sourced).
BUILD=$(cd "${1:-build}" && pwd)
BIN="$BUILD/bin"
for tool in launcher packsmith publish update-server; do
  [ -x "$BIN/$tool" ] || { echo "bench: $BIN/$tool is missing; build first" >&2; exit 1; }
done
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
  return 0
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"
# Reads every file of a folder once, so the timed run finds them in the page cache.
warm() { find "$1" -type f -print0 | xargs -0 cat > /dev/null; }

# serve RELEASE_DIR: starts update-server on a free port; sets PORT.
serve() {
  "$BIN/update-server" --root "$1" --listen 127.0.0.1:0 --quiet > "$WORK/server.out" &
  SERVER_PID=$!
  for _ in $(seq 1 200); do
    grep -q '^listening on' "$WORK/server.out" 2>/dev/null && break
    sleep 0.05
  done
  PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$WORK/server.out")
  [ -n "$PORT" ] || { echo "bench: update-server did not start" >&2; exit 1; }
}

# install_launcher FOLDER: a launcher in FOLDER that updates from the local server.
install_launcher() {
  cp "$BIN/launcher" "$1/launcher"
  "$BIN/packsmith" set "$1/launcher" --base-url "http://127.0.0.1:$PORT/" --game-path game.sh \
    --shortcut-name "" --skip-shortcut 1 --backup 0 > /dev/null
}
