#pragma once
// The program entry's window path: the window pair and Qt's event loop.
#include "session/LaunchOptions.h"

// Returns the process exit code once the main window has closed.
int RunWindow(int argc, char** argv, const LaunchOptions& opts);
