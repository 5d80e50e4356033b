#include "packsmith/Packsmith.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/LauncherMark.h"
#include "session/Paths.h"

namespace packsmith {

std::optional<Launcher> OpenLauncher(const fs::path& path, Error& error) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    error = path.string() + " is not a file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  const std::string file = bytes.str();
  Launcher l{path, ResourceArchive::Parse(file)};
  if (!l.archive.usable()) {
    error = path.string() + ": damaged resource archive (" + l.archive.error() + ")";
    return std::nullopt;
  }
  const std::string_view exe = std::string_view(file).substr(0, l.archive.executableSize());
  if (!exe.starts_with("\x7f"
                       "ELF") ||
      exe.find(LauncherMark::Bytes()) == std::string_view::npos) {
    error = path.string() + " is not a launcher executable";
    return std::nullopt;
  }
  return l;
}

Error Commit(const Launcher& l) {
  return WriteWithArchive(l.path, l.archive.executableSize(), l.archive, l.path);
}

Error ChangeLauncher(const fs::path& path, const std::function<Error(Launcher&)>& change) {
  Error error;
  auto l = OpenLauncher(path, error);
  if (!l) return error;
  if (Error e = change(*l); !e.empty()) return e;
  return Commit(*l);
}

Error CheckSettings(const SettingsFields& f) {
  std::string error;
  if (!EncodeSettingsResource(f, &error)) return error;
  if (f.baseUrl.empty() || f.baseUrl.back() != u'/') {
    return "the base URL must end with \"/\" (the launcher appends file names to it)";
  }
  if (!IsConfinedPath(f.gamePath)) {
    return "the game path must be relative to the launcher's folder and stay inside it (" +
           Paths::UnsafeReason(f.gamePath) + ")";
  }
  return {};
}

Error SetSettings(const fs::path& path, const SettingsFields& fields) {
  if (Error e = CheckSettings(fields); !e.empty()) return e;
  return ChangeLauncher(path, [&](Launcher& l) {
    l.archive.Put(
        {ResourceKey::Id(ResType::RcData, kSettingsResourceId), *EncodeSettingsResource(fields)});
    return Error();
  });
}

std::optional<SettingsFields> ReadSettings(const fs::path& path, Error& error) {
  auto l = OpenLauncher(path, error);
  if (!l) return std::nullopt;
  const ResourceEntry* e = l->archive.Find(ResType::RcData, kSettingsResourceId);
  if (e == nullptr) {
    error = path.string() + " has no settings yet; write them with: packsmith set";
    return std::nullopt;
  }
  std::string why;
  auto fields = DecodeSettingsResource(e->data, &why);
  if (!fields) error = path.string() + ": " + why;
  return fields;
}

std::string FormatSettings(const SettingsFields& f) {
  const std::pair<const char*, const Text*> rows[] = {{"reserved", &f.reserved},
                                                      {"base-url", &f.baseUrl},
                                                      {"shortcut-name", &f.shortcutName},
                                                      {"skip-shortcut", &f.skipShortcut},
                                                      {"backup", &f.backup},
                                                      {"game-path", &f.gamePath}};
  std::string out;
  for (const auto& [name, text] : rows) {
    out += name;
    out += ": ";
    for (char c : TextCodec::Utf8(*text)) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", u);
        out += hex;
      } else {
        out += c;
      }
    }
    out += '\n';
  }
  return out;
}

namespace {

Error CheckPutKey(const ResourceKey& key) {
  if (key.type == ResType::String)
    return "the string table is replaced as a whole: packsmith strings";
  if (key.type == ResType::RcData && key.name.empty() && key.id == kSettingsResourceId) {
    return "resource 64832 holds the settings: packsmith set";
  }
  if (key.name.size() > 0xFFFF) return "the resource name is longer than 65535 UTF-16 units";
  return {};
}

// Replaces the string table in memory after checking that every language
// block names a font the launcher will carry.
Error ApplyStrings(Launcher& l, const StringTable& table, const std::optional<std::string>& font) {
  if (!table.contains(0))
    return "the string table has no entry 0 (the first language's font entry)";
  for (const auto& [id, text] : table) {
    if (text.size() > 0xFFFF)
      return "string " + std::to_string(id) + " is longer than 65535 UTF-16 units";
  }
  for (uint32_t base = 0; base <= kMaxStringId; base += 100) {
    const auto entry = table.find(base);
    if (entry == table.end() || entry->second.empty()) break;
    const Text name = FontResourceName(entry->second);
    if (font && base == 0) l.archive.Put({ResourceKey::Named(ResType::RcData, name), *font});
    if (name.empty() || l.archive.Find(ResType::RcData, name) == nullptr) {
      return "string " + std::to_string(base) + " names the font resource \"" +
             TextCodec::Utf8(name) +
             "\", which the launcher does not carry; add it first with: packsmith put --type "
             "rcdata "
             "--name NAME FONTFILE";
    }
  }
  l.archive.RemoveType(ResType::String);
  for (const auto& [id, text] : table) {
    // An empty entry reads the same as an absent one; storing it would only waste space.
    if (!text.empty()) l.archive.Put({ResourceKey::Id(ResType::String, id), EncodeUtf16Le(text)});
  }
  return {};
}

}  // namespace

Error PutResource(const fs::path& path, const ResourceKey& key, std::string bytes) {
  if (Error e = CheckPutKey(key); !e.empty()) return e;
  return ChangeLauncher(path, [&](Launcher& l) {
    l.archive.Put({key, std::move(bytes)});
    return Error();
  });
}

Error PutStrings(const fs::path& path, const StringTable& table,
                 const std::optional<std::string>& fontBytes) {
  return ChangeLauncher(path, [&](Launcher& l) { return ApplyStrings(l, table, fontBytes); });
}

Error AttachDefaults(const fs::path& path, const StringTable& table, std::string fontBytes,
                     std::string iconPng) {
  return ChangeLauncher(path, [&](Launcher& l) {
    if (!iconPng.starts_with("\x89PNG\r\n\x1a\n")) return Error("the icon is not a PNG image");
    if (Error e = ApplyStrings(l, table, std::move(fontBytes)); !e.empty()) return e;
    l.archive.Put({ResourceKey::Id(ResType::Icon, kIconId), std::move(iconPng)});
    return Error();
  });
}

std::optional<std::string> ListResources(const fs::path& path, Error& error) {
  auto l = OpenLauncher(path, error);
  if (!l) return std::nullopt;
  std::string out;
  for (const auto& e : l->archive.entries()) {
    out += e.key.Describe() + ", " + std::to_string(e.data.size()) + " bytes\n";
  }
  return out;
}

Text FontResourceName(const Text& fontEntry) { return fontEntry.substr(0, fontEntry.find(u'|')); }

}  // namespace packsmith
