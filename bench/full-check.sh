#!/usr/bin/env bash
# Full check of an installation that is already right (launcher --headless
# --full-check) beside md5sum run by xargs, and the machine's MD5 limit from
# `openssl speed` (two processes, 16 KB blocks). The launcher is also timed
# without --full-check (start, manifest, existence only): what of its time is
# not the check itself; and qcheck runs the launcher's check phase alone
# (no server, no window; its time includes reading files.xml).
# Usage: bench/full-check.sh [BUILD_DIR]
# Sizes: BENCH_BIG_MB (default 1000, in 50 files), BENCH_SMALL_FILES (default
# 20000 files of 1-64 KiB, about 400 MB). BENCH_RUNS (default 3): each program
# runs that many times and its best time counts.
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ -x "$BIN/qcheck" ] || { echo "bench: $BIN/qcheck is missing; build first" >&2; exit 1; }
BIG_MB=${BENCH_BIG_MB:-1000}
SMALL_FILES=${BENCH_SMALL_FILES:-20000}
RUNS=${BENCH_RUNS:-3}
WORK=$(mktemp -d /tmp/bench-full-check.XXXXXX)

# make_set DIR KIND: the game files and a files.xml with their digests. Nothing
# is downloaded in a full check of a right installation, so the release folder
# holds only the manifest.
make_set() {
  python3 - "$1" "$2" "$BIG_MB" "$SMALL_FILES" <<'PY'
import hashlib, os, random, sys
root, kind, big_mb, small_files = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
game, release = os.path.join(root, "game"), os.path.join(root, "release")
os.makedirs(release)
rng = random.Random(7)
entries = []
def put(rel, size):
    path = os.path.join(game, *rel.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = os.urandom(size)
    with open(path, "wb") as f:
        f.write(data)
    entries.append((rel, hashlib.md5(data).hexdigest(), size))
if kind == "big":
    for i in range(50):
        put(f"data\\pack{i:02d}.pak", big_mb * 1000000 // 50)
else:
    for i in range(small_files):
        size = 1024 + int(63 * 1024 * rng.random() ** 2)
        put(f"data\\d{i // 500:02d}\\f{i:05d}.bin", size)
with open(os.path.join(release, "files.xml"), "w") as f:
    f.write('<files><release timestamp="3FF0000000000000"/>\n')
    for rel, digest, size in entries:
        f.write(f'<file path="{rel}" hash="{digest}" size="{size}"/>\n')
    f.write("</files>\n")
print(sum(e[2] for e in entries))
PY
}

openssl_md5() {
  # Bytes per second for 16 KB blocks on two processes: the machine's MD5 limit.
  openssl speed -multi 2 -seconds 3 -evp md5 2>/dev/null |
    awk '/^md5/ { v = $NF; sub(/k$/, "", v); print v * 1000 }' | tail -1
}

# The same limit in CPU terms: one process of `openssl speed` divides by its
# own CPU time (the -multi figure above follows the wall clock), so two cores
# hash twice that.
openssl_md5_cpu() {
  openssl speed -seconds 3 -evp md5 2>/dev/null |
    awk '/^md5/ { v = $NF; sub(/k$/, "", v); print 2 * v * 1000 }' | tail -1
}

# On a machine others load too, wall times tell little: each run's CPU
# seconds (user + sys, its children included) go to $WORK/cpu.KEY as well.
# cpu KEY CMD...: runs CMD so; cpu_best KEY: the least of them.
cpu() {
  local key=$1
  shift
  /usr/bin/time -f '%U %S' -a -o "$WORK/cpu.$key" "$@"
}
cpu_best() { awk '{ t = $1 + $2; if (NR == 1 || t < b) b = t } END { printf "%.3f", b }' "$WORK/cpu.$1"; }

# time_launcher DIR KEY [OPTION] / time_md5sum DIR N: one timed check of DIR's
# game, right after its files were read into the page cache.
time_launcher() {
  warm "$1/game/data"
  local t0
  t0=$(now)
  (cd "$1/game" && cpu "$2" ./launcher --headless ${3:+"$3"} > /dev/null)
  elapsed "$t0"
}
time_qcheck() {
  warm "$1/game/data"
  local t0
  t0=$(now)
  (cd "$1/game" && cpu qcheck "$BIN/qcheck" ../release/files.xml 2> /dev/null)
  elapsed "$t0"
}
time_md5sum() {
  warm "$1/game/data"
  local t0
  t0=$(now)
  (cd "$1/game" && cpu md5sum sh -c 'find data -type f -print0 | xargs -0 -P2 -n"$1" md5sum > /dev/null' sh "$2")
  elapsed "$t0"
}

run_set() {
  local kind=$1 n=$2
  local dir="$WORK/$kind"
  mkdir -p "$dir"
  echo "== $kind files: generating (then best of $RUNS runs each)"
  local bytes
  bytes=$(make_set "$dir" "$kind")
  serve "$dir/release"
  install_launcher "$dir/game"
  echo "   $(find "$dir/game/data" -type f | wc -l) files, $((bytes / 1000000)) MB"

  # The new files go to disk before anything is timed: writeback would
  # otherwise slow down whichever program runs first.
  sync
  local ours peer start alone
  echo "   load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f "$WORK"/cpu.*
  ours=$(best_of "$RUNS" time_launcher "$dir" full --full-check)
  peer=$(best_of "$RUNS" time_md5sum "$dir" "$n")
  start=$(best_of "$RUNS" time_launcher "$dir" start)
  alone=$(best_of "$RUNS" time_qcheck "$dir")
  echo "   load after: $(cut -d' ' -f1-3 /proc/loadavg)"

  kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""
  local rate peerRate
  rate=$(echo "$bytes / $ours" | bc -l)
  peerRate=$(echo "$bytes / $peer" | bc -l)
  printf '   launcher --full-check: %.2f s (%.0f MB/s)\n' "$ours" "$(echo "$rate / 1000000" | bc -l)"
  printf '   xargs -P2 -n%s md5sum: %.2f s (%.0f MB/s)\n' "$n" "$peer" "$(echo "$peerRate / 1000000" | bc -l)"
  printf '   launcher without --full-check: %.2f s\n' "$start"
  local aloneRate
  aloneRate=$(echo "$bytes / $alone" | bc -l)
  printf '   qcheck (check phase alone): %.2f s (%.0f MB/s)\n' "$alone" "$(echo "$aloneRate / 1000000" | bc -l)"
  local limit
  limit=$(openssl_md5)
  printf '   openssl speed -multi 2 -evp md5, 16 KB: %.0f MB/s\n' "$(echo "$limit / 1000000" | bc -l)"
  if [ "$kind" = big ]; then
    echo "   ratio launcher/md5sum speed: $(ratio "$peer" "$ours")x (goal >= 1)"
    echo "   ratio launcher/openssl limit: $(ratio "$rate" "$limit")x (goal >= 0.9)"
  else
    echo "   ratio launcher/md5sum speed: $(ratio "$peer" "$ours")x (goal >= 1.3)"
    echo "   ratio launcher/openssl limit: $(ratio "$rate" "$limit")x (goal >= 0.8)"
  fi
  echo "   ratio qcheck/md5sum speed: $(ratio "$peer" "$alone")x"
  echo "   ratio qcheck/openssl limit: $(ratio "$aloneRate" "$limit")x"
  # The same by CPU seconds: against the CPU-time limit of two cores, a check
  # compares at half its CPU seconds.
  local cFull cPeer cStart cAlone cLimit
  cFull=$(cpu_best full) cPeer=$(cpu_best md5sum) cStart=$(cpu_best start) cAlone=$(cpu_best qcheck)
  cLimit=$(openssl_md5_cpu)
  printf '   openssl speed -evp md5, 16 KB, by its CPU time, twice: %.0f MB/s\n' \
    "$(echo "$cLimit / 1000000" | bc -l)"
  echo "   CPU s (user+sys, least of $RUNS): launcher --full-check $cFull, md5sum $cPeer," \
    "launcher without --full-check $cStart, qcheck $cAlone"
  echo "   by CPU: launcher/md5sum $(ratio "$cPeer" "$cFull")x," \
    "launcher/openssl limit $(ratio "$(echo "2 * $bytes / $cFull" | bc -l)" "$cLimit")x," \
    "qcheck/md5sum $(ratio "$cPeer" "$cAlone")x," \
    "qcheck/openssl limit $(ratio "$(echo "2 * $bytes / $cAlone" | bc -l)" "$cLimit")x"
  rm -rf "$dir"
}

run_set big 1
run_set small 1000
