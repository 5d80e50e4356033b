#pragma once
// The launcher's embedded settings (data resource 64832, six scrambled text
// fields written by packsmith) and its one piece of local state, data.dat: the
// timestamp of the last manifest applied completely.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formats/Result.h"
#include "platform/Resources.h"
#include "platform/Text.h"

inline constexpr uint32_t kSettingsResourceId = 64832;
inline constexpr size_t kSettingsKeySize = 512;
inline constexpr size_t kMaxSettingsField = 0xFFFF;  // UTF-16 units

// The scrambling key, derived from the build setting LAUNCHER_SETTINGS_KEY_SEED
// so the launcher and packsmith of one build always agree.
const std::array<uint8_t, kSettingsKeySize>& SettingsKey();
// Byte i is combined with key byte (i mod 512); the same call unscrambles.
void ScrambleSettings(std::string& bytes);

// The six fields as the resource stores them; the flags are texts here.
struct SettingsFields {
  Text reserved;
  Text baseUrl;
  Text shortcutName;
  Text skipShortcut;
  Text backup;
  Text gamePath;
};

struct Settings {
  Text reserved;
  Text baseUrl;
  Text shortcutName;
  Text gamePath;
  bool skipShortcut = false;
  bool backup = false;
  int64_t timestamp = 0;
};

// A flag text is false only when it is exactly "0".
bool FlagFromText(std::u16string_view text);
Settings SettingsFromFields(const SettingsFields& fields, int64_t timestamp);

// Scrambled resource bytes of the six fields; fails (saying which) when a
// field is longer than 65,535 units.
Result<std::string> EncodeSettingsResource(const SettingsFields& fields);
// Unscrambles and reads the six fields; a resource that ends inside them is an
// error, never a read past its end. Bytes after the sixth field are ignored.
Result<SettingsFields> DecodeSettingsResource(std::string_view scrambled);

// The Settings loader: reads resource `id` of `archive`. A missing resource
// shows "No settings. Please use Packsmith.exe" / "Error" and fails with
// "No resource!"; a cut-off resource or a damaged archive shows a box saying so.
Result<Settings> LoadSettingsResource(const ResourceArchive& archive, uint32_t id,
                                      int64_t timestamp);

// True when a backslash-separated path from the settings stays inside the
// folder it is relative to: no root, drive, "..", empty segment, NUL or ':'.
// The empty path is inside.
bool IsConfinedPath(std::u16string_view path);
// A backslash-separated relative path as a local path ('\' becomes '/').
std::filesystem::path LocalPath(std::u16string_view backslashPath);

// The running launcher's folder (follows SetOwnExecutablePath in tests).
std::filesystem::path LauncherFolder();
// data.dat beside the game: the launcher's folder, then gamePath up to and
// including its last backslash (or '/'), then "data.dat".
std::filesystem::path DataDatPath(const std::filesystem::path& launcherFolder,
                                  std::u16string_view gamePath);

// Reads up to 8 bytes, little-endian; missing high bytes are zero and bytes
// after the eighth are ignored. A file that is not there (nor its folder)
// fails with ErrorKind::NotFound, which callers take as "no stored timestamp".
Result<int64_t> ReadDataDat(const std::filesystem::path& file);
// Writes exactly 8 bytes under a temporary name, then renames it over the file.
Result<void> WriteDataDat(const std::filesystem::path& file, int64_t value);

// What a launcher runs with: its settings and the stored timestamp (data.dat,
// else the settings' own), which a session raises when it installs a release.
struct LauncherSettings {
  Settings settings;
  int64_t storedTimestamp = 0;
};

// Loads resource 64832 of the running executable and data.dat. nullopt means
// the launcher cannot run (exit code 1); a box has said why where there is one.
std::optional<LauncherSettings> LoadSettings();
