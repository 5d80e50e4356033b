#!/usr/bin/env bash
# Decoding alone: the launcher's bzip2 decoder (qdecode) with 1 and 2 workers
# beside `lbzip2 -dc -n2` and `bzip2 -dc` on one stream of about 1 GiB of
# text-like data, output to /dev/null. Best of BENCH_RUNS (default 3) runs each.
# Usage: bench/decode-only.sh [BUILD_DIR]; BENCH_MB sets the size (default 1074).
set -euo pipefail
source "$(dirname "$0")/common.sh"
MB=${BENCH_MB:-1074}
RUNS=${BENCH_RUNS:-3}
WORK=$(mktemp -d /tmp/bench-decode.XXXXXX)
[ -x "$BIN/qdecode" ] || { echo "bench: $BIN/qdecode is missing; build first" >&2; exit 1; }

echo "== one $MB MB stream"
python3 "$(dirname "$0")/text-game.py" "$WORK/game" "$MB" onebig
find "$WORK/game" -type f -print0 | sort -z | xargs -0 cat | lbzip2 -9 -n2 > "$WORK/one.bz2"
bytes=$(lbzip2 -dc -n2 "$WORK/one.bz2" | wc -c)
rm -rf "$WORK/game"
echo "   $((bytes / 1000000)) MB, $(($(stat -c %s "$WORK/one.bz2") / 1000000)) MB compressed"

timed() { local t0; t0=$(now); "$@" < "$WORK/one.bz2" > /dev/null; elapsed "$t0"; }
ours1=$(best_of "$RUNS" timed "$BIN/qdecode" -n 1)
ours2=$(best_of "$RUNS" timed "$BIN/qdecode" -n 2)
lbz=$(best_of "$RUNS" timed lbzip2 -dc -n2)
bz=$(best_of "$RUNS" timed bzip2 -dc)
mb() { printf '%.0f' "$(echo "$bytes / $1 / 1000000" | bc -l)"; }
printf 'qdecode -n 1:    %.2f s (%s MB/s)\n' "$ours1" "$(mb "$ours1")"
printf 'qdecode -n 2:    %.2f s (%s MB/s)\n' "$ours2" "$(mb "$ours2")"
printf 'lbzip2 -dc -n2:  %.2f s (%s MB/s)\n' "$lbz" "$(mb "$lbz")"
printf 'bzip2 -dc:       %.2f s (%s MB/s)\n' "$bz" "$(mb "$bz")"
echo "ratio ours(2)/lbzip2 -n2 speed: $(ratio "$lbz" "$ours2")x"
echo "ratio ours(1)/bzip2 speed: $(ratio "$bz" "$ours1")x (one core each)"
echo "ratio ours(2)/bzip2 speed: $(ratio "$bz" "$ours2")x"
echo "scaling ours 2 workers/1 worker: $(ratio "$ours1" "$ours2")x"
