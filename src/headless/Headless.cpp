#include "headless/Headless.h"

#include <cstdio>

#include "platform/MessageBox.h"
#include "session/Settings.h"

int RunHeadless(const LaunchOptions& /*opts*/) {
  static StderrPresenter presenter;
  SetMessagePresenter(&presenter);
  // Without usable settings the launcher cannot work; LoadSettings has shown why.
  if (!LoadSettings()) return 1;
  std::fputs("launcher: settings loaded\n", stderr);
  return 0;
}
