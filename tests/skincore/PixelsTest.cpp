/*
 * Pins down the pixel arithmetic the skin drawing rests on: premultiplying, blending, clipped
 * copies, two kinds of scaling, mask runs, and the byte layout of a dumped image. The tests work
 * on tiny buffers with expected values that can be computed by hand. Image colours are straight,
 * while blending and smooth scaling are checked on premultiplied pixels.
 */
#include <gtest/gtest.h>

#include "skin/Picture.h"
#include "skin/Pixels.h"

using Skin::Pixels;
using Skin::Rect;

TEST(SkinPixelsTest, PremultiplyRoundsEachChannelToNearest) {
  struct Case {
    uint32_t straight, premultiplied;
  } cases[] = {
      {0xFF123456u, 0xFF123456u},  // opaque: unchanged
      {0x00FFFFFFu, 0x00000000u},  // clear: black
      {0x80FF0000u, 0x80800000u},  // 255 * 128 / 255 = 128
      {0x7F010101u, 0x7F000000u},  // 127 / 255 = 0.498: down
      {0x80010101u, 0x80010101u},  // 128 / 255 = 0.502: up
      {0x01FFFFFFu, 0x01010101u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Skin::Premultiply(c.straight), c.premultiplied) << std::hex << c.straight;
}

TEST(SkinPixelsTest, DrawOverBlendsAndClips) {
  Pixels dst(4, 2, 0xFF0000FFu);  // opaque blue
  Pixels src(3, 3);
  src.At(0, 0) = 0x80800000u;      // half red, premultiplied
  src.At(1, 0) = 0x00000000u;      // clear: leaves the blue
  src.At(2, 0) = 0xFF00FF00u;      // opaque green
  Skin::DrawOver(dst, src, 2, 1);  // only row 0 of src, columns 0 and 1, land
  // Source plus what its alpha leaves of the blue: 255 * (255 - 128) / 255 = 127 = 0x7F, and the
  // alpha adds up to 128 + 127 = 255.
  EXPECT_EQ(dst.At(2, 1), 0xFF80007Fu);
  EXPECT_EQ(dst.At(3, 1), 0xFF0000FFu);
  EXPECT_EQ(dst.At(2, 0), 0xFF0000FFu);
  // Negative positions clip on the other side.
  Pixels small(2, 2, 0xFF000000u);
  // At offset -1, -1 just the source's pixel (1, 1) falls inside, at (0, 0).
  Skin::DrawOver(small, Pixels(2, 2, 0xFFFFFFFFu), -1, -1);
  EXPECT_EQ(small.At(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(small.At(1, 0), 0xFF000000u);
}

TEST(SkinPixelsTest, CopyRectReplacesClippedToBothSides) {
  Pixels src(3, 1);
  src.argb = {0x11111111u, 0x22222222u, 0x00000000u};
  Pixels dst(3, 1, 0xFFFFFFFFu);
  // Five columns are asked for from column 1, but the source has two left. Its clear pixel
  // overwrites the white instead of blending, and the third target pixel stays.
  Skin::CopyRect(dst, src, Rect{1, 0, 5, 1}, 0, 0);  // wider than the source
  EXPECT_EQ(dst.argb, (std::vector<uint32_t>{0x22222222u, 0x00000000u, 0xFFFFFFFFu}));
}

TEST(SkinPixelsTest, NearestScalingDropsOneColumnOfAnOddPicture) {
  // A 9-wide marker drawn into 8 columns: every column but one survives.
  Pixels src(9, 1);
  // The low byte carries the column number, so a lost column can be found by its value.
  for (int x = 0; x < 9; ++x) src.At(x, 0) = 0xFF000000u | static_cast<uint32_t>(x);
  Pixels dst(8, 1);
  Skin::DrawScaledNearest(dst, src, Rect{0, 0, 8, 1});
  int missing = 0;
  for (int v = 0; v < 9; ++v) {
    bool found = false;
    for (int x = 0; x < 8; ++x) found |= (dst.At(x, 0) & 0xFF) == static_cast<uint32_t>(v);
    missing += found ? 0 : 1;
  }
  // Which inner column goes is left open; the checks below require the two end columns to survive.
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(dst.At(0, 0), 0xFF000000u);
  EXPECT_EQ(dst.At(7, 0), 0xFF000008u);
}

TEST(SkinPixelsTest, SmoothScaleKeepsFlatColourAndPremultipliedOrder) {
  Pixels flat(3, 3, 0x80402010u);
  // Neither 7/3 nor 5/3 is whole, so weights that did not add up exactly would shift the flat
  // colour.
  const Pixels up = Skin::ScaledSmooth(flat, 7, 5);
  ASSERT_EQ(up.width, 7);
  ASSERT_EQ(up.height, 5);
  for (uint32_t p : up.argb) EXPECT_EQ(p, 0x80402010u);
  // An edge between clear and opaque white never gets colour above alpha.
  Pixels edge(2, 1);
  edge.argb = {0x00000000u, 0xFFFFFFFFu};
  // The source is black to white, so blue can stand for the other two channels.
  for (uint32_t p : Skin::ScaledSmooth(edge, 5, 1).argb)
    EXPECT_LE(p & 0xFF, p >> 24) << std::hex << p;
}

TEST(SkinPixelsTest, MaskRunsCoverExactlyTheInside) {
  Skin::Mask mask(5, 2);
  mask.Fill({1, 0, 3, 2}, 255);
  // Row 1 starts at index 5, the mask's width; the hole is at column 2 and splits that row's run
  // in two.
  mask.bits[5 + 2] = 0;  // a hole in row 1
  const std::vector<Rect> runs = mask.Runs();
  EXPECT_EQ(runs, (std::vector<Rect>{{1, 0, 3, 1}, {1, 1, 1, 1}, {3, 1, 1, 1}}));
}

TEST(SkinPixelsTest, PictureKeepsOnlyAnExactDouble) {
  // Twice 2x3 is 4x6; the 4x5 picture below matches in width but not in height.
  const Skin::Picture exact(Skin::Image(2, 3, 0xFF000000u), Skin::Image(4, 6, 0xFFFFFFFFu));
  ASSERT_NE(exact.HiRes(), nullptr);
  EXPECT_EQ(exact.HiRes()->width, 4);
  const Skin::Picture off(Skin::Image(2, 3, 0xFF000000u), Skin::Image(4, 5, 0xFFFFFFFFu));
  EXPECT_EQ(off.HiRes(), nullptr);
  EXPECT_FALSE(exact.HasAlpha());
  EXPECT_TRUE(Skin::Picture(Skin::Image(1, 1, 0x80FFFFFFu)).HasAlpha());
}

TEST(SkinPixelsTest, RawBytesAreHeaderThenRowsOfLittleEndianPixels) {
  Pixels p(2, 1);
  p.At(0, 0) = 0x80402010u;
  p.At(1, 0) = 0xFF000001u;
  // The explicit length is needed because the text holds zero bytes: 4 for the tag, 4 each for
  // width and height, and 2 * 4 for the pixels make 20. An empty image leaves just the 12-byte
  // header.
  const std::string expected("QPIX\x02\0\0\0\x01\0\0\0\x10\x20\x40\x80\x01\0\0\xFF", 20);
  EXPECT_EQ(Skin::RawBytes(p), expected);
  EXPECT_EQ(Skin::RawBytes(Pixels()), std::string("QPIX\0\0\0\0\0\0\0\0", 12));
}
