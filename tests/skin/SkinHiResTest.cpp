#include <gtest/gtest.h>

#include <QPainter>
#include <stdexcept>

#include "SkinTestUtil.h"
#include "platform/PngPackFormat.h"
#include "platform/SkinImages.h"
#include "skin/TPngPack.h"
#include "skin/qt/SkinHiRes.h"

using skintest::Pixel;
using skintest::Png;
using skintest::Solid;

namespace {

// A 1x picture in red and a double-size one in green, so a pixel tells which
// was drawn.
TPngPack PackWith(const std::vector<PngPackFormat::PackImage>& images) {
  TPngPack pack;
  pack.LoadBytes(PngPackFormat::Write(images));
  return pack;
}

constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kGreen = 0xFF00FF00u;

TEST(SkinHiRes, ADoubleSizePictureIsUsedOnlyWhenItIsExactlyDouble) {
  struct Case {
    const char* name;
    QSize hiResSize;
    bool used;
  };
  for (const Case& c : {Case{"exact double", {8, 6}, true}, Case{"wrong size", {8, 7}, false},
                        Case{"same size", {4, 3}, false}}) {
    const TPngPack pack =
        PackWith({{54, Png(Solid(4, 3, kRed))},
                  {54 + SkinImages::kHiResOffset,
                   Png(Solid(c.hiResSize.width(), c.hiResSize.height(), kGreen))}});
    QImage image;
    SkinHiRes::GetImage(pack, 54, image);
    EXPECT_EQ(image.size(), QSize(4, 3)) << c.name;  // layout keeps the 1x size
    const QImage* hiRes = SkinHiRes::Find(image);
    EXPECT_EQ(hiRes != nullptr, c.used) << c.name;
    if (hiRes != nullptr) {
      EXPECT_EQ(hiRes->devicePixelRatio(), 2.0);
      // A copy of the picture (a button's state picture) finds it too.
      const QImage copy = image;
      EXPECT_EQ(SkinHiRes::Find(copy), hiRes);
    }
  }
  // No double-size picture at all, and a missing picture as the pack reports it.
  const TPngPack plain = PackWith({{54, Png(Solid(4, 3, kRed))}});
  QImage image;
  SkinHiRes::GetImage(plain, 54, image);
  EXPECT_EQ(SkinHiRes::Find(image), nullptr);
  EXPECT_THROW(SkinHiRes::GetImage(plain, 55, image), std::runtime_error);
}

TEST(SkinHiRes, ScaledDevicesGetTheDoubleSizePictureOrASmoothResample) {
  const TPngPack pack = PackWith(
      {{54, Png(Solid(4, 3, kRed))}, {54 + SkinImages::kHiResOffset, Png(Solid(8, 6, kGreen))}});
  QImage withHiRes;
  SkinHiRes::GetImage(pack, 54, withHiRes);
  QImage plain = Solid(4, 3, kRed);
  plain.setPixel(0, 0, 0xFF0000FFu);

  struct Case {
    const char* name;
    const QImage* image;
    qreal ratio;
    QSize deviceSize;
    QRgb centre;
  };
  const Case cases[] = {
      {"scale 1 draws the picture itself", &withHiRes, 1.0, {4, 3}, kRed},
      {"scale 2 draws the double-size picture", &withHiRes, 2.0, {8, 6}, kGreen},
      {"scale 1.5 resamples the double-size picture", &withHiRes, 1.5, {6, 5}, kGreen},
      {"scale 2 without one resamples the picture", &plain, 2.0, {8, 6}, kRed},
  };
  for (const Case& c : cases) {
    const QImage ready = SkinHiRes::ForScale(*c.image, c.ratio);
    EXPECT_EQ(ready.size(), c.deviceSize) << c.name;
    EXPECT_EQ(ready.devicePixelRatio(), c.ratio) << c.name;
    EXPECT_EQ(Pixel(ready, ready.width() / 2, ready.height() / 2), c.centre) << c.name;

    // Drawing into a device of that scale puts the same pixels there.
    QImage device(c.deviceSize, QImage::Format_ARGB32);
    device.setDevicePixelRatio(c.ratio);
    device.fill(0);
    QPainter painter(&device);
    SkinHiRes::Draw(painter, QRect(0, 0, 4, 3), *c.image);
    painter.end();
    EXPECT_EQ(Pixel(device, device.width() / 2, device.height() / 2), c.centre) << c.name;
  }
  // A resample is smooth: the blue corner pixel bleeds into its neighbours
  // instead of being doubled into a hard 2x2 block.
  const QImage doubled = SkinHiRes::ForScale(plain, 2.0);
  EXPECT_NE(Pixel(doubled, 1, 1), Pixel(doubled, 0, 0));
  EXPECT_NE(Pixel(doubled, 1, 1), kRed);
}

}  // namespace
