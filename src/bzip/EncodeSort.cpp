#include "bzip/EncodeSort.h"

#include <divsufsort.h>

#include <algorithm>

namespace bzip {

size_t LeastRotation(const uint8_t* s, size_t n) {
  // Two candidates race; the one that loses a comparison jumps past what it
  // matched, so every byte is passed a bounded number of times.
  size_t i = 0, j = 1, k = 0;
  while (i < n && j < n && k < n) {
    size_t a = i + k, b = j + k;
    if (a >= n) a -= n;
    if (b >= n) b -= n;
    if (s[a] == s[b]) {
      ++k;
      continue;
    }
    if (s[a] > s[b]) {
      i += k + 1;
    } else {
      j += k + 1;
    }
    if (i == j) ++j;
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
