#!/usr/bin/env python3
# Writes a game of MB megabytes of text-like data (it compresses as game data
# does): four big files, fetched one by one, and 46 small ones, fetched in
# batches. The same bytes every time. Usage: bench/text-game.py FOLDER MB [LAYOUT]
# LAYOUT "onebig": one file holds 80% of the bytes, 46 small ones the rest.
import os, random, sys

root, mb = sys.argv[1], int(sys.argv[2])
layout = sys.argv[3] if len(sys.argv) > 3 else "default"
rng = random.Random(11)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(5000)]
block = b" ".join(rng.choice(words) for _ in range(400000))


def put(rel, size):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            start = rng.randrange(len(block) // 2)
            piece = block[start:start + min(left, len(block) // 2)]
            f.write(piece)
            left -= len(piece)


total = mb * 1000000
bigs = 1 if layout == "onebig" else 4
big = total * (80 if layout == "onebig" else 54) // 100 // bigs
for i in range(bigs):
    put(f"data/big{i}.pak", big)
small = (total - bigs * big) // 46
for i in range(46):
    put(f"data/small/part{i:02d}.dat", small)
