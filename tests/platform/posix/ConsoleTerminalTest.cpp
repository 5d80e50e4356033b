// A pseudo-terminal of a known size stands in for the player's terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Console.h"

namespace {

TEST(Console, ATerminalIsOneAndTellsItsWidth) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 123;
  size.ws_row = 40;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  std::FILE* out = ::fdopen(slave, "w");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(Console::IsTerminal(out));
  EXPECT_EQ(Console::Columns(out), 123u);
  std::fclose(out);
  ::close(master);
}

}  // namespace
