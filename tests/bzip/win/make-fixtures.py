#!/usr/bin/env python3
"""Writes the Windows decoder tests' fixtures to OUTDIR: plain.raw and, made
by libbz2 (Python's bz2), plain.bz2 (two streams back to back, small blocks
so there are many) and damaged.bz2 (one byte of a block changed)."""
import bz2
import random
import sys

out = sys.argv[1]
rng = random.Random(19)
words = [b"launcher", b"manifest", b"\xd9\x85\xd9\x84\xd9\x81", b"data.dat", b"\n", b"    "]
parts = []
for i in range(60000):
    parts.append(rng.choice(words) if i % 7 else bytes(rng.getrandbits(8) for _ in range(12)))
plain = b" ".join(parts)
with open(out + "/plain.raw", "wb") as f:
    f.write(plain)
half = len(plain) // 2
body = bz2.compress(plain[:half], 1) + bz2.compress(plain[half:], 1)
with open(out + "/plain.bz2", "wb") as f:
    f.write(body)
damaged = bytearray(body)
damaged[len(body) // 3] ^= 0x10
with open(out + "/damaged.bz2", "wb") as f:
    f.write(bytes(damaged))
