#pragma once
// The main-thread loop of the Windows window: calls posted from any thread
// run on the thread's message loop, in the order they were posted, through a
// message-only window. Modal loops (message boxes, a window's move) dispatch
// them as well, so a session waiting in Synchronize is never stuck behind a box.
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Thread.h"

class WinMainLoop final : public MainLoop {
 public:
  // Made on the thread that runs the message loop.
  WinMainLoop();
  ~WinMainLoop() override;
  WinMainLoop(const WinMainLoop&) = delete;
  WinMainLoop& operator=(const WinMainLoop&) = delete;

  void Post(std::function<void()> call) override;
  bool IsMainThread() const override;
  void Wake() override;

  // Runs the posted calls now (the loop's own message does the same).
  int ProcessPending();
  // Dispatches messages until WM_QUIT; returns its exit code.
  int Run();
  // Dispatches messages until done() is true, looking again after every
  // message and at least every tick (a thread's end wakes it).
  void RunUntil(const std::function<bool()>& done);
  // Every message the loop takes goes through this first; true: handled.
  void SetPreTranslate(std::function<bool(MSG&)> hook) { preTranslate_ = std::move(hook); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Dispatch(MSG& msg);

  HWND window_ = nullptr;
  DWORD ownerThread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  bool signalled_ = false;  // a run message is on its way
  std::function<bool(MSG&)> preTranslate_;
};
