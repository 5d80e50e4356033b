// Program entry: the skinned window, or one update session in a terminal
// with --headless.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "headless/Headless.h"
#if LAUNCHER_HAVE_QT
#include "window/RunWindow.h"
#endif
#if LAUNCHER_HAVE_WIN32_WINDOW
#include "window/win/RunWinWindow.h"
#endif
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/Console.h"
#include "platform/InstanceLock.h"
#include "platform/LauncherMark.h"
#include "platform/Resources.h"
#include "platform/SelfProcess.h"
#include "platform/Text.h"
#include "platform/TextIds.h"

// packsmith recognises a launcher by this text; it must stay in the binary.
extern "C" [[gnu::used]] constexpr char quarnel_launcher_mark[] = "QRNL-LAUNCHER-MARK/1";

namespace {
constexpr bool MarkMatches() {
  const std::string_view mark = quarnel_launcher_mark;
  if (mark.size() != LauncherMark::kReversed.size()) return false;
  for (size_t i = 0; i < mark.size(); ++i) {
    if (mark[i] != LauncherMark::kReversed[mark.size() - 1 - i]) return false;
  }
  return true;
}
static_assert(MarkMatches(), "the launcher mark and packsmith's copy differ");

// One launcher per installation (the working folder, where the session
// writes). Returns the exit code when another launcher already works there.
std::optional<int> TakeInstallation(const LaunchOptions& opts) {
  // The signal that asks for the window must never end a launcher that holds
  // the lock, so its handler comes first.
  RaiseRequests::Install();
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  pid_t holder = 0;
  if (InstanceLock::AcquireForProcess(folder, &holder) != InstanceLock::State::Busy) {
    // A folder where no lock can be made (read-only) cannot be updated either;
    // the session reports that in its own words.
    return std::nullopt;
  }
  Text line = LoadStr(TextIds::kAnotherLauncher.id);
  if (line.empty()) line = TextIds::kAnotherLauncher.fallback;
  std::fprintf(stderr, "%s\n", TextCodec::Utf8(line).c_str());
  if (opts.headless) return 1;
  // The player started the launcher again: show the running one instead.
  RaiseRequests::Send(holder);
  return 0;
}

int LauncherMain(int argc, char** argv) {
  // A self-update restarts the new launcher with the same options.
  SelfProcess::SetArguments(std::vector<std::string>(argv + 1, argv + argc));
  LaunchOptions opts;
  CLI::App app{"Keeps the game installation up to date and starts the game"};
  app.name("launcher");
  // "--name" only, as on Linux: CLI11 would take "/name" as an option on Windows.
  app.allow_windows_style_options(false);
  app.add_flag("--headless", opts.headless,
               "No window: run one update session with progress and messages on stderr");
  app.add_flag("--full-check", opts.fullCheck, "Check every file by its digest");
  std::string maxSpeed;
  app.add_option("--max-speed", maxSpeed,
                 "Receive at most RATE bytes a second (K = 1,000, M = 1,000,000; at least 16K), "
                 "for example 5M; also read from QUARNEL_MAX_SPEED")
      ->option_text("RATE");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  std::string warning;
  if (const Result<void> speed = ResolveMaxSpeed(maxSpeed, opts, warning); !speed) {
    std::fprintf(stderr, "launcher: --max-speed: %s\n", speed.message().c_str());
    return 2;
  }
  if (!warning.empty()) std::fprintf(stderr, "launcher: %s\n", warning.c_str());
  if (const std::optional<int> code = TakeInstallation(opts)) return *code;
#if LAUNCHER_HAVE_QT
  if (!opts.headless) return RunWindow(argc, argv, opts);
#endif
#if LAUNCHER_HAVE_WIN32_WINDOW
  if (!opts.headless) return RunWinWindow(opts);
#endif
  return opts.headless ? RunHeadless(opts) : RunWithoutWindow(opts);
}
}  // namespace

#ifdef _WIN32
// launcher.exe is a GUI program (no console window opens when a player starts
// it); Windows hands its command line over in UTF-16, the launcher reads UTF-8.
int wmain(int argc, wchar_t** argv) {
  Console::UseParentConsole();
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    const std::wstring word(argv[i]);
    words.push_back(TextCodec::Utf8(Text(word.begin(), word.end())));
  }
  std::vector<char*> utf8;
  for (std::string& word : words) utf8.push_back(word.data());
  utf8.push_back(nullptr);
  return LauncherMain(argc, utf8.data());
}
#else
int main(int argc, char** argv) { return LauncherMain(argc, argv); }
#endif
