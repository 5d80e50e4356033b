#pragma once
// The launcher with its window on Windows; returns the process exit code.
#include "session/LaunchOptions.h"

int RunWinWindow(const LaunchOptions& opts);
