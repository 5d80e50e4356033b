#pragma once
// How a second launcher finds the window of the launcher running in the same
// installation: the window's class name is made from the installation folder,
// so launchers of other installations never match, and a registered message
// asks it to show itself. No process id is read from anywhere.
#include <windows.h>

#include <filesystem>
#include <string>

namespace InstanceWindow {
// "QuarnelLauncher-" and a digest of the folder's full path (letters folded,
// so two spellings of one folder match).
std::wstring ClassName(const std::filesystem::path& folder);
UINT RaiseMessage();
// Asks the window of the launcher of `folder` to show itself; false when none runs.
bool Raise(const std::filesystem::path& folder);
}  // namespace InstanceWindow
