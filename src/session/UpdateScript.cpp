#include "session/UpdateScript.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "formats/ManifestPath.h"
#include "formats/ReservedNames.h"
#include "platform/DetachedStart.h"
#include "platform/FileIo.h"

namespace UpdateScript {
namespace {

// The steps, in order; each form renders every step it needs.
enum class Step {
  EndLauncher,
  WaitGone,
  KeepPrevious,  // the old launcher stays beside the new one for a rollback by hand
  DeleteOld,
  RenameNew,
  MakeExecutable,
  StartNew,
  DeleteScript
};

constexpr std::array kSteps{Step::EndLauncher, Step::WaitGone,    Step::KeepPrevious,
                            Step::DeleteOld,   Step::RenameNew,   Step::MakeExecutable,
                            Step::StartNew,    Step::DeleteScript};

// The name the old launcher is kept under until the new one has completed a
// session (the session then removes it).
std::string PreviousName(const std::string& launcherName) {
  return launcherName + std::string(ReservedNames::kPreviousSuffix);
}

// The sh form polls the old process every 0.1 s: it lets it end by itself for
// up to 3 s (it is already shutting down), then asks it with SIGTERM and waits
// up to 5 s more. It never forces SIGKILL: the PID could have been reused.
constexpr int kGracePolls = 30;
constexpr int kWaitPolls = 50;

// Inside a double-quoted cmd.exe argument these still act: '"' ends the quote,
// '%' expands variables in a batch file, '!' does so under delayed expansion,
// and a line break starts a new command.
bool UnsafeForBatch(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '%' || c == '!') return true;
  }
  return false;
}

// ren takes a bare file name as its second name: the new file keeps its folder.
std::string FileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// An argument of the restarted launcher on the start line, quoted by the C
// runtime's rules: backslashes before a quote, or before the closing quote,
// are doubled. Arguments holding characters cmd.exe would act on are refused
// before the script is built (UnsafeForBatch), so no quote occurs inside.
std::string BatchArgument(const std::string& arg) {
  size_t trailing = 0;
  while (trailing < arg.size() && arg[arg.size() - 1 - trailing] == '\\') ++trailing;
  return "\"" + arg + std::string(trailing, '\\') + "\"";
}

std::string BatchLine(Step step, const Plan& plan) {
  switch (step) {
    case Step::EndLauncher:
      // The launcher has usually ended by itself by now: "no such process"
      // is no news.
      return "taskkill /PID " + std::to_string(plan.pid) + " > nul 2>&1";
    case Step::WaitGone:
      return "ping 127.0.0.1 -n 3 > nul";
    case Step::KeepPrevious:
      return "move /y \"" + plan.launcherName + "\" \"" + PreviousName(plan.launcherName) +
             "\" > nul";
    case Step::DeleteOld:
      // Only when the move above left it (del would say it found nothing).
      return "if exist \"" + plan.launcherName + "\" del \"" + plan.launcherName + "\"";
    case Step::RenameNew:
      return plan.renameNew ? "ren \"" + plan.path + ".new\" \"" + FileNamePart(plan.path) + "\""
                            : std::string();
    case Step::MakeExecutable:
      return {};
    case Step::StartNew: {
      std::string line = "start \"\" \"" + plan.path + "\"";
      for (const std::string& arg : plan.arguments) line += " " + BatchArgument(arg);
      return line;
    }
    case Step::DeleteScript:
      return "del update.bat";
  }
  return {};
}

Result<std::string> BuildBatch(const Plan& plan) {
  for (const std::string* name : {&plan.launcherName, &plan.path}) {
    if (name->empty()) return Fail("empty file name");
    if (UnsafeForBatch(*name))
      return Fail("file name with a character cmd.exe would interpret: " + *name);
  }
  for (const std::string& arg : plan.arguments) {
    if (UnsafeForBatch(arg))
      return Fail("argument with a character cmd.exe would interpret: " + arg);
  }
  std::string text = "@echo off\r\nchcp 65001 > nul\r\n";
  for (Step step : kSteps) {
    std::string line = BatchLine(step, plan);
    if (!line.empty()) text += line + "\r\n";
  }
  return text;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string WaitLoop(const std::string& pid, int polls) {
  return "n=0; while kill -0 " + pid + " 2>/dev/null && [ \"$n\" -lt " + std::to_string(polls) +
         " ]; do sleep 0.1; n=$((n + 1)); done";
}

struct PosixNames {
  std::string oldExe, previous, target, fresh, script, workDir;
};

std::string PosixLine(Step step, const Plan& plan, const PosixNames& n) {
  const std::string pid = std::to_string(plan.pid);
  switch (step) {
    case Step::EndLauncher:
      return WaitLoop(pid, kGracePolls) + "\nkill " + pid + " 2>/dev/null";
    case Step::WaitGone:
      return WaitLoop(pid, kWaitPolls);
    case Step::KeepPrevious:
      return "mv -f -- " + ShellQuote(n.oldExe) + " " + ShellQuote(n.previous);
    case Step::DeleteOld:
      return "rm -f -- " + ShellQuote(n.oldExe);
    case Step::RenameNew:
      return plan.renameNew ? "mv -f -- " + ShellQuote(n.fresh) + " " + ShellQuote(n.target)
                            : std::string();
    case Step::MakeExecutable:
      return "chmod +x -- " + ShellQuote(n.target);
    case Step::StartNew: {
      std::string line = "cd -- " + ShellQuote(n.workDir) + " && " + ShellQuote(n.target);
      for (const std::string& arg : plan.arguments) line += " " + ShellQuote(arg);
      return line + " </dev/null >/dev/null 2>&1 &";
    }
    case Step::DeleteScript:
      return "rm -f -- " + ShellQuote(n.script);
  }
  return {};
}

Result<std::string> BuildPosix(const Plan& plan) {
  if (plan.launcherName.empty() || plan.path.empty()) return Fail("empty file name");
  if (plan.launcherFolder.empty() || plan.launcherFolder.front() != '/' ||
      plan.workingDirectory.empty() || plan.workingDirectory.front() != '/') {
    return Fail("the launcher folder and the working directory must be absolute");
  }
  // A NUL byte cannot travel inside a shell word.
  auto hasNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (hasNul(plan.launcherName) || hasNul(plan.path) || hasNul(plan.launcherFolder) ||
      hasNul(plan.workingDirectory)) {
    return Fail("file name with a NUL byte");
  }
  for (const std::string& arg : plan.arguments) {
    if (hasNul(arg)) return Fail("argument with a NUL byte");
  }
  PosixNames n;
  n.oldExe = Join(plan.launcherFolder, plan.launcherName);
  n.previous = Join(plan.launcherFolder, PreviousName(plan.launcherName));
  n.target = Join(plan.workingDirectory, ManifestPath::FromManifest(plan.path).Slashed());
  n.fresh = n.target + ".new";
  n.script = Join(plan.launcherFolder, ScriptName(Form::Posix));
  n.workDir = plan.workingDirectory;

  std::string text = "#!/bin/sh\n# Puts the new launcher in place of the old one and starts it.\n";
  for (Step step : kSteps) {
    std::string line = PosixLine(step, plan, n);
    if (!line.empty()) text += line + "\n";
  }
  return text;
}

}  // namespace

const char* ScriptName(Form form) { return form == Form::Batch ? "update.bat" : "update.sh"; }

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

Result<std::string> Build(Form form, const Plan& plan) {
  return form == Form::Batch ? BuildBatch(plan) : BuildPosix(plan);
}

Result<void> WriteAndStart(const Plan& plan) {
  const Form form = DetachedStart::NativeScriptKind() == DetachedStart::ScriptKind::Batch
                        ? Form::Batch
                        : Form::Posix;
  const Result<std::string> script = Build(form, plan);
  if (!script) return script.error();

  // The folder is UTF-8; a path made from a narrow string would not read it so on Windows.
  const std::filesystem::path target =
      std::filesystem::path(std::u8string(plan.launcherFolder.begin(), plan.launcherFolder.end())) /
      ScriptName(form);
  if (Result<void> written = FileIo::ReplaceFile(target, *script, 0700); !written) return written;
  const std::u8string name = target.u8string();
  const Result<pid_t> started =
      DetachedStart::StartScript(std::string(name.begin(), name.end()), plan.workingDirectory);
  if (!started) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    return started.error();
  }
  return {};
}

}  // namespace UpdateScript
