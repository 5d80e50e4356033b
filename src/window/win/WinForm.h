#pragma once
// The launcher's window on Windows: one layered window showing the skin
// composed in software (background, controls, texts, bars), driving the same
// update session as the Qt window through the same views.
#include <windows.h>
#include <oleacc.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Views.h"
#include "platform/win/WinTaskbar.h"
#include "session/DownloaderThread.h"
#include "session/LaunchOptions.h"
#include "session/Settings.h"
#include "window/win/LayeredWindow.h"
#include "window/win/PixelImage.h"
#include "window/win/SkinPictures.h"
#include "window/win/TextPainter.h"
#include "window/win/WinViews.h"

class WinForm final : public LayeredWindow::Handler {
 public:
  // Controls that take the pointer and the keyboard, in keyboard order.
  enum class Command {
    Start,
    FullCheck,
    Website,
    Facebook,
    Discord,
    Forum,
    ControlPanel,
    English,
    SecondLanguage,
    Minimise,
    Close
  };
  static constexpr int kCommands = 11;

  struct Button {
    Command command;
    int x = 0, y = 0, width = 0, height = 0;
    bool visible = true;
    std::unique_ptr<WinButton> view;
    // Pictures by state (the skin's frames); empty: nothing drawn.
    PixelImage normal, hover, disabled;
    Text name;  // what a screen reader says
  };
  struct Label {
    std::unique_ptr<WinLabel> view;
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t colour = 0;
  };
  struct Bar {
    std::unique_ptr<WinBar> view;
    int x = 0, y = 0, width = 0, height = 0;
    PixelImage background, fill, peak, decoration;
  };

  WinForm(const LaunchOptions& opts, HICON icon);
  ~WinForm() override;

  // Loads the settings, the skin and the fonts, opens the window and starts
  // the first session. False: the launcher cannot run (a box has said why).
  bool Open();
  HWND Handle() const { return window_ ? window_->Handle() : nullptr; }
  bool SessionRunning() const { return downloader_ && !downloader_->Finished(); }

  // What the accessibility object reads.
  const std::vector<Button>& Buttons() const { return buttons_; }
  const Label& Status() const { return status_; }
  const Bar& TotalBar() const { return totalBar_; }
  const Bar& FileBar() const { return fileBar_; }
  void Press(Command command);
  // The composed picture as last shown (tests, screenshots).
  const PixelImage& Composed() const { return composed_; }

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
  void BuildControls();
  void LoadFonts();
  void ApplyLanguage();
  void StartSession(bool backup, bool forceFullCheck);
  void Changed();
  void Compose();
  Button* ButtonAt(int x, int y);
  Button& ButtonOf(Command command);
  bool Usable(const Button& button) const;
  void MoveFocus(int step);

  LaunchOptions opts_;
  HICON icon_;
  std::unique_ptr<LayeredWindow> window_;
  std::optional<LauncherSettings> launcher_;
  SkinPictures skin_;
  TextPainter text_;
  PixelImage background_;
  LanguageStrings strings_;
  int langBase_ = 0;
  Text fontFamily_;
  bool rightToLeft_ = false;
  std::vector<Button> buttons_;
  Label status_, download_, speed_;
  Bar fileBar_, totalBar_;
  TaskbarSlot taskbar_{nullptr};
  std::unique_ptr<WinTaskbar> taskbarObject_;
  UINT taskbarCreated_ = 0;
  std::unique_ptr<TDownloaderThread> downloader_;
  PixelImage composed_;
  int hover_ = -1;    // index into buttons_
  int pressed_ = -1;  // the button the mouse went down on
  int focus_ = -1;    // keyboard focus; shown while the window has the keyboard
  bool keyboardUsed_ = false;
  bool hasFocus_ = false;
  bool opened_ = false;
  bool composePending_ = false;
  IAccessible* accessible_ = nullptr;
  UINT raiseMessage_ = 0;
};
