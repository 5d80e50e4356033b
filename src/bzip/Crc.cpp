#include "bzip/Crc.h"

#include <array>

namespace bzip {
namespace {

// Eight tables: table k maps a byte to its CRC contribution k bytes further on,
// so the loop folds eight input bytes per step.
struct Tables {
  std::array<std::array<uint32_t, 256>, 8> t{};
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
  }
};

const Tables& Get() {
  static const Tables tables;
  return tables;
}

}  // namespace

void BlockCrc::Update(const uint8_t* data, size_t size) {
  const auto& t = Get().t;
  uint32_t c = state_;
  while (size >= 8) {
    const uint32_t hi =
        c ^ (uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3]);
    c = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFF] ^ t[5][(hi >> 8) & 0xFF] ^ t[4][hi & 0xFF] ^
        t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) c = (c << 8) ^ t[0][(c >> 24) ^ *data++];
  state_ = c;
}

}  // namespace bzip
