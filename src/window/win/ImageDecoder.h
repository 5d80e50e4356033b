#pragma once
// Pictures of the skin (PNG from the image pack, the window's icon) decoded
// through the Windows Imaging Component into premultiplied pixels.
#include <optional>
#include <string_view>

#include "window/win/PixelImage.h"

namespace ImageDecoder {
// Nothing when the bytes are no picture WIC can read. COM must be initialised.
std::optional<PixelImage> Decode(std::string_view bytes);
}  // namespace ImageDecoder
