#pragma once
// Pictures of the skin (PNG from the image pack, the window's icon) decoded
// through the Windows Imaging Component into straight-alpha skin images.
#include <optional>
#include <span>
#include <string_view>

#include "skin/Pixels.h"

namespace ImageDecoder {
// Nothing when the bytes are no picture WIC can read. COM must be initialised.
std::optional<Skin::Image> Decode(std::string_view bytes);
// The skin's PNG decoder (Skin::SetPngDecoder) on WIC.
bool DecodePng(std::span<const uint8_t> png, Skin::Image& out);
}  // namespace ImageDecoder
