/*
 * Finds the launcher's image pack among its resources, parses it once in Load and looks pictures
 * up by id in the parsed index. Load must succeed before Get can find anything.
 */
#include "window/win/SkinPictures.h"

#include <string_view>

#include "platform/Resources.h"
#include "window/win/ImageDecoder.h"

bool SkinPictures::Load(const char** why) {
  const std::shared_ptr<const ResourceArchive> archive = OwnResources();
  const ResourceEntry* entry = archive->usable() ? archive->Find(ResType::RcData, 1u) : nullptr;
  if (entry == nullptr) {
    *why = "missing";
    return false;
  }
  // The parse result is kept even on failure, since its status supplies the reason given to the
  // caller.
  pack_ = PngPackFormat::Parse(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(entry->data.data()), entry->data.size()));
  if (pack_.status != PngPackFormat::PackStatus::Ok) {
    *why = PngPackFormat::Describe(pack_.status);
    return false;
  }
  return true;
}

PixelImage SkinPictures::Get(int32_t id) const {
  // The index is searched in order, so the first entry with the id wins.
  for (const PngPackFormat::TEntry& entry : pack_.index) {
    if (entry.Id != id) continue;
    const std::span<const uint8_t> bytes = PngPackFormat::ImageBytes(pack_, entry);
    const std::optional<PixelImage> image = ImageDecoder::Decode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return image ? *image : PixelImage();
  }
  return {};
}
