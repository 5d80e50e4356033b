#pragma once
// Reads the bits of a compressed block, most significant bit of each byte
// first. Peeks load eight bytes at once, so the data must be followed by
// kPadding readable bytes; the decoder checks Over() often enough that it never
// reads past them.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bzip {

class BitReader {
 public:
  static constexpr size_t kPadding = 256;

  BitReader(const uint8_t* data, uint64_t startBit, uint64_t endBit)
      : data_(data), pos_(startBit), end_(endBit) {}

  // The next 57 or more bits, left-aligned.
  uint64_t Peek() const {
    uint64_t v;
    std::memcpy(&v, data_ + (pos_ >> 3), sizeof v);
    return __builtin_bswap64(v) << (pos_ & 7);
  }
  void Skip(unsigned n) { pos_ += n; }
  // n from 1 to 32.
  uint32_t Read(unsigned n) {
    const auto v = static_cast<uint32_t>(Peek() >> (64 - n));
    pos_ += n;
    return v;
  }
  bool Bit() { return Read(1) != 0; }

  uint64_t Pos() const { return pos_; }
  uint64_t End() const { return end_; }
  // More bits used than the block's data holds.
  bool Over() const { return pos_ > end_; }

 private:
  const uint8_t* data_;
  uint64_t pos_;
  uint64_t end_;
};

}  // namespace bzip
