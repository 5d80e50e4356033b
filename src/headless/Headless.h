#pragma once
// The launcher's options and its terminal mode: one update session with the
// progress on stderr, for scripted installs and machines without a display.

struct LaunchOptions {
  bool headless = false;   // --headless: no window, messages as lines on stderr
  bool fullCheck = false;  // --full-check: hash every file, as the Full check button does
};

// Runs the launcher without a window; returns the process exit code.
int RunHeadless(const LaunchOptions& opts);
