#pragma once
// The operator's settings tool: reads and rewrites the resource archive of a
// built launcher. Every change checks first and then writes a new file that is
// renamed over the launcher, so a refused or failed change leaves it as it was.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Result.h"
#include "packsmith/StringTable.h"
#include "platform/Resources.h"
#include "platform/Signing.h"
#include "session/Settings.h"

namespace packsmith {

namespace fs = std::filesystem;

// A launcher read for a change: its file (a symbolic link resolved to the file
// it names, so a change keeps the link) and its archive.
struct Launcher {
  fs::path path;
  ResourceArchive archive;
};

// How a launcher is opened.
struct OpenMode {
  // A launcher just linked by the build: it may have no archive yet.
  bool freshLink = false;
  // Rewrite a read-only file too (it keeps its mode).
  bool force = false;
};

// Refuses anything that is not a launcher executable with an intact archive:
// one that ends the file (a launcher cut short has lost it) and holds the
// resources every launcher starts with (string 0 and the font it names).
// Every error message is for the operator, as it is printed.
Result<Launcher> OpenLauncher(const fs::path& path, OpenMode mode = {});
// What an intact launcher's archive lacks, for a message; empty when nothing.
std::string MissingResources(const ResourceArchive& archive);
// Writes the launcher's archive back: new file, then rename; the mode is kept.
Result<void> Commit(const Launcher& launcher);
// Opens the launcher, applies change and commits it; after an error in any
// step the file is as it was. A read-only launcher is refused unless forced.
Result<void> ChangeLauncher(const fs::path& path,
                            const std::function<Result<void>(Launcher&)>& change,
                            OpenMode mode = {});

// Checks what `set` would write: the address ends in "/", no field is longer
// than 65,535 UTF-16 units, the game path stays inside the launcher's folder.
Result<void> CheckSettings(const SettingsFields& fields);
// The mirrors (each an http(s) address ending in "/") replace the ones the
// launcher had; none removes the resource.
Result<void> SetSettings(const fs::path& launcher, const SettingsFields& fields, bool force = false,
                         const std::vector<std::string>& mirrors = {});
// The six fields of the settings resource, or why they cannot be read.
Result<SettingsFields> ReadSettings(const fs::path& launcher);
// "name: value" lines in field order, UTF-8, control characters as \xNN.
std::string FormatSettings(const SettingsFields& fields);

// Adds or replaces one resource. The settings and the string table have their
// own commands and are refused here.
Result<void> PutResource(const fs::path& launcher, const ResourceKey& key, std::string bytes,
                         bool force = false);
// Replaces the whole string table. Every language block's font entry must name
// a font resource the launcher carries (or `fontBytes`, stored under that name).
Result<void> PutStrings(const fs::path& launcher, const StringTable& table,
                        const std::optional<std::string>& fontBytes = std::nullopt,
                        bool force = false);
// What the build attaches to a freshly linked launcher, in one rewrite: the
// string table, the font it names and the icon (a PNG, icon id 1).
Result<void> AttachDefaults(const fs::path& launcher, const StringTable& table,
                            std::string fontBytes, std::string iconPng);
inline constexpr uint32_t kIconId = 1;

// Adds public keys to the ones the launcher trusts (a key it has already is
// kept once); with replace, they become the only ones. An empty list with
// replace removes the resource: the launcher then takes unsigned releases.
Result<void> TrustKeys(const fs::path& launcher, const std::vector<Signing::PublicKey>& keys,
                       bool replace);
// "trusted-key: FINGERPRINT" lines (short fingerprints), nothing when the
// launcher trusts no key, a line saying so when the resource is damaged.
std::string FormatTrustedKeys(const ResourceArchive& archive);
// "mirror: URL" lines in the launcher's order, nothing when it has none, a
// line saying so when the resource is damaged.
std::string FormatMirrors(const ResourceArchive& archive);

// One line per resource: type, id or name, size.
Result<std::string> ListResources(const fs::path& launcher);

// The resource name a language block's font entry names: the text before the
// first '|' (all of it when there is none).
Text FontResourceName(const Text& fontEntry);

}  // namespace packsmith
