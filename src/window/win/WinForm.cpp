#include "window/win/WinForm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "platform/win/InstanceWindow.h"
#include "session/LanguageTexts.h"
#include "session/Status.h"
#include "window/WindowLinks.h"
#include "window/win/ImageDecoder.h"
#include "window/win/WinAccessible.h"
#include "window/win/WinCommands.h"

namespace {

// A composition asked for; one message stands for every change until it runs.
constexpr UINT kComposeMessage = WM_APP + 2;
constexpr UINT_PTR kTickTimer = 0x7b02;
// While a closed window's session stops: how often to look whether it has.
constexpr UINT_PTR kClosingTimer = 0x7b03;
constexpr UINT kClosingPollMs = 20;

Text LoadText(uint32_t id) { return LoadStr(id); }

}  // namespace

WinForm::WinForm(const LaunchOptions& opts, HICON icon)
    : opts_(opts),
      icon_(icon),
      status_([this] { Changed(); }),
      download_([this] { Changed(); }),
      speed_([this] { Changed(); }) {}

WinForm::~WinForm() {
  taskbar_ = nullptr;
  if (accessible_ != nullptr) WinAccessible::Disconnect(accessible_);
  if (downloader_) {
    downloader_->Cancel();
    // The session may wait in a call onto this thread: keep serving them.
    while (!downloader_->Finished()) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(10);
    }
    downloader_.reset();
  }
  skin_.changed = nullptr;
}

const LabelView* WinForm::Label(ControlId id) const {
  switch (id) {
    case ControlId::lblStatus:
      return &status_;
    case ControlId::downloadStatus:
      return &download_;
    case ControlId::speedStatus:
      return &speed_;
    default:
      return nullptr;
  }
}

bool WinForm::Open() {
  launcher_ = LoadSettings();
  if (!launcher_) return false;
  // The skin: a missing or damaged pack ends the process with a box.
  Skin::SetPngDecoder(&ImageDecoder::DecodePng);
  pack_.Load(PackResourceName{int32_t{1}});
  try {
    skin_.LoadSkin(pack_, !LoadStr(100).empty());
  } catch (const std::exception& e) {
    ShowMessage(TextCodec::FromUtf8Lossy(e.what()), u"Error", MsgIcon::Error);
    return false;
  }
  LoadFonts();
  // The labels start as the layout table has them ("Loading...").
  for (auto [label, id] :
       {std::pair{&status_, ControlId::lblStatus}, std::pair{&download_, ControlId::downloadStatus},
        std::pair{&speed_, ControlId::speedStatus}}) {
    const Skin::ControlLayout& entry = Skin::LayoutOf(id);
    label->SetCaption(entry.caption != nullptr ? Text(entry.caption) : Text());
    label->SetTag(entry.tag);
  }
  ApplyLanguage(0);
  // Both commands stay disabled until the first session ends.
  skin_.Button(ControlId::StartBtn).SetEnabled(false);
  skin_.Button(ControlId::FullCheckBtn).SetEnabled(false);
  skin_.BuildRegion();
  skin_.BuildDragMask();
  skin_.changed = [this] { Changed(); };

  const std::wstring className = InstanceWindow::ClassName(std::filesystem::current_path());
  raiseMessage_ = InstanceWindow::RaiseMessage();
  window_ = std::make_unique<LayeredWindow>(*this, className.c_str(), L"Quarnel", icon_);
  const HWND hwnd = window_->Handle();
  if (hwnd == nullptr) return false;
  // A second launcher of this installation asks through this message.
  ChangeWindowMessageFilterEx(hwnd, raiseMessage_, MSGFLT_ALLOW, nullptr);
  taskbarCreated_ = WinTaskbar::ButtonCreatedMessage();
  ChangeWindowMessageFilterEx(hwnd, taskbarCreated_, MSGFLT_ALLOW, nullptr);
  // Drawn for the screen's pixels (per-monitor DPI awareness in the manifest).
  const UINT dpi = GetDpiForWindow(hwnd);
  scale_ = dpi >= 96 ? dpi / 96.0 : 1.0;
  opened_ = true;
  Compose();
  window_->ShowCentred(static_cast<int>(std::lround(Skin::kFormWidth * scale_)),
                       static_cast<int>(std::lround(Skin::kFormHeight * scale_)));
  SetTimer(hwnd, kTickTimer, Skin::kTickMs, nullptr);
  WinCommands::PlaceShortcut(launcher_->settings);
  StartSession(launcher_->settings.backup, opts_.fullCheck);
  return true;
}

void WinForm::LoadFonts() {
  if (!text_.AddOwnFonts()) {
    ShowMessage(u"Failure", u"AddFontMemResourceEx", MsgIcon::Error);
    std::_Exit(1);
  }
}

void WinForm::ApplyLanguage(int32_t base) {
  strings_.Assign(LanguageTexts::LoadBlock(static_cast<uint32_t>(base)));
  skin_.ApplyLanguage(base, &LoadText);
  const int32_t tag = status_.Tag();
  if (tag != 0) {
    // The status is rendered again with what the session rendered it with.
    const bool session = downloader_ != nullptr;
    const Text path = session && tag < 0 ? downloader_->StatusPath() : Text();
    const std::vector<int64_t> numbers = session && tag == StatusCode::kRetrying
                                             ? downloader_->StatusNumbers()
                                             : std::vector<int64_t>();
    status_.SetCaption(StatusTextFor(&strings_, tag, path, numbers));
  }
  Changed();
}

void WinForm::StartSession(bool backup, bool forceFullCheck) {
  downloader_.reset();
  downloader_ = WinCommands::StartSession(
      *launcher_, backup, forceFullCheck, opts_.maxSpeed, taskbar_, strings_,
      WinCommands::SessionViews{&status_, &download_, &speed_, &skin_.Bar(ControlId::file_progress),
                                &skin_.Bar(ControlId::total_progress),
                                &skin_.Button(ControlId::StartBtn),
                                &skin_.Button(ControlId::FullCheckBtn)});
}

void WinForm::Changed() {
  if (!opened_ || composePending_) return;
  composePending_ = PostMessageW(Handle(), kComposeMessage, 0, 0) != 0;
}

void WinForm::Compose() {
  Skin::Pixels picture = skin_.ComposeWindow(scale_);
  text_.DrawPlaces(
      picture, skin_.TextPlaces(),
      [this](ControlId id) -> std::optional<Text> {
        const LabelView* label = Label(id);
        if (label == nullptr || !label->Visible()) return std::nullopt;
        return label->Caption();
      },
      static_cast<float>(scale_));
  if (window_) window_->Present(picture);
}

int WinForm::SkinX(int x) const { return static_cast<int>(std::floor(x / scale_)); }
int WinForm::SkinY(int y) const { return static_cast<int>(std::floor(y / scale_)); }

bool WinForm::DragsAt(int x, int y) {
  // The artwork outside the controls drags too: the pair is one window here.
  return !skin_.ButtonAt(SkinX(x), SkinY(y)).has_value();
}

void WinForm::MouseMove(int x, int y) { skin_.PointerMove(SkinX(x), SkinY(y)); }

void WinForm::MouseLeave() { skin_.PointerLeave(); }

void WinForm::MouseDown(int x, int y) {
  skin_.PointerDown(SkinX(x), SkinY(y), Skin::MouseButton::Left);
}

void WinForm::MouseUp(int x, int y) {
  if (const std::optional<ControlId> clicked =
          skin_.PointerUp(SkinX(x), SkinY(y), Skin::MouseButton::Left)) {
    Press(*clicked);
  }
}

bool WinForm::KeyDown(UINT key) {
  using Key = Skin::SkinWindow::Key;
  Key pressed;
  switch (key) {
    case VK_TAB:
      pressed = GetKeyState(VK_SHIFT) < 0 ? Key::BackTab : Key::Tab;
      break;
    case VK_RETURN:
      pressed = Key::Enter;
      break;
    case VK_SPACE:
      pressed = Key::Space;
      break;
    case VK_ESCAPE:
      pressed = Key::Escape;
      break;
    default:
      return false;
  }
  const Skin::SkinWindow::KeyResult result = skin_.KeyPress(pressed);
  if (result.close) Close();
  if (result.click) Press(*result.click);
  return true;
}

void WinForm::FocusChanged(bool) { Changed(); }

void WinForm::CloseRequested() { Close(); }

void WinForm::Close() {
  // The window goes at once. A running session is cancelled: its transfer
  // stops at the next piece of data, leaving what it wrote as a dropped
  // connection would (under temporary names, a big file's whole blocks kept
  // for the next start), and the launcher ends (exit code 0) once it has stopped.
  if (closing_) return;
  closing_ = true;
  if (window_) ShowWindow(Handle(), SW_HIDE);
  if (!SessionRunning()) {
    PostQuitMessage(0);
    return;
  }
  downloader_->Cancel();
  // The loop keeps running meanwhile: the session may still be handing a
  // last call over to this thread.
  if (SetTimer(Handle(), kClosingTimer, kClosingPollMs, nullptr) == 0) PostQuitMessage(0);
}

void WinForm::Press(ControlId id) {
  if (closing_ || !skin_.Enabled(id) || !skin_.Visible(id)) return;
  switch (id) {
    case ControlId::StartBtn:
      WinCommands::StartGame(launcher_->settings);
      PostQuitMessage(0);
      return;
    case ControlId::FullCheckBtn:
      skin_.Button(ControlId::StartBtn).SetEnabled(false);
      skin_.Button(ControlId::FullCheckBtn).SetEnabled(false);
      StartSession(false, true);
      return;
    case ControlId::WebsiteBtn:
      WinCommands::OpenLink(WindowLinks::kWebsite);
      return;
    case ControlId::FbBtn:
      WinCommands::OpenLink(WindowLinks::kFacebook);
      return;
    case ControlId::DiscordBtn:
      WinCommands::OpenLink(WindowLinks::kDiscord);
      return;
    case ControlId::engBtn:
    case ControlId::secondlangBtn: {
      const int32_t base = id == ControlId::engBtn ? 0 : 100;
      if (base != skin_.LanguageBase()) ApplyLanguage(base);
      return;
    }
    case ControlId::MinBtn:
      ShowWindow(Handle(), SW_MINIMIZE);
      return;
    case ControlId::CloseBtn:
      Close();
      return;
    default:
      return;  // the forum and control panel buttons have no address
  }
}

bool WinForm::Message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  result = 0;
  if (message == kComposeMessage) {
    composePending_ = false;
    Compose();
    return true;
  }
  if (message == WM_TIMER && wparam == kTickTimer) {
    skin_.Tick();
    return true;
  }
  if (message == WM_TIMER && wparam == kClosingTimer) {
    if (!SessionRunning()) {
      KillTimer(Handle(), kClosingTimer);
      PostQuitMessage(0);
    }
    return true;
  }
  if (message == WM_TIMER && wparam == WinTaskbar::kTimerId) {
    if (taskbarObject_) taskbarObject_->Flush();
    return true;
  }
  if (message == WM_DPICHANGED) {
    // Moved to a screen of another scale: drawn anew for its pixels.
    scale_ = std::max<UINT>(LOWORD(wparam), 96) / 96.0;
    const auto* suggested = reinterpret_cast<const RECT*>(lparam);
    SetWindowPos(Handle(), nullptr, suggested->left, suggested->top,
                 suggested->right - suggested->left, suggested->bottom - suggested->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    Compose();
    return true;
  }
  if (message == raiseMessage_ && raiseMessage_ != 0) {
    // Another launcher of this installation was started: show this one.
    if (IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
    SetForegroundWindow(Handle());
    return true;
  }
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    // The shell made (or, after a restart of it, made again) the button.
    std::unique_ptr<WinTaskbar> next = WinTaskbar::ForWindow(Handle());
    taskbar_ = next.get();
    taskbarObject_ = std::move(next);
    if (taskbarObject_) taskbarObject_->SetProgressState(TaskbarState::NoProgress);
    return true;
  }
  if (message == WinAccessible::kPressMessage) {
    if (wparam < static_cast<WPARAM>(Skin::kControlCount)) Press(static_cast<ControlId>(wparam));
    return true;
  }
  if (message == WM_GETOBJECT && static_cast<LONG>(lparam) == static_cast<LONG>(OBJID_CLIENT)) {
    if (accessible_ == nullptr) accessible_ = WinAccessible::Create(*this);
    result = LresultFromObject(__uuidof(IAccessible), wparam, accessible_);
    return true;
  }
  return false;
}
