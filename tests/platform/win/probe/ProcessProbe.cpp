// A stand-in for the game (and the restarted launcher) on Windows: writes its
// working folder, its argument count and first argument, the token, one
// inherited variable and its other arguments as "[a][b]", in UTF-8, to
// "report" in its working folder (the variables as "unset" when absent).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t folder[MAX_PATH * 4];
  if (GetCurrentDirectoryW(MAX_PATH * 4, folder) == 0) return 2;
  const wchar_t* token = _wgetenv(L"__mossgate__");
  const wchar_t* keep = _wgetenv(L"KEEP_ME");
  const std::wstring text = std::wstring(folder) + L"\n" + std::to_wstring(argc - 1) + L":" +
                            argv[0] + L"\n" + (token != nullptr ? token : L"unset") + L"\n" +
                            (keep != nullptr ? keep : L"unset") + L"\n";
  std::wstring arguments;
  for (int i = 1; i < argc; ++i) arguments += L"[" + std::wstring(argv[i]) + L"]";
  const std::wstring all = text + arguments + L"\n";
  std::string utf8(all.size() * 4, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, all.data(), static_cast<int>(all.size()),
                                    utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
  FILE* report = _wfopen(L"report", L"wb");
  if (n <= 0 || report == nullptr) return 3;
  const bool written =
      std::fwrite(utf8.data(), 1, static_cast<size_t>(n), report) == static_cast<size_t>(n);
  return std::fclose(report) == 0 && written ? 0 : 4;
}
