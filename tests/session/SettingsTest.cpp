/*
 * Checks the launcher settings from their scrambled bytes up to a full load from a launcher file.
 * Six texts are stored one after another, scrambled with a repeating key, kept as a resource and
 * turned into typed settings, while the stored timestamp comes from data.dat beside the game.
 * Plain and Scrambled build such bytes independently of the encoder, so the decoder is also tested
 * on damaged input. The load tests point the process-wide executable path at a file in a temporary
 * folder and record message boxes instead of showing them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/MessageBox.h"
#include "session/Settings.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

using TestFiles::ReadFile;
using TestFiles::TempDir;

// The order is reserved, base URL, shortcut name, skip-shortcut flag, backup flag and game path.
// The game lies in "bin", so its data.dat is expected there and not beside the launcher.
SettingsFields Sample() {
  return {
      u"", u"https://updates.example.org/game/", u"Quarnel Online", u"1", u"0", u"bin\\game.exe"};
}

// Six fields as plain (unscrambled) bytes: count, then UTF-16LE units.
std::string Plain(std::initializer_list<std::u16string_view> fields) {
  std::string out;
  for (auto f : fields) {
    // The count is in UTF-16 units, not bytes, with the low byte first: "x/" becomes 02 00 and
    // then four bytes of text.
    out += static_cast<char>(f.size() & 0xFF);
    out += static_cast<char>(f.size() >> 8);
    out += EncodeUtf16Le(f);
  }
  return out;
}

// Takes a copy, because ScrambleSettings changes its argument in place. The same call both
// scrambles and unscrambles.
std::string Scrambled(std::string plain) {
  ScrambleSettings(plain);
  return plain;
}

TEST(SettingsTest, RoundTripsEveryFieldIncludingNonAsciiAndEmpty) {
  // Covers a character that needs two UTF-16 units, right-to-left letters and two empty fields in
  // a row, where a wrong count would shift the fields after it.
  const SettingsFields in{u"kept \U0001F600", u"http://127.0.0.1:8080/", u"", u"", u"00",
                          u"العبة\\game.exe"};
  const auto bytes = EncodeSettingsResource(in);
  ASSERT_TRUE(bytes);
  const auto out = DecodeSettingsResource(*bytes);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->reserved, in.reserved);
  EXPECT_EQ(out->baseUrl, in.baseUrl);
  EXPECT_EQ(out->shortcutName, u"");
  EXPECT_EQ(out->skipShortcut, u"");
  EXPECT_EQ(out->backup, u"00");
  EXPECT_EQ(out->gamePath, in.gamePath);
  // Scrambled: the plain layout does not show through.
  EXPECT_EQ(bytes->find(EncodeUtf16Le(u"127.0.0.1")), std::string::npos);
}

// Only the exact text "0" turns a flag off. An empty field therefore means true, as do "00" and
// "0" after a blank.
TEST(SettingsTest, FlagTextsAreFalseOnlyForExactlyZero) {
  const std::pair<Text, bool> cases[] = {{u"1", true},  {u"0", false}, {u"", true},
                                         {u"00", true}, {u" 0", true}, {u"false", true}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(FlagFromText(text), expected) << TextCodec::Utf8(text);
  }
  const auto s = SettingsFromFields({u"r", u"u/", u"n", u"1", u"0", u"g"}, 42);
  EXPECT_TRUE(s.skipShortcut);
  EXPECT_FALSE(s.backup);
  EXPECT_EQ(s.timestamp, 42);
  // An empty backup field gives true, while the explicit "0" before it turns the shortcut flag
  // off.
  const auto t = SettingsFromFields({u"", u"", u"", u"0", u"", u""}, 0);
  EXPECT_FALSE(t.skipShortcut);
  EXPECT_TRUE(t.backup);
}

TEST(SettingsTest, KeyWrapsAroundEvery512Bytes) {
  const auto& key = SettingsKey();
  EXPECT_GT(std::set<uint8_t>(key.begin(), key.end()).size(), 200u);  // a real key, not a pattern
  // Scrambling zero bytes yields the key itself, which makes the key's position visible at each
  // index.
  std::string bytes(1000, '\0');
  ScrambleSettings(bytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(bytes[i]), key[i % 512]) << i;
  }
  // Bytes 512 to 999 must repeat the first 488, since the key starts again at 512.
  EXPECT_EQ(bytes.substr(512, 488), bytes.substr(0, 488));
  // The second pass restores the zeros, so the operation is its own inverse.
  ScrambleSettings(bytes);
  EXPECT_EQ(bytes, std::string(1000, '\0'));
}

TEST(SettingsTest, EmptyFieldIsACountAloneAndTheNextStartsTwoBytesLater) {
  const std::string plain = Plain({u"", u"x/", u"", u"1", u"", u"g.exe"});
  // An empty field is two zero bytes, and the count of the next field, 2 for "x/", follows at
  // once.
  EXPECT_EQ(plain.substr(0, 4), std::string("\0\0\x02\0", 4));
  const auto f = DecodeSettingsResource(Scrambled(plain));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->reserved, u"");
  EXPECT_EQ(f->baseUrl, u"x/");
  EXPECT_EQ(f->gamePath, u"g.exe");
  // A key at offset 0 and at offset 512 must both unscramble: a long first field.
  const Text big(600, u'r');
  const auto g = DecodeSettingsResource(Scrambled(Plain({big, u"a/", u"b", u"0", u"1", u"c"})));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->reserved, big);
  EXPECT_EQ(g->gamePath, u"c");
}

TEST(SettingsTest, TruncatedResourceIsAnErrorAtEveryLength) {
  const std::string full = Plain({u"r", u"http://x/", u"name", u"1", u"0", u"game.exe"});
  // The loop also cuts exactly between two fields. That must fail as well, because the count of
  // the next field is then absent.
  for (size_t n = 0; n < full.size(); ++n) {
    // Exact-size buffers so a read past the end would trip ASan.
    const std::string cut = Scrambled(full.substr(0, n));
    const auto decoded = DecodeSettingsResource(cut);
    ASSERT_FALSE(decoded) << n;
    EXPECT_NE(decoded.message().find("settings resource ends"), std::string::npos) << n;
  }
  EXPECT_TRUE(DecodeSettingsResource(Scrambled(full)));
  EXPECT_TRUE(DecodeSettingsResource(Scrambled(full + "trailing")));  // extra bytes ignored
  // A count that claims more than there is.
  EXPECT_FALSE(DecodeSettingsResource(Scrambled(std::string("\xFF\xFF", 2) + "ab")));
}

TEST(SettingsTest, FieldsOver65535UnitsAreRefused) {
  SettingsFields f = Sample();
  // 65535 is the largest count that two bytes can hold. With one unit more, the count would wrap
  // to zero and the text would be read as further fields, so the encoder refuses and names the
  // field.
  f.shortcutName = Text(65535, u'n');
  ASSERT_TRUE(EncodeSettingsResource(f));
  EXPECT_EQ(DecodeSettingsResource(*EncodeSettingsResource(f))->shortcutName.size(), 65535u);
  f.shortcutName += u'n';
  const auto refused = EncodeSettingsResource(f);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("shortcut name"), std::string::npos);
}

TEST(SettingsTest, LoaderReportsMissingAndDamagedResources) {
  RecordingPresenter boxes;
  // While this object lives, message boxes go to the recorder, so that the test can read their
  // texts and no window opens.
  ScopedPresenter scope(&boxes);
  ResourceArchive archive;
  auto missing = LoadSettingsResource(archive, kSettingsResourceId, 0);
  ASSERT_FALSE(missing);
  // The returned error and the text shown to the user differ, and both are fixed here.
  EXPECT_EQ(missing.message(), "No resource!");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, u"No settings. Please use Packsmith.exe");
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Error");
  EXPECT_EQ(boxes.Boxes()[0].icon, MsgIcon::Error);

  // Emptied between the loads, so that the counts below belong to one load each.
  boxes.Clear();
  // A single byte is too short even for the first field's count.
  archive.Put({ResourceKey::Id(ResType::RcData, kSettingsResourceId), Scrambled("\x05")});
  EXPECT_FALSE(LoadSettingsResource(archive, kSettingsResourceId, 0));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Error");

  boxes.Clear();
  archive.Put(
      {ResourceKey::Id(ResType::RcData, kSettingsResourceId), *EncodeSettingsResource(Sample())});
  // The timestamp is passed in by the caller and is not part of the resource; it comes back
  // unchanged in the settings.
  const auto ok = LoadSettingsResource(archive, kSettingsResourceId, 7);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->baseUrl, u"https://updates.example.org/game/");
  EXPECT_TRUE(ok->skipShortcut);
  EXPECT_FALSE(ok->backup);
  EXPECT_EQ(ok->timestamp, 7);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(SettingsTest, DataDatLivesInTheGameFolder) {
  const fs::path root = "/opt/game";
  // Replaces the file name in the game path with data.dat and keeps its folders, with either
  // separator. A bare name and an empty path both give the root, and other letters become UTF-8 on
  // disk, as U+0644 becomes D9 84.
  const std::pair<Text, fs::path> cases[] = {
      {u"game.exe", root / "data.dat"},
      {u"", root / "data.dat"},
      {u"system\\game.exe", root / "system/data.dat"},
      {u"a\\b\\game.exe", root / "a/b/data.dat"},
      {u"a/b/game.exe", root / "a/b/data.dat"},
      {u"\u0644\\game.exe", root / "\xD9\x84/data.dat"},
  };
  for (const auto& [gamePath, expected] : cases) {
    EXPECT_EQ(DataDatPath(root, gamePath), expected) << TextCodec::Utf8(gamePath);
  }
}

TEST(SettingsTest, ConfinedPaths) {
  // A path counts as confined when it is empty or made of plain segments below the folder. Refused
  // are dot segments, a leading separator, drive letters, empty segments, a colon, control
  // characters and a lone surrogate. The case with a zero character gives its length of 9, since
  // the text would otherwise end after "ga".
  const std::pair<std::u16string_view, bool> cases[] = {
      {u"", true},
      {u"game.exe", true},
      {u"bin\\game.exe", true},
      {u"a/b\\c.exe", true},
      {u".\\game.exe", false},  // the manifest's rule: no "." segment either
      {u"..\\game.exe", false},
      {u"bin\\..\\..\\game.exe", false},
      {u"\\game.exe", false},
      {u"/usr/bin/game", false},
      {u"C:\\game.exe", false},
      {u"C:game.exe", false},
      {u"bin\\\\game.exe", false},
      {u"bin\\", false},
      {u"game.exe:stream", false},
      {std::u16string_view(u"ga\0me.exe", 9), false},
      {u"game\n.exe", false},
      {u"game\xD800.exe", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(IsConfinedPath(path), expected) << TextCodec::Utf8(path);
  }
}

TEST(SettingsTest, DataDatReadsUpToEightBytesLittleEndian) {
  TempDir dir;
  // The first byte is the lowest, so 01 02 03 gives 0x030201 and the bytes that are not there
  // count as zero. An empty file therefore reads as 0 and not as an error, and bytes after the
  // eighth are ignored. The value is signed, so eight FF bytes give -1.
  const std::pair<std::string, int64_t> cases[] = {
      {std::string("\x01\0\0\0\0\0\xF0\x3F", 8), 0x3FF0000000000001},
      {"\x01\x02\x03", 0x030201},
      {"", 0},
      {std::string("\x01\0\0\0\0\0\xF0\x3F"
                   "ignored",
                   15),
       0x3FF0000000000001},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", -1},
  };
  for (const auto& [bytes, expected] : cases) {
    const auto value = ReadDataDat(dir.Write("data.dat", bytes));
    ASSERT_TRUE(value) << bytes.size();
    EXPECT_EQ(*value, expected) << bytes.size();
  }
  // An absent file has its own error kind. LoadSettings starts from zero in that case but fails
  // when the file exists and cannot be read.
  EXPECT_EQ(ReadDataDat(dir.path() / "none" / "data.dat").kind(), ErrorKind::NotFound);
  fs::create_directory(dir.path() / "folder.dat");
  const auto folder = ReadDataDat(dir.path() / "folder.dat");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.kind(), ErrorKind::Failed);
  EXPECT_FALSE(folder.message().empty());
  // Root can read a file whatever its mode, so this check makes sense only for an ordinary user.
  if (geteuid() != 0) {
    const auto locked = dir.Write("locked.dat", "12345678");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(ReadDataDat(locked).kind(), ErrorKind::Failed);
  }
}

TEST(SettingsTest, DataDatWriteIsExactlyEightBytesAndAtomic) {
  TempDir dir;
  // The old content is longer than eight bytes, so writing over its start without replacing the
  // rest would leave a tail.
  const auto file = dir.Write("data.dat", "old content that is longer");
  ASSERT_TRUE(WriteDataDat(file, 0x3FF0000000000001));
  EXPECT_EQ(ReadFile(file), std::string("\x01\0\0\0\0\0\xF0\x3F", 8));
  // One entry in the folder means that no temporary file is left behind by the write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  const auto back = ReadDataDat(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, 0x3FF0000000000001);

  // The folder is not created on the way, and the error message contains the path.
  const auto refused = WriteDataDat(dir.path() / "missing" / "data.dat", 1);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("missing"), std::string::npos);
}

// LoadSettings end to end on a fake launcher file.
struct LoadSettingsTest : ::testing::Test {
  TempDir dir;
  RecordingPresenter boxes;
  // Declared after boxes, whose address it holds, so it is destroyed first and no presenter points
  // to a recorder that is gone.
  ScopedPresenter scope{&boxes};

  // Writes a launcher with the given settings, or with an archive that has no settings resource
  // when given nullopt, and makes it the process's own executable. A second call replaces the
  // file.
  void Launcher(const std::optional<SettingsFields>& fields) {
    ResourceArchive a;
    if (fields)
      a.Put({ResourceKey::Id(ResType::RcData, kSettingsResourceId),
             *EncodeSettingsResource(*fields)});
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // escape.
    const std::string exe =
        "\x7f"
        "ELF launcher";
    // The archive follows the program bytes, so it is serialized for the offset at which it will
    // start in the file.
    SetOwnExecutablePath(dir.Write("launcher", exe + a.Serialize(exe.size())));
  }
  // The path is shared by the whole process; without the reset, later tests would look for a
  // launcher in a folder that has been deleted.
  void TearDown() override { SetOwnExecutablePath({}); }
};

TEST_F(LoadSettingsTest, LoadsFieldsAndTheStoredTimestamp) {
  Launcher(Sample());
  // Matches the sample's game path "bin\game.exe", so the timestamp is looked up in "bin".
  dir.Write("bin/data.dat", std::string("\x01\0\0\0\0\0\xF0\x3F", 8));
  EXPECT_EQ(LauncherFolder(), dir.path());
  const std::optional<LauncherSettings> loaded = LoadSettings();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->settings.baseUrl, u"https://updates.example.org/game/");
  EXPECT_EQ(loaded->settings.shortcutName, u"Quarnel Online");
  EXPECT_EQ(loaded->settings.gamePath, u"bin\\game.exe");
  EXPECT_TRUE(loaded->settings.skipShortcut);
  EXPECT_FALSE(loaded->settings.backup);
  EXPECT_EQ(loaded->storedTimestamp, 0x3FF0000000000001);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(LoadSettingsTest, AbsentDataDatMeansZero) {
  Launcher(Sample());
  dir.Write("data.dat", "12345678");  // the launcher's folder is not the game's
  const std::optional<LauncherSettings> loaded = LoadSettings();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->storedTimestamp, 0);
}

TEST_F(LoadSettingsTest, FailsWithoutResourceOrWithUnreadableDataDat) {
  Launcher(std::nullopt);
  EXPECT_FALSE(LoadSettings());
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, u"No settings. Please use Packsmith.exe");

  boxes.Clear();
  Launcher(Sample());
  // A folder with that name exists but cannot be read as a file, which works for root as well,
  // unlike removing the permissions.
  fs::create_directories(dir.path() / "bin" / "data.dat");  // exists, cannot be read
  EXPECT_FALSE(LoadSettings());
  EXPECT_TRUE(boxes.Boxes().empty());  // no message for this one
}

TEST_F(LoadSettingsTest, DamagedArchiveIsReportedAsSuch) {
  const std::string exe =
      "\x7f"
      "ELF launcher";
  ResourceArchive a;
  a.Put({ResourceKey::Id(ResType::RcData, kSettingsResourceId), *EncodeSettingsResource(Sample())});
  std::string bytes = exe + a.Serialize(exe.size());
  bytes[bytes.size() - 20] = '\x7f';  // an entry count the index cannot hold
  SetOwnExecutablePath(dir.Write("launcher", bytes));
  EXPECT_FALSE(LoadSettings());
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // Compares just the start, since the details in the brackets depend on the damage.
  EXPECT_EQ(boxes.Boxes()[0].text.rfind(u"Damaged resources (", 0), 0u);
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Error");
}

// The path climbs out of the launcher's folder. Encoding accepts it, so it is the load that has to
// refuse it, with a message box.
TEST_F(LoadSettingsTest, RefusesAGamePathOutsideTheFolder) {
  SettingsFields f = Sample();
  f.gamePath = u"..\\..\\game.exe";
  Launcher(f);
  EXPECT_FALSE(LoadSettings());
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Error");
}

}  // namespace
