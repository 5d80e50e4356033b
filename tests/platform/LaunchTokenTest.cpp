/*
 * Checks that a launch token is three 32-bit fields written as 24 hex digits, with the tick stored
 * XORed with the first field, and that the random numbers and the tick count keep their ranges.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <set>
#include <thread>

#include "platform/LaunchToken.h"

namespace {

// The cast matters because std::isdigit is undefined for a negative char. Empty text passes, so
// the length has to be checked separately.
bool IsUpperHex(const std::string& s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return false;
  }
  return true;
}

TEST(LaunchTokenTest, FieldsAreEightUpperHexDigitsEach) {
  struct Case {
    uint32_t tick, r1, r2;
    const char* expected;
  };
  // Field two is tick ^ r1, as in the last row: 0000ABCD ^ 00FF00FF = 00FFAB32.
  const Case cases[] = {
      {0x12345678u, 0u, 0u, "000000001234567800000000"},           // r1 0: field two is t
      {0x80000001u, 0x7FFFFFFEu, 1u, "7FFFFFFEFFFFFFFF00000001"},  // top bit of t set
      {0x0000ABCDu, 0x00FF00FFu, 0x0000000Fu, "00FF00FF00FFAB320000000F"},
  };
  for (const auto& c : cases) {
    const std::string token = LaunchToken::Format(c.tick, c.r1, c.r2);
    EXPECT_EQ(token, c.expected);
    // A receiver recovers t from the first two fields.
    const uint32_t a = static_cast<uint32_t>(std::stoul(token.substr(0, 8), nullptr, 16));
    const uint32_t b = static_cast<uint32_t>(std::stoul(token.substr(8, 8), nullptr, 16));
    EXPECT_EQ(a ^ b, c.tick);
  }
}

TEST(LaunchTokenTest, MadeTokensAreWellFormedAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = LaunchToken::Make();
    ASSERT_EQ(token.size(), 24u);
    EXPECT_TRUE(IsUpperHex(token)) << token;
    // r1 and r2 stay below 2^31 - 1.
    EXPECT_LT(std::stoul(token.substr(0, 8), nullptr, 16), 0x7FFFFFFFul);
    EXPECT_LT(std::stoul(token.substr(16, 8), nullptr, 16), 0x7FFFFFFFul);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(LaunchTokenTest, SecureRandomStaysBelowBound) {
  for (uint32_t bound : {1u, 2u, 3u, 1000u}) {
    std::set<uint32_t> values;
    for (int i = 0; i < 200; ++i) {
      const uint32_t v = LaunchToken::SecureRandomBelow(bound);
      ASSERT_LT(v, bound);
      values.insert(v);
    }
    // Missing one of three values in 200 even draws is practically impossible, while 200 draws
    // cannot cover 1000 values.
    if (bound <= 3) {
      EXPECT_EQ(values.size(), bound);  // every value turns up
    }
  }
}

TEST(LaunchTokenTest, TickCountAdvancesInMilliseconds) {
  const uint32_t a = LaunchToken::TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const uint32_t b = LaunchToken::TickCount();
  // Unsigned subtraction stays right when the counter wraps: 0x0000000E - 0xFFFFFFF0 is 30. The
  // lower limit leaves 5 ms for a coarse clock.
  EXPECT_GE(b - a, 25u);
  EXPECT_LT(b - a, 5000u);
}

}  // namespace
