/*
 * Checks how a pack turns its stored entries into pictures and how a window scales its background
 * from them. Test images are encoded, written to a pack in memory, then read back with GetPicture
 * or handed to a SkinWindow. Decoding goes through one installed decoder, so a Decoder object must
 * be alive while pictures are read.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "SkinCoreTestUtil.h"
#include "platform/SkinImages.h"
#include "skin/SkinWindow.h"

using Skin::Image;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

// Keeps the test decoder installed for one scope and clears it at the end, so a later test does
// not inherit it.
struct Decoder {
  Decoder() { Skin::SetPngDecoder(skincore::Decode); }
  ~Decoder() { Skin::SetPngDecoder(nullptr); }
};

TPngPack PackWith(const std::vector<std::pair<int32_t, Image>>& images) {
  std::vector<PngPackFormat::PackImage> packed;
  for (const auto& [id, image] : images) packed.push_back({id, skincore::Encode(image)});
  TPngPack pack(std::nullopt, nullptr);
  pack.LoadBytes(PngPackFormat::Write(packed));
  return pack;
}

}  // namespace

TEST(SkinPackPictureTest, ADoubleSizePictureIsKeptOnlyWhenItIsExactlyDouble) {
  Decoder decoder;
  struct Case {
    const char* name;
    int w, h;
    bool kept;
  };
  for (const Case& c : {Case{"exact double", 8, 6, true}, Case{"wrong size", 8, 7, false},
                        Case{"same size", 4, 3, false}}) {
    // The second entry is tied to the first by its id offset. Twice 4x3 is 8x6, so 8x7 fails on
    // its height alone.
    const TPngPack pack = PackWith(
        {{54, Image(4, 3, kRed)}, {54 + SkinImages::kHiResOffset, Image(c.w, c.h, kGreen)}});
    const Skin::Picture picture = pack.GetPicture(54);
    EXPECT_EQ(picture.Width(), 4) << c.name;  // layout keeps the 1x size
    EXPECT_EQ(picture.HiRes() != nullptr, c.kept) << c.name;
  }
  const TPngPack plain = PackWith({{54, Image(4, 3, kRed)}});
  EXPECT_EQ(plain.GetPicture(54).HiRes(), nullptr);
  EXPECT_THROW(plain.GetPicture(55), std::runtime_error);
  EXPECT_TRUE(plain.PictureOrEmpty(55).Empty());
}

TEST(SkinPackPictureTest, UndecodableImagesAndAMissingDecoderAreErrors) {
  TPngPack pack(std::nullopt, nullptr);
  {
    Decoder decoder;
    // The signature plus one byte makes 9 bytes, short of the 16 that Decode needs for its header,
    // so it returns false. Loading the pack still succeeds; the error comes from GetPicture.
    std::vector<uint8_t> truncated(skincore::kSignature, skincore::kSignature + 8);
    truncated.push_back(1);
    pack.LoadBytes(PngPackFormat::Write({{7, truncated}}));
    EXPECT_THROW(pack.GetPicture(7), std::runtime_error);
  }
  // The guard inside the lambda is gone before GetPicture runs, while the pack outlives it.
  const TPngPack good = [] {
    Decoder decoder;
    return PackWith({{54, Image(4, 3, kRed)}});
  }();
  EXPECT_THROW(good.GetPicture(54), std::runtime_error);  // no decoder installed
}

TEST(SkinPackPictureTest, ScaledScreensGetTheDoubleSizePictureOrASmoothResample) {
  Decoder decoder;
  const TPngPack withHiRes =
      PackWith({{SkinImages::kBackground, Image(4, 3, kRed)},
                {SkinImages::kBackground + SkinImages::kHiResOffset, Image(8, 6, kGreen)}});
  Image corner(4, 3, kRed);
  corner.At(0, 0) = kBlue;
  const TPngPack plain = PackWith({{SkinImages::kBackground, corner}});
  struct Case {
    const char* name;
    const TPngPack* pack;
    double scale;
    // Expected size after scaling: 3 rows at 1.5 are 4.5 and come out as 5.
    int w, h;
    uint32_t centre;
  } cases[] = {
      {"scale 1 draws the picture itself", &withHiRes, 1.0, 4, 3, kRed},
      {"scale 2 draws the double-size picture", &withHiRes, 2.0, 8, 6, kGreen},
      {"scale 1.5 resamples the double-size picture", &withHiRes, 1.5, 6, 5, kGreen},
      {"scale 2 without one resamples the picture", &plain, 2.0, 8, 6, kRed},
  };
  for (const Case& c : cases) {
    Skin::SkinWindow window;
    window.LoadBackground(*c.pack);
    const Skin::Pixels out = window.ComposeBackground(c.scale);
    ASSERT_EQ(out.width, c.w) << c.name;
    ASSERT_EQ(out.height, c.h) << c.name;
    // Red or green here tells which source was used; the centre lies clear of the blue corner.
    EXPECT_EQ(out.At(c.w / 2, c.h / 2), c.centre) << c.name;
  }
  // A resample is smooth: the blue corner bleeds into its neighbours instead
  // of being doubled into a hard 2x2 block.
  Skin::SkinWindow window;
  window.LoadBackground(plain);
  const Skin::Pixels doubled = window.ComposeBackground(2.0);
  // Nearest doubling would copy source pixel (0, 0) to both places and make them equal.
  EXPECT_NE(doubled.At(1, 1), doubled.At(0, 0));
  EXPECT_NE(doubled.At(1, 1), kRed);
}
