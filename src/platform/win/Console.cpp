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

namespace {
// Whether the process was handed a usable stream (a console, pipe or file).
bool HasStream(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void UseParentConsole() {
  const bool out = HasStream(STD_OUTPUT_HANDLE);
  const bool err = HasStream(STD_ERROR_HANDLE);
  if (out && err) return;
  // Started from a desktop there is no parent console: nothing is written then.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out && std::freopen("CONOUT$", "w", stdout) != nullptr) {
    SetStdHandle(STD_OUTPUT_HANDLE, HandleOf(stdout));
  }
  if (!err && std::freopen("CONOUT$", "w", stderr) != nullptr) {
    SetStdHandle(STD_ERROR_HANDLE, HandleOf(stderr));
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
}

}  // namespace Console
