/*
 * Keeps one frameless window on screen and turns its raw messages into calls on the owner's
 * handler. Present stores a picture and either draws it through Update at once or lets a timer do
 * so, so drawing is held to one frame per kFrameMs. WindowProc finds the object behind the window
 * and passes the message to Handle, which runs dragging itself and offers what it does not use to
 * the handler before the system. The handler is already called while the constructor runs, so it
 * must be able to take messages by then.
 */
#include "window/win/LayeredWindow.h"

#include <windowsx.h>

#include <cstring>

namespace {
constexpr UINT_PTR kFrameTimer = 1;
}  // namespace

LayeredWindow::LayeredWindow(Handler& handler, const wchar_t* className, const wchar_t* title,
                             HICON icon)
    : handler_(handler) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &LayeredWindow::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.lpszClassName = className;
  RegisterClassExW(&wc);
  // One window with a taskbar entry: a popup (no frame) that can be minimised
  // and closed from the taskbar.
  window_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_APPWINDOW, className, title,
                            WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, 0, 0, 1, 1, nullptr, nullptr,
                            instance, this);
  if (window_ != nullptr && icon != nullptr) {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
}

// The pointer is cleared first, so the messages DestroyWindow sends go to DefWindowProcW and no
// longer reach the handler.
LayeredWindow::~LayeredWindow() {
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

LRESULT CALLBACK LayeredWindow::WindowProc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  // WM_NCCREATE brings the `this` given to CreateWindowExW. Messages that come before it find no
  // object and get the default treatment.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<LayeredWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // CreateWindowExW has not returned yet when the first messages arrive, and Handle needs the
  // window for its calls.
  if (self->window_ == nullptr) self->window_ = window;
  return self->Handle(message, wparam, lparam);
}

void LayeredWindow::ShowCentred(int width, int height) {
  // The whole screen is the fallback should the work area not be readable. With a work area of
  // 1920 x 1040 at 0,0, a window of 800 x 600 lands at 560,220.
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int x = area.left + (area.right - area.left - width) / 2;
  const int y = area.top + (area.bottom - area.top - height) / 2;
  SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
}

void LayeredWindow::Present(const Skin::Pixels& picture) {
  pending_ = picture;
  hasPending_ = true;
  const DWORD now = GetTickCount();
  // Unsigned subtraction stays right when the tick count wraps. 10 ms after the last frame the
  // timer is set for the remaining 23 ms; while it runs, a newer picture just replaces the pending
  // one.
  if (now - lastUpdate_ >= kFrameMs) {
    Update();
  } else if (!timerSet_) {
    timerSet_ = SetTimer(window_, kFrameTimer, kFrameMs - (now - lastUpdate_), nullptr) != 0;
  }
}

void LayeredWindow::Update() {
  // The timer can fire after Present has already drawn the picture; then there is nothing left to
  // do.
  if (!hasPending_ || pending_.Empty()) return;
  hasPending_ = false;
  lastUpdate_ = GetTickCount();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = pending_.width;
  info.bmiHeader.biHeight = -pending_.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    // Rows of 32-bit pixels have no padding, so the whole picture is copied in one block.
    std::memcpy(bits, pending_.argb.data(), pending_.argb.size() * sizeof(uint32_t));
    const HGDIOBJ old = SelectObject(memory, bitmap);
    // The present position is handed back, so only the size and the content change.
    RECT place{};
    GetWindowRect(window_, &place);
    POINT to{place.left, place.top};
    SIZE size{pending_.width, pending_.height};
    POINT from{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(window_, screen, &to, &size, memory, &from, 0, &blend, ULW_ALPHA);
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

LRESULT LayeredWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam == kFrameTimer) {
        // Windows timers repeat; this one is wanted once per delayed frame.
        KillTimer(window_, kFrameTimer);
        timerSet_ = false;
        Update();
        return 0;
      }
      break;
    case WM_MOUSEMOVE: {
      const int x = GET_X_LPARAM(lparam);
      const int y = GET_Y_LPARAM(lparam);
      if (!tracking_) {
        // A leave request is good for one WM_MOUSELEAVE, so tracking_ is cleared there and the
        // next move asks again.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
        tracking_ = TrackMouseEvent(&track) != 0;
      }
      if (dragging_) {
        // Screen positions are compared because client positions shift with the moving window.
        // Pressed at 500,300 with the window at 400,200, a mouse now at 520,310 puts the window at
        // 420,210.
        POINT now{x, y};
        ClientToScreen(window_, &now);
        SetWindowPos(window_, nullptr, windowStart_.x + now.x - dragStart_.x,
                     windowStart_.y + now.y - dragStart_.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      handler_.MouseMove(x, y);
      return 0;
    }
    case WM_MOUSELEAVE:
      tracking_ = false;
      if (!dragging_) handler_.MouseLeave();
      return 0;
    case WM_LBUTTONDOWN: {
      const int x = GET_X_LPARAM(lparam);
      const int y = GET_Y_LPARAM(lparam);
      SetFocus(window_);
      pressed_ = true;
      SetCapture(window_);
      if (handler_.DragsAt(x, y)) {
        // The window follows the mouse until the button is released.
        dragging_ = true;
        dragStart_ = POINT{x, y};
        ClientToScreen(window_, &dragStart_);
        RECT place{};
        GetWindowRect(window_, &place);
        windowStart_ = POINT{place.left, place.top};
        return 0;
      }
      handler_.MouseDown(x, y);
      return 0;
    }
    case WM_LBUTTONUP: {
      // Both flags are read before ReleaseCapture, which sends WM_CAPTURECHANGED and clears them.
      // The end of a drag is not reported as a click.
      const bool wasPressed = pressed_;
      const bool wasDragging = dragging_;
      pressed_ = false;
      dragging_ = false;
      if (GetCapture() == window_) ReleaseCapture();
      if (wasPressed && !wasDragging) handler_.MouseUp(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    }
    case WM_CAPTURECHANGED:
      pressed_ = false;
      dragging_ = false;
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (handler_.KeyDown(static_cast<UINT>(wparam))) return 0;
      break;
    case WM_SETFOCUS:
      handler_.FocusChanged(true);
      return 0;
    case WM_KILLFOCUS:
      handler_.FocusChanged(false);
      return 0;
    // The window stays open here; the owner decides, and the destructor destroys it.
    case WM_CLOSE:
      handler_.CloseRequested();
      return 0;
    case WM_NCHITTEST:
      // The whole picture is client area: drags are the window's own.
      return HTCLIENT;
    default:
      break;
  }
  LRESULT result = 0;
  if (handler_.Message(message, wparam, lparam, result)) return result;
  return DefWindowProcW(window_, message, wparam, lparam);
}
