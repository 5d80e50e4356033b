#include <gtest/gtest.h>

#include "skin/ProgressBar.h"

using Skin::Image;
using Skin::Picture;
using Skin::ProgressBar;
using Skin::Rect;

namespace {

ProgressBar Sized(int w, int h, TProgressDirection direction = pdLeftToRight) {
  ProgressBar bar;
  bar.SetBounds({0, 0, w, h});
  bar.SetProgressDirection(direction);
  return bar;
}

}  // namespace

TEST(SkinProgressBarTest, FillTruncatesIn64BitsAndClamps) {
  struct Case {
    int width;
    int64_t min, max, position;
    int32_t fill;
  } cases[] = {
      {359, 0, 100, 1, 3},                              // truncated, not rounded
      {359, 0, 1000000000000, 500000000000, 179},       // the product needs 64 bits
      {359, 0, 100, 150, 359},                          // beyond Max: full
      {359, 0, 100, 0, 0},                              // at Min: empty
      {359, 5, 5, 9, 0},                                // Max == Min: no division
      {359, INT64_MIN, INT64_MAX, INT64_MAX - 1, 358},  // the whole range
  };
  for (const Case& c : cases) {
    ProgressBar bar = Sized(c.width, 30);
    bar.SetMin(c.min);
    bar.SetMax(c.max);
    bar.SetPosition(c.position);
    EXPECT_EQ(bar.Fill(), c.fill) << c.position << " of " << c.min << ".." << c.max;
  }
}

TEST(SkinProgressBarTest, BarAndPeakRectanglesPerDirection) {
  ProgressBar ltr = Sized(200, 20);
  ltr.SetPeak(Picture(Image(9, 6, 0xFFFFFFFFu)));
  ltr.SetPosition(50);
  EXPECT_EQ(ltr.BarRect(), (Rect{0, 0, 100, 20}));
  EXPECT_EQ(ltr.PeakRect(), (Rect{96, 7, 8, 6}));  // 9 wide loses a pixel
  ltr.SetPosition(100);
  EXPECT_EQ(ltr.PeakRect(), std::nullopt);  // full: no peak

  ProgressBar up = Sized(10, 30, pdBottomToTop);
  up.SetPosition(34);  // fill 10
  EXPECT_EQ(up.BarRect(), (Rect{0, 20, 10, 10}));
  ProgressBar rtl = Sized(200, 20, pdRightToLeft);
  rtl.SetPosition(25);
  EXPECT_EQ(rtl.BarRect(), (Rect{150, 0, 50, 20}));
}

TEST(SkinProgressBarTest, ComposesBackgroundBarPeakDecorationOpaque) {
  ProgressBar bar;
  Image bg(10, 2, 0x00123456u);  // clear pixels: drawn with their stored colour
  bar.SetBackground(Picture(bg));
  EXPECT_EQ(bar.Bounds().width, 10);              // the background sets the size
  bar.SetBar(Picture(Image(6, 2, 0x10FF0000u)));  // smaller than the control
  bar.SetPeak(Picture(Image(2, 2, 0xFF00FF00u)));
  Image decoration(1, 1, 0x80FFFFFFu);
  bar.SetDecoration(Picture(decoration));
  bar.SetDecorX(9);
  bar.SetDecorY(1);
  bar.SetPosition(80);  // fill 8: the bar image covers columns 0-5 only
  const Skin::Pixels& out = bar.Buffer();
  ASSERT_EQ(out.width, 10);
  EXPECT_EQ(out.At(0, 0), 0xFFFF0000u);  // bar, alpha dropped
  EXPECT_EQ(out.At(6, 0), 0xFF123456u);  // beyond the bar image: background
  EXPECT_EQ(out.At(7, 0), 0xFF00FF00u);  // peak centred on x = 8
  EXPECT_EQ(out.At(8, 0), 0xFF00FF00u);
  EXPECT_EQ(out.At(9, 0), 0xFF123456u);
  EXPECT_EQ(out.At(9, 1), 0xFF899AABu);  // half white over the background
  EXPECT_EQ(bar.ValueText(), "80%");
}

TEST(SkinProgressBarTest, RecomposesOnlyWhenAPixelMoves) {
  ProgressBar bar = Sized(100, 4);
  bar.SetPosition(10);
  const uint64_t before = bar.Version();
  bar.SetPosition(10);  // same pixel
  bar.SetMax(101);      // 10 * 100 / 101 = 9: the bar shrinks by a pixel
  const uint64_t afterMax = bar.Version();
  EXPECT_EQ(afterMax, before + 1);
  bar.SetPosition(10);
  EXPECT_EQ(bar.Version(), afterMax);
  bar.SetPosition(11);
  EXPECT_EQ(bar.Version(), afterMax + 1);
}
