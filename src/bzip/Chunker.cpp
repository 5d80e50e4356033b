#include "bzip/Chunker.h"

#include <algorithm>
#include <array>
#include <bit>

namespace bzip {

namespace {

// The gear table comes from a fixed seed: every publish and every launcher
// must cut the same bytes at the same places.
constexpr std::array<uint64_t, 256> MakeGear() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x51A7C0DEC4D3B00Full;
  for (auto& entry : table) {
    state += 0x9E3779B97F4A7C15ull;  // splitmix64
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    entry = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<uint64_t, 256> kGear = MakeGear();

// The hash shifts left once a byte, so its top bits depend on the last bytes
// most: the test looks at the top `bits` bits.
constexpr uint64_t TopMask(int bits) { return bits <= 0 ? 0 : ~0ull << (64 - bits); }

// Bytes before the minimum length that the hash sees: the window it covers.
constexpr uint64_t kWarmUp = 64;

}  // namespace

std::string ChunkParams::Problem() const {
  if (average < 4096 || !std::has_single_bit(average))
    return "the average chunk length must be a power of two of at least 4096";
  if (min < kWarmUp || min > average) return "the minimum chunk length must lie in 64..average";
  if (max < average || max > (1u << 30))
    return "the maximum chunk length must lie in average..1 GiB";
  return {};
}

Chunker::Chunker(const ChunkParams& params) : params_(params) {
  const int bits = std::countr_zero(params.average);
  // One bit either way (normalization level 1): chunks stay near the
  // average, and after an edit the chunk starts find the old edges again
  // within a chunk or two (two bits either way takes several).
  strictMask_ = TopMask(bits + 1);
  looseMask_ = TopMask(bits - 1);
}

size_t Chunker::Scan(const uint8_t* data, size_t size, bool& ended) {
  ended = false;
  size_t i = 0;
  // Skip what cannot end a chunk and cannot reach the hash at the minimum.
  const uint64_t hashFrom = params_.min - kWarmUp;
  if (length_ < hashFrom) {
    const uint64_t skip = std::min<uint64_t>(hashFrom - length_, size);
    i = static_cast<size_t>(skip);
    length_ += skip;
  }
  uint64_t hash = hash_;
  uint64_t length = length_;
  for (; i < size; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    ++length;
    if (length < params_.min) continue;
    const uint64_t mask = length < params_.average ? strictMask_ : looseMask_;
    if ((hash & mask) == 0 || length >= params_.max) {
      ended = true;
      hash_ = 0;
      length_ = 0;
      return i + 1;
    }
  }
  hash_ = hash;
  length_ = length;
  return size;
}

std::vector<uint64_t> ChunkLengths(const ChunkParams& params, const uint8_t* data, size_t size) {
  std::vector<uint64_t> lengths;
  Chunker chunker(params);
  size_t at = 0;
  size_t start = 0;
  while (at < size) {
    bool ended = false;
    at += chunker.Scan(data + at, size - at, ended);
    if (ended || at == size) {
      lengths.push_back(at - start);
      start = at;
    }
  }
  return lengths;
}

}  // namespace bzip
