#pragma once
// For the Windows tests that start programs: a path as the UTF-8 text the
// platform's calls take, and the wait for a started process to end.
#include <windows.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace WindowsPrograms {

inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The exit code of the process once it ends; -1 when it cannot be opened or
// has not ended within 30 seconds.
inline int WaitExit(pid_t pid) {
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return -1;
  DWORD code = 1;
  const bool ended =
      WaitForSingleObject(process, 30000) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ended ? static_cast<int>(code) : -1;
}

}  // namespace WindowsPrograms
