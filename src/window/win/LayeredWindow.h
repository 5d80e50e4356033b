#pragma once
// One top-level layered window showing a composed picture with per-pixel
// alpha (UpdateLayeredWindow). It has no frame: the owner says which points
// drag it, and the window follows the mouse itself while the button is held
// (SetCapture), which works the same under every window manager. Input goes
// to the owner's handler; a picture handed over more often than every ~33 ms
// is shown when that time has passed (the last one wins).
#include <windows.h>

#include <functional>

#include "skin/Pixels.h"

class LayeredWindow {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // Positions are in the picture's pixels.
    virtual bool DragsAt(int x, int y) = 0;
    virtual void MouseMove(int x, int y) = 0;
    virtual void MouseLeave() = 0;
    virtual void MouseDown(int x, int y) = 0;
    virtual void MouseUp(int x, int y) = 0;
    // A key pressed; true when it was used.
    virtual bool KeyDown(UINT key) = 0;
    virtual void FocusChanged(bool focused) = 0;
    // The system's close (Alt+F4, the taskbar's menu).
    virtual void CloseRequested() = 0;
    // Any message the window does not handle itself; true when handled.
    virtual bool Message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) = 0;
  };

  static constexpr DWORD kFrameMs = 33;

  // className: one per installation, so a second launcher finds this window.
  LayeredWindow(Handler& handler, const wchar_t* className, const wchar_t* title, HICON icon);
  ~LayeredWindow();
  LayeredWindow(const LayeredWindow&) = delete;
  LayeredWindow& operator=(const LayeredWindow&) = delete;

  HWND Handle() const { return window_; }
  // Shows `picture` at the window's place (its size becomes the window's).
  void Present(const Skin::Pixels& picture);
  // Shows the window centred on the screen's work area.
  void ShowCentred(int width, int height);
  bool Dragging() const { return dragging_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Update();

  Handler& handler_;
  HWND window_ = nullptr;
  Skin::Pixels pending_;
  bool hasPending_ = false;
  DWORD lastUpdate_ = 0;
  bool timerSet_ = false;
  bool tracking_ = false;  // asked for WM_MOUSELEAVE
  bool pressed_ = false;   // the button went down on the window
  bool dragging_ = false;
  POINT dragStart_{};  // screen position of the press
  POINT windowStart_{};
};
