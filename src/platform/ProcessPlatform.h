#pragma once
// What stands in for the platform during one run of the launcher: the loop
// that owns the views (Synchronize and Queue hand their calls to it), the
// presenter of message boxes, and what a requested exit does. They stay
// process-wide because code on any thread reaches them; each mode (the window,
// the terminal) installs all of them in this one place as it starts, and
// leaving the scope takes them away again on every way out.
#include <functional>

#include "platform/AppExit.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"

class ProcessPlatform {
 public:
  // exitHandler: see AppExit::SetHandler; empty leaves none.
  ProcessPlatform(MainLoop& loop, MessagePresenter& presenter,
                  std::function<void()> exitHandler = {})
      : hasExitHandler_(static_cast<bool>(exitHandler)) {
    SetMainLoop(&loop);
    SetMessagePresenter(&presenter);
    if (hasExitHandler_) AppExit::SetHandler(std::move(exitHandler));
  }
  ~ProcessPlatform() {
    if (hasExitHandler_) AppExit::SetHandler(nullptr);
    SetMessagePresenter(nullptr);
    SetMainLoop(nullptr);
  }
  ProcessPlatform(const ProcessPlatform&) = delete;
  ProcessPlatform& operator=(const ProcessPlatform&) = delete;

 private:
  bool hasExitHandler_;
};
