#!/usr/bin/env python3
# Writes a game of MB megabytes of text-like data (it compresses as game data
# does): four big files, fetched one by one, and 46 small ones, fetched in
# batches. The same bytes every time. Usage: bench/text-game.py FOLDER MB
import os, random, sys

root, mb = sys.argv[1], int(sys.argv[2])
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
big = total * 54 // 100 // 4
for i in range(4):
    put(f"data/big{i}.pak", big)
small = (total - 4 * big) // 46
for i in range(46):
    put(f"data/small/part{i:02d}.dat", small)
