#pragma once
// Content for tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace TestFiles {

// Bytes that do not compress, the same for the same seed.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return out;
}

}  // namespace TestFiles
