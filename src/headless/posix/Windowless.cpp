// Linux without the window: the terminal mode, as with --headless.
#include "headless/Headless.h"

int RunWithoutWindow(const LaunchOptions& opts) { return RunHeadless(opts); }
