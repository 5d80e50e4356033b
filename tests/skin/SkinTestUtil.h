#pragma once
#include <QBuffer>
#include <QImage>
#include <cstdint>
#include <vector>

namespace skintest {

inline QImage Solid(int w, int h, QRgb argb) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(argb);
  return image;
}

inline std::vector<uint8_t> Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Colour and alpha of one pixel as 0xAARRGGBB, whatever the image's format.
inline QRgb Pixel(const QImage& image, int x, int y) {
  return image.convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

}  // namespace skintest
