#include "window/win/WinForm.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "platform/SkinImages.h"
#include "platform/TextIds.h"
#include "platform/win/InstanceWindow.h"
#include "session/LanguageTexts.h"
#include "session/ReleaseSignature.h"
#include "session/Status.h"
#include "window/WindowLinks.h"
#include "window/win/WinAccessible.h"
#include "window/win/WinCommands.h"

namespace {

Text BeforeBar(const Text& entry) {
  const auto bar = entry.find(u'|');
  return bar == Text::npos ? Text() : entry.substr(0, bar);
}

Text AfterBar(const Text& entry) {
  const auto bar = entry.find(u'|');
  return bar == Text::npos ? entry : entry.substr(bar + 1);
}

// Whether a text's first letter with a direction reads right to left
// (Hebrew, Arabic and their presentation forms).
bool ReadsRightToLeft(const Text& text) {
  for (const char16_t c : text) {
    if ((c >= 0x0590 && c <= 0x08ff) || (c >= 0xfb1d && c <= 0xfdff) ||
        (c >= 0xfe70 && c <= 0xfefe)) {
      return true;
    }
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= 0x00c0 && c <= 0x024f)) {
      return false;
    }
  }
  return false;
}

// Draws src (premultiplied) over dst at (x, y).
void Blend(PixelImage& dst, const PixelImage& src, int x, int y) {
  for (int sy = 0; sy < src.height; ++sy) {
    const int dy = y + sy;
    if (dy < 0 || dy >= dst.height) continue;
    const uint32_t* in = src.Row(sy);
    uint32_t* out = dst.Row(dy);
    for (int sx = 0; sx < src.width; ++sx) {
      const int dx = x + sx;
      if (dx < 0 || dx >= dst.width) continue;
      const uint32_t s = in[sx];
      const uint32_t a = s >> 24;
      if (a == 255) {
        out[dx] = s;
        continue;
      }
      if (a == 0) continue;
      const uint32_t d = out[dx];
      const uint32_t keep = 255 - a;
      auto ch = [&](int shift) {
        return (((s >> shift) & 0xff) + (((d >> shift) & 0xff) * keep + 127) / 255) & 0xff;
      };
      out[dx] = (ch(24) << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
    }
  }
}

// The left part of src, `width` pixels wide, over dst at (x, y).
void BlendPart(PixelImage& dst, const PixelImage& src, int x, int y, int width) {
  if (width <= 0 || src.Empty()) return;
  PixelImage part(std::min(width, src.width), src.height);
  for (int row = 0; row < src.height; ++row)
    std::copy_n(src.Row(row), part.width, part.Row(row));
  Blend(dst, part, x, y);
}

// A dotted outline one pixel inside the rectangle: the keyboard focus.
void FocusOutline(PixelImage& dst, int x, int y, int width, int height) {
  auto dot = [&](int px, int py) {
    if (px >= 0 && py >= 0 && px < dst.width && py < dst.height && ((px + py) & 1) == 0)
      dst.Row(py)[px] = 0xffffffff;
  };
  for (int i = 0; i < width; ++i) {
    dot(x + i, y);
    dot(x + i, y + height - 1);
  }
  for (int i = 0; i < height; ++i) {
    dot(x, y + i);
    dot(x + width - 1, y + i);
  }
}

}  // namespace

WinForm::WinForm(const LaunchOptions& opts, HICON icon) : opts_(opts), icon_(icon) {
  BuildControls();
}

WinForm::~WinForm() {
  taskbar_ = nullptr;
  if (accessible_ != nullptr) WinAccessible::Disconnect(accessible_);
  if (downloader_) {
    downloader_->Terminate();
    // The session may wait in a call onto this thread: keep serving them.
    while (!downloader_->Finished()) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(10);
    }
    downloader_.reset();
  }
}

void WinForm::BuildControls() {
  auto changed = [this] { Changed(); };
  auto button = [&](Command command, int x, int y, int w, int h, bool visible) {
    Button b;
    b.command = command;
    b.x = x;
    b.y = y;
    b.width = w;
    b.height = h;
    b.visible = visible;
    b.view = std::make_unique<WinButton>(changed);
    buttons_.push_back(std::move(b));
  };
  // Keyboard order: the main commands first, the window's own buttons last.
  button(Command::Start, 525, 423, 198, 40, true);
  button(Command::FullCheck, 571, 479, 105, 23, true);
  button(Command::Website, 705, 311, 27, 26, true);
  button(Command::Facebook, 705, 343, 27, 26, true);
  button(Command::Discord, 704, 374, 29, 28, true);
  button(Command::Forum, 8, 37, 121, 21, false);
  button(Command::ControlPanel, 8, 64, 121, 21, false);
  button(Command::English, 773, 8, 19, 12, false);
  button(Command::SecondLanguage, 773, 26, 19, 12, false);
  button(Command::Minimise, 652, 358, 12, 11, true);
  button(Command::Close, 676, 340, 12, 11, true);
  for (Button& b : buttons_) {
    const bool startsEnabled = b.command == Command::Website || b.command == Command::Facebook ||
                               b.command == Command::Discord || b.command == Command::Minimise ||
                               b.command == Command::Close;
    b.view->SetEnabled(startsEnabled);
  }
  auto label = [&](Label& l, int x, int y, int w, int h, uint32_t colour) {
    l.view = std::make_unique<WinLabel>(changed);
    l.x = x;
    l.y = y;
    l.width = w;
    l.height = h;
    l.colour = colour;
  };
  label(download_, 180, 412, 203, 18, 0xaaa39c);
  label(status_, 180, 457, 345, 18, 0xaaa39c);
  label(speed_, 206, 387, 188, 19, 0x9b9189);
  status_.view->SetCaption(u"Loading...");
  status_.view->SetTag(1);
  auto bar = [&](Bar& b, int x, int y, int w, int h, bool visible) {
    b.view = std::make_unique<WinBar>(changed, visible);
    b.x = x;
    b.y = y;
    b.width = w;
    b.height = h;
  };
  bar(fileBar_, 8, 8, 427, 23, false);
  bar(totalBar_, 163, 429, 359, 30, true);
}

bool WinForm::Open() {
  launcher_ = LoadSettings();
  if (!launcher_) return false;
  const char* why = nullptr;
  if (!skin_.Load(&why)) {
    ShowMessage(TextCodec::Ascii(std::string("The launcher's skin (its image pack) cannot be used: ") +
                                 why + ". The launcher cannot start without it."),
                u"Error", MsgIcon::Error);
    return false;
  }
  background_ = skin_.Get(SkinImages::kBackground);
  if (background_.Empty()) {
    ShowMessage(u"The launcher's skin has no background picture.", u"Error", MsgIcon::Error);
    return false;
  }
  auto pair = [&](Command command, SkinImages::ButtonPair ids) {
    Button& b = ButtonOf(command);
    b.normal = skin_.Get(ids.normal);
    b.hover = skin_.Get(ids.hover);
    b.disabled = b.normal;
    // Sized by its picture, as the skin's buttons are.
    if (!b.normal.Empty()) {
      b.width = b.normal.width;
      b.height = b.normal.height;
    }
  };
  pair(Command::Close, SkinImages::kClose);
  pair(Command::Minimise, SkinImages::kMinimise);
  pair(Command::Website, SkinImages::kWebsite);
  pair(Command::Facebook, SkinImages::kFacebook);
  pair(Command::Discord, SkinImages::kDiscord);
  pair(Command::Forum, SkinImages::kForum);
  pair(Command::ControlPanel, SkinImages::kControlPanel);
  for (auto [command, id] : {std::pair{Command::English, SkinImages::kEnglishFlag},
                             std::pair{Command::SecondLanguage, SkinImages::kSecondLanguageFlag}}) {
    Button& b = ButtonOf(command);
    b.normal = b.hover = b.disabled = skin_.Get(id);
    if (!b.normal.Empty() && !LoadStr(100).empty()) {
      b.width = b.normal.width;
      b.height = b.normal.height;
      b.visible = true;
      b.view->SetEnabled(true);
    }
  }
  auto bars = [&](Bar& bar, SkinImages::BarImages ids) {
    bar.background = skin_.Get(ids.background);
    bar.fill = skin_.Get(ids.bar);
    bar.peak = skin_.Get(ids.peak);
    bar.decoration = skin_.Get(ids.decoration);
  };
  bars(fileBar_, SkinImages::kFileProgress);
  bars(totalBar_, SkinImages::kTotalProgress);
  LoadFonts();
  ApplyLanguage();

  const std::filesystem::path folder = std::filesystem::current_path();
  const std::wstring className = InstanceWindow::ClassName(folder);
  raiseMessage_ = InstanceWindow::RaiseMessage();
  window_ = std::make_unique<LayeredWindow>(*this, className.c_str(), L"Quarnel", icon_);
  if (window_->Handle() == nullptr) return false;
  // A second launcher of this installation asks through this message; the
  // filter lets it through from a process of another integrity level too.
  ChangeWindowMessageFilterEx(window_->Handle(), raiseMessage_, MSGFLT_ALLOW, nullptr);
  taskbarCreated_ = WinTaskbar::ButtonCreatedMessage();
  ChangeWindowMessageFilterEx(window_->Handle(), taskbarCreated_, MSGFLT_ALLOW, nullptr);
  opened_ = true;
  Compose();
  window_->ShowCentred(background_.width, background_.height);
  WinCommands::PlaceShortcut(launcher_->settings);
  StartSession(launcher_->settings.backup, opts_.fullCheck);
  return true;
}

void WinForm::LoadFonts() {
  for (uint32_t base = 0;; base += 100) {
    const Text entry = LoadStr(base);
    if (entry.empty()) break;
    const ResourceEntry* font = OwnResources()->Find(ResType::RcData, std::u16string_view(BeforeBar(entry)));
    if (font == nullptr || font->data.empty() || !text_.AddFont(font->data)) {
      ShowMessage(u"Failure", u"AddFontMemResourceEx", MsgIcon::Error);
      std::_Exit(1);
    }
  }
}

void WinForm::ApplyLanguage() {
  const std::vector<Text> texts = LanguageTexts::LoadBlock(static_cast<uint32_t>(langBase_));
  fontFamily_ = texts.empty() ? Text() : AfterBar(texts[0]);
  strings_.Assign(texts);
  rightToLeft_ = ReadsRightToLeft(strings_.Get(1));
  const int32_t tag = status_.view->Tag();
  if (tag != 0) {
    const bool session = downloader_ != nullptr;
    const Text path = session && tag < 0 ? downloader_->StatusPath() : Text();
    const std::vector<int64_t> numbers = session && tag == StatusCode::kRetrying
                                             ? downloader_->StatusNumbers()
                                             : std::vector<int64_t>();
    status_.view->SetCaption(StatusTextFor(&strings_, tag, path, numbers));
  }
  auto pictures = [&](Command command, int32_t disabled, int32_t normal, int32_t hover) {
    Button& b = ButtonOf(command);
    b.disabled = skin_.Get(disabled);
    b.normal = skin_.Get(normal);
    b.hover = skin_.Get(hover);
    if (!b.normal.Empty()) {
      b.width = b.normal.width;
      b.height = b.normal.height;
    }
  };
  pictures(Command::FullCheck, SkinImages::FullCheckDisabled(langBase_),
           SkinImages::FullCheckNormal(langBase_), SkinImages::FullCheckHover(langBase_));
  pictures(Command::Start, SkinImages::StartDisabled(langBase_), SkinImages::StartNormal(langBase_),
           SkinImages::StartHover(langBase_));
  auto name = [&](Command command, TextIds::Entry entry) {
    Text t = LoadStr(static_cast<uint32_t>(langBase_) + entry.id);
    if (t.empty()) t = entry.fallback;
    ButtonOf(command).name = t;
  };
  name(Command::Start, TextIds::kStartButton);
  name(Command::FullCheck, TextIds::kFullCheckButton);
  name(Command::Close, TextIds::kCloseButton);
  name(Command::Minimise, TextIds::kMinimiseButton);
  name(Command::Website, TextIds::kWebsiteButton);
  Changed();
}

void WinForm::StartSession(bool backup, bool forceFullCheck) {
  downloader_.reset();
  downloader_ = WinCommands::StartSession(
      *launcher_, backup, forceFullCheck, opts_.maxSpeed, taskbar_, strings_,
      WinCommands::SessionViews{status_.view.get(), download_.view.get(), speed_.view.get(),
                                fileBar_.view.get(), totalBar_.view.get(),
                                ButtonOf(Command::Start).view.get(),
                                ButtonOf(Command::FullCheck).view.get()});
}

WinForm::Button& WinForm::ButtonOf(Command command) {
  return buttons_[static_cast<size_t>(command)];
}

bool WinForm::Usable(const Button& button) const {
  return button.visible && button.view->Enabled();
}

namespace {
// A composition asked for; one message stands for every change until it runs.
constexpr UINT kComposeMessage = WM_APP + 2;
}  // namespace

void WinForm::Changed() {
  if (!opened_ || composePending_) return;
  composePending_ = PostMessageW(Handle(), kComposeMessage, 0, 0) != 0;
}

void WinForm::Compose() {
  PixelImage picture = background_;
  for (const Bar* bar : {&fileBar_, &totalBar_}) {
    if (!bar->view->Visible()) continue;
    Blend(picture, bar->background, bar->x, bar->y);
    const int64_t max = bar->view->Max();
    const int64_t pos = std::clamp<int64_t>(bar->view->Position(), 0, std::max<int64_t>(max, 0));
    const int width =
        max > 0 ? static_cast<int>(static_cast<double>(pos) / static_cast<double>(max) * bar->width)
                : 0;
    BlendPart(picture, bar->fill, bar->x, bar->y, width);
    Blend(picture, bar->decoration, bar->x, bar->y);
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const Button& b = buttons_[i];
    if (!b.visible) continue;
    const PixelImage& face = !b.view->Enabled()               ? b.disabled
                             : static_cast<int>(i) == hover_ ? b.hover
                                                              : b.normal;
    Blend(picture, face.Empty() ? b.normal : face, b.x, b.y);
    if (hasFocus_ && keyboardUsed_ && static_cast<int>(i) == focus_)
      FocusOutline(picture, b.x - 2, b.y - 2, b.width + 4, b.height + 4);
  }
  for (const Label* label : {&download_, &status_, &speed_}) {
    if (!label->view->Visible()) continue;
    TextPainter::Style style;
    style.family = fontFamily_;
    style.colour = label->colour;
    style.rightToLeft = rightToLeft_;
    text_.Draw(picture, {label->x, label->y, label->width, label->height}, label->view->Caption(),
               style);
  }
  composed_ = std::move(picture);
  if (window_) window_->Present(composed_);
}

WinForm::Button* WinForm::ButtonAt(int x, int y) {
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
    Button& b = *it;
    if (!b.visible || x < b.x || y < b.y || x >= b.x + b.width || y >= b.y + b.height) continue;
    // Clear pixels of a button's picture are not the button.
    const PixelImage& face = b.normal;
    if (!face.Empty() && x - b.x < face.width && y - b.y < face.height &&
        (face.Row(y - b.y)[x - b.x] >> 24) == 0) {
      continue;
    }
    return &b;
  }
  return nullptr;
}

bool WinForm::DragsAt(int x, int y) { return ButtonAt(x, y) == nullptr; }

void WinForm::MouseMove(int x, int y) {
  Button* b = ButtonAt(x, y);
  const int over = b != nullptr && b->view->Enabled() ? static_cast<int>(b - buttons_.data()) : -1;
  if (over == hover_) return;
  hover_ = over;
  Compose();
}

void WinForm::MouseLeave() {
  if (hover_ < 0) return;
  hover_ = -1;
  Compose();
}

void WinForm::MouseDown(int x, int y) {
  Button* b = ButtonAt(x, y);
  pressed_ = b != nullptr && Usable(*b) ? static_cast<int>(b - buttons_.data()) : -1;
}

void WinForm::MouseUp(int x, int y) {
  const int was = pressed_;
  pressed_ = -1;
  Button* b = ButtonAt(x, y);
  // A click: released on the button it went down on.
  if (was >= 0 && b == &buttons_[static_cast<size_t>(was)] && Usable(*b)) Press(b->command);
}

void WinForm::MoveFocus(int step) {
  const int n = static_cast<int>(buttons_.size());
  for (int i = 1; i <= n; ++i) {
    const int next = ((focus_ < 0 ? (step > 0 ? -1 : 0) : focus_) + step * i + n * 2) % n;
    if (Usable(buttons_[static_cast<size_t>(next)])) {
      focus_ = next;
      return;
    }
  }
  focus_ = -1;
}

bool WinForm::KeyDown(UINT key) {
  switch (key) {
    case VK_ESCAPE:
      WinCommands::CloseNow();
      return true;
    case VK_TAB:
      keyboardUsed_ = true;
      MoveFocus(GetKeyState(VK_SHIFT) < 0 ? -1 : 1);
      Compose();
      return true;
    case VK_RETURN:
    case VK_SPACE:
      if (focus_ >= 0 && Usable(buttons_[static_cast<size_t>(focus_)])) {
        Press(buttons_[static_cast<size_t>(focus_)].command);
      }
      return true;
    default:
      return false;
  }
}

void WinForm::FocusChanged(bool focused) {
  // Keyboard input starts with no button focused: Tab goes to the first one.
  hasFocus_ = focused;
  Compose();
}

void WinForm::CloseRequested() { WinCommands::CloseNow(); }

void WinForm::Press(Command command) {
  switch (command) {
    case Command::Start:
      if (!Usable(ButtonOf(command))) return;
      WinCommands::StartGame(launcher_->settings);
      PostQuitMessage(0);
      return;
    case Command::FullCheck:
      if (!Usable(ButtonOf(command))) return;
      ButtonOf(Command::Start).view->SetEnabled(false);
      ButtonOf(Command::FullCheck).view->SetEnabled(false);
      StartSession(false, true);
      return;
    case Command::Website:
      WinCommands::OpenLink(WindowLinks::kWebsite);
      return;
    case Command::Facebook:
      WinCommands::OpenLink(WindowLinks::kFacebook);
      return;
    case Command::Discord:
      WinCommands::OpenLink(WindowLinks::kDiscord);
      return;
    case Command::Forum:
    case Command::ControlPanel:
      return;
    case Command::English:
    case Command::SecondLanguage: {
      const int base = command == Command::English ? 0 : 100;
      if (base == langBase_) return;
      langBase_ = base;
      ApplyLanguage();
      return;
    }
    case Command::Minimise:
      ShowWindow(Handle(), SW_MINIMIZE);
      return;
    case Command::Close:
      WinCommands::CloseNow();
      return;
  }
}

bool WinForm::Message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (message == kComposeMessage) {
    composePending_ = false;
    Compose();
    result = 0;
    return true;
  }
  if (message == raiseMessage_ && raiseMessage_ != 0) {
    // Another launcher of this installation was started: show this one.
    if (IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
    SetForegroundWindow(Handle());
    result = 0;
    return true;
  }
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    // The shell made (or, after a restart of it, made again) the button.
    std::unique_ptr<WinTaskbar> next = WinTaskbar::ForWindow(Handle());
    taskbar_ = next.get();
    taskbarObject_ = std::move(next);
    if (taskbarObject_) taskbarObject_->SetProgressState(TaskbarState::NoProgress);
    result = 0;
    return true;
  }
  if (message == WM_TIMER && wparam == WinTaskbar::kTimerId) {
    if (taskbarObject_) taskbarObject_->Flush();
    result = 0;
    return true;
  }
  if (message == WinAccessible::kPressMessage) {
    if (wparam < static_cast<WPARAM>(kCommands)) Press(static_cast<Command>(wparam));
    result = 0;
    return true;
  }
  if (message == WM_GETOBJECT && static_cast<LONG>(lparam) == static_cast<LONG>(OBJID_CLIENT)) {
    if (accessible_ == nullptr) accessible_ = WinAccessible::Create(*this);
    result = LresultFromObject(IID_IAccessible, wparam, reinterpret_cast<IUnknown*>(accessible_));
    return true;
  }
  return false;
}
