#pragma once
// The window's reader of the skin image pack (executable resource RCDATA 1):
// loads, verifies and unscrambles it once, then decodes single PNG images by id.
#include <QImage>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/PngPackFormat.h"
#include "platform/Text.h"

// A resource name as the executable's resources are keyed: an integer id or a
// case-insensitive string.
using PackResourceName = std::variant<int32_t, Text>;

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

  // Decodes the image stored under id into image. Throws std::runtime_error
  // "No such image!" when no record carries the id, and another
  // std::runtime_error when the record does not lead to a valid PNG.
  void GetImage(int32_t id, QImage& image) const;

  // The records in reading order: the one nearest the end of the content first.
  const std::vector<TEntry>& Index() const { return FPack.index; }
  bool Loaded() const { return !FPack.index.empty(); }

 private:
  ResourceLoader FLoader;
  // Content and index, kept for the pack's whole life.
  PngPackFormat::ParsedPack FPack;
};
