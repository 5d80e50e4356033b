#include "packsmith/Packsmith.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/FileHandle.h"
#include "platform/LauncherMark.h"
#include "session/Paths.h"
#include "session/ReleaseSignature.h"

namespace packsmith {

std::string MissingResources(const ResourceArchive& archive) {
  const ResourceEntry* fontEntry = archive.Find(ResType::String, 0);
  if (fontEntry == nullptr) return "string 0 (the first language's font entry)";
  const Text font = FontResourceName(DecodeUtf16Le(fontEntry->data));
  if (font.empty() || archive.Find(ResType::RcData, font) == nullptr) {
    return "the font resource \"" + TextCodec::Utf8(font) + "\" that string 0 names";
  }
  return {};
}

std::optional<Launcher> OpenLauncher(const fs::path& path, Error& error, OpenMode mode) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    error = path.string() + " is not a file";
    return std::nullopt;
  }
  // A link stays a link: the change goes to the file it names.
  fs::path file = path;
  if (fs::is_symlink(path, ec)) {
    file = fs::canonical(path, ec);
    if (ec) {
      error = "cannot follow the link " + path.string() + ": " + ec.message();
      return std::nullopt;
    }
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  const std::string content = bytes.str();
  Launcher l{file, ResourceArchive::Parse(content)};
  if (!l.archive.usable()) {
    error = path.string() + ": damaged resource archive (" + l.archive.error() + ")";
    return std::nullopt;
  }
  const std::string_view exe = std::string_view(content).substr(0, l.archive.executableSize());
  // Our launcher for Linux (ELF) or for Windows (PE, which starts with "MZ").
  const bool executable = exe.starts_with(
                              "\x7f"
                              "ELF") ||
                          exe.starts_with("MZ");
  if (!executable || exe.find(LauncherMark::Bytes()) == std::string_view::npos) {
    error = path.string() + " is not a launcher executable";
    return std::nullopt;
  }
  if (!mode.freshLink) {
    if (l.archive.state() == ResourceArchive::State::Absent) {
      error = path.string() +
              ": the resource archive at the end of the file is missing (a launcher cut short?); "
              "a built launcher always carries one";
      return std::nullopt;
    }
    if (const std::string missing = MissingResources(l.archive); !missing.empty()) {
      error = path.string() + ": the resource archive is not intact: it lacks " + missing;
      return std::nullopt;
    }
  }
  return l;
}

Error Commit(const Launcher& l) {
  const Result<void> written =
      WriteWithArchive(l.path, l.archive.executableSize(), l.archive, l.path);
  return written ? Error() : written.message();
}

Error ChangeLauncher(const fs::path& path, const std::function<Error(Launcher&)>& change,
                     OpenMode mode) {
  Error error;
  auto l = OpenLauncher(path, error, mode);
  if (!l) return error;
  // Read-only by its mode (the read-only attribute on Windows), or not
  // writable for this user.
  std::error_code ec;
  const fs::perms perms = fs::status(l->path, ec).permissions();
  constexpr fs::perms kWrite =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const bool readOnly =
      ec || (perms & kWrite) == fs::perms::none || !FileHandle::OpenAppend(l->path).IsOpen();
  if (readOnly && !mode.force) {
    return path.string() + " is read-only; give --force to rewrite it (it keeps its mode)";
  }
  if (Error e = change(*l); !e.empty()) return e;
  return Commit(*l);
}

Error CheckSettings(const SettingsFields& f) {
  if (const auto encoded = EncodeSettingsResource(f); !encoded) return encoded.message();
  if (f.baseUrl.empty() || f.baseUrl.back() != u'/') {
    return "the base URL must end with \"/\" (the launcher appends file names to it)";
  }
  if (!IsConfinedPath(f.gamePath)) {
    return "the game path must be relative to the launcher's folder and stay inside it (" +
           Paths::UnsafeReason(f.gamePath) + ")";
  }
  return {};
}

Error SetSettings(const fs::path& path, const SettingsFields& fields, bool force) {
  if (Error e = CheckSettings(fields); !e.empty()) return e;
  return ChangeLauncher(path,
                        [&](Launcher& l) {
                          l.archive.Put({ResourceKey::Id(ResType::RcData, kSettingsResourceId),
                                         *EncodeSettingsResource(fields)});
                          return Error();
                        },
                        {.force = force});
}

std::optional<SettingsFields> ReadSettings(const fs::path& path, Error& error) {
  auto l = OpenLauncher(path, error);
  if (!l) return std::nullopt;
  const ResourceEntry* e = l->archive.Find(ResType::RcData, kSettingsResourceId);
  if (e == nullptr) {
    error = path.string() + " has no settings yet; write them with: packsmith set";
    return std::nullopt;
  }
  auto fields = DecodeSettingsResource(e->data);
  if (!fields) {
    error = path.string() + ": " + fields.message();
    return std::nullopt;
  }
  return std::move(fields).value();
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
  if (key.Matches(ReleaseSignature::TrustedKeysResource())) {
    return "the trusted keys are written with: packsmith trust";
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

Error PutResource(const fs::path& path, const ResourceKey& key, std::string bytes, bool force) {
  if (Error e = CheckPutKey(key); !e.empty()) return e;
  return ChangeLauncher(path,
                        [&](Launcher& l) {
                          l.archive.Put({key, std::move(bytes)});
                          return Error();
                        },
                        {.force = force});
}

Error PutStrings(const fs::path& path, const StringTable& table,
                 const std::optional<std::string>& fontBytes, bool force) {
  return ChangeLauncher(path, [&](Launcher& l) { return ApplyStrings(l, table, fontBytes); },
                        {.force = force});
}

Error AttachDefaults(const fs::path& path, const StringTable& table, std::string fontBytes,
                     std::string iconPng) {
  return ChangeLauncher(
      path,
      [&](Launcher& l) {
        if (!iconPng.starts_with("\x89PNG\r\n\x1a\n")) return Error("the icon is not a PNG image");
        if (Error e = ApplyStrings(l, table, std::move(fontBytes)); !e.empty()) return e;
        l.archive.Put({ResourceKey::Id(ResType::Icon, kIconId), std::move(iconPng)});
        return Error();
      },
      {.freshLink = true});
}

Error TrustKeys(const fs::path& path, const std::vector<Signing::PublicKey>& keys, bool replace) {
  return ChangeLauncher(path, [&](Launcher& l) -> Error {
    const ResourceKey key = ReleaseSignature::TrustedKeysResource();
    std::vector<Signing::PublicKey> trusted;
    if (const ResourceEntry* e = l.archive.Find(key); e != nullptr && !replace) {
      if (!ReleaseSignature::ParseTrustedKeys(e->data, trusted)) {
        return path.string() +
               ": its trusted keys are damaged; replace them with: packsmith trust --clear";
      }
    }
    for (const Signing::PublicKey& k : keys) {
      if (std::find(trusted.begin(), trusted.end(), k) == trusted.end()) trusted.push_back(k);
    }
    if (trusted.empty()) {
      l.archive.Remove(key);
    } else {
      l.archive.Put({key, ReleaseSignature::TrustedKeysText(trusted)});
    }
    return Error();
  });
}

namespace {
// "a1b2c3d4e5f60718, 0011223344556677" or why there is no list.
std::string KeyList(const ResourceEntry& e) {
  std::vector<Signing::PublicKey> keys;
  if (!ReleaseSignature::ParseTrustedKeys(e.data, keys) || keys.empty()) return "damaged";
  std::string out;
  for (const Signing::PublicKey& k : keys) {
    if (!out.empty()) out += ", ";
    out += Signing::ShortFingerprint(k);
  }
  return out;
}
}  // namespace

std::string FormatTrustedKeys(const ResourceArchive& archive) {
  const ResourceEntry* e = archive.Find(ReleaseSignature::TrustedKeysResource());
  if (e == nullptr) return {};
  std::vector<Signing::PublicKey> keys;
  if (!ReleaseSignature::ParseTrustedKeys(e->data, keys) || keys.empty()) {
    return "trusted-keys: damaged (the launcher refuses every release)\n";
  }
  std::string out;
  for (const Signing::PublicKey& k : keys)
    out += "trusted-key: " + Signing::ShortFingerprint(k) + "\n";
  return out;
}

std::optional<std::string> ListResources(const fs::path& path, Error& error) {
  // Listing is how an operator looks into a damaged launcher: what is there
  // is shown, and what a launcher needs but lacks is named after it.
  auto l = OpenLauncher(path, error, {.freshLink = true});
  if (!l) return std::nullopt;
  if (l->archive.state() == ResourceArchive::State::Absent) {
    error = path.string() + ": the resource archive at the end of the file is missing";
    return std::nullopt;
  }
  std::string out;
  for (const auto& e : l->archive.entries()) {
    out += e.key.Describe() + ", " + std::to_string(e.data.size()) + " bytes";
    if (e.key.Matches(ReleaseSignature::TrustedKeysResource()))
      out += ", trusted keys: " + KeyList(e);
    out += "\n";
  }
  if (const std::string missing = MissingResources(l->archive); !missing.empty()) {
    out += "missing: " + missing + "\n";
  }
  return out;
}

Text FontResourceName(const Text& fontEntry) { return fontEntry.substr(0, fontEntry.find(u'|')); }

}  // namespace packsmith
