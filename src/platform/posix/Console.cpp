/*
 * Answers whether a stream is a terminal and how many columns it has, with a zero width counted as
 * unknown.
 */
#include "platform/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace Console {

bool IsTerminal(std::FILE* out) { return ::isatty(::fileno(out)) != 0; }

std::optional<size_t> Columns(std::FILE* out) {
  winsize ws{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return ws.ws_col;
}

void UseParentConsole() {}

}  // namespace Console
