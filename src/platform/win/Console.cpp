#include "platform/Console.h"

#include <windows.h>
#include <io.h>

namespace Console {
namespace {
HANDLE HandleOf(std::FILE* out) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
}
}  // namespace

bool IsTerminal(std::FILE* out) {
  // _isatty also says yes for the NUL device; a console answers GetConsoleMode.
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(out), &mode) != 0;
}

std::optional<size_t> Columns(std::FILE* out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(out), &info)) return std::nullopt;
  const SHORT columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<size_t>(columns);
}

}  // namespace Console
