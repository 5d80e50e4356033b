// What a second process sees of the launcher's window under wine, for the
// window's end-to-end test. Prints UTF-8 lines on stdout.
//   window_probe tree         the window's place, then one line per accessible
//                             child: id, role, state, name, value (tab-separated)
//   window_probe press ID     the child's default action (a button's press)
//   window_probe iconic       1 when the window is minimised, else 0
//   window_probe link FILE    a shell link's target, working folder, description
// Exit code 3: no launcher window.
#include <windows.h>
#include <objbase.h>
#include <oleacc.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The first WideCharToMultiByte call only measures: with no output buffer it returns the byte
// count n, which sizes utf8 for the second call. The length is passed explicitly, so no
// terminating zero is counted or written. An empty text measures as 0 and comes out as a bare line
// end.
void Print(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                      nullptr, nullptr);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fputc('\n', stdout);
}

BOOL CALLBACK FindLauncher(HWND window, LPARAM found) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  // Only the start of the class name has to match, so whatever follows the hyphen may vary.
  if (std::wstring_view(name).starts_with(L"QuarnelLauncher-")) {
    *reinterpret_cast<HWND*>(found) = window;
    // FALSE ends the enumeration, so the first match in EnumWindows order is the one kept.
    return FALSE;
  }
  return TRUE;
}

HWND Launcher() {
  HWND found = nullptr;
  // EnumWindows also returns FALSE when the callback stops it, so its result can't tell success
  // from failure; found staying null is the sign that nothing matched.
  EnumWindows(&FindLauncher, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Takes ownership of the BSTR: it copies the characters, then frees it, so the caller must not use
// it again. Null, which a property that was not supplied leaves behind, becomes an empty text.
std::wstring Text(BSTR text) {
  std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : L"";
  SysFreeString(text);
  return out;
}

int Tree(HWND window) {
  IAccessible* accessible = nullptr;
  if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                        __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&accessible)))) {
    return 4;
  }
  RECT place{};
  GetWindowRect(window, &place);
  // Position and size are in screen coordinates and cover the whole window, frame included. Width
  // is right minus left: edges at 100 and 740 print 640.
  Print(L"window\t" + std::to_wstring(place.left) + L"\t" + std::to_wstring(place.top) + L"\t" +
        std::to_wstring(place.right - place.left) + L"\t" +
        std::to_wstring(place.bottom - place.top));
  LONG count = 0;
  accessible->get_accChildCount(&count);
  // Child ids start at 1 because 0 (CHILDID_SELF) means the object itself.
  for (LONG id = 1; id <= count; ++id) {
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    BSTR name = nullptr;
    BSTR value = nullptr;
    VARIANT role;
    VARIANT state;
    VariantInit(&role);
    VariantInit(&state);
    accessible->get_accName(child, &name);
    accessible->get_accValue(child, &value);
    accessible->get_accRole(child, &role);
    accessible->get_accState(child, &state);
    // A role or state that is not a plain integer prints as -1, so each line keeps its five
    // columns.
    Print(std::to_wstring(id) + L"\t" + std::to_wstring(role.vt == VT_I4 ? role.lVal : -1) + L"\t" +
          std::to_wstring(state.vt == VT_I4 ? state.lVal : -1) + L"\t" + Text(name) + L"\t" +
          Text(value));
  }
  accessible->Release();
  return 0;
}

int Press(HWND window, LONG id) {
  IAccessible* accessible = nullptr;
  if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                        __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&accessible)))) {
    return 4;
  }
  VARIANT child;
  VariantInit(&child);
  child.vt = VT_I4;
  child.lVal = id;
  const HRESULT hr = accessible->accDoDefaultAction(child);
  accessible->Release();
  // 5 means the object was reached but its action failed; 4 above means it could not be reached.
  return SUCCEEDED(hr) ? 0 : 5;
}

int Link(const wchar_t* file) {
  IShellLinkW* shell = nullptr;
  IPersistFile* persist = nullptr;
  if (FAILED(
          CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&shell))) ||
      FAILED(shell->QueryInterface(IID_PPV_ARGS(&persist))) ||
      FAILED(persist->Load(file, STGM_READ))) {
    return 6;
  }
  wchar_t text[MAX_PATH * 2] = {};
  // SLGP_RAWPATH gives the target as stored, with environment variables left unexpanded.
  shell->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  Print(text);
  shell->GetWorkingDirectory(text, MAX_PATH * 2);
  Print(text);
  shell->GetDescription(text, MAX_PATH * 2);
  Print(text);
  persist->Release();
  shell->Release();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring command = argv[1];
  int code = 2;
  // Handled before the window search, so a link can be read while no launcher runs.
  if (command == L"link" && argc == 3) {
    code = Link(argv[2]);
  } else {
    const HWND window = Launcher();
    if (window == nullptr) {
      code = 3;
    } else if (command == L"tree") {
      code = Tree(window);
    } else if (command == L"press" && argc == 3) {
      code = Press(window, static_cast<LONG>(_wtoi(argv[2])));
    } else if (command == L"iconic") {
      Print(IsIconic(window) ? L"1" : L"0");
      code = 0;
    }
  }
  std::fflush(stdout);
  // Tree and Press have released their interfaces by now, as COM requires before it is shut down.
  CoUninitialize();
  return code;
}
