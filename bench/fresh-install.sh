#!/usr/bin/env bash
# Fresh installation of a release from the local update-server (launcher
# --headless) beside a script doing `curl URL | bzip2 -dc > file` and md5sum
# file by file, and beside `bzip2 -dc` alone on the same data (decoding is the
# bound), and beside the decode limit: every stream of the release decoded by
# `lbzip2 -dc -n$(nproc)` in one process (no network, no hashing, no writing).
# Also the launcher's peak memory. Usage: bench/fresh-install.sh [BUILD_DIR]
# Size: BENCH_MB (default 1000) in about 50 files, four of them over 10 MiB;
# BENCH_LAYOUT=onebig puts 80% of the bytes into one file. The launcher runs
# with our decoder; QUARNEL_DECODER=libbz2 in the environment compares libbz2.
set -euo pipefail
source "$(dirname "$0")/common.sh"
MB=${BENCH_MB:-1000}
WORK=$(mktemp -d /tmp/bench-fresh-install.XXXXXX)

echo "== generating a $MB MB game (text-like data, so it compresses as games do)"
python3 "$(dirname "$0")/text-game.py" "$WORK/game" "$MB" "${BENCH_LAYOUT:-default}"
printf '#!/bin/sh\necho game\n' > "$WORK/game/game.sh"
echo "== publishing"
"$BIN/publish" "$WORK/game" "$WORK/release" --quiet > /dev/null
serve "$WORK/release"
bytes=$(du -sb --apparent-size "$WORK/game" | cut -f1)
packed=$(find "$WORK/release" -name '*.bz2' -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "   $(find "$WORK/game" -type f | wc -l) files, $((bytes / 1000000)) MB, $((packed / 1000000)) MB compressed"

warm "$WORK/release"
mkdir -p "$WORK/ours"
install_launcher "$WORK/ours"
t0=$(now)
(cd "$WORK/ours" && /usr/bin/time -f "%M %U %S" -o "$WORK/rss" ./launcher --headless > /dev/null)
ours=$(elapsed "$t0")
read -r rss ours_user ours_sys < "$WORK/rss"
rm -rf "$WORK/ours"

warm "$WORK/release"
mkdir -p "$WORK/peer"
python3 - "$WORK/release/files.xml" > "$WORK/list" <<'PY'
import sys, xml.etree.ElementTree as ET
for n in list(ET.parse(sys.argv[1]).getroot())[1:]:
    print(n.get("path").replace("\\", "/"))
PY
export PORT
t0=$(now)
/usr/bin/time -f "%U %S" -o "$WORK/peer.cpu" bash -c '
  cd "$1"
  while IFS= read -r path; do
    mkdir -p "$(dirname "$path")"
    curl -sf "http://127.0.0.1:$PORT/$path.bz2" | bzip2 -dc > "$path"
    md5sum "$path" > /dev/null
  done < "$2"' peer "$WORK/peer" "$WORK/list"
peer=$(elapsed "$t0")
rm -rf "$WORK/peer"

# The same streams back to back in one file; bzip2 -dc decodes them in turn.
find "$WORK/release" -name '*.bz2' -print0 | xargs -0 cat > "$WORK/all.bz2"
cat "$WORK/all.bz2" > /dev/null
t0=$(now)
/usr/bin/time -f "%U %S" -o "$WORK/alone.cpu" bzip2 -dc "$WORK/all.bz2" > /dev/null
alone=$(elapsed "$t0")
read -r alone_user alone_sys < "$WORK/alone.cpu"
t0=$(now)
lbzip2 -dc -n"$(nproc)" "$WORK/all.bz2" > /dev/null
limit=$(elapsed "$t0")
read -r peer_user peer_sys < "$WORK/peer.cpu"
ours_cpu=$(echo "$ours_user + $ours_sys" | bc)
peer_cpu=$(echo "$peer_user + $peer_sys" | bc)
alone_cpu=$(echo "$alone_user + $alone_sys" | bc)

mb() { printf '%.0f' "$(echo "$bytes / $1 / 1000000" | bc -l)"; }
printf 'launcher --headless:          %.2f s (%s MB/s of output), peak RSS %.1f MB\n' "$ours" "$(mb "$ours")" "$(echo "$rss / 1024" | bc -l)"
printf 'curl | bzip2 -dc ; md5sum:    %.2f s (%s MB/s)\n' "$peer" "$(mb "$peer")"
printf 'bzip2 -dc alone:              %.2f s (%s MB/s)\n' "$alone" "$(mb "$alone")"
printf 'decode limit (lbzip2 -n%s):    %.2f s (%s MB/s)\n' "$(nproc)" "$limit" "$(mb "$limit")"
echo "ratio launcher/curl-script speed: $(ratio "$peer" "$ours")x (goal >= 1)"
echo "ratio launcher/bzip2 -dc throughput: $(ratio "$alone" "$ours")x (goal >= 0.85)"
echo "ratio decode-limit time/launcher time: $(ratio "$limit" "$ours")x (goal >= 0.9)"
# On a shared machine the wall times follow the load; the CPU seconds do not.
echo "cpu seconds (user+sys): launcher $ours_cpu, curl script $peer_cpu, bzip2 -dc $alone_cpu"
echo "cpu ratios: launcher/curl-script $(ratio "$peer_cpu" "$ours_cpu")x, launcher/bzip2 -dc $(ratio "$alone_cpu" "$ours_cpu")x"
echo "peak memory: $((rss / 1024)) MB (goal < 64 MB)"
