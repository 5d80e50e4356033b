#include "bzip/EncodeSort.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>

namespace bzip {

namespace {

// Eight bytes from `p` as a big-endian number: comparing two of them compares
// the bytes in order.
uint64_t Word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

}  // namespace

size_t LeastRotation(const uint8_t* s, size_t n) {
  // Two candidates race; the one that loses a comparison jumps past what it
  // matched, so every byte is passed a bounded number of times. Only places
  // that hold the block's smallest byte can start the least rotation, so a
  // candidate skips to the next of those: on varied data few are left.
  // Where neither side wraps, eight bytes are compared at once.
  uint8_t least = 255;
  for (size_t p = 0; p < n; ++p) least = std::min(least, s[p]);
  auto nextFrom = [&](size_t p) {
    if (p >= n) return n;
    const void* found = std::memchr(s + p, least, n - p);
    return found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - s) : n;
  };
  size_t i = nextFrom(0), j = nextFrom(i + 1), k = 0;
  while (i < n && j < n && k < n) {
    size_t a = i + k, b = j + k;
    if (a >= n) a -= n;
    if (b >= n) b -= n;
    bool iLoses;
    if (a + 8 <= n && b + 8 <= n) {
      const uint64_t x = Word(s + a), y = Word(s + b);
      if (x == y) {
        k += 8;
        continue;
      }
      k += static_cast<size_t>(__builtin_clzll(x ^ y) / 8);
      iLoses = x > y;
    } else {
      if (s[a] == s[b]) {
        ++k;
        continue;
      }
      iLoses = s[a] > s[b];
    }
    if (iLoses) {
      i = nextFrom(i + k + 1);
      if (i == j) i = nextFrom(i + 1);
    } else {
      j = nextFrom(j + k + 1);
      if (j == i) j = nextFrom(j + 1);
    }
    k = 0;
  }
  return std::min(i, j);
}

bool SortRotations(uint8_t* block, size_t n, int32_t* rotations, size_t& turn) {
  // Started at its least rotation, a block is a power of a word that is
  // smaller than all its proper rotations. For such a text, two suffixes
  // where one is a prefix of the other compare as their rotations do (the
  // text's start, which follows the shorter one, is smaller than whatever
  // follows the longer one, unless the rotations are equal). So plain suffix
  // order is the rotation order.
  turn = LeastRotation(block, n);
  std::rotate(block, block + turn, block + n);
  return divsufsort(block, rotations, static_cast<saidx_t>(n)) == 0;
}

}  // namespace bzip
