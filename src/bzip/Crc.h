#pragma once
// The CRC of bzip2 blocks: CRC-32 with the polynomial 0x04C11DB7, most
// significant bit first, start value and final inversion 0xFFFFFFFF. A stream's
// combined CRC folds the block CRCs in order: rotate left by one, then xor.
#include <cstddef>
#include <cstdint>

namespace bzip {

class BlockCrc {
 public:
  void Update(const uint8_t* data, size_t size);
  uint32_t Value() const { return ~state_; }

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

inline uint32_t CombineCrc(uint32_t combined, uint32_t block) {
  return ((combined << 1) | (combined >> 31)) ^ block;
}

}  // namespace bzip
