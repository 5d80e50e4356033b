#!/usr/bin/env python3
# Game-archive-like bytes for the delta benchmark, with no long-range repeats:
# text-like, binary-like and noise-like stretches (compressing about as game
# data does), every byte drawn fresh, the same for the same seed.
#   delta-data.py archive OUT SIZE_BYTES SEED   a tar of such members
#   delta-data.py bytes OUT SIZE_BYTES SEED     the bytes alone
import io, os, random, sys, tarfile

LETTERS = b"eeeeeeeeeeeetttttttttaaaaaaaaoooooooiiiiiiinnnnnnnssssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvk    " \
          b"               \n\n..,,"
TEXT = bytes(LETTERS[i % len(LETTERS)] for i in range(256))
# Binary-like: three quarters zero bytes, the rest small values.
BINARY = bytes(0 if i < 192 else (i % 24) + 1 for i in range(256))


def stretch(rng, size):
    kind = rng.random()
    raw = rng.randbytes(size)
    if kind < 0.50:
        return raw.translate(TEXT)
    if kind < 0.90:
        return raw.translate(BINARY)
    return raw


def data(size, seed):
    rng = random.Random(seed)
    out = io.BytesIO()
    while out.tell() < size:
        out.write(stretch(rng, min(rng.randint(32 << 10, 4 << 20), size - out.tell())))
    return out.getvalue()


def main():
    mode, path, size, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if mode == "bytes":
        with open(path, "wb") as f:
            f.write(data(size, seed))
        return
    rng = random.Random(seed * 7919)
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as tar:
        made, n = 0, 0
        while made < size:
            member = min(rng.randint(64 << 10, 24 << 20), max(size - made, 1))
            info = tarfile.TarInfo(f"game/data{n // 50:03d}/file{n:05d}.bin")
            info.size = member
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(data(member, seed * 100003 + n)))
            made += member + 512
            n += 1


main()
