#include "headless/Headless.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "headless/TerminalViews.h"
#include "platform/Console.h"
#include "platform/MessageBox.h"
#include "platform/ProcessPlatform.h"
#include "platform/Resources.h"
#include "platform/Thread.h"
#include "session/DownloaderThread.h"
#include "session/LanguageTexts.h"
#include "session/SessionSettings.h"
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
  // --full-check starts the session the way the Full check button does.
  const Settings& settings = loaded->settings;
  const SessionViews views{&display.status,          &display.download, &display.speed,
                           &display.fileBar,         &display.totalBar, &display.startButton,
                           &display.fullCheckButton, &strings};
  Result<DownloadSettings> session = MakeDownloadSettings(
      settings, opts.fullCheck ? false : settings.backup, opts.fullCheck, opts.maxSpeed, views);
  if (!session) {
    ShowMessage(TextCodec::FromUtf8Lossy(session.message()), TextCodec::Ascii("Error"),
                MsgIcon::Error);
    return 1;
  }
  TaskbarSlot noTaskbar{nullptr};

  SessionOutcome outcome = SessionOutcome::Failed;
  {
    TDownloaderThread thread(true, loaded->storedTimestamp, noTaskbar, std::move(*session));
    thread.Start();
    loop.RunUntil([&] {
      display.Refresh();
      return thread.Finished();
    });
    thread.WaitFor();
    // What the session handed over last is drawn before it goes.
    loop.ProcessPending();
    outcome = thread.Outcome();
  }
  display.Refresh(true);
  return ExitCodeOf(outcome);
}
