#include "formats/Hex.h"

#include <array>

namespace Hex {

namespace {
// Value of each byte as a hexadecimal digit, -1 for other bytes. A table
// rather than comparisons: a manifest's digests are random digits, on which
// the comparisons' branches guess wrong a third of the time.
constexpr std::array<int8_t, 256> kDigits = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
  return table;
}();

}  // namespace

int Digit(char c) { return kDigits[static_cast<unsigned char>(c)]; }

std::string Lower(std::span<const uint8_t> bytes) {
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const uint8_t b : bytes) {
    out.push_back(kLower[b >> 4]);
    out.push_back(kLower[b & 15]);
  }
  return out;
}

bool DecodeLeading(std::string_view text, std::span<uint8_t> out) {
  const size_t digits = 2 * out.size();
  if (text.size() < digits) return false;
  // Checked before anything is written, so that a bad digit leaves `out` as it was.
  for (size_t i = 0; i < digits; ++i) {
    if (Digit(text[i]) < 0) return false;
  }
  for (size_t k = 0; k < out.size(); ++k) {
    out[k] = static_cast<uint8_t>(Digit(text[2 * k]) * 16 + Digit(text[2 * k + 1]));
  }
  return true;
}

std::string Timestamp(uint64_t bits) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out(16, '0');
  for (size_t i = 16; i-- > 0; bits >>= 4) out[i] = kUpper[bits & 15];
  return out;
}

std::optional<uint64_t> ParseTimestamp(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    const int v = Digit(c);
    if (v < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(v);
  }
  return value;
}

}  // namespace Hex
