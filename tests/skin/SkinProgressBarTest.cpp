#include <gtest/gtest.h>

#include <limits>

#include "SkinTestUtil.h"
#include "skin/qt/TALProgressBar.h"

using skintest::Solid;

namespace {

constexpr QRgb kBg = 0xFF202020, kBar = 0xFF30A0F0, kPeak = 0xFFFFFFFF, kDeco = 0xFFC08040;

QRgb At(const TALProgressBar& bar, int x, int y) { return skintest::Pixel(bar.Buffer(), x, y); }

// A bar of the given size with solid background and bar images.
void Skin(TALProgressBar& bar, int w, int h) {
  bar.SetBackground(Solid(w, h, kBg));
  bar.SetBar(Solid(w, h, kBar));
}

struct FillCase {
  int w;
  int64_t min, max, position;
  int32_t fill;
};

}  // namespace

class SkinProgressBarFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(SkinProgressBarFill, FillIsTruncatedSixtyFourBitArithmetic) {
  const FillCase& c = GetParam();
  TALProgressBar bar;
  bar.resize(c.w, 30);
  bar.SetMin(c.min);
  bar.SetMax(c.max);
  bar.SetPosition(c.position);
  EXPECT_EQ(bar.Fill(), c.fill);
  EXPECT_EQ(bar.BarRect().has_value(), c.fill > 0);
}

constexpr int64_t kLo = std::numeric_limits<int64_t>::min(),
                  kHi = std::numeric_limits<int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, SkinProgressBarFill,
    ::testing::Values(FillCase{359, 0, 100, 1, 3},  // truncated, not rounded
                      FillCase{359, 0, 100, 99, 355},
                      FillCase{359, 0, 1'000'000'000'000, 500'000'000'000, 179},  // 64-bit product
                      FillCase{359, 0, 100, 150, 359},                            // above Max: full
                      FillCase{359, 10, 100, 10, 0},                              // at Min: empty
                      FillCase{359, 10, 100, -5, 0},
                      FillCase{359, 50, 50, 60, 0},  // Max == Min: no division
                      FillCase{359, 50, 40, 60, 0}, FillCase{200, -100, 100, 0, 100},
                      // The full 64-bit range: the product needs more than 64 bits.
                      FillCase{359, kLo, kHi, 0, 179}, FillCase{359, kLo, kHi, kHi, 359},
                      FillCase{359, 0, kHi, kHi - 1, 358}));

TEST(SkinProgressBar, LeftToRightHalfShowsBarThenPeakCentredOnTheEdge) {
  TALProgressBar bar;
  Skin(bar, 200, 20);
  bar.SetPeak(Solid(9, 20, kPeak));
  bar.SetPosition(50);
  // A 9-pixel peak at fill 100 runs from x 96 to 104: 8 pixels wide.
  ASSERT_TRUE(bar.PeakRect().has_value());
  EXPECT_EQ(*bar.PeakRect(), QRect(96, 0, 8, 20));
  EXPECT_EQ(*bar.BarRect(), QRect(0, 0, 100, 20));
  EXPECT_EQ(At(bar, 0, 10), kBar);
  EXPECT_EQ(At(bar, 95, 10), kBar);
  for (int x = 96; x <= 103; ++x) EXPECT_EQ(At(bar, x, 10), kPeak) << x;
  EXPECT_EQ(At(bar, 104, 10), kBg);
  EXPECT_EQ(At(bar, 199, 10), kBg);
}

struct DirectionCase {
  TProgressDirection direction;
  QRect bar;
  QRect peak;
};

class SkinProgressBarDirection : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(SkinProgressBarDirection, BarAndPeakRectanglesFollowTheDirection) {
  const DirectionCase& c = GetParam();
  TALProgressBar bar;
  Skin(bar, 40, 30);  // fill 10 of 40 (horizontal) or 30 (vertical) at 25 / 75 of 100 and 33 of 99
  bar.SetPeak(Solid(5, 7, kPeak));
  bar.SetPeakX(1);
  bar.SetPeakY(-1);
  bar.SetMax(c.direction == pdLeftToRight || c.direction == pdRightToLeft ? 100 : 99);
  bar.SetProgressDirection(c.direction);
  bar.SetPosition(c.direction == pdLeftToRight || c.direction == pdRightToLeft ? 25 : 33);
  ASSERT_EQ(bar.Fill(), 10);
  EXPECT_EQ(*bar.BarRect(), c.bar);
  EXPECT_EQ(*bar.PeakRect(), c.peak);
  // Inside the bar rectangle but away from the peak shows the bar, outside the background.
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (c.peak.contains(x, y)) continue;
      ASSERT_EQ(At(bar, x, y), c.bar.contains(x, y) ? kBar : kBg) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkinProgressBarDirection,
    ::testing::Values(
        // Peak 5 x 7, offsets (1, -1): halvings 5/2 = 2, (30-7)/2 = 11, (30+7)/2 = 18.
        DirectionCase{pdLeftToRight, QRect(0, 0, 10, 30),
                      QRect(QPoint(10 - 2 + 1, 11 - 1), QPoint(12 + 1 - 1, 18 - 2))},
        DirectionCase{pdRightToLeft, QRect(30, 0, 10, 30),
                      QRect(QPoint(30 - 2 + 1, 10), QPoint(32, 16))},
        // Vertical: (40-5)/2 = 17, (40+5)/2 = 22, 7/2 = 3.
        DirectionCase{pdTopToBottom, QRect(0, 0, 40, 10),
                      QRect(QPoint(18, 10 - 3 - 1), QPoint(22, 10 + 3 - 1 - 1))},
        // Bottom to top with H = 30 and fill 10: rows 20 to 29.
        DirectionCase{pdBottomToTop, QRect(0, 20, 40, 10),
                      QRect(QPoint(18, 20 - 3 - 1), QPoint(22, 20 + 3 - 1 - 1))}));

TEST(SkinProgressBar, FullOrEmptyBarsDrawNoPeakButAlwaysTheDecoration) {
  TALProgressBar bar;
  Skin(bar, 100, 10);
  bar.SetPeak(Solid(4, 10, kPeak));
  QImage deco = Solid(10, 4, 0);
  deco.fill(Qt::transparent);
  for (int x = 0; x < 10; ++x) deco.setPixel(x, 0, kDeco);
  bar.SetDecoration(deco);
  bar.SetDecorX(45);
  bar.SetDecorY(3);

  struct Case {
    int64_t min, max, position;
    QRgb left, right;
  };
  for (const Case& c : {Case{0, 100, 150, kBar, kBar}, Case{0, 100, 100, kBar, kBar},
                        Case{0, 100, 0, kBg, kBg}, Case{5, 5, 50, kBg, kBg}}) {
    bar.SetMin(c.min);
    bar.SetMax(c.max);
    bar.SetPosition(c.position);
    EXPECT_FALSE(bar.PeakRect().has_value()) << c.position;
    EXPECT_EQ(At(bar, 0, 5), c.left) << c.position;
    EXPECT_EQ(At(bar, 99, 5), c.right) << c.position;
    EXPECT_EQ(At(bar, 45, 3), kDeco);   // opaque decoration pixel
    EXPECT_EQ(At(bar, 45, 4), c.left);  // transparent decoration pixel
  }
}

TEST(SkinProgressBar, BackgroundSizesTheControlAndIsDrawnOpaqueWithItsStoredColours) {
  TALProgressBar bar;
  EXPECT_EQ(bar.size(), QSize(200, 20));
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Direction(), pdLeftToRight);
  QImage bg = Solid(359, 30, kBg);
  bg.setPixel(3, 3, 0x00AB1234);  // transparent, colour kept
  bg.setPixel(4, 3, 0x40CD5678);
  bar.SetBackground(bg);
  EXPECT_EQ(bar.size(), QSize(359, 30));
  EXPECT_EQ(At(bar, 3, 3), 0xFFAB1234u);
  EXPECT_EQ(At(bar, 4, 3), 0xFFCD5678u);
  // The shown widget is the buffer, copied whole.
  const QImage shown = bar.grab().toImage();
  EXPECT_EQ(skintest::Pixel(shown, 3, 3), 0xFFAB1234u);
  EXPECT_EQ(bar.Buffer().format(), QImage::Format_RGB888);
}

TEST(SkinProgressBar, BarSmallerThanItsRectangleLeavesTheBackground) {
  TALProgressBar bar;
  bar.SetBackground(Solid(100, 10, kBg));
  bar.SetBar(Solid(30, 10, kBar));
  bar.SetPosition(60);
  EXPECT_EQ(At(bar, 29, 5), kBar);
  EXPECT_EQ(At(bar, 30, 5), kBg);
  EXPECT_EQ(At(bar, 59, 5), kBg);
}

TEST(SkinProgressBar, ManySmallStepsShowWhatTheLatestValuesShow) {
  // A session moves the bar after every chunk; the picture is composed only
  // when it changes, and must always equal a bar painted afresh with the
  // same values (growth, the peak vanishing at Max, a new Max, a reset).
  TALProgressBar driven;
  Skin(driven, 37, 6);
  driven.SetPeak(Solid(3, 6, kPeak));
  auto expectSame = [&](const char* step) {
    TALProgressBar fresh;
    Skin(fresh, 37, 6);
    fresh.SetPeak(Solid(3, 6, kPeak));
    fresh.SetMax(driven.Max());
    fresh.SetPosition(driven.Position());
    fresh.Paint();
    ASSERT_EQ(driven.Buffer(), fresh.Buffer())
        << step << " at " << driven.Position() << " of " << driven.Max();
  };
  driven.SetMax(1000);
  for (int64_t p = 0; p <= 1000; p += 7) {
    driven.SetPosition(p);
    expectSame("growing");
  }
  driven.SetPosition(1000);
  expectSame("full");
  driven.SetMax(5000);
  expectSame("new max");
  driven.SetPosition(0);
  expectSame("reset");
  driven.SetPosition(1);
  expectSame("first chunk");
}
