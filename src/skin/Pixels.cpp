/*
 * Does the pixel arithmetic for skin pictures: premultiplying, clipped drawing and copying, two
 * kinds of scaling, and mask runs. Straight Image values become Pixels through Premultiplied, and
 * the drawing functions then work on Pixels alone. Each of them clips with Rect::Intersected
 * first, and an empty result has zero height, so its row loop does not run and no index leaves the
 * buffers.
 */
#include "skin/Pixels.h"

#include <cmath>
#include <cstddef>

namespace Skin {
namespace {

// v * a / 255 rounded to nearest, exact for all 8-bit v and a.
inline uint32_t MulDiv255(uint32_t v, uint32_t a) {
  // For v = 200 and a = 128, t is 25728 and the result 100 (exactly 100.39). With v = 255 the
  // result is a itself, so full colour never exceeds its alpha.
  const uint32_t t = v * a + 128;
  return (t + (t >> 8)) >> 8;
}

// Premultiplied source over premultiplied destination.
inline uint32_t Over(uint32_t s, uint32_t d) {
  const uint32_t sa = s >> 24;
  if (sa == 255) return s;
  if (sa == 0 && s == 0) return d;
  // Alpha is blended like the colours. 0x80800000 over 0xFF0000FF has k = 127 and gives
  // 0xFF80007F, so an opaque target stays opaque.
  const uint32_t k = 255 - sa;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c = ((s >> shift) & 0xFF) + MulDiv255((d >> shift) & 0xFF, k);
    // A source channel above its alpha could pass 255; the limit keeps it from carrying into the
    // next channel.
    out |= std::min<uint32_t>(c, 255) << shift;
  }
  return out;
}

}  // namespace

// Negative sizes become 0, and the product is taken in size_t so that it does not overflow int.
Image::Image(int w, int h, uint32_t fill)
    : width(std::max(w, 0)),
      height(std::max(h, 0)),
      argb(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0), fill) {}

Pixels::Pixels(int w, int h, uint32_t fill)
    : width(std::max(w, 0)),
      height(std::max(h, 0)),
      argb(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0), fill) {}

void Mask::Fill(const Rect& r, uint8_t value) {
  const Rect c = r.Intersected({0, 0, width, height});
  for (int y = c.top; y < c.Bottom(); ++y)
    std::fill_n(bits.begin() + static_cast<ptrdiff_t>(y) * width + c.left, c.width, value);
}

// A row 0 1 1 0 1 at y = 2 gives {1, 2, 2, 1} and {4, 2, 1, 1}. Equal runs in neighbouring rows
// are not merged.
std::vector<Rect> Mask::Runs() const {
  std::vector<Rect> runs;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bits.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width && row[x] != 0) ++x;
      runs.push_back({start, y, x - start, 1});
    }
  }
  return runs;
}

uint32_t Premultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255) return p;
  // Colour hidden under zero alpha is dropped, which lets Over skip the pixel.
  if (a == 0) return 0;
  return (a << 24) | (MulDiv255((p >> 16) & 0xFF, a) << 16) | (MulDiv255((p >> 8) & 0xFF, a) << 8) |
         MulDiv255(p & 0xFF, a);
}

Pixels Premultiplied(const Image& image) {
  Pixels out(image.width, image.height);
  for (size_t i = 0; i < out.argb.size(); ++i) out.argb[i] = Premultiply(image.argb[i]);
  return out;
}

Image DropAlpha(const Image& image) {
  Image out = image;
  for (uint32_t& p : out.argb) p |= 0xFF000000u;
  return out;
}

void DrawOver(Pixels& dst, const Pixels& src, int x, int y) {
  const Rect c = Rect{x, y, src.width, src.height}.Intersected(dst.Bounds());
  for (int row = c.top; row < c.Bottom(); ++row) {
    // Subtracting x and y leads back into the source: with x = -3 the first visible column 0 reads
    // source column 3.
    const uint32_t* in = &src.argb[static_cast<size_t>(row - y) * src.width + (c.left - x)];
    uint32_t* out = &dst.argb[static_cast<size_t>(row) * dst.width + c.left];
    for (int i = 0; i < c.width; ++i) out[i] = Over(in[i], out[i]);
  }
}

void CopyRect(Pixels& dst, const Pixels& src, const Rect& from, int x, int y) {
  // Clip the source rectangle to the source, then its moved copy to the target.
  const Rect s = from.Intersected(src.Bounds());
  // The shift from source to target, subtracted again when reading: from.left = 5 and x = 2 give
  // dx = -3, so target column 2 reads source column 5.
  const int dx = x - from.left, dy = y - from.top;
  const Rect c = Rect{s.left + dx, s.top + dy, s.width, s.height}.Intersected(dst.Bounds());
  for (int row = c.top; row < c.Bottom(); ++row) {
    const uint32_t* in = &src.argb[static_cast<size_t>(row - dy) * src.width + (c.left - dx)];
    std::copy_n(in, c.width, &dst.argb[static_cast<size_t>(row) * dst.width + c.left]);
  }
}

void DrawScaledNearest(Pixels& dst, const Pixels& src, const Rect& target) {
  if (src.Empty() || target.Empty()) return;
  if (target.width == src.width && target.height == src.height) {
    DrawOver(dst, src, target.left, target.top);
    return;
  }
  // Only visible pixels are visited, but sampling still counts from target's own corner, so
  // clipping does not change the scale.
  const Rect c = target.Intersected(dst.Bounds());
  for (int y = c.top; y < c.Bottom(); ++y) {
    // The source pixel under the centre of each target pixel.
    const int sy =
        static_cast<int>((2LL * (y - target.top) + 1) * src.height / (2LL * target.height));
    // Five source columns drawn into four use columns 0, 1, 3 and 4. The centre rule keeps sx
    // below src.width.
    for (int x = c.left; x < c.Right(); ++x) {
      const int sx =
          static_cast<int>((2LL * (x - target.left) + 1) * src.width / (2LL * target.width));
      dst.At(x, y) = Over(src.At(sx, sy), dst.At(x, y));
    }
  }
}

Pixels ScaledSmooth(const Pixels& src, int w, int h) {
  Pixels out(w, h);
  if (src.Empty() || out.Empty()) return out;
  if (w == src.width && h == src.height) return src;
  const double fx = static_cast<double>(src.width) / w, fy = static_cast<double>(src.height) / h;
  for (int y = 0; y < h; ++y) {
    // Pixel centres are matched, then held inside the source. Enlarging 2 rows to 4 gives sy = 0,
    // 0.25, 0.75 and 1; without the clamp the first would be -0.25.
    const double sy = std::clamp((y + 0.5) * fy - 0.5, 0.0, src.height - 1.0);
    // At the last row y1 equals y0, so nothing past the end is read.
    const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, src.height - 1);
    const double wy = sy - y0;
    for (int x = 0; x < w; ++x) {
      const double sx = std::clamp((x + 0.5) * fx - 0.5, 0.0, src.width - 1.0);
      const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, src.width - 1);
      const double wx = sx - x0;
      uint32_t p = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        auto ch = [&](int px, int py) {
          return static_cast<double>((src.At(px, py) >> shift) & 0xFF);
        };
        const double top = ch(x0, y0) * (1 - wx) + ch(x1, y0) * wx;
        const double bottom = ch(x0, y1) * (1 - wx) + ch(x1, y1) * wx;
        const long v = std::lround(top * (1 - wy) + bottom * wy);
        p |= static_cast<uint32_t>(std::clamp<long>(v, 0, 255)) << shift;
      }
      out.At(x, y) = p;
    }
  }
  return out;
}

std::string RawBytes(const Pixels& pixels) {
  std::string out = "QPIX";
  // The 12 bytes are the tag and two sizes; a 2x1 picture takes 20 in all.
  out.reserve(12 + pixels.argb.size() * 4);
  const auto put = [&out](uint32_t v) {
    // Shifting writes the low byte first whatever the host's byte order: 0x80402010 becomes 10 20
    // 40 80.
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  put(static_cast<uint32_t>(pixels.width));
  put(static_cast<uint32_t>(pixels.height));
  for (const uint32_t p : pixels.argb) put(p);
  return out;
}

}  // namespace Skin
