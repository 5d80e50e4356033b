#pragma once
// The skin's pictures without a toolkit. A PNG decoder of the view (Qt on
// Linux, WIC on Windows) hands over an Image: straight alpha, as PNG stores it,
// so the XOR frame strips and the bar's alpha-dropped pictures see the stored
// colour values. Composition works on Pixels: premultiplied alpha, the form a
// layered window, a QImage::Format_ARGB32_Premultiplied or a 32bppPBGRA DIB
// takes, so a view blits it as it is.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Skin {

// A rectangle of whole pixels: left and top included, width and height long.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  int Right() const { return left + width; }   // one past the last column
  int Bottom() const { return top + height; }  // one past the last row
  bool Empty() const { return width <= 0 || height <= 0; }
  bool Contains(int x, int y) const { return x >= left && y >= top && x < Right() && y < Bottom(); }
  Rect Intersected(const Rect& o) const {
    const int l = std::max(left, o.left), t = std::max(top, o.top);
    const int r = std::min(Right(), o.Right()), b = std::min(Bottom(), o.Bottom());
    return r > l && b > t ? Rect{l, t, r - l, b - t} : Rect{};
  }
  bool operator==(const Rect&) const = default;
};

// Straight (not premultiplied) 0xAARRGGBB, row-major, `width` per row. A
// decoder gives opaque pictures (RGB PNGs) alpha 255.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;

  Image() = default;
  Image(int w, int h, uint32_t fill = 0);
  bool Empty() const { return width <= 0 || height <= 0; }
  uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
  uint32_t& At(int x, int y) { return argb[static_cast<size_t>(y) * width + x]; }
  bool operator==(const Image&) const = default;
};

// Premultiplied 0xAARRGGBB (every colour channel at most its alpha), row-major.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;

  Pixels() = default;
  Pixels(int w, int h, uint32_t fill = 0);
  bool Empty() const { return width <= 0 || height <= 0; }
  Rect Bounds() const { return {0, 0, width, height}; }
  uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
  uint32_t& At(int x, int y) { return argb[static_cast<size_t>(y) * width + x]; }
  bool operator==(const Pixels&) const = default;
};

// One 8-bit plane (masks and regions): 0 outside, anything else inside.
struct Mask {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;

  Mask() = default;
  Mask(int w, int h) : width(w), height(h), bits(static_cast<size_t>(w) * h, 0) {}
  bool At(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height &&
           bits[static_cast<size_t>(y) * width + x] != 0;
  }
  void Fill(const Rect& r, uint8_t value);
  // The inside as rows of runs (left, top, width 1-row rectangles), for views
  // that build a native region from rectangles.
  std::vector<Rect> Runs() const;
  bool operator==(const Mask&) const = default;
};

// Every colour channel times alpha / 255, rounded to nearest (the layered
// window's rule).
uint32_t Premultiply(uint32_t straight);
Pixels Premultiplied(const Image& image);
// Every alpha set to 255, the colour values kept as stored.
Image DropAlpha(const Image& image);

// Draws `src` with its alpha over `dst`, its top-left corner at (x, y),
// clipped to `dst`.
void DrawOver(Pixels& dst, const Pixels& src, int x, int y);
// Copies the pixels of `from` (a rectangle of `src`) to the same-sized
// rectangle at (x, y) of `dst`, replacing them; clipped to both.
void CopyRect(Pixels& dst, const Pixels& src, const Rect& from, int x, int y);
// Draws `src` with its alpha over `dst`, scaled into `target` by taking the
// nearest source pixel (a peak marker one pixel narrower than its picture).
void DrawScaledNearest(Pixels& dst, const Pixels& src, const Rect& target);
// Resamples `src` to w x h smoothly (bilinear on premultiplied values), for
// screens scaled by a factor without a picture drawn at that size.
Pixels ScaledSmooth(const Pixels& src, int w, int h);

// The exact bytes of a picture, for tools that compare the views' pictures
// pixel by pixel (a PNG's straight alpha would round the faint ones): "QPIX",
// width, height, then every pixel's premultiplied 0xAARRGGBB, row by row, all
// 32-bit little-endian.
std::string RawBytes(const Pixels& pixels);

}  // namespace Skin
