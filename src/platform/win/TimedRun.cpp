// Running a program to its end under a time limit on Windows: its output
// through an inherited pipe, the process in a job object so that a time-out
// ends what it started too, no console window.
#include "platform/TimedRun.h"

#include <windows.h>

#include <algorithm>

#include "platform/Text.h"
#include "platform/win/CommandLine.h"
#include "platform/win/SystemError.h"

namespace TimedRun {
namespace {

using Clock = std::chrono::steady_clock;

using WinCommandLine::Wide;

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Close() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    value = nullptr;
  }
};

// Reads what the pipe holds now, without waiting.
void Drain(HANDLE pipe, std::string& output) {
  char buffer[4096];
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) ||
        got == 0)
      return;
    const size_t room = kOutputLimit - std::min(kOutputLimit, output.size());
    output.append(buffer, std::min<size_t>(room, got));
  }
}

Error Failure(const std::string& what) {
  return Fail(what + ": " + SystemError::Message(GetLastError()));
}

}  // namespace

Result<Outcome> Run(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& workingDirectory, std::chrono::milliseconds limit) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readRaw = nullptr;
  HANDLE writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return Failure("making a pipe");
  Handle readEnd(readRaw);
  Handle writeEnd(writeRaw);
  SetHandleInformation(readEnd.value, HANDLE_FLAG_INHERIT, 0);
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));
  if (input.value == INVALID_HANDLE_VALUE) return Failure("opening NUL");

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.value == nullptr) return Failure("making a job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Should this process go away first, the job takes the program with it; a
  // crash ends the program at once instead of waiting on an error dialog.
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  SetInformationJobObject(job.value, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  const std::wstring application = Wide(program);
  std::wstring commandLine = WinCommandLine::Of(application, arguments);
  const std::wstring folder = Wide(workingDirectory);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.value;
  startup.hStdOutput = writeEnd.value;
  startup.hStdError = writeEnd.value;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    return Failure("cannot start " + program);
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  AssignProcessToJobObject(job.value, process.value);
  ResumeThread(thread.value);
  writeEnd.Close();
  input.Close();

  Outcome outcome;
  const Clock::time_point deadline = Clock::now() + limit;
  while (true) {
    Drain(readEnd.value, outcome.output);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      TerminateJobObject(job.value, 1);
      WaitForSingleObject(process.value, 5000);
      Drain(readEnd.value, outcome.output);
      outcome.end = Outcome::End::TimedOut;
      return outcome;
    }
    const DWORD step = static_cast<DWORD>(std::min<int64_t>(left.count(), 20));
    if (WaitForSingleObject(process.value, step) == WAIT_OBJECT_0) break;
  }
  Drain(readEnd.value, outcome.output);
  DWORD code = 0;
  GetExitCodeProcess(process.value, &code);
  outcome.code = code;
  // An unhandled exception ends a program with its NTSTATUS, an error value.
  outcome.end = code >= 0xC0000000u ? Outcome::End::Crashed : Outcome::End::Exited;
  return outcome;
}

}  // namespace TimedRun
