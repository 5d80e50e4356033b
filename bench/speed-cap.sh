#!/usr/bin/env bash
# The speed cap: a fresh installation with --max-speed RATE (default 5M) from
# the local update-server, and the rate it really received (compressed bytes
# over the wall time of the whole run) beside the cap. Then the same
# installation without a cap, beside a launcher built before the time-outs,
# retries and cap were added (BENCH_BASELINE=path/to/that/launcher), as a
# ratio of the best of three wall times each.
# Usage: bench/speed-cap.sh [BUILD_DIR]; size in BENCH_MB (default 100).
set -euo pipefail
source "$(dirname "$0")/common.sh"
MB=${BENCH_MB:-100}
RATE=${BENCH_RATE:-5M}
WORK=$(mktemp -d /tmp/bench-speed-cap.XXXXXX)

echo "== generating a $MB MB game"
python3 "$(dirname "$0")/text-game.py" "$WORK/game" "$MB"
printf '#!/bin/sh\necho game\n' > "$WORK/game/game.sh"
"$BIN/publish" "$WORK/game" "$WORK/release" --quiet > /dev/null
serve "$WORK/release"
packed=$(find "$WORK/release" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "   $((packed / 1000000)) MB to receive (compressed streams and the manifest)"

# install LAUNCHER [OPTIONS...]: the wall time of one fresh installation.
install() {
  local launcher=$1 t0 t
  shift
  rm -rf "$WORK/install"
  mkdir -p "$WORK/install"
  cp "$launcher" "$WORK/install/launcher"
  "$BIN/packsmith" set "$WORK/install/launcher" --base-url "http://127.0.0.1:$PORT/" \
    --game-path game.sh --shortcut-name "" --skip-shortcut 1 --backup 0 > /dev/null
  t0=$(now)
  (cd "$WORK/install" && ./launcher --headless "$@" > /dev/null)
  t=$(elapsed "$t0")
  echo "$t"
}

warm "$WORK/release"
capped=$(install "$BIN/launcher" --max-speed "$RATE")
cap=$(python3 -c "r='$RATE'; print(float(r[:-1]) * {'K': 1e3, 'M': 1e6}.get(r[-1], 1) if r[-1] in 'KM' else float(r))")
got=$(echo "$packed / $capped" | bc -l)
printf 'with --max-speed %s: %.2f s, %.2f MB/s received\n' "$RATE" "$capped" "$(echo "$got / 1000000" | bc -l)"
echo "ratio received/cap: $(ratio "$got" "$cap") (goal 0.90 to 1.10)"

uncapped=$(best_of 3 install "$BIN/launcher")
printf 'without a cap: %.2f s (best of 3)\n' "$uncapped"
if [ -n "${BENCH_BASELINE:-}" ]; then
  before=$(best_of 3 install "$BENCH_BASELINE")
  printf 'baseline launcher without a cap: %.2f s (best of 3)\n' "$before"
  echo "ratio baseline/launcher wall time: $(ratio "$before" "$uncapped") (goal >= 1; noisy on a shared machine)"
else
  echo "no BENCH_BASELINE given: build the launcher of the commit before this change to compare"
fi
