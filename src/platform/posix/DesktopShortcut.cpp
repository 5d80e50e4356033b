/*
 * Builds freedesktop .desktop entries and puts them, with their icons, into the user's desktop and
 * data folders. UserDirs::FromEnvironment settles the base folders, and DesktopFolder and
 * ApplicationsFolder derive the places to write from them. Desktop and menu entries share one
 * path: WriteDesktopEntry checks name and folder, DesktopEntryText makes the text, and
 * FileIo::ReplaceFile swaps the file in whole. DesktopId turns a free-form name into an id made of
 * plain ASCII. MarkTrusted works on a file that is already written, so it comes last.
 */
#include "platform/DesktopShortcut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/DetachedStart.h"
#include "platform/FileIo.h"

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both come back as an empty string, so callers test only for
// empty.
std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// folder.
bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// Reads XDG_DESKTOP_DIR from user-dirs.dirs: "$HOME/..." or an absolute path,
// in double quotes. Returns nothing when the file has no usable line.
std::optional<fs::path> ConfiguredDesktop(const UserDirs& dirs) {
  std::ifstream in(dirs.configHome / "user-dirs.dirs");
  if (!in) return std::nullopt;
  // The scan runs to the end of the file, so the last usable line wins; an unusable later line
  // leaves the earlier find in place.
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    // The size check comes first because a lone quote would otherwise pass as both the opening and
    // the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
      // A backslash gives way to the character after it, taken literally; one at the very end has
      // nothing to escape and is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    if (unescaped.rfind("$HOME", 0) == 0) {
      std::string rest = unescaped.substr(5);
      // "$HOMEWORK/x" merely starts with the same letters and is skipped. The slashes of
      // "$HOME/Desk" are then stripped because joining a path with "/Desk" would discard the home
      // folder.
      if (!rest.empty() && rest[0] != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      found = rest.empty() ? dirs.home : dirs.home / rest;
    } else if (!unescaped.empty() && unescaped[0] == '/') {
      found = fs::path(unescaped);
    }
  }
  return found;
}

// Escapes a value for the key file, where a raw line break would end the value and start a new
// line of the entry.
std::string EscapeValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  // A leading space would be dropped by readers.
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

// One argument of Exec: always quoted, with the characters that stay special
// inside quotes escaped, and "%" doubled so it is not a field code.
std::string QuoteExecArgument(std::string_view arg) {
  // These escapes are for Exec's own quoting; DesktopEntryText then passes the result through
  // EscapeValue, which doubles the backslashes again. The program /opt/a$b becomes "/opt/a\$b"
  // here and "/opt/a\\$b" in the file, and a reader undoes the two layers in reverse order.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// GLib refuses an entry whose program it cannot find, and it looks for the
// program before it turns "%%" back into "%": a path with "%" is started
// through env, which GLib finds, and which gets the path with "%" restored.
std::string ExecLine(std::string_view program) {
  const std::string quoted = QuoteExecArgument(program);
  return program.find('%') == std::string_view::npos ? quoted : "env " + quoted;
}

}  // namespace

// Without HOME and without an absolute XDG value the folder stays empty, which the functions below
// take as having no place to write.
UserDirs UserDirs::FromEnvironment() {
  UserDirs d;
  d.home = EnvOr("HOME");
  const std::string config = EnvOr("XDG_CONFIG_HOME");
  const std::string data = EnvOr("XDG_DATA_HOME");
  // Relative values are invalid by the XDG rules and are ignored.
  d.configHome = !config.empty() && config[0] == '/' ? fs::path(config)
                 : d.home.empty()                    ? fs::path()
                                                     : d.home / ".config";
  d.dataHome = !data.empty() && data[0] == '/' ? fs::path(data)
               : d.home.empty()                ? fs::path()
                                               : d.home / ".local" / "share";
  return d;
}

// A configured desktop is final: when it is missing or is the home folder, the result is nothing,
// and "Desktop" under home is not tried. That fallback serves only when no usable line was found.
std::optional<fs::path> DesktopFolder(const UserDirs& dirs) {
  if (dirs.home.empty()) return std::nullopt;
  if (auto configured = ConfiguredDesktop(dirs)) {
    // A desktop set to the home folder itself means "no desktop".
    std::error_code ec;
    // Compares the folders themselves, not their spelling, so a link to home matches too. If the
    // comparison fails, for example because the folder is missing, it yields false and the check
    // below decides.
    if (fs::equivalent(*configured, dirs.home, ec)) return std::nullopt;
    if (IsFolder(*configured)) return configured;
    return std::nullopt;
  }
  const fs::path fallback = dirs.home / "Desktop";
  if (IsFolder(fallback)) return fallback;
  return std::nullopt;
}

// The name must be a single path component, so that joining it to a folder cannot lead out of that
// folder.
bool IsShortcutName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string DesktopEntryText(const DesktopEntry& e) {
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Version=1.0\n"
      << "Name=" << EscapeValue(e.name) << "\n"
      << "Comment=" << EscapeValue(e.comment) << "\n"
      << "Exec=" << EscapeValue(ExecLine(e.exec)) << "\n"
      << "Path=" << EscapeValue(e.workingFolder) << "\n";
  // Optional keys are left out altogether when empty, so that no key stands there with an empty
  // value.
  if (!e.icon.empty()) out << "Icon=" << EscapeValue(e.icon) << "\n";
  if (!e.categories.empty()) out << "Categories=" << EscapeValue(e.categories) << "\n";
  if (!e.startupWMClass.empty()) out << "StartupWMClass=" << EscapeValue(e.startupWMClass) << "\n";
  out << "Terminal=false\n";
  return out.str();
}

ShortcutResult WriteDesktopEntry(const fs::path& folder, const DesktopEntry& entry,
                                 std::string_view fileName) {
  // An empty fileName means the file is named after the entry. The name is checked before
  // ".desktop" is added, so "." and ".." are refused as well.
  const std::string name(fileName.empty() ? std::string_view(entry.name) : fileName);
  if (!IsShortcutName(name)) return ShortcutResult::NoName;
  if (!IsFolder(folder)) return ShortcutResult::NoDesktop;
  // The executable bits matter because some desktops start an entry lying on the desktop only when
  // the file is executable.
  return FileIo::ReplaceFile(folder / (name + ".desktop"), DesktopEntryText(entry), 0755).ok()
             ? ShortcutResult::Written
             : ShortcutResult::WriteFailed;
}

// Returns the path of the written icon, or an empty path on any failure, including empty image
// data. An icon of the same name is replaced.
fs::path InstallUserIcon(const UserDirs& dirs, std::string_view name, std::string_view pngBytes) {
  if (dirs.dataHome.empty() || !IsShortcutName(name) || pngBytes.empty()) return {};
  const fs::path folder = dirs.dataHome / "icons";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {};
  const fs::path target = folder / (std::string(name) + ".png");
  if (!FileIo::ReplaceFile(target, pngBytes, 0644).ok()) return {};
  return target;
}

std::string DesktopId(std::string_view shortcutName, std::string_view executableName) {
  const std::string_view source = shortcutName.empty() ? executableName : shortcutName;
  std::string id;
  // A gap is only noted here and written before the next kept character, so leading and trailing
  // runs leave no '-'. " My Game! " becomes "My-Game".
  bool gap = false;
  for (unsigned char c : source) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!keep) {
      gap = true;
      continue;
    }
    // Each run of other characters (spaces, dots, non-ASCII) becomes one '-'.
    if (gap && !id.empty()) id += '-';
    gap = false;
    id += static_cast<char>(c);
  }
  // Reached when no character was kept. An empty source hashes to the start value and gives
  // "quarnel-811c9dc5".
  if (id.empty()) {
    // FNV-1a keeps two different all-non-ASCII names apart.
    uint32_t hash = 2166136261u;
    for (unsigned char c : source) hash = (hash ^ c) * 16777619u;
    // Eight hex digits and the closing NUL.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    return std::string("quarnel-") + hex;
  }
  // Elements of a D-Bus name may not begin with a digit: "7 Keys" becomes "7-Keys" and then
  // "quarnel-7-Keys". The prefix goes on before the length is cut, so it counts towards the bound.
  if (id[0] >= '0' && id[0] <= '9') id = "quarnel-" + id;
  // Desktop ids become D-Bus names, whose elements are bounded.
  if (id.size() > 200) id.resize(200);
  return id;
}

fs::path ApplicationsFolder(const UserDirs& dirs) {
  return dirs.dataHome.empty() ? fs::path() : dirs.dataHome / "applications";
}

ShortcutResult WriteMenuEntry(const fs::path& folder, std::string_view id,
                              const DesktopEntry& entry) {
  if (folder.empty()) return ShortcutResult::NoDesktop;
  // Must be caught here, since WriteDesktopEntry would take an empty id as a request to use the
  // entry's name.
  if (id.empty()) return ShortcutResult::NoName;
  std::error_code ec;
  // The error is not looked at because WriteDesktopEntry checks that the folder exists and reports
  // NoDesktop if not.
  fs::create_directories(folder, ec);
  return WriteDesktopEntry(folder, entry, id);
}

// Icons lie in the theme's folder for their size, so size 48 goes to hicolor/48x48/apps. The size
// is used as given and not compared with the image.
bool InstallThemeIcon(const UserDirs& dirs, std::string_view id, int size,
                      std::string_view pngBytes) {
  if (dirs.dataHome.empty() || !IsShortcutName(id) || pngBytes.empty() || size <= 0) return false;
  const std::string dim = std::to_string(size) + "x" + std::to_string(size);
  const fs::path folder = dirs.dataHome / "icons" / "hicolor" / dim / "apps";
  const fs::path target = folder / (std::string(id) + ".png");
  {
    std::ifstream in(target, std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), {});
    // An identical icon is left untouched and counts as success. When the file could not be opened
    // the stream is in a failed state, so the icon is written.
    if (in && old == pngBytes) return true;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  return FileIo::ReplaceFile(target, pngBytes, 0644).ok();
}

// True means only that gio was started; whether it set the attribute is not known here.
bool MarkTrusted(const fs::path& file) {
  // gio is looked for on PATH like a shell would, but only absolute entries.
  std::string gio;
  const std::string path = EnvOr("PATH");
  size_t start = 0;
  while (start <= path.size() && gio.empty()) {
    // The last entry has no colon after it: find gives npos, which min turns into the end of the
    // string. The next start then lies past the end and the loop stops, also for an empty PATH.
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/' && ::access((dir + "/gio").c_str(), X_OK) == 0)
      gio = dir + "/gio";
    start = end + 1;
  }
  if (gio.empty()) return false;
  const Result<pid_t> started =
      DetachedStart::Start(gio, {"set", file.string(), "metadata::trusted", "true"}, "/");
  if (!started) return false;
  // Reaped off the main thread: gio may wait on the desktop's metadata service.
  std::thread([pid = *started] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}
