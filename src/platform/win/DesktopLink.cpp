/*
 * Checks the shortcut name, finds the desktop folder, then fills in a shell link through COM and
 * saves it there. Name and folder problems get results of their own; a COM failure in Write
 * becomes Failed.
 */
#include "platform/win/DesktopLink.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace DesktopLink {

bool IsLinkName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  if (name.back() == L'.' || name.back() == L' ') return false;
  for (const wchar_t c : name) {
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos)
      return false;
  }
  return true;
}

Result Write(const std::filesystem::path& file, const Link& link) {
  IShellLinkW* shell = nullptr;
  if (FAILED(
          CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&shell)))) {
    return Result::Failed;
  }
  IPersistFile* persist = nullptr;
  // Each step runs only while ok holds, so persist is not used when QueryInterface failed, and the
  // releases below still happen.
  bool ok = SUCCEEDED(shell->QueryInterface(IID_PPV_ARGS(&persist)));
  ok = ok && SUCCEEDED(shell->SetDescription(link.description.c_str()));
  ok = ok && SUCCEEDED(shell->SetPath(link.target.c_str()));
  ok = ok && SUCCEEDED(shell->SetWorkingDirectory(link.workingFolder.c_str()));
  ok = ok && SUCCEEDED(shell->SetIconLocation(link.target.c_str(), 0));
  // Said outright: some shells (wine's) otherwise store the link hidden.
  ok = ok && SUCCEEDED(shell->SetShowCmd(SW_SHOWNORMAL));
  ok = ok && SUCCEEDED(persist->Save(file.c_str(), TRUE));
  if (persist != nullptr) persist->Release();
  shell->Release();
  return ok ? Result::Written : Result::Failed;
}

Result PlaceOnDesktop(const std::wstring& name, const Link& link) {
  if (name.empty()) return Result::NoName;
  if (!IsLinkName(name)) return Result::BadName;
  PWSTR folder = nullptr;
  // No KF_FLAG_CREATE: a desktop that does not exist gets no shortcut.
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &folder);
  std::filesystem::path desktop;
  if (SUCCEEDED(found) && folder != nullptr) desktop = folder;
  // The shell's buffer must be freed even when the lookup failed; desktop already holds its own
  // copy.
  CoTaskMemFree(folder);
  std::error_code error;
  // With the error_code a failed check yields false instead of throwing, and so ends as NoDesktop.
  if (desktop.empty() || !std::filesystem::is_directory(desktop, error)) return Result::NoDesktop;
  // The suffix is added as text, so dots in the name stay: "v1.2" becomes "v1.2.lnk".
  return Write(desktop / (name + L".lnk"), link);
}

}  // namespace DesktopLink
