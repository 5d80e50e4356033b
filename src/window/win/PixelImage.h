#pragma once
// A picture as the layered window takes it: 32-bit pixels, premultiplied
// alpha, rows top to bottom, bytes B, G, R, A (0xAARRGGBB as a number).
#include <cstdint>
#include <vector>

struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  PixelImage() = default;
  PixelImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
  bool Empty() const { return width <= 0 || height <= 0; }
  uint32_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
  const uint32_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
};
