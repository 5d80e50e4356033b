#!/usr/bin/env bash
# Delta updates on one generated game archive (no long-range repeats) and its
# patched versions: what the launcher's delta transfer fetches, in how many
# requests and how long, beside what it would cost without it; and what
# publish pays for cutting blocks at chunk ends.
#   insert: 5 MB of new bytes inserted in the middle
#   edits:  five 100 KB regions overwritten in place
#   all:    every byte changed (the worst case: the launcher fetches it whole)
# The delta's time covers the launcher's check of the old file (its MD5, with
# the chunks found on the way) and the transfer, as a session runs them.
# Baselines from the same run: reading and hashing the old file as the check
# does plus writing the new one (md5sum + cp), a plain download (curl |
# qdecode), bzip2 -9's size (lbzip2 -9 makes the same blocks), a publish from
# an empty chunk cache. Beside each wall time, CPU seconds (user+sys) of all
# its processes: on a shared machine those are the steadier figure.
# And the check's own cost: qcheck's full check of the old file against the
# release with its index and with the index attributes taken out.
# Needs BUILD_DIR/bin/{publish,update-server,qdelta,qdecode,qcheck}.
# Usage: bench/delta.sh [BUILD_DIR]   (BENCH_SIZE_MB=1024; BENCH_DIR=/tmp/bench-delta)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
SIZE_MB=${BENCH_SIZE_MB:-1024}
WORK=${BENCH_DIR:-/tmp/bench-delta}
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in "$BIN/publish" "$BIN/update-server" "$BIN/qdelta" "$BIN/qdecode" "$BIN/qcheck" lbzip2 curl python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }
done
source "$HERE/timing.sh"
load() { cut -d' ' -f1-3 /proc/loadavg; }
# measure OUT CMD: runs the shell command CMD (its stdout to OUT) and prints
# "WALL CPU" in seconds, CPU being user+sys of every process it ran.
measure() {
  local out=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$WORK/time" bash -c "$*" > "$out" || true
  tail -n 1 "$WORK/time" | awk '{ printf "%s %.2f", $1, $2 + $3 }'
}
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }
mkdir -p "$WORK"
SERVER_PID=""
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2> /dev/null; true' EXIT

BYTES=$((SIZE_MB * 1024 * 1024))
OLD=$WORK/old-$SIZE_MB.tar
[ -f "$OLD" ] || python3 "$HERE/delta-data.py" archive "$OLD" "$BYTES" 1
SIZE=$(stat -c %s "$OLD")
MID=$((SIZE / 2))
# The patched versions, from bytes found nowhere in the old file.
python3 "$HERE/delta-data.py" bytes "$WORK/fresh" $((5 * 1000 * 1000)) 2
{ head -c "$MID" "$OLD"; cat "$WORK/fresh"; tail -c +$((MID + 1)) "$OLD"; } > "$WORK/insert.tar"
cp "$OLD" "$WORK/edits.tar"
for i in 1 2 3 4 5; do
  dd if="$WORK/fresh" of="$WORK/edits.tar" bs=100000 count=1 skip=$i \
    seek=$((SIZE / 6 * i / 100000)) conv=notrunc 2> /dev/null
done
python3 "$HERE/delta-data.py" archive "$WORK/all.tar" "$BYTES" 3
echo "archive: $SIZE bytes, $(nproc) cores, load $(load)"

# publish: the first from an empty chunk cache, then each patch after it.
CACHE=$WORK/chunk-cache
publish_one() {  # FILE RELEASE -> seconds
  rm -rf "$WORK/game"
  mkdir -p "$WORK/game"
  ln "$1" "$WORK/game/game.tar" 2> /dev/null || cp "$1" "$WORK/game/game.tar"
  local t0
  t0=$(now)
  "$BIN/publish" --quiet --chunk-cache "$CACHE" "$WORK/game" "$2" > /dev/null
  elapsed "$t0"
}
rm -rf "$CACHE" "$WORK"/release-*
T_FIRST=$(publish_one "$OLD" "$WORK/release-old")
echo "publish from scratch: ${T_FIRST}s (load $(load))"

# The check's cost for a big file with an index (chunked as it is hashed)
# against the same without one: unchanged, then changed.
check_cost() {  # RELEASE LABEL
  mkdir -p "$WORK/installed"
  ln -f "$OLD" "$WORK/installed/game.tar" 2> /dev/null || cp "$OLD" "$WORK/installed/game.tar"
  sed -e 's/ index="[^"]*"//' -e 's/ indexsize="[^"]*"//' -e 's/ indexsha256="[^"]*"//' \
    "$1/files.xml" > "$WORK/files-plain.xml"
  cat "$OLD" > /dev/null
  local with without
  with=$(measure /dev/null "'$BIN/qcheck' '$1/files.xml' '$WORK/installed' 2> /dev/null")
  without=$(measure /dev/null "'$BIN/qcheck' '$WORK/files-plain.xml' '$WORK/installed' 2> /dev/null")
  echo "full check, $2 file: with index $(cpu "$with") CPU-s (${with% *}s), without $(cpu "$without") CPU-s" \
    "(${without% *}s): $(ratio "$(cpu "$with")" "$(cpu "$without")")x CPU; load $(load)"
}
check_cost "$WORK/release-old" unchanged
lbzip2 -9 -n2 -c "$OLD" > "$WORK/ref.bz2"
OURS=$(stat -c %s "$WORK/release-old/game.tar.bz2")
REF=$(stat -c %s "$WORK/ref.bz2")
echo "size: .bz2 $OURS bytes, bzip2 -9 $REF bytes: $(ratio "$OURS" "$REF")x (target <= 1.01)"

serve() {  # RELEASE: update-server on a free port; sets PORT
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2> /dev/null && wait "$SERVER_PID" 2> /dev/null || true
  "$BIN/update-server" --root "$1" --listen 127.0.0.1:0 --quiet > "$WORK/server.out" &
  SERVER_PID=$!
  for _ in $(seq 1 200); do
    grep -q '^listening on' "$WORK/server.out" 2> /dev/null && break
    sleep 0.05
  done
  PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$WORK/server.out")
}

for patch in insert edits all; do
  cp -r "$WORK/release-old" "$WORK/release-$patch"
  T_PUB=$(publish_one "$WORK/$patch.tar" "$WORK/release-$patch")
  BZ2=$(stat -c %s "$WORK/release-$patch/game.tar.bz2")
  serve "$WORK/release-$patch"
  [ "$patch" = insert ] && check_cost "$WORK/release-$patch" changed
  sync
  cat "$OLD" "$WORK/$patch.tar" > /dev/null  # both start from the page cache
  rm -f "$WORK/new.tar"
  M=$(measure "$WORK/line" "'$BIN/qdelta' --checked 'http://127.0.0.1:$PORT/' game.tar '$OLD' '$WORK/new.tar'")
  LINE=$(cat "$WORK/line")
  T_DELTA=$(wall "$M")
  C_DELTA=$(cpu "$M")
  FETCHED=$(sed -n 's/.* fetched=\([0-9]*\).*/\1/p' <<< "$LINE")
  REQUESTS=$(sed -n 's/.* requests=\([0-9]*\).*/\1/p' <<< "$LINE")
  if [[ $LINE == installed* ]]; then
    cmp -s "$WORK/new.tar" "$WORK/$patch.tar" || { echo "bench: $patch built a wrong file" >&2; exit 1; }
  else
    # Refused: the launcher fetches the file whole, as a plain download does.
    M=$(measure /dev/null "curl -s 'http://127.0.0.1:$PORT/game.tar.bz2' | '$BIN/qdecode' > '$WORK/new.tar'")
    T_DELTA=$(echo "$T_DELTA + $(wall "$M")" | bc -l)
    C_DELTA=$(echo "$C_DELTA + $(cpu "$M")" | bc -l)
    FETCHED=$((FETCHED + BZ2))
    REQUESTS=$((REQUESTS + 1))
  fi
  M=$(measure /dev/null "md5sum '$OLD'; cp '$WORK/$patch.tar' '$WORK/copy.tar'; sync '$WORK/copy.tar'")
  T_LOCAL=$(wall "$M")
  C_LOCAL=$(cpu "$M")
  # The check's read of the old file and a plain download, as a launcher
  # without delta updates runs them.
  M=$(measure /dev/null "md5sum '$OLD'; curl -s 'http://127.0.0.1:$PORT/game.tar.bz2' | '$BIN/qdecode' | md5sum")
  T_PLAIN=$(wall "$M")
  C_PLAIN=$(cpu "$M")
  echo "$patch: ${LINE%% *}; fetched $FETCHED bytes in $REQUESTS requests ($(ratio "$FETCHED" "$BZ2")x the .bz2 of $BZ2);" \
    "${T_DELTA}s ${C_DELTA} CPU-s = $(ratio "$T_DELTA" "$T_LOCAL")x wall, $(ratio "$C_DELTA" "$C_LOCAL")x CPU of read+hash+write (${T_LOCAL}s ${C_LOCAL} CPU-s)," \
    "$(ratio "$T_DELTA" "$T_PLAIN")x wall, $(ratio "$C_DELTA" "$C_PLAIN")x CPU of check+plain download (${T_PLAIN}s ${C_PLAIN} CPU-s);" \
    "publish ${T_PUB}s = $(ratio "$T_PUB" "$T_FIRST")x from scratch; load $(load)"
  rm -f "$WORK/copy.tar" "$WORK/new.tar"
done
echo "targets: insert <= 3 MB + index in <= 3 requests (+1: the index) and <= 1.5x read+hash+write; edits <= 4 MB;"
echo "         all <= 1.001x the .bz2 and <= 1.05x a plain download; publish after insert <= 0.3x from scratch"
