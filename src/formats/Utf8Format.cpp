/*
 * Decodes one character from its lead byte and continuation bytes, reporting failure as length 0;
 * validation steps through the text by those lengths.
 */
#include "formats/Utf8Format.h"

namespace Utf8Format {

// i must be below s.size(): s[i] is read unchecked.
Decoded DecodeAt(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || s.size() - i < len) return {};
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (c & 0x3F);
  }
  // Smallest value per length: C0 80 decodes to 0, below 0x80, so it is refused as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

bool IsValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Plain ASCII needs no decoding; most names are nothing else.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = DecodeAt(s, i).length;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace Utf8Format
