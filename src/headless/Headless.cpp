#include "headless/Headless.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "headless/TerminalViews.h"
#include "platform/AppExit.h"
#include "platform/Console.h"
#include "platform/MessageBox.h"
#include "platform/ProcessPlatform.h"
#include "platform/Resources.h"
#include "platform/Thread.h"
#include "session/DownloaderThread.h"
#include "session/LanguageTexts.h"
#include "session/ReleaseSignature.h"
#include "session/Settings.h"
#include "session/Status.h"
#include "session/Transfer.h"

Result<void> ResolveMaxSpeed(const std::string& option, LaunchOptions& opts, std::string& warning) {
  if (!option.empty()) {
    const Result<int64_t> rate = Transfer::ParseRate(option);
    if (!rate) return rate.error();
    opts.maxSpeed = *rate;
    return {};
  }
  const char* variable = std::getenv("QUARNEL_MAX_SPEED");
  if (variable == nullptr || *variable == '\0') return {};
  if (const Result<int64_t> rate = Transfer::ParseRate(variable)) {
    opts.maxSpeed = *rate;
  } else {
    // A desktop entry's setting must not keep the game from updating at all.
    warning = "QUARNEL_MAX_SPEED: " + rate.message() + "; downloading without a speed cap";
  }
  return {};
}

int RunHeadless(const LaunchOptions& opts, MessagePresenter* boxes) {
  // The terminal views are plain data drawn by this loop, so the session's
  // synchronous calls may run on its own threads in turn with the loop.
  PumpLoop loop(PumpLoop::Mode::Shared);
  TerminalDisplay display(stdout, Console::IsTerminal(stdout));
  // Each publication is drawn when it is made, so no status goes unprinted
  // between two ticks of the loop.
  loop.SetAfterCall([&display] { display.Refresh(); });
  ProcessPlatform platformScope(loop, boxes != nullptr ? *boxes : display.Presenter());
  // Without usable settings the launcher cannot work; LoadSettings has shown why.
  std::optional<LauncherSettings> loaded = LoadSettings();
  if (!loaded) return 1;

  // The interface texts of the first language block.
  LanguageStrings strings(LanguageTexts::LoadBlock(0));
  display.strings = &strings;
  const Settings& settings = loaded->settings;
  DownloadSettings session;
  session.baseUrl = settings.baseUrl;
  session.gamePath = settings.gamePath;
  // --full-check starts the session the way the Full check button does.
  session.backup = opts.fullCheck ? false : settings.backup;
  session.forceFullCheck = opts.fullCheck;
  session.maxSpeed = opts.maxSpeed;
  session.lblStatus = &display.status;
  session.downloadStatus = &display.download;
  session.speedStatus = &display.speed;
  session.file_progress = &display.fileBar;
  session.total_progress = &display.totalBar;
  session.StartBtn = &display.startButton;
  session.FullCheckBtn = &display.fullCheckButton;
  session.languageStrings = &strings;
  session.trustedKeys = ReleaseSignature::OwnTrustedKeys();
  TaskbarSlot noTaskbar{nullptr};

  bool aborted = false;
  {
    TDownloaderThread thread(true, loaded->storedTimestamp, noTaskbar, session);
    thread.Start();
    loop.RunUntil([&] {
      display.Refresh();
      return thread.Finished();
    });
    thread.WaitFor();
    aborted = thread.Aborted();
  }
  display.Refresh(true);
  // A self-update hands over to the new launcher: this run ended as it should.
  if (AppExit::Requested()) return 0;
  const int32_t code = display.status.Tag();
  return !aborted && (code == 6 || code == 7) ? 0 : 1;
}
