#pragma once
// The launcher's terminal mode: one update session with the progress on
// stderr, for scripted installs and machines without a display.
#include <string>

#include "formats/Result.h"
#include "platform/MessageBox.h"
#include "session/LaunchOptions.h"

// Reads --max-speed (text, empty when not given), else QUARNEL_MAX_SPEED, into
// opts. A bad option is an error; a bad variable is reported in warning and
// the launcher runs without a cap.
Result<void> ResolveMaxSpeed(const std::string& option, LaunchOptions& opts, std::string& warning);

// Runs the launcher without a window; returns the process exit code. `boxes`:
// where the session's messages go instead of lines on the terminal.
int RunHeadless(const LaunchOptions& opts, MessagePresenter* boxes = nullptr);

// Started without --headless on a build that has no window: the system's
// choice (posix/Windowless.cpp, win/Windowless.cpp).
int RunWithoutWindow(const LaunchOptions& opts);
