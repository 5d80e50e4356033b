/*
 * Checks the resource archive that sits behind the bytes of an executable: building it, finding
 * entries, refusing damage and replacing the file. Tests that need an archive start from
 * Archive(), which joins a small fake executable and four entries. Offsets in the archive count
 * from the start of the whole file, which is why Serialize is given the executable's size. One
 * test changes the process-wide executable path and clears it again.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/Resources.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// The literal is split because the E after \x7f would be read as another hex digit. The length is
// 1 + 24 bytes.
const std::string kExe = std::string(
    "\x7f"
    "ELF fake executable body",
    25);

// The damage offsets further down rely on this order of entries and on the name having 6 units, so
// a change here must be carried over there.
std::string Archive() {
  ResourceArchive a;
  a.Put({ResourceKey::Id(ResType::RcData, 1), "pack bytes"});
  a.Put({ResourceKey::Named(ResType::RcData, u"DejaVu"), std::string("font\0bytes", 10)});
  a.Put({ResourceKey::Id(ResType::String, 7), EncodeUtf16Le(u"All files are up to date")});
  a.Put({ResourceKey::Id(ResType::RcData, 2), ""});
  return kExe + a.Serialize(kExe.size());
}

// Overwrites in place with the low byte first, as the archive stores its numbers; s must already
// hold the 4 bytes from at onwards.
void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void Set64(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

using TestFiles::ReadFile;
using TestFiles::TempDir;

TEST(ResourcesTest, LooksUpByIdAndCaseInsensitiveName) {
  const auto a = ResourceArchive::Parse(Archive());
  ASSERT_EQ(a.state(), ResourceArchive::State::Ok) << a.error();
  EXPECT_EQ(a.executableSize(), kExe.size());
  ASSERT_NE(a.Find(ResType::RcData, 1), nullptr);
  EXPECT_EQ(a.Find(ResType::RcData, 1)->data, "pack bytes");
  // An entry without data is still found, unlike an absent one, which gives nullptr.
  EXPECT_EQ(a.Find(ResType::RcData, 2)->data, "");
  for (const char16_t* name : {u"dejavu", u"DEJAVU", u"DejaVu"}) {
    ASSERT_NE(a.Find(ResType::RcData, name), nullptr);
    EXPECT_EQ(a.Find(ResType::RcData, name)->data, std::string("font\0bytes", 10));
  }
  EXPECT_EQ(a.Find(ResType::RcData, u"DejaVu2"), nullptr);
  EXPECT_EQ(a.Find(ResType::String, 1), nullptr);  // type and id both count
  EXPECT_EQ(a.Find(ResType::RcData, 7), nullptr);
  EXPECT_EQ(a.Find(ResType::RcData, u""), nullptr);  // a name never matches an id
}

TEST(ResourcesTest, FileWithoutArchiveIsAnEmptyArchive) {
  // Nothing at all, less than the 32 bytes of a footer, and more than a footer without being one.
  // The whole length counts as executable, so an archive can be appended there.
  for (const std::string& bytes : {std::string(), kExe, std::string(40, 'x')}) {
    const auto a = ResourceArchive::Parse(bytes);
    EXPECT_EQ(a.state(), ResourceArchive::State::Absent);
    EXPECT_TRUE(a.usable());
    EXPECT_TRUE(a.entries().empty());
    EXPECT_EQ(a.executableSize(), bytes.size());
  }
}

TEST(ResourcesTest, PutReplacesSameKeyAndSerializeRoundTrips) {
  auto a = ResourceArchive::Parse(Archive());
  // The name differs only in case, so it replaces DejaVu and the count stays at 4.
  a.Put({ResourceKey::Named(ResType::RcData, u"DEJAVU"), "new font"});
  a.Put({ResourceKey::Id(ResType::RcData, 1), "new pack"});
  EXPECT_EQ(a.entries().size(), 4u);
  EXPECT_EQ(a.RemoveType(ResType::String), 1u);
  const auto b = ResourceArchive::Parse(kExe + a.Serialize(kExe.size()));
  ASSERT_EQ(b.state(), ResourceArchive::State::Ok) << b.error();
  EXPECT_EQ(b.entries().size(), 3u);
  EXPECT_EQ(b.Find(ResType::RcData, u"dejavu")->data, "new font");
  EXPECT_EQ(b.Find(ResType::RcData, 1)->data, "new pack");
  EXPECT_EQ(b.Find(ResType::String, 7), nullptr);
}

// Every damage must be reported as such, never read outside the bytes given
// (ASan watches this) and never crash.
TEST(ResourcesTest, DamagedArchivesAreErrors) {
  const std::string good = Archive();
  // The 32-byte footer holds the version at 8, the entry count at 12, the archive start at 16 and
  // the index start at 24. An index record takes 26 bytes, with the id at 4, data offset at 8,
  // data size at 16 and name length at 24. A name follows its own record, so the fourth record
  // begins at 3 * 26 + 12.
  const size_t footer = good.size() - 32;
  const size_t index = footer - 4 * 26 - 2 * 6;  // four records, one name of 6 units
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // The wrapping rows would get past a bounds check that simply adds: offset 2^64 - 4 plus the 10
  // bytes of the first entry comes out as 6. The duplicate row turns the fourth entry's id 2 into
  // 1, the key of the first.
  const Case cases[] = {
      {"version", [&](std::string& s) { Set32(s, footer + 8, 2); }},
      {"count too large", [&](std::string& s) { Set32(s, footer + 12, 0xFFFFFFFF); }},
      {"one entry too many", [&](std::string& s) { Set32(s, footer + 12, 5); }},
      {"one entry too few", [&](std::string& s) { Set32(s, footer + 12, 3); }},
      {"start past end", [&](std::string& s) { Set64(s, footer + 16, ~0ull); }},
      {"index past end", [&](std::string& s) { Set64(s, footer + 24, footer + 1); }},
      {"index before start", [&](std::string& s) { Set64(s, footer + 16, index + 1); }},
      {"data offset wraps", [&](std::string& s) { Set64(s, index + 8, ~0ull - 3); }},
      {"data size wraps", [&](std::string& s) { Set64(s, index + 16, ~0ull); }},
      {"data runs into index", [&](std::string& s) { Set64(s, index + 16, 1000); }},
      {"data before archive", [&](std::string& s) { Set64(s, index + 8, 0); }},
      {"name too long", [&](std::string& s) { s[index + 26 + 24] = '\x7f'; }},
      {"duplicate key", [&](std::string& s) { Set32(s, index + 26 * 3 + 12 + 4, 1); }},
      {"truncated file", [&](std::string& s) { s.erase(kExe.size() + 3, 5); }},
  };
  for (const auto& c : cases) {
    std::string bad = good;
    c.damage(bad);
    const auto a = ResourceArchive::Parse(bad);
    EXPECT_EQ(a.state(), ResourceArchive::State::Damaged) << c.what;
    EXPECT_FALSE(a.usable()) << c.what;
    EXPECT_FALSE(a.error().empty()) << c.what;
    // No entry read before the damage was met may remain.
    EXPECT_TRUE(a.entries().empty()) << c.what;
  }
}

TEST(ResourcesTest, EveryTruncationIsDamagedOrAbsent) {
  const std::string good = Archive();
  // Runs until one archive byte is left. Damaged and Absent are both accepted, since a cut file
  // may no longer end in a recognisable footer.
  for (size_t cut = 1; cut < good.size() - kExe.size(); ++cut) {
    const auto a = ResourceArchive::Parse(good.substr(0, good.size() - cut));
    EXPECT_NE(a.state(), ResourceArchive::State::Ok) << cut;
  }
  // A footer left at the end of a shortened file: offsets now point past the end.
  std::string shifted = good.substr(0, kExe.size()) + good.substr(good.size() - 32);
  EXPECT_EQ(ResourceArchive::Parse(shifted).state(), ResourceArchive::State::Damaged);
}

TEST(ResourcesTest, ReadsFilesAndReportsUnreadableOnes) {
  TempDir dir;
  const auto ok = ResourceArchive::Read(dir.Write("launcher", Archive()));
  ASSERT_EQ(ok.state(), ResourceArchive::State::Ok) << ok.error();
  EXPECT_EQ(ok.Find(ResType::RcData, 1)->data, "pack bytes");

  std::string bad = Archive();
  // The last 8 bytes are the footer's index start, which now points at the end of the file.
  Set64(bad, bad.size() - 8, bad.size());
  const auto damaged = ResourceArchive::Read(dir.Write("damaged", bad));
  EXPECT_EQ(damaged.state(), ResourceArchive::State::Damaged);
  EXPECT_NE(damaged.error().find("damaged"), std::string::npos);  // names the file

  EXPECT_EQ(ResourceArchive::Read(dir.path() / "missing").state(),
            ResourceArchive::State::Unreadable);
  EXPECT_EQ(ResourceArchive::Read(dir.path()).state(), ResourceArchive::State::Unreadable);
}

TEST(ResourcesTest, WriteWithArchiveReplacesAtomically) {
  TempDir dir;
  const fs::path exe = dir.Write("launcher", Archive());
  auto a = ResourceArchive::Read(exe);
  a.Put({ResourceKey::Id(ResType::RcData, 64832), "settings"});
  // Source and target are the same file; executableSize() marks where its old archive begins.
  ASSERT_TRUE(WriteWithArchive(exe, a.executableSize(), a, exe).ok());
  const auto b = ResourceArchive::Read(exe);
  ASSERT_EQ(b.state(), ResourceArchive::State::Ok) << b.error();
  EXPECT_EQ(b.entries().size(), 5u);
  EXPECT_EQ(ReadFile(exe).substr(0, kExe.size()), kExe);
  // Counts the folder's entries: just one means no temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  EXPECT_FALSE(WriteWithArchive(dir.path() / "missing", 0, a, dir.path() / "out").ok());
  EXPECT_FALSE(WriteWithArchive(exe, a.executableSize(), a, dir.path() / "no folder" / "out").ok());
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ResourcesTest, OwnResourcesFollowTheExecutablePathAndLoadStr) {
  TempDir dir;
  const fs::path exe = dir.Write("launcher", Archive());
  SetOwnExecutablePath(exe);
  EXPECT_EQ(OwnExecutablePath(), exe);
  EXPECT_EQ(LoadStr(7), u"All files are up to date");
  EXPECT_EQ(LoadStr(8), u"");                             // absent id reads as empty
  EXPECT_EQ(OwnResources().get(), OwnResources().get());  // read once

  // A new path must also drop the archive read from the old one.
  SetOwnExecutablePath(dir.Write("other", kExe));
  EXPECT_EQ(LoadStr(7), u"");
  // The path is shared by the whole process, so left as it is it would reach later tests and still
  // point into this test's folder.
  SetOwnExecutablePath({});
  // The test binary itself carries no archive.
  EXPECT_EQ(OwnResources()->state(), ResourceArchive::State::Absent);
  EXPECT_EQ(OwnExecutablePath().stem(), "platform_tests");
  EXPECT_TRUE(OwnExecutablePath().is_absolute());
  EXPECT_TRUE(fs::is_regular_file(OwnExecutablePath()));
}

TEST(ResourcesTest, Utf16LeRoundTrip) {
  const Text t = u"جميع \U0001F600 x";
  EXPECT_EQ(DecodeUtf16Le(EncodeUtf16Le(t)), t);
  EXPECT_EQ(EncodeUtf16Le(u"A"), std::string("A\0", 2));
  EXPECT_EQ(DecodeUtf16Le(std::string("A\0B", 3)), u"A");  // odd byte ignored
}

}  // namespace
