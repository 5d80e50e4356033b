#include "platform/win/SystemMessageBox.h"

#include <windows.h>

#include <string>

namespace {

UINT IconFlag(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Error:
      return MB_ICONERROR;
    case MsgIcon::Warning:
      return MB_ICONWARNING;
    case MsgIcon::Information:
      return MB_ICONINFORMATION;
    case MsgIcon::None:
      break;
  }
  return 0;
}

// Text is UTF-16 already; a NUL inside would cut the box's text short, so it shows as a space.
std::wstring Wide(const Text& text) {
  std::wstring out(text.begin(), text.end());
  for (wchar_t& c : out) {
    if (c == L'\0') c = L' ';
  }
  return out;
}

}  // namespace

void SystemMessagePresenter::Show(const Text& text, const Text& caption, MsgIcon icon) {
  const std::wstring body = Wide(text);
  const std::wstring title = Wide(caption);
  // 0 is the documented failure; wine without a display answers -1.
  const int answer = MessageBoxW(nullptr, body.c_str(), title.c_str(),
                                 MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | IconFlag(icon));
  if (answer <= 0) {
    StderrPresenter().Show(text, caption, icon);
  }
}
