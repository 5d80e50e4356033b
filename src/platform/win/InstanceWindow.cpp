#include "platform/win/InstanceWindow.h"

#include <cstdint>
#include <cstdio>

namespace InstanceWindow {

std::wstring ClassName(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(folder, error);
  if (error) full = folder;
  std::wstring text = full.lexically_normal().wstring();
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  // FNV-1a over the UTF-16 code units: short, stable, no library needed.
  uint64_t hash = 1469598103934665603ull;
  for (const wchar_t c : text) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t digits[17];
  std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return L"QuarnelLauncher-" + std::wstring(digits);
}

UINT RaiseMessage() { return RegisterWindowMessageW(L"QuarnelLauncher-Raise"); }

bool Raise(const std::filesystem::path& folder) {
  const HWND window = FindWindowW(ClassName(folder).c_str(), nullptr);
  if (window == nullptr) return false;
  // This process was just started by the player, so it may hand the
  // foreground on to the running launcher.
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != 0) AllowSetForegroundWindow(process);
  return PostMessageW(window, RaiseMessage(), 0, 0) != 0;
}

}  // namespace InstanceWindow
