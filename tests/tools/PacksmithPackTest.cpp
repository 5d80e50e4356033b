/*
 * Drives the pack and put commands through Run and checks their exit codes, their messages and the
 * files they leave behind. Each test starts with a launcher, an empty picture folder and a pack
 * path where nothing exists yet. The first test follows the whole path: pictures go into a pack,
 * the pack is parsed back, then it is put into the launcher and read out of its resources. The
 * other two cover refusals, which must exit with 1, name the cause and leave no pack or an
 * unchanged launcher.
 */
#include <gtest/gtest.h>

#include "packsmith/SkinPack.h"
#include "platform/PngPackFormat.h"
#include "platform/Resources.h"
#include "tools/PacksmithTestSupport.h"

namespace {

namespace fs = std::filesystem;

using TestFiles::ReadFile;
using TestFiles::WriteFile;

// The eight signature bytes and then any text: enough for pack to accept the file, since these
// tests never decode a picture.
std::string FakePng(const std::string& body) { return std::string("\x89PNG\r\n\x1A\n", 8) + body; }

// A folder of pictures and a stand-in launcher to put the pack into.
struct PacksmithPackTest : PacksmithTesting::PacksmithFixture {
  fs::path pictures, pack;

  void SetUp() override {
    MakeLauncher(Minimal());
    pictures = dir / "skin";
    fs::create_directory(pictures);
    // Only the path is set. The refusal test relies on no file being here until a pack run
    // succeeds.
    pack = dir / "skin.pack";
  }
};

}  // namespace

TEST_F(PacksmithPackTest, PacksPicturesByIdAndPutsThePackAsResourceOne) {
  WriteFile(pictures / "54.png", FakePng("start"));
  WriteFile(pictures / "-1.png", FakePng("background"));
  WriteFile(pictures / "1000.png", FakePng("close"));
  WriteFile(pictures / "-1@2x.png", FakePng("background 2x"));
  WriteFile(pictures / "notes.txt", "not a picture, ignored");
  ASSERT_EQ(Run({"pack", pictures.string(), pack.string()}), 0) << err;
  EXPECT_NE(out.find("4 images"), std::string::npos) << out;
  // The window's other pictures are missing: named, but not refused.
  EXPECT_NE(err.find("warning"), std::string::npos);
  // The spaces around the number keep it from matching inside a longer one, such as 1050.
  EXPECT_NE(err.find(" 50 "), std::string::npos) << err;
  EXPECT_EQ(err.find(" 54 "), std::string::npos) << err;

  const std::string bytes = ReadFile(pack);
  const PngPackFormat::ParsedPack parsed =
      PngPackFormat::Parse({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_EQ(parsed.status, PngPackFormat::PackStatus::Ok);
  // Stops the test here on a wrong count, because the lines below index entries 0 to 3.
  ASSERT_EQ(parsed.index.size(), 4u);
  // Ascending ids, read back from the end; the double-size background is
  // image -1 + 10000.
  EXPECT_EQ(parsed.index[0].Id, 9999);
  EXPECT_EQ(parsed.index[1].Id, 1000);
  EXPECT_EQ(parsed.index[3].Id, -1);
  const auto start = PngPackFormat::ImageBytes(parsed, parsed.index[2]);
  // Compares the first 13 bytes only: 8 of signature and 5 of "start".
  EXPECT_EQ(std::string(start.begin(), start.begin() + 13), FakePng("start"));
  const auto hiRes = PngPackFormat::ImageBytes(parsed, parsed.index[0]);
  EXPECT_EQ(std::string(hiRes.begin(), hiRes.end()).substr(0, FakePng("background 2x").size()),
            FakePng("background 2x"));

  ASSERT_EQ(Run({"put", launcher.string(), pack.string(), "--id", "1"}), 0) << err;
  const ResourceArchive archive = ResourceArchive::Parse(ReadFile(launcher));
  ASSERT_NE(archive.Find(ResType::RcData, 1), nullptr);
  EXPECT_EQ(archive.Find(ResType::RcData, 1)->data, bytes);
}

TEST_F(PacksmithPackTest, RefusedFoldersWriteNoPack) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
  };
  // Each case pairs the folder's files with a text the error must contain. Ids have to be in plain
  // form, so "054" and "+5" fail. A double-size name adds 10000: 54@2x becomes 10054 and collides
  // with 10054.png, while 2147480000@2x would be 2147490000, above the 32-bit limit of 2147483647.
  const Case cases[] = {
      {{}, "no <id>.png"},
      {{{"background.png", FakePng("x")}}, "background.png"},
      {{{"054.png", FakePng("x")}}, "054.png"},
      {{{"+5.png", FakePng("x")}}, "+5.png"},
      {{{"99999999999.png", FakePng("x")}}, "99999999999.png"},
      {{{"7.png", FakePng("x")}, {"7.PNG", FakePng("y")}}, "both image 7"},
      {{{"54@2x.png", FakePng("x")}, {"10054.png", FakePng("y")}}, "both image 10054"},
      {{{"@2x.png", FakePng("x")}}, "@2x.png"},
      {{{"54@3x.png", FakePng("x")}}, "54@3x.png"},
      {{{"2147480000@2x.png", FakePng("x")}}, "2147480000@2x.png"},
      {{{"-1.png", "GIF89a"}}, "not a PNG"},
      {{{"-1.png", ""}}, "not a PNG"},
  };
  for (const Case& c : cases) {
    // Empties the folder so that a file from the case before cannot cause this refusal.
    fs::remove_all(pictures);
    fs::create_directory(pictures);
    for (const auto& [name, bytes] : c.files) WriteFile(pictures / name, bytes);
    EXPECT_EQ(Run({"pack", pictures.string(), pack.string()}), 1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(pack)) << c.message;
  }
  EXPECT_EQ(Run({"pack", (dir / "missing").string(), pack.string()}), 1);
  EXPECT_NE(err.find("not a folder"), std::string::npos) << err;
  // Makes sure the folder has entries; otherwise the loop below would pass without checking
  // anything.
  EXPECT_EQ(fs::directory_iterator(dir) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// Resource 1 must be an intact pack: anything else would end the launcher at start.
TEST_F(PacksmithPackTest, PutRefusesADamagedPackAndLeavesTheLauncherAlone) {
  WriteFile(pictures / "-1.png", FakePng("background"));
  ASSERT_EQ(Run({"pack", pictures.string(), pack.string()}), 0) << err;
  std::string damaged = ReadFile(pack);
  // Flips one bit and keeps the length, so the size alone cannot give the damage away.
  damaged[3] ^= 1;
  const fs::path bad = dir / "bad.pack";
  WriteFile(bad, damaged);
  const fs::path text = dir / "text";
  WriteFile(text, "hello");
  const std::string before = ReadFile(launcher);
  for (const fs::path& file : {bad, text}) {
    EXPECT_EQ(Run({"put", launcher.string(), file.string(), "--id", "1"}), 1) << file;
    EXPECT_NE(err.find("not an intact image pack"), std::string::npos) << err;
  }
  // Has to come before the next put, which succeeds and may change the launcher.
  EXPECT_EQ(ReadFile(launcher), before);
  // Other resources are not image packs and take any bytes.
  EXPECT_EQ(Run({"put", launcher.string(), text.string(), "--id", "2"}), 0) << err;
}
