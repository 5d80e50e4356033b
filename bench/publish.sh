#!/usr/bin/env bash
# publish beside its peers on one generated folder of mixed files:
#   bzip2 -9, file by file, one core (what publish replaces; the size to match);
#   lbzip2 -n2 -9, file by file, two threads per file (the fastest peer);
#   publish with QUARNEL_ENCODER=libbz2 (the memory to stay near).
# Every publish goes into an empty release folder with an empty chunk cache
# (nothing reused). Prints
# the wall times, the sizes, publish's peak memory and the ratios, then
# checks every published file with `bzip2 -t` and with our decoder (qdecode).
# Builds nothing: needs BUILD_DIR/bin/publish and BUILD_DIR/bin/qdecode.
# Usage: bench/publish.sh [BUILD_DIR]   (BENCH_SIZE_MB=1000 by default; BENCH_DIR=/tmp/bench-publish;
#        BENCH_RUNS=1: each program runs that many times and its best time counts)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIZE_MB=${BENCH_SIZE_MB:-1000}
WORK=${BENCH_DIR:-/tmp/bench-publish}
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in "$BUILD/bin/publish" "$BUILD/bin/qdecode" bzip2 lbzip2 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

GAME=$WORK/game-$SIZE_MB
"$HERE/make-game-folder.sh" "$GAME" "$SIZE_MB"
FILES=$(find "$GAME" -type f | wc -l)
BYTES=$(find "$GAME" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "folder: $GAME, $FILES files, $BYTES bytes, $(nproc) cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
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
  find "$GAME" -type f -print0 | LC_ALL=C sort -z |
    /usr/bin/time -o "$out.cpu" -f '%U %S' xargs -0 "$@" -k
  t1=$(now)
  mkdir -p "$out"
  find "$GAME" -type f -name '*.bz2' -printf '%s\n' | awk '{s+=$1} END {print s}' > "$out/bytes"
  find "$GAME" -type f -name '*.bz2' -delete
  echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}

# publish_fresh NAME [ENV...]: publishes into an empty $WORK/NAME; keeps its
# peak memory (KB) in $WORK/NAME.rss.
publish_fresh() {
  local name=$1
  shift
  rm -rf "${WORK:?}/$name" "$WORK/$name.chunks"
  local t0 t1
  t0=$(now)
  # A chunk cache of its own, empty: big files are cut at chunk ends and their
  # chunks stored as always, but none comes from an earlier run or the other engine.
  env "$@" /usr/bin/time -o "$WORK/$name.rss" -f '%M %U %S' \
    "$BUILD/bin/publish" --quiet --chunk-cache "$WORK/$name.chunks" "$GAME" "$WORK/$name" \
    > "$WORK/$name.out"
  t1=$(now)
  echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}
publish_again() {
  local t0 t1
  t0=$(now)
  "$BUILD/bin/publish" --quiet --chunk-cache "$WORK/release.chunks" "$GAME" "$WORK/release" \
    > "$WORK/publish2.out"
  t1=$(now)
  echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}
# cpu_of FILE FIRST_FIELD: user + system seconds from a /usr/bin/time line.
cpu_of() { tail -1 "$1" | awk -v f="$2" '{printf "%.1f", $f + $(f + 1)}'; }
bz2_bytes() { find "$1" -type f -name '*.bz2' -printf '%s\n' | awk '{s+=$1} END {print s}'; }

RUNS=${BENCH_RUNS:-1}
echo "best of $RUNS run(s) each"
T_PUBLISH=$(best_of "$RUNS" publish_fresh release)
B_PUBLISH=$(bz2_bytes "$WORK/release")
M_PUBLISH=$(tail -1 "$WORK/release.rss" | cut -d' ' -f1)
C_PUBLISH=$(cpu_of "$WORK/release.rss" 2)
T_REPUBLISH=$(best_of "$RUNS" publish_again)
T_LIBBZ2=$(best_of "$RUNS" publish_fresh release-libbz2 QUARNEL_ENCODER=libbz2)
B_LIBBZ2=$(bz2_bytes "$WORK/release-libbz2")
M_LIBBZ2=$(tail -1 "$WORK/release-libbz2.rss" | cut -d' ' -f1)
C_LIBBZ2=$(cpu_of "$WORK/release-libbz2.rss" 2)
rm -rf "$WORK/release-libbz2" "$WORK/release-libbz2.chunks"
T_LBZIP2=$(best_of "$RUNS" peer "$WORK/lbzip2" lbzip2 -n2 -9)
B_LBZIP2=$(cat "$WORK/lbzip2/bytes")
C_LBZIP2=$(cpu_of "$WORK/lbzip2.cpu" 1)
T_BZIP2=$(best_of "$RUNS" peer "$WORK/bzip2" bzip2 -9)
B_BZIP2=$(cat "$WORK/bzip2/bytes")
C_BZIP2=$(cpu_of "$WORK/bzip2.cpu" 1)

# Wall time counts; CPU time (user + system) shows what a busy machine hides.
row() { printf '%-34s %8s s %8s s CPU  %11s bytes  %7s KB peak\n' "$@"; }
row "publish (all cores)" "$T_PUBLISH" "$C_PUBLISH" "$B_PUBLISH" "$M_PUBLISH"
row "publish again, nothing changed" "$T_REPUBLISH" "-" "-" "-"
row "publish, QUARNEL_ENCODER=libbz2" "$T_LIBBZ2" "$C_LIBBZ2" "$B_LIBBZ2" "$M_LIBBZ2"
row "lbzip2 -n2 -9, file by file" "$T_LBZIP2" "$C_LBZIP2" "$B_LBZIP2" "-"
row "bzip2 -9, file by file" "$T_BZIP2" "$C_BZIP2" "$B_BZIP2" "-"
awk -v p="$T_PUBLISH" -v b="$T_BZIP2" -v l="$T_LBZIP2" -v q="$T_LIBBZ2" \
  -v pc="$C_PUBLISH" -v lc="$C_LBZIP2" \
  -v pb="$B_PUBLISH" -v bb="$B_BZIP2" -v pm="$M_PUBLISH" -v qm="$M_LIBBZ2" 'BEGIN {
  printf "publish time / lbzip2 time:          %.2fx (goal <= 0.80x)\n", p / l
  printf "publish CPU / lbzip2 CPU:            %.2fx\n", pc / lc
  printf "publish .bz2 bytes / bzip2 -9 bytes: %.4fx (goal <= 1.01x)\n", pb / bb
  printf "publish peak RSS / with libbz2:      %.2fx (goal <= 1.20x)\n", pm / qm
  printf "speed-up over sequential bzip2:      %.2fx\n", b / p
  printf "publish time, ours / libbz2:         %.2fx\n", p / q
}'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Every published file decodes, with bzip2 -t and with our decoder, to its source.
check_one() {
  local bz2=$1 rel src
  rel=${bz2#"$WORK/release/"}
  src="$GAME/${rel%.bz2}"
  bzip2 -t "$bz2" 2> /dev/null || { echo "bzip2 -t refuses $rel"; return 0; }
  # A big file's chunk index has no source in the game folder: it only has to decode.
  if [[ $rel == *.quarnel-index.bz2 ]]; then
    "$BUILD/bin/qdecode" -n 1 < "$bz2" > /dev/null || echo "qdecode refuses $rel"
    return 0
  fi
  "$BUILD/bin/qdecode" -n 1 < "$bz2" | cmp -s - "$src" || echo "qdecode differs on $rel"
}
export -f check_one
export WORK GAME BUILD
FAILED=$(find "$WORK/release" -type f -name '*.bz2' -print0 |
  xargs -0 -P "$(nproc)" -n 16 bash -c 'for f; do check_one "$f"; done' _)
CHECKED=$(find "$WORK/release" -type f -name '*.bz2' | wc -l)
if [ -n "$FAILED" ]; then
  echo "$FAILED"
  echo "decode check: FAILED"
  exit 1
fi
echo "decode check: all $CHECKED published files pass bzip2 -t and decode with qdecode to their source"
