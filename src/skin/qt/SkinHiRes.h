#pragma once
// Skin pictures on scaled screens. Every picture keeps its 1x size for layout,
// regions and masks; painting resamples it smoothly, or draws the double-size
// picture the pack may hold for it (image id + SkinImages::kHiResOffset).
#include <QImage>
#include <QRect>

class QPainter;
class TPngPack;

namespace SkinHiRes {

// Decodes image `id` as TPngPack::GetImage does (throwing when it is
// missing) and, when the pack holds a double-size picture of exactly twice
// its size, keeps that beside it for painting.
void GetImage(const TPngPack& pack, int32_t id, QImage& image);

// Keeps `hiRes` (exactly twice the size) as the double-size picture of `image`.
void Keep(const QImage& image, QImage hiRes);

// The double-size picture kept for `image` (or for a copy of it), or null.
const QImage* Find(const QImage& image);

// Draws `image` into `target` (its 1x size): the double-size picture when
// there is one and the device is scaled, else the picture smoothly resampled.
void Draw(QPainter& painter, const QRect& target, const QImage& image);

// A picture ready for a device scaled by `ratio`: the double-size one or a
// smooth resample, with its device pixel ratio set, so it is drawn 1:1.
QImage ForScale(const QImage& image, qreal ratio);

}  // namespace SkinHiRes
