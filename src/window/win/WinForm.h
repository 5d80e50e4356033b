#pragma once
// The launcher's window on Windows: one layered window showing the skin's
// composition of the window pair (Skin::SkinWindow: background, controls,
// focus outline) with the labels' texts drawn over it by DirectWrite. It
// drives the same update session as the Qt window through the same views:
// the skin's buttons and bars, and labels of its own.
#include <windows.h>
#include <oleacc.h>

#include <array>
#include <memory>
#include <optional>

#include "platform/Views.h"
#include "platform/win/WinTaskbar.h"
#include "session/DownloaderThread.h"
#include "session/LaunchOptions.h"
#include "session/Settings.h"
#include "skin/SkinWindow.h"
#include "skin/TPngPack.h"
#include "window/win/LayeredWindow.h"
#include "window/win/TextPainter.h"
#include "window/win/WinViews.h"

class WinForm final : public LayeredWindow::Handler {
 public:
  using ControlId = Skin::ControlId;

  WinForm(const LaunchOptions& opts, HICON icon);
  ~WinForm() override;

  // Loads the settings, the skin and the fonts, opens the window and starts
  // the first session. False: the launcher cannot run (a box has said why).
  bool Open();
  HWND Handle() const { return window_ ? window_->Handle() : nullptr; }
  bool SessionRunning() const { return downloader_ && !downloader_->Finished(); }

  // What the accessibility object reads.
  const Skin::SkinWindow& Skin() const { return skin_; }
  const LabelView* Label(ControlId id) const;
  // A button's command, as a click runs it.
  void Press(ControlId id);
  // Window pixels per skin pixel (the screen's DPI / 96).
  double Scale() const { return scale_; }

  // LayeredWindow::Handler
  bool DragsAt(int x, int y) override;
  void MouseMove(int x, int y) override;
  void MouseLeave() override;
  void MouseDown(int x, int y) override;
  void MouseUp(int x, int y) override;
  bool KeyDown(UINT key) override;
  void FocusChanged(bool focused) override;
  void CloseRequested() override;
  bool Message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

 private:
  void LoadFonts();
  void ApplyLanguage(int32_t base);
  void StartSession(bool backup, bool forceFullCheck);
  // The player's close: hides the window, cancels a running session and
  // ends the message loop once it has stopped.
  void Close();
  void Changed();
  void Compose();
  int SkinX(int x) const;
  int SkinY(int y) const;

  LaunchOptions opts_;
  HICON icon_;
  std::unique_ptr<LayeredWindow> window_;
  std::optional<LauncherSettings> launcher_;
  TPngPack pack_;
  Skin::SkinWindow skin_;
  TextPainter text_;
  LanguageStrings strings_;
  // The labels the session writes: status, download and speed lines.
  WinLabel status_, download_, speed_;
  TaskbarSlot taskbar_{nullptr};
  std::unique_ptr<WinTaskbar> taskbarObject_;
  std::unique_ptr<TDownloaderThread> downloader_;
  double scale_ = 1.0;
  bool opened_ = false;
  bool composePending_ = false;
  bool closing_ = false;
  IAccessible* accessible_ = nullptr;
  UINT raiseMessage_ = 0;
  UINT taskbarCreated_ = 0;
};
