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
  std::string name;            // also the file name, without ".desktop"
  std::string exec;            // full path of the program
  std::string workingFolder;   // Path=
  std::string comment;         // Comment=
  std::string icon;            // Icon=: an icon name or a file path; empty leaves the key out
  std::string categories;      // Categories=, e.g. "Game;"; empty leaves the key out
  std::string startupWMClass;  // StartupWMClass=: the window's class; empty leaves it out
};

// A name can be the file name of a shortcut: not empty, no "/" and no NUL,
// not "." or "..".
bool IsShortcutName(std::string_view name);

// The file's text, every value escaped as desktop entries require.
std::string DesktopEntryText(const DesktopEntry& entry);

enum class ShortcutResult { Written, NoName, NoDesktop, WriteFailed };

// Writes <folder>/<name>.desktop afresh (a temporary file renamed over the
// old one), executable by its owner.
// fileName, when given, replaces the entry's name as the file's name.
ShortcutResult WriteDesktopEntry(const std::filesystem::path& folder, const DesktopEntry& entry,
                                 std::string_view fileName = {});

// The desktop id (file name without ".desktop") of the launcher's entry in the
// applications menu: the shortcut name, or the executable's file name when it
// is empty, reduced to letters, digits, '-' and '_' so that every desktop and
// D-Bus reader accepts it; "quarnel-" goes before an id that would start with
// a digit, and a name with nothing usable becomes "quarnel-" and a hash of it.
std::string DesktopId(std::string_view shortcutName, std::string_view executableName);

// ~/.local/share/applications (or under $XDG_DATA_HOME); empty without a home.
std::filesystem::path ApplicationsFolder(const UserDirs& dirs);

// Writes <folder>/<id>.desktop, creating the folder when it is missing; the
// entry's name is what the menu shows.
ShortcutResult WriteMenuEntry(const std::filesystem::path& folder, std::string_view id,
                              const DesktopEntry& entry);

// Stores one size of the program's icon in the user's icon theme
// (<data>/icons/hicolor/<size>x<size>/apps/<id>.png), where an icon name finds
// it. An unchanged file is left as it is. Returns false when it cannot be written.
bool InstallThemeIcon(const UserDirs& dirs, std::string_view id, int size,
                      std::string_view pngBytes);

// Asks GNOME to trust the shortcut, so it starts without an "Allow launching?"
// question: "gio set FILE metadata::trusted true", when gio is on PATH. Does
// not wait for it; returns whether it was started.
bool MarkTrusted(const std::filesystem::path& file);

// Stores the program's icon with the user's icons and returns its path, or an
// empty path when it cannot be written.
std::filesystem::path InstallUserIcon(const UserDirs& dirs, std::string_view name,
                                      std::string_view pngBytes);
