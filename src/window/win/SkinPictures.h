#pragma once
// The skin's image pack (resource 1 of the launcher), its pictures decoded
// through WIC into premultiplied pixels.
#include <cstdint>
#include <optional>

#include "platform/PngPackFormat.h"
#include "window/win/PixelImage.h"

class SkinPictures {
 public:
  // False when the pack is missing or damaged; `why` says which.
  bool Load(const char** why);
  // The picture of an id; empty when the pack lacks it or cannot decode it.
  PixelImage Get(int32_t id) const;

 private:
  PngPackFormat::ParsedPack pack_;
};
