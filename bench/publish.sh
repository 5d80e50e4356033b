#!/usr/bin/env bash
# publish beside its peers on one generated folder of mixed files:
#   bzip2 -9, file by file, one core (what publish replaces);
#   lbzip2 -n2 -9, file by file, two threads per file (the fastest peer).
# Prints the wall times and the ratios. Builds nothing.
# Usage: bench/publish.sh [BUILD_DIR]   (BENCH_SIZE_MB=1000 by default; BENCH_DIR=/tmp/bench-publish;
#        BENCH_RUNS=2: each program runs that many times and its best time counts)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIZE_MB=${BENCH_SIZE_MB:-1000}
WORK=${BENCH_DIR:-/tmp/bench-publish}
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in "$BUILD/bin/publish" bzip2 lbzip2; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

GAME=$WORK/game-$SIZE_MB
"$HERE/make-game-folder.sh" "$GAME" "$SIZE_MB"
FILES=$(find "$GAME" -type f | wc -l)
BYTES=$(find "$GAME" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "folder: $GAME, $FILES files, $BYTES bytes, $(nproc) cores"
# Everything starts from the page cache.
find "$GAME" -type f -print0 | xargs -0 cat > /dev/null

source "$HERE/timing.sh"
# Compresses every game file with "$@" -k into FILE.bz2 next to it, then
# moves the results out so the next run starts from the same folder.
peer() {
  local out=$1
  shift
  rm -rf "$out"
  local t0 t1
  t0=$(now)
  find "$GAME" -type f -print0 | LC_ALL=C sort -z | xargs -0 "$@" -k
  t1=$(now)
  mkdir -p "$out"
  find "$GAME" -type f -name '*.bz2' -printf '%s\n' | awk '{s+=$1} END {print s}' > "$out/bytes"
  find "$GAME" -type f -name '*.bz2' -delete
  echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}

# A fresh release each time: nothing to reuse from the previous run.
publish_fresh() {
  rm -rf "$WORK/release"
  local t0 t1
  t0=$(now)
  "$BUILD/bin/publish" --quiet "$GAME" "$WORK/release" > "$WORK/publish.out"
  t1=$(now)
  echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}
publish_again() {
  local t0 t1
  t0=$(now)
  "$BUILD/bin/publish" --quiet "$GAME" "$WORK/release" > "$WORK/publish2.out"
  t1=$(now)
  echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}

RUNS=${BENCH_RUNS:-2}
echo "best of $RUNS runs each"
T_PUBLISH=$(best_of "$RUNS" publish_fresh)
B_PUBLISH=$(grep -o -- '-> [0-9]* bytes' "$WORK/publish.out" | grep -o '[0-9]*')
T_REPUBLISH=$(best_of "$RUNS" publish_again)
T_BZIP2=$(best_of "$RUNS" peer "$WORK/bzip2" bzip2 -9)
B_BZIP2=$(cat "$WORK/bzip2/bytes")
T_LBZIP2=$(best_of "$RUNS" peer "$WORK/lbzip2" lbzip2 -n2 -9)
B_LBZIP2=$(cat "$WORK/lbzip2/bytes")

printf '%-34s %9s s  %12s bytes\n' "publish (all cores)" "$T_PUBLISH" "$B_PUBLISH"
printf '%-34s %9s s\n' "publish again, nothing changed" "$T_REPUBLISH"
printf '%-34s %9s s  %12s bytes\n' "bzip2 -9, file by file" "$T_BZIP2" "$B_BZIP2"
printf '%-34s %9s s  %12s bytes\n' "lbzip2 -n2 -9, file by file" "$T_LBZIP2" "$B_LBZIP2"
awk -v p="$T_PUBLISH" -v b="$T_BZIP2" -v l="$T_LBZIP2" 'BEGIN {
  printf "speed-up over sequential bzip2:  %.2fx (goal >= 1.8x)\n", b / p
  printf "publish time / lbzip2 time:      %.2fx (goal <= 1.15x)\n", p / l
}'
