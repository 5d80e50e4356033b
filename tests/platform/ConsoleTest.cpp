/*
 * Checks that an ordinary temporary file counts as no terminal and gives no column width.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/Console.h"

namespace {

TEST(Console, AFileIsNoTerminalAndHasNoWidth) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(Console::IsTerminal(file));
  EXPECT_FALSE(Console::Columns(file).has_value());
  std::fclose(file);
}

}  // namespace
