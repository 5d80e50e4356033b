/*
 * Edits a launcher's resources in memory and then rewrites its file in one step. The changing
 * functions hand a callback to ChangeLauncher, which opens and validates the file through
 * OpenLauncher, tests write access, runs the callback on the Launcher and calls Commit only when
 * it succeeded. A callback may therefore fail halfway through its edits, because the half-changed
 * archive is simply dropped. ReadSettings and ListResources open the file the same way without
 * committing, and the Format functions turn archive data or decoded fields into lines for
 * printing.
 */
#include "packsmith/Packsmith.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/FileHandle.h"
#include "platform/LauncherMark.h"
#include "session/Mirrors.h"
#include "session/Paths.h"
#include "session/ReleaseSignature.h"

namespace packsmith {

// Reports only the first gap: without string 0 there is no font name to look up, so the font test
// depends on the string test. An empty font name counts as a missing font.
std::string MissingResources(const ResourceArchive& archive) {
  const ResourceEntry* fontEntry = archive.Find(ResType::String, 0);
  if (fontEntry == nullptr) return "string 0 (the first language's font entry)";
  const Text font = FontResourceName(DecodeUtf16Le(fontEntry->data));
  if (font.empty() || archive.Find(ResType::RcData, font) == nullptr) {
    return "the font resource \"" + TextCodec::Utf8(font) + "\" that string 0 names";
  }
  return {};
}

Result<Launcher> OpenLauncher(const fs::path& path, OpenMode mode) {
  std::error_code ec;
  // is_regular_file follows links, so a link to a launcher passes while a folder or a dangling
  // link stops here.
  if (!fs::is_regular_file(path, ec)) return Fail(path.string() + " is not a file");
  // A link stays a link: the change goes to the file it names.
  fs::path file = path;
  if (fs::is_symlink(path, ec)) {
    file = fs::canonical(path, ec);
    if (ec) return Fail("cannot follow the link " + path.string() + ": " + ec.message());
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) return Fail("cannot read " + path.string());
  const std::string content = bytes.str();
  Launcher l{file, ResourceArchive::Parse(content)};
  // A damaged archive is refused in every mode; freshLink only lifts the two checks at the end.
  if (!l.archive.usable()) {
    return Fail(path.string() + ": damaged resource archive (" + l.archive.error() + ")");
  }
  // The view ends where the archive begins, so a marker that merely sits inside some resource's
  // data does not make the file count as a launcher. It points into content and must not outlive
  // it.
  const std::string_view exe = std::string_view(content).substr(0, l.archive.executableSize());
  // Our launcher for Linux (ELF) or for Windows (PE, which starts with "MZ").
  const bool executable = exe.starts_with(
                              "\x7f"
                              "ELF") ||
                          exe.starts_with("MZ");
  if (!executable || exe.find(LauncherMark::Bytes()) == std::string_view::npos) {
    return Fail(path.string() + " is not a launcher executable");
  }
  // A new link has no archive or strings yet, so demanding them here would make AttachDefaults
  // impossible.
  if (!mode.freshLink) {
    if (l.archive.state() == ResourceArchive::State::Absent) {
      return Fail(path.string() +
                  ": the resource archive at the end of the file is missing (a launcher cut "
                  "short?); a built launcher always carries one");
    }
    if (const std::string missing = MissingResources(l.archive); !missing.empty()) {
      return Fail(path.string() + ": the resource archive is not intact: it lacks " + missing);
    }
  }
  return l;
}

// Needs a Launcher that came from OpenLauncher: the executable size and the archive must stem from
// the same parse of the file at l.path. That path is passed twice, so the launcher is rewritten
// onto itself, and with a link it is the resolved target.
Result<void> Commit(const Launcher& l) {
  return WriteWithArchive(l.path, l.archive.executableSize(), l.archive, l.path);
}

// Runs change at most once, which is why callers may move their buffers into the archive from
// inside the callback. Everything that can refuse the change happens before Commit, the only step
// that writes.
Result<void> ChangeLauncher(const fs::path& path,
                            const std::function<Result<void>(Launcher&)>& change, OpenMode mode) {
  Result<Launcher> l = OpenLauncher(path, mode);
  if (!l) return l.error();
  // Read-only by its mode (the read-only attribute on Windows), or not
  // writable for this user.
  std::error_code ec;
  const fs::perms perms = fs::status(l->path, ec).permissions();
  constexpr fs::perms kWrite =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // Three tests in order: a mode that cannot be read counts as read-only, then a mode without a
  // single write bit, then a trial open for appending. The trial catches a file whose mode shows a
  // write bit that does not apply to this user, such as 0644 owned by someone else. With force the
  // outcome is ignored.
  const bool readOnly =
      ec || (perms & kWrite) == fs::perms::none || !FileHandle::OpenAppend(l->path).IsOpen();
  if (readOnly && !mode.force) {
    return Fail(path.string() + " is read-only; give --force to rewrite it (it keeps its mode)");
  }
  if (Result<void> changed = change(*l); !changed) return changed;
  return Commit(*l);
}

Result<void> CheckSettings(const SettingsFields& f) {
  // Encodes only to learn whether it works; the result is thrown away and SetSettings encodes the
  // same fields again.
  if (const auto encoded = EncodeSettingsResource(f); !encoded) return encoded.error();
  // The empty test must come first, since back() on an empty text is undefined.
  if (f.baseUrl.empty() || f.baseUrl.back() != u'/') {
    return Fail("the base URL must end with \"/\" (the launcher appends file names to it)");
  }
  if (!IsConfinedPath(f.gamePath)) {
    return Fail("the game path must be relative to the launcher's folder and stay inside it (" +
                Paths::UnsafeReason(f.gamePath) + ")");
  }
  return {};
}

Result<void> SetSettings(const fs::path& path, const SettingsFields& fields, bool force,
                         const std::vector<std::string>& mirrors) {
  if (Result<void> checked = CheckSettings(fields); !checked) return checked;
  // All mirrors are checked before the launcher is opened, so one bad address refuses the whole
  // set, settings included.
  for (const std::string& url : mirrors) {
    if (const std::string problem = Mirrors::Problem(url); !problem.empty()) {
      return Fail(problem + ": " + url);
    }
  }
  return ChangeLauncher(path,
                        [&](Launcher& l) -> Result<void> {
                          // The encoded result is dereferenced without a test because
                          // CheckSettings has already encoded these same fields successfully. Keep
                          // that call ahead of this one.
                          l.archive.Put({ResourceKey::Id(ResType::RcData, kSettingsResourceId),
                                         *EncodeSettingsResource(fields)});
                          // The whole list, like the fields: a set without
                          // mirrors leaves the base address alone.
                          if (mirrors.empty()) {
                            l.archive.Remove(Mirrors::Resource());
                          } else {
                            l.archive.Put({Mirrors::Resource(), Mirrors::ListText(mirrors)});
                          }
                          return {};
                        },
                        {.force = force});
}

// Opens in the default mode, so a launcher that lacks string 0 or its font is refused even though
// only the settings are wanted.
Result<SettingsFields> ReadSettings(const fs::path& path) {
  Result<Launcher> l = OpenLauncher(path);
  if (!l) return l.error();
  const ResourceEntry* e = l->archive.Find(ResType::RcData, kSettingsResourceId);
  if (e == nullptr) {
    return Fail(path.string() + " has no settings yet; write them with: packsmith set");
  }
  Result<SettingsFields> fields = DecodeSettingsResource(e->data);
  if (!fields) return Fail(path.string() + ": " + fields.message());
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
      // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would all
      // pass the test below 0x20. As unsigned values they are 0x80 or more and are copied
      // unchanged.
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) {
        // Room for the backslash, the x, two digits and the closing zero. A line feed (10) comes
        // out as \x0A, so a value cannot break its row in two.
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

// Keeps a plain put away from resources that have a command of their own, because those commands
// check the content and this path stores any bytes.
Result<void> CheckPutKey(const ResourceKey& key) {
  if (key.type == ResType::String)
    return Fail("the string table is replaced as a whole: packsmith strings");
  // The id counts only when the name is empty, so a named RCDATA resource is not mistaken for the
  // settings.
  if (key.type == ResType::RcData && key.name.empty() && key.id == kSettingsResourceId) {
    return Fail("resource 64832 holds the settings: packsmith set");
  }
  if (key.Matches(ReleaseSignature::TrustedKeysResource())) {
    return Fail("the trusted keys are written with: packsmith trust");
  }
  if (key.Matches(Mirrors::Resource())) {
    return Fail("the mirrors are written with: packsmith set --mirror");
  }
  if (key.name.size() > 0xFFFF) return Fail("the resource name is longer than 65535 UTF-16 units");
  return {};
}

// Replaces the string table in memory after checking that every language
// block names a font the launcher will carry.
Result<void> ApplyStrings(Launcher& l, const StringTable& table,
                          const std::optional<std::string>& font) {
  if (!table.contains(0))
    return Fail("the string table has no entry 0 (the first language's font entry)");
  for (const auto& [id, text] : table) {
    if (text.size() > 0xFFFF)
      return Fail("string " + std::to_string(id) + " is longer than 65535 UTF-16 units");
  }
  // Language blocks start at 0, 100, 200 and so on, and the first entry of each names its font.
  // The walk ends at the first base without text. The last base is 65500; the next step gives
  // 65600, which ends the loop without wrapping.
  for (uint32_t base = 0; base <= kMaxStringId; base += 100) {
    const auto entry = table.find(base);
    if (entry == table.end() || entry->second.empty()) break;
    const Text name = FontResourceName(entry->second);
    // The supplied font is stored under the name from entry 0 before the lookup below, so block 0
    // finds it. Later blocks may name the same font or one already in the archive.
    if (font && base == 0) l.archive.Put({ResourceKey::Named(ResType::RcData, name), *font});
    if (name.empty() || l.archive.Find(ResType::RcData, name) == nullptr) {
      return Fail("string " + std::to_string(base) + " names the font resource \"" +
                  TextCodec::Utf8(name) +
                  "\", which the launcher does not carry; add it first with: packsmith put "
                  "--type rcdata --name NAME FONTFILE");
    }
  }
  // Clearing the type first makes this a replacement and not a merge: if the old table had string
  // 205 and the new one does not, 205 is gone afterwards.
  l.archive.RemoveType(ResType::String);
  for (const auto& [id, text] : table) {
    // An empty entry reads the same as an absent one; storing it would only waste space.
    if (!text.empty()) l.archive.Put({ResourceKey::Id(ResType::String, id), EncodeUtf16Le(text)});
  }
  return {};
}

}  // namespace

Result<void> PutResource(const fs::path& path, const ResourceKey& key, std::string bytes,
                         bool force) {
  if (Result<void> checked = CheckPutKey(key); !checked) return checked;
  return ChangeLauncher(path,
                        [&](Launcher& l) -> Result<void> {
                          l.archive.Put({key, std::move(bytes)});
                          return {};
                        },
                        {.force = force});
}

Result<void> PutStrings(const fs::path& path, const StringTable& table,
                        const std::optional<std::string>& fontBytes, bool force) {
  return ChangeLauncher(path, [&](Launcher& l) { return ApplyStrings(l, table, fontBytes); },
                        {.force = force});
}

Result<void> AttachDefaults(const fs::path& path, const StringTable& table, std::string fontBytes,
                            std::string iconPng) {
  return ChangeLauncher(
      path,
      [&](Launcher& l) -> Result<void> {
        // Compares the full eight-byte PNG signature. This and the string checks run before the
        // icon is stored, and all parts reach the file in a single commit.
        if (!iconPng.starts_with("\x89PNG\r\n\x1a\n")) return Fail("the icon is not a PNG image");
        if (Result<void> applied = ApplyStrings(l, table, std::move(fontBytes)); !applied) {
          return applied;
        }
        l.archive.Put({ResourceKey::Id(ResType::Icon, kIconId), std::move(iconPng)});
        return {};
      },
      {.freshLink = true});
}

Result<void> TrustKeys(const fs::path& path, const std::vector<Signing::PublicKey>& keys,
                       bool replace) {
  return ChangeLauncher(path, [&](Launcher& l) -> Result<void> {
    const ResourceKey key = ReleaseSignature::TrustedKeysResource();
    std::vector<Signing::PublicKey> trusted;
    // With replace the stored list is not even parsed, so a damaged one can be overwritten.
    // Without it a damaged list is an error, since adding to it would silently drop the keys it
    // held.
    if (const ResourceEntry* e = l.archive.Find(key); e != nullptr && !replace) {
      if (!ReleaseSignature::ParseTrustedKeys(e->data, trusted)) {
        return Fail(path.string() +
                    ": its trusted keys are damaged; replace them with: packsmith trust --clear");
      }
    }
    // Also removes repeats within the given keys: with A stored, adding A, B, B gives A, B. Stored
    // keys keep their place and new ones follow.
    for (const Signing::PublicKey& k : keys) {
      if (std::find(trusted.begin(), trusted.end(), k) == trusted.end()) trusted.push_back(k);
    }
    // An empty list is removed instead of stored, because the readers below report a resource
    // without keys as damaged.
    if (trusted.empty()) {
      l.archive.Remove(key);
    } else {
      l.archive.Put({key, ReleaseSignature::TrustedKeysText(trusted)});
    }
    return {};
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

std::string FormatMirrors(const ResourceArchive& archive) {
  const ResourceEntry* e = archive.Find(Mirrors::Resource());
  if (e == nullptr) return {};
  const Result<std::vector<std::string>> urls = Mirrors::Parse(e->data);
  if (!urls) {
    return "mirrors: damaged (" + urls.message() + "; the launcher uses its base address alone)\n";
  }
  std::string out;
  for (const std::string& url : *urls) out += "mirror: " + url + "\n";
  return out;
}

Result<std::string> ListResources(const fs::path& path) {
  // Listing is how an operator looks into a damaged launcher: what is there
  // is shown, and what a launcher needs but lacks is named after it.
  Result<Launcher> l = OpenLauncher(path, {.freshLink = true});
  if (!l) return l.error();
  if (l->archive.state() == ResourceArchive::State::Absent) {
    return Fail(path.string() + ": the resource archive at the end of the file is missing");
  }
  std::string out;
  for (const auto& e : l->archive.entries()) {
    out += e.key.Describe() + ", " + std::to_string(e.data.size()) + " bytes";
    if (e.key.Matches(ReleaseSignature::TrustedKeysResource()))
      out += ", trusted keys: " + KeyList(e);
    out += "\n";
  }
  // Gaps are reported as an extra line of a successful listing, where OpenLauncher in its default
  // mode would have failed.
  if (const std::string missing = MissingResources(l->archive); !missing.empty()) {
    out += "missing: " + missing + "\n";
  }
  return out;
}

// Without a '|' find returns npos, and substr then takes the whole text. "Main|12" gives "Main";
// an entry that starts with '|' gives an empty name, which the callers reject.
Text FontResourceName(const Text& fontEntry) { return fontEntry.substr(0, fontEntry.find(u'|')); }

}  // namespace packsmith
