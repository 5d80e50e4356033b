// The running process's executable and id on Windows.
#include <windows.h>

#include <string>

#include "platform/SelfProcess.h"
#include "platform/Text.h"

namespace SelfProcess {

std::string ExecutablePath() {
  // The buffer grows until the whole path fits (long paths exceed MAX_PATH).
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  return TextCodec::Utf8(std::u16string(path.begin(), path.end()));
}

uint32_t ProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

}  // namespace SelfProcess
