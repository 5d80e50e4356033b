#pragma once
// The desktop shortcut on Windows: a shell link (.lnk) written through
// IShellLinkW and IPersistFile, in the user's desktop folder (FOLDERID_Desktop),
// named by the settings' shortcut name. COM must be initialised.
#include <filesystem>
#include <string>

namespace DesktopLink {

struct Link {
  std::filesystem::path target;         // the launcher's executable; also the icon (index 0)
  std::filesystem::path workingFolder;  // with its trailing backslash
  std::wstring description;
};

enum class Result { Written, NoName, BadName, NoDesktop, Failed };

// A shortcut name is a file name of its own: not empty, none of \ / : * ? " < > |
// nor control characters, not "." or "..", no trailing dot or space.
bool IsLinkName(const std::wstring& name);

// Writes (replacing) file, a full path ending in ".lnk".
Result Write(const std::filesystem::path& file, const Link& link);
// Writes <desktop>\<name>.lnk; the desktop folder must exist (none is made up).
Result PlaceOnDesktop(const std::wstring& name, const Link& link);

}  // namespace DesktopLink
