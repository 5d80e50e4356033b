#pragma once
// The window's reader of the skin image pack (executable resource RCDATA 1):
// loads, verifies and unscrambles it once, then hands out single images by
// id. PNG decoding is the view's (Qt on Linux, WIC on Windows): it installs
// its decoder once with SetPngDecoder, and the pack's pictures come out as
// Skin::Image / Skin::Picture.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/PngPackFormat.h"
#include "platform/Text.h"
#include "skin/Picture.h"

// A resource name as the executable's resources are keyed: an integer id or a
// case-insensitive string.
using PackResourceName = std::variant<int32_t, Text>;

namespace Skin {
// Decodes PNG bytes into straight 0xAARRGGBB (opaque pictures get alpha 255);
// false when the bytes are not a valid PNG.
using PngDecoder = std::function<bool(std::span<const uint8_t> png, Image& out)>;
// Installs the process's decoder (the view does this before loading a pack).
void SetPngDecoder(PngDecoder decoder);
}  // namespace Skin

class TPngPack {
 public:
  // Returns the resource's bytes, or nothing when the resource is missing.
  using ResourceLoader =
      std::function<std::optional<std::vector<uint8_t>>(const PackResourceName&)>;
  using TEntry = PngPackFormat::TEntry;

  // Reads the running executable's resources.
  static ResourceLoader ExecutableResources();

  // A null name loads nothing (the window loads later).
  explicit TPngPack(std::optional<PackResourceName> name = std::nullopt,
                    ResourceLoader loader = ExecutableResources());

  // A null name returns at once and keeps what is loaded. Otherwise replaces
  // content and index with the named resource's; a missing, damaged or
  // malformed pack ends the process with exit code 1.
  void Load(std::optional<PackResourceName> name);
  // The same for pack bytes that come from elsewhere (a file, a test).
  void LoadBytes(std::span<const uint8_t> stored);

  // The stored PNG bytes of image `id`. Throws std::runtime_error "No such
  // image!" when no record carries the id.
  std::span<const uint8_t> ImageBytes(int32_t id) const;
  // Decodes image `id`. Throws "No such image!" as ImageBytes, and another
  // std::runtime_error when the record does not lead to a valid PNG.
  void GetImage(int32_t id, Skin::Image& image) const;
  // Image `id` with its double-size picture (id + SkinImages::kHiResOffset)
  // when the pack holds one of exactly twice its size. Throws as GetImage.
  Skin::Picture GetPicture(int32_t id) const;
  // The same, or an empty picture when the pack lacks a usable image `id`.
  Skin::Picture PictureOrEmpty(int32_t id) const;

  // The records in reading order: the one nearest the end of the content first.
  const std::vector<TEntry>& Index() const { return FPack.index; }
  bool Loaded() const { return !FPack.index.empty(); }

 private:
  ResourceLoader FLoader;
  // Content and index, kept for the pack's whole life.
  PngPackFormat::ParsedPack FPack;
};
