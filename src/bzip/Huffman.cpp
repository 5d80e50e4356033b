/*
 * Turns code lengths into the arrays that canonical decoding needs. Build counts the lengths and
 * numbers the codes from those counts; Decode then looks up the next 10 bits in fast_ and goes to
 * DecodeLong when the entry is 0.
 */
#include "bzip/Huffman.h"

namespace bzip {

bool HuffmanTable::Build(const uint8_t* lengths, int symbols) {
  count_.fill(0);
  for (int s = 0; s < symbols; ++s) ++count_[lengths[s]];
  // Kraft sum in units of the longest code.
  uint64_t used = 0;
  for (int len = 1; len <= kMaxLength; ++len) used += uint64_t{count_[len]} << (kMaxLength - len);
  if (used > (uint64_t{1} << kMaxLength)) return false;

  uint32_t code = 0;
  uint16_t index = 0;
  // Lengths 1, 2, 2 give first_[1] = 0 and first_[2] = (0 + 1) << 1 = 2, so the codes are 0, 10
  // and 11.
  for (int len = 1; len <= kMaxLength; ++len) {
    first_[len] = code;
    offset_[len] = index;
    index = static_cast<uint16_t>(index + count_[len]);
    code = (code + count_[len]) << 1;
  }
  std::array<uint16_t, kMaxLength + 1> next = offset_;
  for (int s = 0; s < symbols; ++s) sorted_[next[lengths[s]]++] = static_cast<uint16_t>(s);

  fast_.fill(0);
  for (int len = 1; len <= kFastBits; ++len) {
    for (uint32_t k = 0; k < count_[len]; ++k) {
      const uint32_t c = first_[len] + k;
      const uint16_t entry = static_cast<uint16_t>(sorted_[offset_[len] + k] | (len << 9));
      const uint32_t from = c << (kFastBits - len);
      const uint32_t span = 1u << (kFastBits - len);
      // Each 10-bit pattern beginning with c gets the entry: a 9-bit code fills two slots.
      for (uint32_t i = 0; i < span; ++i) fast_[from + i] = entry;
    }
  }
  return true;
}

int HuffmanTable::DecodeLong(BitReader& in, uint64_t bits) const {
  for (int len = kFastBits + 1; len <= kMaxLength; ++len) {
    const auto c = static_cast<uint32_t>(bits >> (64 - len));
    // Wraps when c is below first_[len], hence the first test below.
    const uint32_t k = c - first_[len];
    if (c >= first_[len] && k < count_[len]) {
      in.Skip(static_cast<unsigned>(len));
      return sorted_[offset_[len] + k];
    }
  }
  return kInvalid;
}

}  // namespace bzip
