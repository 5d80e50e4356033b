#!/usr/bin/env bash
# Fills a folder with about SIZE_MB of mixed game-like files, the same every
# time: program files and libraries (taken from this system's /usr/lib),
# texts and scripts (/usr/include), already-compressed assets (pseudo-random
# bytes) and many small files.
# Usage: bench/make-game-folder.sh FOLDER SIZE_MB
set -euo pipefail
DIR=$1
SIZE_MB=$2
if [ -f "$DIR.made" ] && [ "$(cat "$DIR.made")" = "$SIZE_MB" ]; then exit 0; fi
rm -rf "$DIR"
mkdir -p "$DIR"/{bin,data/text,data/assets,data/small}

# Deterministic byte sources.
binaries() { find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +100k | LC_ALL=C sort | xargs cat; }
texts() { find /usr/include /usr/share/doc -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.txt' -o -name 'README*' \) | LC_ALL=C sort | xargs cat; }
noise() { openssl enc -aes-128-ctr -pass pass:bench -nosalt -pbkdf2 < /dev/zero 2>/dev/null; }

# split_into SOURCE_FN FOLDER PREFIX TOTAL_BYTES SIZE...: cuts the source into
# files of the given sizes (cycling through them) until TOTAL_BYTES.
split_into() {
  local fn=$1 folder=$2 prefix=$3 total=$4
  shift 4
  local sizes=("$@") made=0 i=0
  # A source starts again when it runs dry, and stops once the reader has enough.
  while $fn; do :; done 2>/dev/null | {
    while [ "$made" -lt "$total" ]; do
      local s=${sizes[$((i % ${#sizes[@]}))]}
      [ "$s" -gt $((total - made)) ] && s=$((total - made))
      head -c "$s" > "$folder/$prefix$(printf %05d "$i").bin"
      made=$((made + s))
      i=$((i + 1))
    done
  } || true
}

MB=$((1024 * 1024))
total=$((SIZE_MB * MB))
split_into binaries "$DIR/bin" lib $((total * 30 / 100)) $((37 * MB)) $((3 * MB)) $((900 * 1024)) $((12 * MB)) $((64 * MB))
split_into texts "$DIR/data/text" txt $((total * 25 / 100)) $((5 * MB)) $((300 * 1024)) $((40 * 1024)) $((21 * MB)) $((2 * MB))
split_into noise "$DIR/data/assets" pak $((total * 35 / 100)) $((48 * MB)) $((7 * MB)) $((25 * MB)) $((1500 * 1024))
split_into texts "$DIR/data/small" s $((total * 5 / 100)) 3000 17000 65000 1200 40000
split_into binaries "$DIR/data/small" b $((total * 5 / 100)) 5000 24000 70000 900
echo "$SIZE_MB" > "$DIR.made"
