#pragma once
// The block sort of the encoder: the order of a block's cyclic rotations.
#include <cstddef>
#include <cstdint>

namespace bzip {

// Where the least rotation of s[0..n) starts.
size_t LeastRotation(const uint8_t* s, size_t n);

// Sorts the cyclic rotations of block[0..n), n >= 1. The block is turned in
// place so that it starts at its least rotation (`turn` bytes further on);
// then rotations[i] is where the i-th smallest rotation starts in the turned
// block, and the original block starts at (n - turn) % n. Rotations that are
// equal (a block repeating itself) come in any order, which decodes the same.
// False when the suffix sort could not get its memory.
bool SortRotations(uint8_t* block, size_t n, int32_t* rotations, size_t& turn);

}  // namespace bzip
