#pragma once
// The desktop shortcut as a freedesktop.org desktop entry: the desktop folder
// from the xdg-user-dirs configuration (or $HOME/Desktop when it exists) and a
// ".desktop" file with the program, its working folder, a comment and an icon.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where the current user's folders are; read from the environment, or given
// by tests.
struct UserDirs {
  std::filesystem::path home;
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME or ~/.config
  std::filesystem::path dataHome;    // $XDG_DATA_HOME or ~/.local/share
  static UserDirs FromEnvironment();
};

// The user's desktop folder, only when it exists; never a made-up path.
std::optional<std::filesystem::path> DesktopFolder(const UserDirs& dirs);

struct DesktopEntry {
  std::string name;           // also the file name, without ".desktop"
  std::string exec;           // full path of the program
  std::string workingFolder;  // Path=
  std::string comment;        // Comment=
  std::string icon;           // Icon=: a file path; empty leaves the key out
};

// A name can be the file name of a shortcut: not empty, no "/" and no NUL,
// not "." or "..".
bool IsShortcutName(std::string_view name);

// The file's text, every value escaped as desktop entries require.
std::string DesktopEntryText(const DesktopEntry& entry);

enum class ShortcutResult { Written, NoName, NoDesktop, WriteFailed };

// Writes <folder>/<name>.desktop afresh (a temporary file renamed over the
// old one), executable by its owner.
ShortcutResult WriteDesktopEntry(const std::filesystem::path& folder, const DesktopEntry& entry);

// Stores the program's icon with the user's icons and returns its path, or an
// empty path when it cannot be written.
std::filesystem::path InstallUserIcon(const UserDirs& dirs, std::string_view name,
                                      std::string_view pngBytes);
