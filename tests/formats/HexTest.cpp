// Digests and timestamps as hexadecimal text.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "formats/Hex.h"

namespace {

using Md5 = std::array<uint8_t, 16>;

// Output is lower case with two digits a byte, so 0x00 and 0x04 keep their leading zero; no bytes
// give an empty text.
TEST(HexText, DigestsOut) {
  Md5 digest{};
  EXPECT_EQ(Hex::Lower(digest), "00000000000000000000000000000000");
  digest = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
            0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  EXPECT_EQ(Hex::Lower(digest), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex::Lower({}), "");
}

TEST(HexText, DigestsIn) {
  // The \xff case is split into two literals because a hex escape would otherwise swallow the
  // digits after it.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"d41d8cd98f00b204e9800998ecf8427e", true},
      {"D41D8CD98F00B204E9800998ECF8427E", true},
      {"d41d8cd98f00b204e9800998ecf8427e and more", true},  // later characters ignored
      {"d41d8cd98f00b204e9800998ecf8427", false},           // 31 digits
      {"g41d8cd98f00b204e9800998ecf8427e", false},
      {"d41d8cd98f00b204e9800998ecf8427 e", false},
      {"", false},
      {"\xff"
       "41d8cd98f00b204e9800998ecf8427e",
       false},
  };
  for (const auto& c : cases) {
    Md5 out;
    // The 31-digit text and the one with a space go wrong only near the end, so a decoder writing
    // straight into out would already have replaced the first 0xAA with 0xD4.
    out.fill(0xAA);
    EXPECT_EQ(Hex::DecodeLeading(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out[0], 0xD4) << c.text;
      EXPECT_EQ(out[15], 0x7E) << c.text;
    } else {
      EXPECT_EQ(out[0], 0xAA) << "a refused text changes nothing: " << c.text;
    }
  }
}

// Writing pads to 16 upper-case digits; parsing takes 1 to 16 digits of either case, with no
// prefix, sign or space.
TEST(HexText, Timestamps) {
  EXPECT_EQ(Hex::Timestamp(0x3FF0000000000000), "3FF0000000000000");
  EXPECT_EQ(Hex::Timestamp(0x1A), "000000000000001A");
  EXPECT_EQ(Hex::Timestamp(UINT64_MAX), "FFFFFFFFFFFFFFFF");
  const struct {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {
      {"1", 1},
      {"3ff0000000000001", 0x3FF0000000000001},
      {"FFFFFFFFFFFFFFFF", UINT64_MAX},
      {"", std::nullopt},
      {"0x10", std::nullopt},
      {"11112222333344445", std::nullopt},  // 17 digits
      {"-1", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex::ParseTimestamp(c.text), c.value) << c.text;
}

TEST(HexText, Digits) {
  EXPECT_EQ(Hex::Digit('0'), 0);
  EXPECT_EQ(Hex::Digit('a'), 10);
  EXPECT_EQ(Hex::Digit('F'), 15);
  // Apart from the space and NUL, these are the direct neighbours of the digit ranges, such as '/'
  // before '0' and ':' after '9'. The answer is -1 because 0 is a valid digit.
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(Hex::Digit(c), -1) << c;
}

}  // namespace
