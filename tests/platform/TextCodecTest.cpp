/*
 * Runs one table of byte strings through the UTF-8 validator and the lossy decoder and compares
 * their verdicts, then encodes the well-formed ones back.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"

namespace {

// Validation and the lossy decoder read characters the same way: a well-formed
// text decodes without U+FFFD, an ill-formed one with at least one.
TEST(TextCodec, Utf8WellFormedOrNot) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // Overlong forms must fail: C0 AF would otherwise decode to 2F, a second spelling of "/".
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "plain/path.txt", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"stray continuation byte", "a\x80", false},
      {"cut short", "\xE2\x82", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"no such lead byte", "\xFF", false},
      {"lead without its continuation",
       "\xC3"
       "a",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextCodec::IsValidUtf8(c.bytes), c.valid) << c.name;
    const Text decoded = TextCodec::FromUtf8Lossy(c.bytes);
    // No valid row may contain U+FFFD itself, as it would be taken for a replacement.
    EXPECT_EQ(decoded.find(u'\xFFFD') == Text::npos, c.valid) << c.name;
    if (c.valid) {
      // Only valid bytes can come back unchanged; a replacement loses the original ones.
      EXPECT_EQ(TextCodec::Utf8(decoded), c.bytes) << c.name;
    }
  }
}

}  // namespace
