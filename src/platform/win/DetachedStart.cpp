// Starting a program that must outlive the launcher, on Windows: no console
// (DETACHED_PROCESS, so its standard streams lead nowhere), a process group of
// its own, no inherited handles, the given working folder. The program is
// the exact path given (never searched for); the arguments are quoted so the
// program's runtime reads them back unchanged.
#include "platform/DetachedStart.h"

#include <windows.h>

#include <string>

#include "platform/Text.h"
#include "platform/win/CommandLine.h"
#include "platform/win/SystemError.h"

namespace DetachedStart {
namespace {

using WinCommandLine::Wide;

Result<pid_t> Launch(const std::wstring& application, std::wstring commandLine,
                     const std::string& workingDirectory, const std::string& shown) {
  const std::wstring folder = Wide(workingDirectory);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    return Fail("cannot start " + shown + ": " + SystemError::Message(GetLastError()));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<pid_t>(info.dwProcessId);
}

}  // namespace

Result<pid_t> Start(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& workingDirectory) {
  const std::wstring application = Wide(program);
  std::wstring commandLine = WinCommandLine::Of(application, arguments);
  return Launch(application, commandLine, workingDirectory, program);
}

// The batch file runs in the system's own cmd.exe (its full path: nothing is
// searched for). cmd keeps the quotes of "/c "...""'s inner pair; the script's
// names hold no quote (the script builder refuses them).
Result<pid_t> StartScript(const std::string& scriptPath, const std::string& workingDirectory) {
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Fail("cannot find the system folder");
  const std::wstring cmd = std::wstring(system, n) + L"\\cmd.exe";
  const std::wstring commandLine = L"\"" + cmd + L"\" /d /c \"\"" + Wide(scriptPath) + L"\"\"";
  return Launch(cmd, commandLine, workingDirectory, scriptPath);
}

ScriptKind NativeScriptKind() { return ScriptKind::Batch; }

}  // namespace DetachedStart
