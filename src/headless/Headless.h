#pragma once
// The launcher's terminal mode: one update session with the progress on
// stderr, for scripted installs and machines without a display.
#include "session/LaunchOptions.h"

// Runs the launcher without a window; returns the process exit code.
int RunHeadless(const LaunchOptions& opts);
