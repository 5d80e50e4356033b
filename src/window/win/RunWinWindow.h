#pragma once
// The launcher with its window on Windows; returns the process exit code.
#include "formats/Result.h"
#include "session/LaunchOptions.h"

int RunWinWindow(const LaunchOptions& opts);

// The window's pieces that the self-test can try without showing a window
// (WinSelfCheck.cpp).
Result<void> WinWindowSelfCheck();
