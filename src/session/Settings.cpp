/*
 * Reads and writes the launcher's two stores: the scrambled settings resource and the eight-byte
 * timestamp file. Encoding joins six length-prefixed UTF-16 texts and scrambles the whole;
 * decoding undoes both steps in reverse and checks every length against the bytes left.
 * LoadSettings ties the parts together: resource first, then the check of the game path, then
 * data.dat, whose place depends on that path. The scrambling key is derived once and shared by
 * both directions.
 */
#include "session/Settings.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/Digest.h"
#include "platform/FileHandle.h"
#include "platform/FileIo.h"
#include "platform/MessageBox.h"
#include "session/Paths.h"

#ifndef LAUNCHER_SETTINGS_KEY_SEED
#error "LAUNCHER_SETTINGS_KEY_SEED must come from the build"
#endif

namespace {

// SHA-256 of the seed and a block counter, 16 blocks of 32 bytes.
std::array<uint8_t, kSettingsKeySize> DeriveKey(std::string_view seed) {
  std::array<uint8_t, kSettingsKeySize> key{};
  DigestContext ctx(DigestKind::Sha256);
  // Blocks 0 to 15 fill the 512 bytes, so the block number fits the first counter byte; block 1
  // lands at bytes 32 to 63.
  for (size_t block = 0; block * 32 < key.size(); ++block) {
    const unsigned char counter[4] = {static_cast<unsigned char>(block), 0, 0, 0};
    // Init starts the digest afresh for each block, so a block depends only on the seed and its
    // number, not on the block before. A failed step throws, because a partly filled key would
    // unscramble settings into garbage.
    if (!ctx.Init() || !ctx.Update(seed.data(), seed.size()) ||
        !ctx.Update(counter, sizeof counter) || !ctx.Final(key.data() + block * 32)) {
      throw std::runtime_error("SHA-256 is not available for the settings key");
    }
  }
  return key;
}

const Text kNoSettingsText = u"No settings. Please use Packsmith.exe";

}  // namespace

const std::array<uint8_t, kSettingsKeySize>& SettingsKey() {
  // Derived on the first call and kept for the life of the process; the language makes this
  // initialization thread-safe, and a throw leaves it to be tried again on the next call.
  static const auto key = DeriveKey(LAUNCHER_SETTINGS_KEY_SEED);
  return key;
}

void ScrambleSettings(std::string& bytes) {
  // XOR is its own inverse, which is why one function serves both directions. The key position
  // follows the byte's index, so the text must be passed whole and from its first byte; a slice
  // from the middle would meet the wrong key bytes.
  const auto& key = SettingsKey();
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
}

// An empty text counts as true, as do "1" and "00".
bool FlagFromText(std::u16string_view text) { return text != u"0"; }

Settings SettingsFromFields(const SettingsFields& f, int64_t timestamp) {
  // Filled by position in the member order of Settings, where gamePath stands before the two
  // flags; the resource stores it last. Reordering the struct's members means reordering this
  // list.
  return {f.reserved,
          f.baseUrl,
          f.shortcutName,
          f.gamePath,
          FlagFromText(f.skipShortcut),
          FlagFromText(f.backup),
          timestamp};
}

Result<std::string> EncodeSettingsResource(const SettingsFields& f) {
  static constexpr const char* kNames[] = {"reserved",      "base URL", "shortcut name",
                                           "skip-shortcut", "backup",   "game path"};
  // This order is the stored layout. kNames above and the list in DecodeSettingsResource must
  // follow it, or fields are swapped without an error.
  const Text* fields[] = {&f.reserved,     &f.baseUrl, &f.shortcutName,
                          &f.skipShortcut, &f.backup,  &f.gamePath};
  std::string out;
  for (size_t i = 0; i < 6; ++i) {
    const Text& t = *fields[i];
    if (t.size() > kMaxSettingsField) {
      return Fail(std::string("the ") + kNames[i] + " is " + std::to_string(t.size()) +
                  " UTF-16 units long; at most 65535 fit");
    }
    // The prefix counts UTF-16 units, not bytes, low byte first: 300 units (0x012C) are written as
    // 2C 01 and followed by 600 bytes.
    out += static_cast<char>(t.size() & 0xFF);
    out += static_cast<char>(t.size() >> 8);
    out += EncodeUtf16Le(t);
  }
  ScrambleSettings(out);
  return out;
}

Result<SettingsFields> DecodeSettingsResource(std::string_view scrambled) {
  std::string plain(scrambled);
  ScrambleSettings(plain);
  SettingsFields f;
  Text* fields[] = {&f.reserved,     &f.baseUrl, &f.shortcutName,
                    &f.skipShortcut, &f.backup,  &f.gamePath};
  size_t at = 0;
  for (size_t i = 0; i < 6; ++i) {
    // The checks keep at from passing plain.size(), so this unsigned subtraction cannot wrap.
    if (plain.size() - at < 2) {
      return Fail("settings resource ends before field " + std::to_string(i + 1));
    }
    // The casts to unsigned char keep bytes above 0x7F from being sign-extended into the count: 2C
    // 01 gives 0x2C | 0x100, which is 300.
    const size_t units = static_cast<unsigned char>(plain[at]) |
                         static_cast<size_t>(static_cast<unsigned char>(plain[at + 1])) << 8;
    at += 2;
    // Counts whole units in what is left: 5 remaining bytes hold 2 units, so a prefix of 3 fails
    // here before substr could return a shortened field.
    if ((plain.size() - at) / 2 < units) {
      return Fail("settings resource ends inside field " + std::to_string(i + 1));
    }
    *fields[i] = DecodeUtf16Le(std::string_view(plain).substr(at, units * 2));
    at += units * 2;
  }
  return f;
}

Result<Settings> LoadSettingsResource(const ResourceArchive& archive, uint32_t id,
                                      int64_t timestamp) {
  if (!archive.usable()) {
    // The resources cannot be trusted at all; say so rather than "no settings".
    ShowMessage(u"Damaged resources (" + TextCodec::FromUtf8Lossy(archive.error()) +
                    u"). Please use Packsmith.exe",
                u"Error", MsgIcon::Error);
    return Fail(archive.error());
  }
  const ResourceEntry* e = archive.Find(ResType::RcData, id);
  if (e == nullptr) {
    ShowMessage(kNoSettingsText, u"Error", MsgIcon::Error);
    return Fail("No resource!", ErrorKind::NotFound);
  }
  auto fields = DecodeSettingsResource(e->data);
  if (!fields) {
    // A cut-off resource is as unusable as a missing one; say which it is.
    ShowMessage(u"Damaged settings (" + TextCodec::FromUtf8Lossy(fields.message()) +
                    u"). Please use Packsmith.exe",
                u"Error", MsgIcon::Error);
    return fields.error();
  }
  return SettingsFromFields(*fields, timestamp);
}

bool IsConfinedPath(std::u16string_view path) {
  return path.empty() || Paths::UnsafeReason(Text(path)).empty();
}

std::filesystem::path LocalPath(std::u16string_view backslashPath) {
  return Paths::Local({}, Text(backslashPath));
}

std::filesystem::path LauncherFolder() { return OwnExecutablePath().parent_path(); }

std::filesystem::path DataDatPath(const std::filesystem::path& launcherFolder,
                                  std::u16string_view gamePath) {
  // "bin\game.exe" gives the folder "bin"; "game.exe" has no separator and leaves the folder
  // empty, which puts data.dat beside the launcher.
  const size_t cut = gamePath.find_last_of(u"\\/");
  const auto folder =
      cut == std::u16string_view::npos ? std::u16string_view() : gamePath.substr(0, cut);
  return folder.empty() ? launcherFolder / "data.dat"
                        : launcherFolder / LocalPath(folder) / "data.dat";
}

Result<int64_t> ReadDataDat(const std::filesystem::path& file) {
  FileHandle in = FileHandle::OpenRead(file);
  if (!in) {
    const std::string why = "cannot open " + file.string() + ": " + std::strerror(errno);
    return Fail(why, errno == ENOENT || errno == ENOTDIR ? ErrorKind::NotFound : ErrorKind::Failed);
  }
  unsigned char buffer[8] = {};
  size_t have = 0;
  // One read may return fewer bytes than asked for, so it repeats until eight are there or the
  // file ends.
  while (have < sizeof buffer) {
    const ssize_t n = in.Read(buffer + have, sizeof buffer - have);
    if (n < 0) return Fail("cannot read " + file.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  uint64_t v = 0;
  // Goes from the highest byte down, so the first byte in the file ends up lowest: 2C 01 followed
  // by zeros gives 300.
  for (int i = 7; i >= 0; --i) v = v << 8 | buffer[i];
  return static_cast<int64_t>(v);
}

Result<void> WriteDataDat(const std::filesystem::path& file, int64_t value) {
  unsigned char bytes[8];
  // Shifted as unsigned so that a negative value yields its plain bit pattern, which ReadDataDat
  // turns back into the same number.
  auto v = static_cast<uint64_t>(value);
  for (auto& b : bytes) {
    b = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
  return FileIo::ReplaceFile(
      file, std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), 0644);
}

std::optional<LauncherSettings> LoadSettings() {
  const auto archive = OwnResources();
  const Result<Settings> load = LoadSettingsResource(*archive, kSettingsResourceId, 0);
  if (!load) return std::nullopt;
  // Must precede the DataDatPath call below, which joins the path to the launcher's folder without
  // checking it.
  if (!IsConfinedPath(load->gamePath)) {
    // data.dat and the game start must stay inside the launcher's folder.
    ShowMessage(u"The game path \"" + load->gamePath +
                    u"\" leaves the launcher's folder. Please use Packsmith.exe",
                u"Error", MsgIcon::Error);
    return std::nullopt;
  }
  // The resource was loaded with timestamp 0, so storedTimestamp stays 0 when data.dat does not
  // exist.
  LauncherSettings loaded{*load, load->timestamp};
  const Result<int64_t> stored = ReadDataDat(DataDatPath(LauncherFolder(), load->gamePath));
  if (stored) {
    loaded.storedTimestamp = *stored;
  } else if (stored.kind() != ErrorKind::NotFound) {
    // Present but unreadable: the launcher does not run, and shows no box.
    return std::nullopt;
  }
  return loaded;
}
