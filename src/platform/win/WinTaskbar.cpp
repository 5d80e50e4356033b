/*
 * Turns progress into calls on the shell's taskbar button, with the rate object deciding whether a
 * percentage goes out now or is held. After each value, state or flush, Arm asks that object how
 * long to wait and sets or kills the window's timer to match.
 */
#include "platform/win/WinTaskbar.h"

#include <shobjidl.h>

UINT WinTaskbar::ButtonCreatedMessage() { return RegisterWindowMessageW(L"TaskbarButtonCreated"); }

std::unique_ptr<WinTaskbar> WinTaskbar::ForWindow(HWND window) {
  ITaskbarList3* list = nullptr;
  // COM must already be initialised on this thread, or creation fails and the caller gets null.
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&list))) ||
      FAILED(list->HrInit())) {
    if (list != nullptr) list->Release();
    return nullptr;
  }
  Sink sink;
  sink.value = [list, window](int percent) {
    list->SetProgressValue(window, static_cast<ULONGLONG>(percent), 100);
  };
  sink.state = [list, window](TaskbarState state) {
    list->SetProgressState(window, state == TaskbarState::Normal ? TBPF_NORMAL : TBPF_NOPROGRESS);
  };
  auto taskbar = std::make_unique<WinTaskbar>(
      window, std::move(sink), [] { return static_cast<int64_t>(GetTickCount64()); });
  // The sink's lambdas copy the bare pointer without a reference of their own, so the one
  // reference is given back here, after the destructor has cleared the sink.
  taskbar->release_ = [list] { list->Release(); };
  return taskbar;
}

WinTaskbar::WinTaskbar(HWND window, Sink sink, std::function<int64_t()> clockMs)
    : window_(window), sink_(std::move(sink)), clockMs_(std::move(clockMs)) {}

WinTaskbar::~WinTaskbar() {
  if (window_ != nullptr) KillTimer(window_, kTimerId);
  sink_ = {};
  if (release_) release_();
}

void WinTaskbar::SetProgressValue(int64_t position, int64_t max) {
  if (const std::optional<int> percent = rate_.Value(position, max, clockMs_())) {
    sink_.value(*percent);
  }
  Arm();
}

void WinTaskbar::SetProgressState(TaskbarState state) {
  rate_.StateSent();
  sink_.state(state);
  Arm();
}

void WinTaskbar::Flush() {
  if (const std::optional<int> percent = rate_.Flush(clockMs_())) sink_.value(*percent);
  Arm();
}

void WinTaskbar::Arm() {
  if (window_ == nullptr) return;
  const std::optional<int64_t> wait = rate_.Wait(clockMs_());
  if (!wait) {
    KillTimer(window_, kTimerId);
    return;
  }
  // Setting the same id again replaces the running timer, so at most one is pending; a wait of 0
  // becomes 1 ms.
  SetTimer(window_, kTimerId, static_cast<UINT>(std::max<int64_t>(*wait, 1)), nullptr);
}
