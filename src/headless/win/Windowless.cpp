// Windows has no window yet: started without --headless (from the desktop,
// where nobody reads a console) the launcher runs the terminal mode's session
// and shows its messages in the system's message boxes.
#include "headless/Headless.h"
#include "platform/win/SystemMessageBox.h"

int RunWithoutWindow(const LaunchOptions& opts) {
  SystemMessagePresenter boxes;
  return RunHeadless(opts, &boxes);
}
