#pragma once
// One Huffman table of a bzip2 block: code lengths 1..20 per symbol, codes
// assigned canonically (shorter codes first, then by symbol). Codes up to
// kFastBits long decode with one table look-up; longer ones walk the lengths.
#include <array>
#include <cstdint>

#include "bzip/BitReader.h"

namespace bzip {

class HuffmanTable {
 public:
  static constexpr int kMaxLength = 20;
  static constexpr int kMaxSymbols = 258;
  static constexpr int kFastBits = 10;
  static constexpr int kInvalid = -1;

  // False when the lengths claim more codes than the bits hold (the table
  // cannot be a prefix code). A table that leaves codes unused is kept; those
  // bit patterns decode as kInvalid.
  bool Build(const uint8_t* lengths, int symbols);

  // The next symbol, or kInvalid for a bit pattern that is no code.
  int Decode(BitReader& in) const {
    const uint64_t bits = in.Peek();
    const uint16_t e = fast_[bits >> (64 - kFastBits)];
    if (e != 0) {
      in.Skip(e >> 9);
      return e & 0x1FF;
    }
    return DecodeLong(in, bits);
  }

 private:
  int DecodeLong(BitReader& in, uint64_t bits) const;

  // Entry: symbol in the low 9 bits, code length above; 0 = not a short code.
  std::array<uint16_t, 1u << kFastBits> fast_{};
  std::array<uint32_t, kMaxLength + 1> first_{};  // first code of each length
  std::array<uint16_t, kMaxLength + 1> count_{};
  std::array<uint16_t, kMaxLength + 1>
      offset_{};  // index into sorted_ of each length's first symbol
  std::array<uint16_t, kMaxSymbols> sorted_{};
};

}  // namespace bzip
