// The pack the build draws and attaches: every picture the window asks for,
// at the size of the control it belongs to.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/SkinImages.h"
#include "skin/TPngPack.h"
#include "skin/qt/QtSkin.h"

namespace {

// A failed open is a non-fatal expectation, so the test goes on and LoadBytes gets an empty
// vector. The stream is binary because text mode on Windows would alter bytes of the pack.
TPngPack LoadDefaultPack() {
  std::ifstream in(LAUNCHER_BIN_DIR "/../resources/skin.pack", std::ios::binary);
  EXPECT_TRUE(in.good()) << "the build draws resources/skin.pack";
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  TPngPack pack;
  pack.LoadBytes(bytes);
  return pack;
}

// One common format for every picture, so that comparing two of them turns on their pixels and not
// on how each was stored, and pixel() yields an alpha value. The conversion keeps the size.
QImage Get(const TPngPack& pack, int32_t id) {
  QImage image;
  QtSkin::GetImage(pack, id, image);
  return image.convertToFormat(QImage::Format_ARGB32);
}

struct Expected {
  int32_t id;
  QSize size;
};

}  // namespace

TEST(SkinDefaultPack, HoldsEveryPictureAtItsControlsSize) {
  using namespace SkinImages;
  const TPngPack pack = LoadDefaultPack();
  std::vector<Expected> expected = {
      {kBackground, {800, 600}},
      {kClose.normal, {12, 11}},
      {kClose.hover, {12, 11}},
      {kMinimise.normal, {12, 11}},
      {kMinimise.hover, {12, 11}},
      {kWebsite.normal, {27, 26}},
      {kWebsite.hover, {27, 26}},
      {kFacebook.normal, {27, 26}},
      {kFacebook.hover, {27, 26}},
      {kDiscord.normal, {29, 28}},
      {kDiscord.hover, {29, 28}},
      {kForum.normal, {121, 21}},
      {kForum.hover, {121, 21}},
      {kControlPanel.normal, {121, 21}},
      {kControlPanel.hover, {121, 21}},
      {kEnglishFlag, {19, 12}},
      {kSecondLanguageFlag, {19, 12}},
      {kTotalProgress.background, {359, 30}},
      {kTotalProgress.bar, {359, 30}},
      {kTotalProgress.decoration, {359, 30}},
      {kFileProgress.background, {427, 23}},
      {kFileProgress.bar, {427, 23}},
      {kFileProgress.decoration, {427, 23}},
  };
  // The base picks the language's set of button pictures: two bases with three states of two
  // buttons add 12 entries to the 23 above.
  for (int32_t base : {0, 100}) {
    for (int32_t id : {FullCheckDisabled(base), FullCheckNormal(base), FullCheckHover(base)}) {
      expected.push_back({id, {105, 23}});
    }
    for (int32_t id : {StartDisabled(base), StartNormal(base), StartHover(base)})
      expected.push_back({id, {198, 40}});
  }
  for (const Expected& e : expected) {
    EXPECT_EQ(Get(pack, e.id).size(), e.size) << "image " << e.id;
  }
  // The count catches pictures the list does not name: 35 entries and the two peaks make 37. A
  // picture added to the pack needs a row above, or this fails.
  EXPECT_EQ(pack.Index().size(), expected.size() + 2);  // and the two peaks
}

TEST(SkinDefaultPack, BackgroundHasSoftEdgesAndAnOpaqueBody) {
  const QImage bg = Get(LoadDefaultPack(), SkinImages::kBackground);
  EXPECT_EQ(qAlpha(bg.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(bg.pixel(799, 599)), 0);
  EXPECT_EQ(qAlpha(bg.pixel(400, 300)), 255);
  // Every control of the foreground stands on opaque background.
  for (const QPoint& p : {QPoint(163, 429), QPoint(723, 463), QPoint(676, 340), QPoint(705, 402)}) {
    EXPECT_EQ(qAlpha(bg.pixel(p)), 255) << p.x() << "," << p.y();
  }
  // Below the card the shadow fades out step by step rather than ending hard.
  int partial = 0;
  // One column through the middle, down to the last row. A hard edge would jump from 255 to 0 and
  // count nothing.
  for (int y = 530; y < 600; ++y) {
    const int a = qAlpha(bg.pixel(400, y));
    // The comparison adds 1 for a partly transparent pixel and 0 for a clear or opaque one.
    partial += a > 0 && a < 255;
  }
  EXPECT_GE(partial, 8);
}

TEST(SkinDefaultPack, LanguagesAndStatesLookDifferent) {
  using namespace SkinImages;
  const TPngPack pack = LoadDefaultPack();
  for (int32_t base : {0, 100}) {
    EXPECT_NE(Get(pack, StartNormal(base)), Get(pack, StartHover(base)));
    EXPECT_NE(Get(pack, StartNormal(base)), Get(pack, StartDisabled(base)));
    EXPECT_NE(Get(pack, FullCheckNormal(base)), Get(pack, FullCheckHover(base)));
  }
  // The size test would pass with one language's picture stored under both ids; this comparison
  // would not.
  EXPECT_NE(Get(pack, StartNormal(0)), Get(pack, StartNormal(100)));
  EXPECT_NE(Get(pack, FullCheckNormal(0)), Get(pack, FullCheckNormal(100)));
}
