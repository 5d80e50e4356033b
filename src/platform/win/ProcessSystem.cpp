// Starting another program on Windows: CreateProcessW with the exact path as
// the application name (never searched for, never split at spaces), a
// command line of the quoted path alone, the chosen working folder, and an
// environment block of our own with the overrides applied.
#include "platform/ProcessSystem.h"

#include <windows.h>

#include <cerrno>
#include <cwctype>
#include <string>

#include "platform/Text.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  const Text text = TextCodec::FromUtf8Lossy(utf8);
  return std::wstring(text.begin(), text.end());
}

// Windows compares variable names without regard to case.
bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// This process's variables, those named in env replaced, then env's; each
// "NAME=value" ends in a NUL and a second NUL ends the block.
std::wstring EnvironmentBlock(const EnvOverrides& env) {
  std::vector<std::wstring> current;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* e = strings; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    current.emplace_back(e);
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  std::vector<std::pair<std::wstring, std::wstring>> overrides;
  for (const auto& [name, value] : env) overrides.emplace_back(Wide(name), Wide(value));
  const auto sets = [](const std::wstring& entry, const std::wstring& name) {
    // Entries such as "=C:=C:\folder" start with '='; their name runs to the second '='.
    return SameName(std::wstring_view(entry).substr(0, entry.find(L'=', 1)), name);
  };
  std::wstring block;
  for (const std::wstring& entry : ProcessSystem::MergedEnvironment(current, overrides, sets)) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_BAD_EXE_FORMAT:
      return ENOEXEC;
    default:
      return EINVAL;
  }
}

}  // namespace

Result<pid_t> ProcessSystem::Spawn(const std::string& path, const std::string& workingFolder,
                                   const EnvOverrides& env) {
  const std::wstring application = Wide(path);
  // A path holds no '"' on Windows, so quoting it whole keeps it one argument.
  std::wstring commandLine = L"\"" + application + L"\"";
  const std::wstring folder = Wide(workingFolder);
  std::wstring environment = EnvironmentBlock(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(),
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    return StartFailure(path, ErrnoOf(GetLastError()));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<pid_t>(info.dwProcessId);
}
