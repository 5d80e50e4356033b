/*
 * Moves pixels between QImage and the skin's own picture types, and supplies the decoder that the
 * pack reader calls. Decoding runs from the pack through DecodePng and ToImage into a Skin::Image,
 * which GetImage then turns back into a QImage. Only View shares memory with its source.
 */
#include "skin/qt/QtSkin.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace QtSkin {

bool DecodePng(std::span<const uint8_t> png, Skin::Image& out) {
  QImage decoded;
  if (png.empty() ||
      !decoded.loadFromData(png.data(), static_cast<int>(std::min<size_t>(png.size(), INT32_MAX)),
                            "PNG"))
    return false;
  out = ToImage(decoded);
  return true;
}

void InstallDecoder() {
  // The static's initialiser runs once, so later calls do not replace a decoder set in the
  // meantime.
  static const bool installed = [] {
    Skin::SetPngDecoder(DecodePng);
    return true;
  }();
  (void)installed;
}

Skin::Image ToImage(const QImage& image) {
  if (image.isNull()) return {};
  // Palette, grey and 16-bit pictures become 8-bit straight ARGB here.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  Skin::Image out(argb.width(), argb.height());
  // Row by row, because QImage has its own stride while out.argb is packed: at width 10, row 3
  // starts at pixel 30.
  for (int y = 0; y < argb.height(); ++y)
    std::memcpy(&out.argb[static_cast<size_t>(y) * out.width], argb.constScanLine(y),
                static_cast<size_t>(out.width) * 4);
  return out;
}

namespace {
// Pixel values are copied unchanged, so the format must name the alpha convention the source
// already uses.
template <typename P>
QImage Copy(const P& p, QImage::Format format) {
  if (p.Empty()) return {};
  QImage out(p.width, p.height, format);
  for (int y = 0; y < p.height; ++y)
    std::memcpy(out.scanLine(y), &p.argb[static_cast<size_t>(y) * p.width],
                static_cast<size_t>(p.width) * 4);
  return out;
}
}  // namespace

QImage ToQImage(const Skin::Image& image) { return Copy(image, QImage::Format_ARGB32); }

QImage ToQImage(const Skin::Pixels& pixels) {
  return Copy(pixels, QImage::Format_ARGB32_Premultiplied);
}

Skin::Picture ToPicture(const QImage& image) { return Skin::Picture(ToImage(image)); }

QImage View(const Skin::Pixels& pixels) {
  if (pixels.Empty()) return {};
  // Built on const data, so writing to the QImage makes it copy first and leaves the source alone.
  return QImage(reinterpret_cast<const uchar*>(pixels.argb.data()), pixels.width, pixels.height,
                static_cast<qsizetype>(pixels.width) * 4, QImage::Format_ARGB32_Premultiplied);
}

void GetImage(const TPngPack& pack, int32_t id, QImage& image) {
  InstallDecoder();
  Skin::Image decoded;
  pack.GetImage(id, decoded);
  image = ToQImage(decoded);
}

}  // namespace QtSkin
