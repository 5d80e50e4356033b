#pragma once
#include <cstdint>
#include <string>
// The launcher's options and its terminal mode: one update session with the
// progress on stderr, for scripted installs and machines without a display.

struct LaunchOptions {
  bool headless = false;   // --headless: no window, messages as lines on stderr
  bool fullCheck = false;  // --full-check: hash every file, as the Full check button does
  int64_t maxSpeed = 0;    // --max-speed or QUARNEL_MAX_SPEED: bytes a second; 0: no cap
};

// Reads --max-speed (text, empty when not given), else QUARNEL_MAX_SPEED, into
// opts. A bad option is an error (false, error says why); a bad variable is
// reported in warning and the launcher runs without a cap.
bool ResolveMaxSpeed(const std::string& option, LaunchOptions& opts, std::string& error,
                     std::string& warning);

// Runs the launcher without a window; returns the process exit code.
int RunHeadless(const LaunchOptions& opts);
