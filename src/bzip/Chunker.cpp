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

namespace {

// Rolls the hash over p[0, n) and returns how many bytes it took: up to and
// including the first after which the hash's bits under `mask` are zero, else
// all n. Four bytes a step: each hash of the four is computed from the one
// before the step, so the chain through the hash is one shift and one add per
// four bytes rather than per byte (mod 2^64, ((h << 1) + a) << 1) + b equals
// (h << 2) + (a << 1) + b).
size_t Roll(uint64_t& hash, const uint8_t* p, size_t n, uint64_t mask) {
  uint64_t h = hash;
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const uint64_t g0 = kGear[p[k]];
    const uint64_t g1 = kGear[p[k + 1]];
    const uint64_t g2 = kGear[p[k + 2]];
    const uint64_t g3 = kGear[p[k + 3]];
    const uint64_t g01 = (g0 << 1) + g1;
    const uint64_t g012 = (g01 << 1) + g2;
    const uint64_t h1 = (h << 1) + g0;
    const uint64_t h2 = (h << 2) + g01;
    const uint64_t h3 = (h << 3) + g012;
    const uint64_t h4 = (h << 4) + (g012 << 1) + g3;
    if (((h1 & mask) == 0) | ((h2 & mask) == 0) | ((h3 & mask) == 0) | ((h4 & mask) == 0)) {
      const uint64_t each[4] = {h1, h2, h3, h4};
      for (size_t j = 0; j < 4; ++j) {
        if ((each[j] & mask) == 0) {
          hash = each[j];
          return k + j + 1;
        }
      }
    }
    h = h4;
  }
  for (; k < n; ++k) {
    h = (h << 1) + kGear[p[k]];
    if ((h & mask) == 0) {
      hash = h;
      return k + 1;
    }
  }
  hash = h;
  return n;
}

}  // namespace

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
  // Then, by the chunk's length after a byte: below the minimum the hash only
  // warms up; up to the average the strict test applies, then the loose one;
  // the byte that reaches the maximum ends the chunk whatever the hash.
  const auto end = [&] {
    ended = true;
    hash_ = 0;
    length_ = 0;
    return i;
  };
  for (; i < size && length_ + 1 < params_.min; ++i, ++length_)
    hash_ = (hash_ << 1) + kGear[data[i]];
  const struct {
    uint64_t below;  // lengths up to below - 1 take this test
    uint64_t mask;
  } phases[] = {{params_.average, strictMask_}, {params_.max, looseMask_}};
  for (const auto& phase : phases) {
    if (i == size) return size;
    if (length_ + 1 >= phase.below) continue;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(phase.below - 1 - length_, size - i));
    const size_t took = Roll(hash_, data + i, n, phase.mask);
    i += took;
    length_ += took;
    if (took < n || (took > 0 && (hash_ & phase.mask) == 0)) return end();
  }
  if (i == size) return size;
  // The byte that makes the chunk as long as the maximum.
  ++i;
  return end();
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
