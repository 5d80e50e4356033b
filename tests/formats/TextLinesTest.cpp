// One entry a line: the line ends a text may have and the lines that carry nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "formats/TextLines.h"

namespace {

TEST(TextLines, SplitsAtEitherLineEndAndSkipsEmptyLines) {
  using Lines = std::vector<std::string_view>;
  const struct {
    std::string_view text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n\r\n\n", {}},
      {"a", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\n\r\nb", {"a", "b"}},
      // Only a CR right before the LF is a line end; one inside stays.
      {"a\rb\n", {"a\rb"}},
      {"a\r\r\n", {"a\r"}},
      // A NUL is no line end.
      {std::string_view("a\0b\n", 4), {std::string_view("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextLines::NonEmpty(c.text), c.lines) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
