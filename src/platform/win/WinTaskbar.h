#pragma once
// Progress on the window's taskbar button through ITaskbarList3, made once
// the shell has created the button (the "TaskbarButtonCreated" message), at
// the rate TaskbarRate allows. The calls go to a sink, so tests see them.
#include <windows.h>

#include <functional>
#include <memory>

#include "platform/TaskbarRate.h"
#include "platform/Views.h"

class WinTaskbar final : public TaskbarView {
 public:
  struct Sink {
    std::function<void(int percent)> value;
    std::function<void(TaskbarState state)> state;
  };
  // Timer id the owner's window passes back to Flush.
  static constexpr UINT_PTR kTimerId = 0x7b01;

  // The shell's taskbar for `window`; null when the shell has none.
  static std::unique_ptr<WinTaskbar> ForWindow(HWND window);
  // A taskbar whose calls go to `sink`; `window` gets the flush timer (may be null).
  WinTaskbar(HWND window, Sink sink, std::function<int64_t()> clockMs);
  ~WinTaskbar() override;

  void SetProgressValue(int64_t position, int64_t max) override;
  void SetProgressState(TaskbarState state) override;
  // The window's kTimerId timer: sends a held value.
  void Flush();
  // The registered message the shell sends once the button exists.
  static UINT ButtonCreatedMessage();

 private:
  void Arm();

  HWND window_;
  Sink sink_;
  std::function<int64_t()> clockMs_;
  TaskbarRate rate_;
  std::function<void()> release_;
};
