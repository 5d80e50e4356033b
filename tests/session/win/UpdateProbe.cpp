// A stand-in launcher for the self-update script on Windows. With "update"
// and a manifest path it does what the launcher does at the end of a
// self-update: writes update.bat beside itself, starts it, and leaves at once;
// the options after the path are those to pass on. Otherwise it is the
// restarted launcher (or anything the script runs): it writes its working
// folder and its arguments to its own path + ".ran" and ends.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/SelfProcess.h"
#include "platform/Text.h"
#include "session/UpdateScript.h"

namespace {

std::string Utf8(const wchar_t* text) {
  const std::wstring wide(text);
  return TextCodec::Utf8(Text(wide.begin(), wide.end()));
}

std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

int Record(const std::vector<std::string>& arguments) {
  // As the script's ping, a short pause instead of two seconds: the old
  // launcher leaves at once after starting the script, but on a loaded
  // machine "at once" can still be later than cmd reaching its del line.
  if (SelfProcess::NameOf(SelfProcess::ExecutablePath()) == "ping.exe") Sleep(500);
  std::string report = SelfProcess::WorkingDirectory() + "\n";
  for (const std::string& argument : arguments) report += "[" + argument + "]";
  const std::filesystem::path own = FromUtf8(SelfProcess::ExecutablePath());
  const std::filesystem::path written = own.wstring() + L".ran.tmp";
  FILE* out = _wfopen(written.c_str(), L"wb");
  if (out == nullptr) return 3;
  const bool whole = std::fwrite(report.data(), 1, report.size(), out) == report.size();
  if (std::fclose(out) != 0 || !whole) return 4;
  // Whole or not at all: the test waits for this name.
  return MoveFileExW(written.c_str(), (own.wstring() + L".ran").c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : 5;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  if (arguments.size() < 2 || arguments[0] != "update") return Record(arguments);

  const std::string own = SelfProcess::ExecutablePath();
  UpdateScript::Plan plan;
  plan.pid = SelfProcess::ProcessId();
  plan.launcherName = SelfProcess::NameOf(own);
  plan.path = arguments[1];
  std::error_code error;
  plan.renameNew = std::filesystem::is_regular_file(FromUtf8(plan.path + ".new"), error);
  plan.launcherFolder = SelfProcess::FolderOf(own);
  plan.workingDirectory = SelfProcess::WorkingDirectory();
  plan.arguments.assign(arguments.begin() + 2, arguments.end());
  if (const Result<void> started = UpdateScript::WriteAndStart(plan); !started) {
    std::fprintf(stderr, "%s\n", started.message().c_str());
    return 2;
  }
  return 0;
}
