/*
 * Builds small packs in memory and checks how TPngPack reads their index, finds images by id and
 * reacts to damage. Solid colours become PNGs, PngPackFormat::Write joins them into one buffer, a
 * resource loader hands that to the pack, and QtSkin::GetImage decodes an entry so that its colour
 * shows which record was found. An unknown id or an undecodable image raises an exception, whereas
 * a damaged or absent pack ends the process, so those cases run as death tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "SkinTestUtil.h"
#include "platform/MessageBox.h"
#include "platform/PngPackFormat.h"
#include "platform/Resources.h"
#include "skin/TPngPack.h"
#include "skin/qt/QtSkin.h"

using skintest::Png;
using skintest::Solid;

namespace {

struct Stored {
  int32_t id;
  QRgb colour;
};

// Images are stored in the order given, so the first one has offset 0, and duplicate ids are kept
// as separate records.
std::vector<uint8_t> MakePack(const std::vector<Stored>& images) {
  std::vector<PngPackFormat::PackImage> pack;
  for (const Stored& s : images) pack.push_back({s.id, Png(Solid(4, 3, s.colour))});
  return PngPackFormat::Write(pack);
}

// Serves one byte buffer under resource id 1 and counts the lookups.
struct FakeResources {
  std::vector<uint8_t> bytes;
  int lookups = 0;
  TPngPack::ResourceLoader Loader() {
    // The lambda holds a pointer to this object, so the FakeResources must stay in place and
    // outlive each pack that may still call the loader.
    return [this](const PackResourceName& name) -> std::optional<std::vector<uint8_t>> {
      // Counted before the name is examined, so failed lookups count too.
      ++lookups;
      // get_if yields null when the name holds text instead of a number; such a name is reported
      // as not found.
      const int32_t* id = std::get_if<int32_t>(&name);
      if (id == nullptr || *id != 1) return std::nullopt;
      return bytes;
    };
  }
};

QRgb ColourOf(const TPngPack& pack, int32_t id) {
  QImage image;
  // GetImage throws for an id it cannot find, so a missing image fails the calling test through
  // the exception, not through a wrong colour.
  QtSkin::GetImage(pack, id, image);
  return skintest::Pixel(image, 0, 0);
}

}  // namespace

TEST(SkinPngPack, IndexIsReadBackwardsAndTheLaterDuplicateWins) {
  FakeResources res{
      MakePack({{5, 0xFF112233}, {-1, 0xFF445566}, {5, 0xFF778899}, {53, 0x80AABBCC}})};
  TPngPack pack(std::nullopt, res.Loader());
  EXPECT_FALSE(pack.Loaded());
  EXPECT_EQ(res.lookups, 0);  // a null name reads nothing
  pack.Load(PackResourceName(int32_t{1}));

  // The last stored record comes first. A search from the front for id 5 therefore meets
  // Index()[1], the later duplicate, before Index()[3].
  ASSERT_EQ(pack.Index().size(), 4u);
  EXPECT_EQ(pack.Index()[0].Id, 53);
  EXPECT_EQ(pack.Index()[1].Id, 5);
  EXPECT_EQ(pack.Index()[2].Id, -1);
  EXPECT_EQ(pack.Index()[3].Id, 5);
  EXPECT_EQ(pack.Index()[3].Offset, 0u);
  EXPECT_GT(pack.Index()[2].Offset, 0u);

  EXPECT_EQ(ColourOf(pack, 5), 0xFF778899u);  // stored later in the file
  EXPECT_EQ(ColourOf(pack, -1), 0xFF445566u);
  EXPECT_EQ(ColourOf(pack, 53), 0x80AABBCCu);  // alpha survives the round trip
}

TEST(SkinPngPack, UnknownIdRaisesNoSuchImageAndLeavesThePackUsable) {
  FakeResources res{MakePack({{0, 0xFF000001}, {54, 0xFF000002}})};
  TPngPack pack(PackResourceName(int32_t{1}), res.Loader());
  // The packed images are 4 x 3, so a 2 x 2 image reveals any write to it by a failed lookup.
  QImage image = Solid(2, 2, 0xFFFFFFFF);
  for (int32_t id : {-1, 1, 55, 100 + 54}) {
    try {
      QtSkin::GetImage(pack, id, image);
      // Reached only when GetImage did not throw. ADD_FAILURE records the failure and lets the
      // loop try the remaining ids.
      ADD_FAILURE() << "id " << id << " was found";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "No such image!") << id;
    }
  }
  EXPECT_EQ(image.size(), QSize(2, 2));  // the caller's image is untouched
  EXPECT_EQ(ColourOf(pack, 54), 0xFF000002u);
}

TEST(SkinPngPack, NullNameKeepsTheLoadedPackAndReloadingDoesNotDuplicate) {
  FakeResources res{MakePack({{10, 0xFF0000FF}, {20, 0xFF00FF00}, {30, 0xFFFF0000}})};
  TPngPack pack(PackResourceName(int32_t{1}), res.Loader());
  pack.Load(std::nullopt);
  // The one lookup is the constructor's; loading a null name asks the loader for nothing and
  // leaves the index alone.
  EXPECT_EQ(res.lookups, 1);
  EXPECT_EQ(pack.Index().size(), 3u);
  EXPECT_EQ(ColourOf(pack, 20), 0xFF00FF00u);

  pack.Load(PackResourceName(int32_t{1}));
  // Loading replaces the index; appending to it would give 6 entries.
  ASSERT_EQ(pack.Index().size(), 3u);
  EXPECT_EQ(pack.Index()[0].Id, 30);
  EXPECT_EQ(ColourOf(pack, 10), 0xFF0000FFu);
}

TEST(SkinPngPack, RecordThatDoesNotLeadToAPngRaisesTheDecoderError) {
  // Image data that is not a PNG: the pack is intact, the image is not.
  const std::vector<uint8_t> pack = PngPackFormat::Write(
      {{7, {'n', 'o', 't', ' ', 'p', 'n', 'g'}}, {8, Png(Solid(1, 1, 0xFF000000))}});
  TPngPack reader;
  // Takes the bytes directly, without a resource loader.
  reader.LoadBytes(pack);
  QImage image;
  EXPECT_THROW(
      {
        try {
          QtSkin::GetImage(reader, 7, image);
        } catch (const std::runtime_error& e) {
          // The exception type is the same for an unknown id, so the message is checked here to
          // prove that id 7 was found and decoding failed. The rethrow lets EXPECT_THROW check the
          // type.
          EXPECT_STRNE(e.what(), "No such image!");
          throw;
        }
      },
      std::runtime_error);
  // One undecodable image does not affect its neighbour in the pack.
  EXPECT_NO_THROW(QtSkin::GetImage(reader, 8, image));
}

// Loads the pack with every box written to stderr as "box CAPTION: TEXT",
// so a death test sees what the player was shown before the end.
void LoadShowingBoxes(const PackResourceName& name, const TPngPack::ResourceLoader& loader) {
  struct Printing final : MessagePresenter {
    void Show(const Text& text, const Text& caption, MsgIcon) override {
      std::fprintf(stderr, "box %s: %s\n", TextCodec::Utf8(caption).c_str(),
                   TextCodec::Utf8(text).c_str());
    }
  } printing;
  // Installed before the pack is constructed, because the constructor loads it and any box appears
  // during that call.
  ScopedPresenter installed(&printing);
  TPngPack pack(name, loader);
}

enum class Where { FirstImageByte, SecondImage, IndexRecord, LastDigestByte };

using SkinPngPackDeathTest = ::testing::TestWithParam<Where>;

// Any changed byte, in the images, the index or the digest, ends the process.
TEST_P(SkinPngPackDeathTest, ChangedByteEndsTheProcessWithCodeOne) {
  std::vector<uint8_t> bytes = MakePack({{1, 0xFF203040}, {2, 0xFF506070}});
  // The file ends with the index followed by the digest, so the start of the index is found by
  // counting back the digest and the two records.
  const size_t indexStart =
      bytes.size() - PngPackFormat::kDigestSize - 2 * PngPackFormat::kEntrySize;
  size_t pos = 0;
  switch (GetParam()) {
    case Where::FirstImageByte:
      pos = 0;
      break;
    case Where::SecondImage:
      // Ten bytes before the index lies in the tail of the second image, as images are stored
      // directly in front of it.
      pos = indexStart - 10;
      break;
    case Where::IndexRecord:
      pos = indexStart + 4;
      break;  // even the unread Reserved field
    case Where::LastDigestByte:
      pos = bytes.size() - 1;
      break;
  }
  // XOR with 1 flips one bit, so the byte differs whatever its value was.
  bytes[pos] ^= 0x01;
  FakeResources res{bytes};
  // The load runs in a child process, and the pattern is matched against that child's stderr,
  // which is why the boxes are printed there.
  EXPECT_EXIT(LoadShowingBoxes(PackResourceName(int32_t{1}), res.Loader()),
              ::testing::ExitedWithCode(1),
              "box Error: The launcher's skin .*cannot be used: digest mismatch");
}

INSTANTIATE_TEST_SUITE_P(Positions, SkinPngPackDeathTest,
                         ::testing::Values(Where::FirstImageByte, Where::SecondImage,
                                           Where::IndexRecord, Where::LastDigestByte));

TEST(SkinPngPackDeath, MissingShortOrWalkingOffPackEndsTheProcessWithCodeOne) {
  // The name below is text, which the fake loader answers with nothing, so the pack counts as
  // missing.
  FakeResources missing;
  EXPECT_EXIT(LoadShowingBoxes(PackResourceName(Text(u"skin")), missing.Loader()),
              ::testing::ExitedWithCode(1), "box Error: .*cannot be used: missing");

  FakeResources shortPack{std::vector<uint8_t>(31, 0)};
  EXPECT_EXIT(LoadShowingBoxes(PackResourceName(int32_t{1}), shortPack.Loader()),
              ::testing::ExitedWithCode(1), "box Error: .*cannot be used: too short");

  // Intact digest, but no record carries offset 0.
  std::vector<uint8_t> content(24, 0);
  // With this byte and the one at 20, both records get a non-zero offset. The index is read
  // backwards until a record with offset 0, so here the walk finds no end.
  content[8] = 4;
  content[20] = 4;
  // The digest covers the plain content, so it is taken before scrambling, which also uses it as
  // input. It has to match, or loading would stop at the digest check before reaching the index.
  const PngPackFormat::Digest digest = PngPackFormat::Sha1(content);
  PngPackFormat::Scramble(content, digest);
  content.insert(content.end(), digest.begin(), digest.end());
  FakeResources walkOff{content};
  EXPECT_EXIT(LoadShowingBoxes(PackResourceName(int32_t{1}), walkOff.Loader()),
              ::testing::ExitedWithCode(1), "box Error: .*cannot be used: index");
}

TEST(SkinPngPack, ReadsResourceOneOfTheRunningExecutable) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "skin_pack_exe_test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path exe = dir / "launcher", plain = dir / "plain";
  { std::ofstream(plain, std::ios::binary) << "pretend ELF"; }
  ResourceArchive archive;
  const std::vector<uint8_t> bytes = MakePack({{-1, 0xFF0A0B0C}});
  archive.Put({ResourceKey::Id(ResType::RcData, 1), std::string(bytes.begin(), bytes.end())});
  // 11 is the length of the text written to plain, and the archive is added to that content to
  // form exe.
  ASSERT_TRUE(WriteWithArchive(plain, 11, archive, exe).ok());
  // Set before the pack is constructed: no loader is passed, so the pack reads from the running
  // executable's own resources, and this path stands in for it.
  SetOwnExecutablePath(exe);
  TPngPack pack(PackResourceName(int32_t{1}));
  SetOwnExecutablePath({});
  // The path has already been replaced, so this shows that the pack keeps what it read during
  // construction.
  EXPECT_EQ(ColourOf(pack, -1), 0xFF0A0B0Cu);
  std::filesystem::remove_all(dir);
}
