#pragma once
// The hexadecimal texts of the manifest: digests (32 digits for MD5) and the
// release timestamp (the bit pattern of a double, up to 16 digits).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Hex {

// The value of one digit (either case), or -1 for another character.
int Digit(char c);

// Lower-case digits, two per byte.
std::string Lower(std::span<const uint8_t> bytes);
// Fills `out` from the first 2 * out.size() digits of `text` (either case);
// later characters are ignored. False, and `out` untouched, when `text` is
// shorter or one of those characters is not a digit.
bool DecodeLeading(std::string_view text, std::span<uint8_t> out);

// A timestamp as publish writes it: 16 upper-case digits.
std::string Timestamp(uint64_t bits);
// 1 to 16 digits (either case) and nothing else.
std::optional<uint64_t> ParseTimestamp(std::string_view text);

}  // namespace Hex
