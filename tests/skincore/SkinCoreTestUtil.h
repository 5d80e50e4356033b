#pragma once
// A stand-in PNG format for the skin core's tests (the core leaves decoding
// to the view): the PNG signature, width and height as 32-bit little-endian,
// then straight 0xAARRGGBB pixels. Installed as the decoder, it lets a test
// build image packs without a toolkit.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/PngPackFormat.h"
#include "skin/Pixels.h"
#include "skin/TPngPack.h"

namespace skincore {

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

inline std::vector<uint8_t> Encode(const Skin::Image& image) {
  std::vector<uint8_t> out(kSignature, kSignature + 8);
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(static_cast<uint32_t>(image.width));
  put(static_cast<uint32_t>(image.height));
  for (uint32_t p : image.argb) put(p);
  return out;
}

inline bool Decode(std::span<const uint8_t> bytes, Skin::Image& out) {
  if (bytes.size() < 16 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
  auto get = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return v;
  };
  const uint32_t w = get(8), h = get(12);
  if (w > 4096 || h > 4096 || bytes.size() < 16 + 4ull * w * h) return false;
  out = Skin::Image(static_cast<int>(w), static_cast<int>(h));
  for (size_t i = 0; i < out.argb.size(); ++i) out.argb[i] = get(16 + 4 * i);
  return true;
}

inline Skin::Image Solid(int w, int h, uint32_t argb) { return Skin::Image(w, h, argb); }

// Message boxes, recorded instead of shown.
class RecordedBoxes : public MessagePresenter {
 public:
  RecordedBoxes() { SetMessagePresenter(this); }
  ~RecordedBoxes() override { SetMessagePresenter(nullptr); }
  void Show(const Text& text, const Text& caption, MsgIcon) override {
    shown.push_back({text, caption});
  }
  std::vector<std::pair<Text, Text>> shown;
};

}  // namespace skincore
