/*
 * Queues calls under a mutex and wakes the owning thread with a window message; the window
 * procedure then takes the whole queue and runs it. The procedure finds its object through the
 * window's user data, so any loop on that thread that dispatches the message runs the calls too.
 * Run and RunUntil pump messages through Dispatch, and on WM_QUIT both run what is still queued
 * before returning.
 */
#include "platform/win/WinMainLoop.h"

namespace {
constexpr UINT kRunPosted = WM_APP + 1;
constexpr wchar_t kClassName[] = L"QuarnelMainLoop";
}  // namespace

WinMainLoop::WinMainLoop() : ownerThread_(GetCurrentThreadId()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WinMainLoop::WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when a second loop registers again
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                            nullptr);
  // Messages sent during CreateWindowExW arrive before this pointer is stored, hence the null test
  // in WindowProc.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WinMainLoop::~WinMainLoop() {
  if (window_ != nullptr) DestroyWindow(window_);
}

LRESULT CALLBACK WinMainLoop::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunPosted) {
    auto* loop = reinterpret_cast<WinMainLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop != nullptr) loop->ProcessPending();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void WinMainLoop::Post(std::function<void()> call) {
  bool signal = false;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    // One message stands for every call posted until it runs.
    signal = !signalled_;
    signalled_ = true;
  }
  if (signal) PostMessageW(window_, kRunPosted, 0, 0);
}

bool WinMainLoop::IsMainThread() const { return GetCurrentThreadId() == ownerThread_; }

// WM_NULL does nothing when dispatched; it only ends a wait, so RunUntil tests done() again before
// its tick is over.
void WinMainLoop::Wake() { PostMessageW(window_, WM_NULL, 0, 0); }

int WinMainLoop::ProcessPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapping lets the calls run without the lock, so a call may Post again without deadlock;
    // with signalled_ cleared here, that Post sends a new message.
    batch.swap(calls_);
    signalled_ = false;
  }
  for (auto& call : batch) call();
  return static_cast<int>(batch.size());
}

void WinMainLoop::Dispatch(MSG& msg) {
  if (preTranslate_ && preTranslate_(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

int WinMainLoop::Run() {
  MSG msg{};
  while (true) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    Dispatch(msg);
  }
  ProcessPending();
  return static_cast<int>(msg.wParam);
}

void WinMainLoop::RunUntil(const std::function<bool()>& done) {
  constexpr DWORD kTickMs = 20;
  while (!done()) {
    MsgWaitForMultipleObjectsEx(0, nullptr, kTickMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Kept for the outer loop.
        PostQuitMessage(static_cast<int>(msg.wParam));
        ProcessPending();
        return;
      }
      Dispatch(msg);
    }
  }
}
