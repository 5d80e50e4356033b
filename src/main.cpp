// Program entry: the skinned window, or one update session in a terminal
// with --headless.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "headless/Headless.h"
#include "headless/SelfTest.h"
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

// A string-table text, or its English fallback when the table lacks it.
std::string TextOf(const TextIds::Entry& entry) {
  Text line = LoadStr(entry.id);
  if (line.empty()) line = entry.fallback;
  return TextCodec::Utf8(line);
}

// One launcher per installation (the working folder, where the session
// writes). Returns the exit code when the launcher must not go on there:
// another launcher works in it, or its lock file cannot be used (then two
// launchers could not be told apart, so none runs a session).
std::optional<int> TakeInstallation(const LaunchOptions& opts) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  std::string why;
  switch (InstanceLock::AcquireForProcess(folder, nullptr, &why)) {
    case InstanceLock::State::Held:
      // The window takes requests to show itself from later launchers.
      if (!opts.headless) RaiseRequests::Listen(folder);
      return std::nullopt;
    case InstanceLock::State::Failed: {
      std::string line = TextOf(TextIds::kLockUnusable);
      if (const size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, why);
      std::fprintf(stderr, "%s\n", line.c_str());
      return 1;
    }
    case InstanceLock::State::Busy:
      break;
  }
  std::fprintf(stderr, "%s\n", TextOf(TextIds::kAnotherLauncher).c_str());
  if (opts.headless) return 1;
  // The player started the launcher again: show the running one instead.
  RaiseRequests::Send(folder);
  return 0;
}

// The front end's own pieces for the self-test.
FrontEndCheck FrontEndSelfCheck() {
#if LAUNCHER_HAVE_WIN32_WINDOW
  return [] {
    if (Result<void> pack = SelfTestImagePack(); !pack) return pack;
    return WinWindowSelfCheck();
  };
#elif LAUNCHER_HAVE_QT
  return &SelfTestImagePack;
#else
  return {};
#endif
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
  bool selfTest = false;
  app.add_flag("--self-test", selfTest,
               "Check that this launcher can run here (resources, settings, system pieces), "
               "print its version and end; touches nothing in the installation");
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
  // Before the lock: the running launcher that tries this one holds it.
  if (selfTest) return RunSelfTest(LAUNCHER_VERSION, FrontEndSelfCheck());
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
