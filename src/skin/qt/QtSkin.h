#pragma once
// Between the toolkit-free skin and Qt: PNG decoding (the seam the skin core
// leaves to the view), and pictures in and out of QImage.
#include <QImage>
#include <cstdint>
#include <span>

#include "skin/Picture.h"
#include "skin/Pixels.h"
#include "skin/TPngPack.h"

namespace QtSkin {

// Decodes PNG bytes with Qt into straight 0xAARRGGBB.
bool DecodePng(std::span<const uint8_t> png, Skin::Image& out);
// Installs DecodePng as the skin's decoder (once per process is enough).
void InstallDecoder();

Skin::Image ToImage(const QImage& image);
// Straight pictures as Format_ARGB32, premultiplied ones as
// Format_ARGB32_Premultiplied (sharing nothing with the source).
QImage ToQImage(const Skin::Image& image);
QImage ToQImage(const Skin::Pixels& pixels);
Skin::Picture ToPicture(const QImage& image);
// A view of `pixels` without copying, valid while `pixels` lives unchanged.
QImage View(const Skin::Pixels& pixels);

// Decodes image `id` of the pack into `image` (Format_ARGB32); throws as
// TPngPack::GetImage.
void GetImage(const TPngPack& pack, int32_t id, QImage& image);

}  // namespace QtSkin
