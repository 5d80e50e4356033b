/*
 * Computes a CRC-32C over a buffer, by the SSE4.2 instruction where the processor has it and by
 * lookup tables otherwise. Both ways invert the CRC on entry and again on return, so a returned
 * value can be passed back in to continue. The tables are built on first use and only read
 * afterwards.
 */
#include "bzip/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define BZIP_CRC32C_X86 1
#endif

namespace bzip {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected

// Eight tables: table k maps a byte to its contribution k bytes further on,
// so the loop folds eight bytes per step.
struct Tables {
  std::array<std::array<uint32_t, 256>, 8> t{};
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // For i = 128, seven plain shifts leave 1 and the eighth gives kPolynomial, so t[0][128] is
      // 0x82F63B78.
      for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
      t[0][i] = c;
    }
    // Needs t[0] complete, since the low byte looked up may be larger than i.
    for (uint32_t i = 0; i < 256; ++i)
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

const Tables& Get() {
  static const Tables tables;
  return tables;
}

#ifdef BZIP_CRC32C_X86
// The attribute enables SSE4.2 for this function alone, so call it only after HasSse42() returns
// true.
__attribute__((target("sse4.2"))) uint32_t Crc32cX86(uint32_t crc, const uint8_t* data,
                                                     size_t size) {
#if defined(__x86_64__)
  uint64_t c = ~crc;
  for (; size >= 8; data += 8, size -= 8) {
    uint64_t word = 0;
    std::memcpy(&word, data, 8);
    c = _mm_crc32_u64(c, word);
  }
  auto state = static_cast<uint32_t>(c);
#else
  uint32_t state = ~crc;
  for (; size >= 4; data += 4, size -= 4) {
    uint32_t word = 0;
    std::memcpy(&word, data, 4);
    state = _mm_crc32_u32(state, word);
  }
#endif
  for (; size > 0; ++data, --size) state = _mm_crc32_u8(state, *data);
  return ~state;
}

bool HasSse42() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

uint32_t Crc32cPortable(uint32_t crc, const uint8_t* data, size_t size) {
  const auto& t = Get().t;
  uint32_t c = ~crc;
  for (; size >= 8; data += 8, size -= 8) {
    // Assembled by shifts, so byte order and alignment don't matter; data[0] has seven bytes after
    // it, hence t[7].
    const uint32_t lo = c ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                             uint32_t{data[3]} << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; size > 0; ++data, --size) c = (c >> 8) ^ t[0][(c ^ *data) & 0xFF];
  return ~c;
}

uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size) {
#ifdef BZIP_CRC32C_X86
  if (HasSse42()) return Crc32cX86(crc, data, size);
#endif
  return Crc32cPortable(crc, data, size);
}

}  // namespace bzip
