/*
 * Fetches the pack's bytes through a replaceable loader, parses them once into content and index,
 * and serves single images by id from that. Load hands the bytes to LoadBytes, and a pack that is
 * missing or fails to parse ends the process there. The image getters throw instead, so the caller
 * decides what one bad image means. Decoding goes through a single process-wide function, which
 * has to be set before the first GetImage.
 */
#include "skin/TPngPack.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "platform/SkinImages.h"

namespace {

Skin::PngDecoder& Decoder() {
  // Created on first use, so SetPngDecoder works whatever the order of static initialisation. It
  // starts empty, which GetImage treats as a failed decode.
  static Skin::PngDecoder decoder;
  return decoder;
}

[[noreturn]] void EndProcess(const char* why) {
  // The launcher cannot work without its skin. The window system is up, so
  // the player sees why before the process ends; the operator gets one line.
  std::fprintf(stderr, "launcher: image pack %s\n", why);
  std::fflush(stderr);
  ShowMessage(
      TextCodec::Ascii(std::string("The launcher's skin (its image pack) cannot be used: ") + why +
                       ". The launcher cannot start without it; install an intact "
                       "launcher, or put an intact image pack into it with packsmith."),
      TextCodec::Ascii("Error"), MsgIcon::Error);
  // _Exit runs no destructors or exit handlers and may leave stdio buffers unwritten, so all
  // output streams are flushed first.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void Skin::SetPngDecoder(PngDecoder decoder) { Decoder() = std::move(decoder); }

TPngPack::ResourceLoader TPngPack::ExecutableResources() {
  return [](const PackResourceName& name) -> std::optional<std::vector<uint8_t>> {
    const std::shared_ptr<const ResourceArchive> archive = OwnResources();
    if (!archive->usable()) return std::nullopt;
    const ResourceEntry* entry = nullptr;
    if (const int32_t* id = std::get_if<int32_t>(&name)) {
      // A negative id would wrap in the cast (-1 becomes 4294967295), so it counts as not found.
      if (*id >= 0) entry = archive->Find(ResType::RcData, static_cast<uint32_t>(*id));
    } else {
      entry = archive->Find(ResType::RcData, std::get<Text>(name));
    }
    if (entry == nullptr) return std::nullopt;
    return std::vector<uint8_t>(entry->data.begin(), entry->data.end());
  };
}

TPngPack::TPngPack(std::optional<PackResourceName> name, ResourceLoader loader)
    : FLoader(std::move(loader)) {
  Load(std::move(name));
}

void TPngPack::Load(std::optional<PackResourceName> name) {
  if (!name) return;
  // Emptied before the loader runs: if the loader throws, no images of the previous pack remain.
  FPack = PngPackFormat::ParsedPack{};
  std::optional<std::vector<uint8_t>> stored = FLoader ? FLoader(*name) : std::nullopt;
  if (!stored) EndProcess("missing");
  LoadBytes(*stored);
}

void TPngPack::LoadBytes(std::span<const uint8_t> stored) {
  FPack = PngPackFormat::Parse(stored);
  if (FPack.status != PngPackFormat::PackStatus::Ok)
    EndProcess(PngPackFormat::Describe(FPack.status));
}

std::span<const uint8_t> TPngPack::ImageBytes(int32_t id) const {
  // With duplicate ids the first record in index order wins.
  for (const TEntry& entry : FPack.index) {
    if (entry.Id == id) return PngPackFormat::ImageBytes(FPack, entry);
  }
  throw std::runtime_error("No such image!");
}

void TPngPack::GetImage(int32_t id, Skin::Image& image) const {
  const std::span<const uint8_t> bytes = ImageBytes(id);
  // Decoded into a local, so the caller's image is untouched when this throws.
  Skin::Image decoded;
  const Skin::PngDecoder& decoder = Decoder();
  // The order matters: calling an empty std::function would throw bad_function_call. The size
  // check holds the decoder to its word: a 10x4 picture must bring 40 pixels.
  if (bytes.empty() || !decoder || !decoder(bytes, decoded) ||
      decoded.argb.size() != static_cast<size_t>(decoded.width) * decoded.height) {
    throw std::runtime_error("Image " + std::to_string(id) +
                             " of the image pack is not a valid PNG");
  }
  image = std::move(decoded);
}

Skin::Picture TPngPack::GetPicture(int32_t id) const {
  Skin::Image image;
  GetImage(id, image);
  Skin::Image hiRes;
  // Above this limit the sum would overflow int32_t, so such an id gets no double-size picture.
  if (id <= INT32_MAX - SkinImages::kHiResOffset) {
    try {
      GetImage(id + SkinImages::kHiResOffset, hiRes);
    } catch (const std::exception&) {
      hiRes = {};  // optional: the 1x picture is resampled
    }
  }
  return Skin::Picture(std::move(image), std::move(hiRes));
}

Skin::Picture TPngPack::PictureOrEmpty(int32_t id) const {
  try {
    return GetPicture(id);
  } catch (const std::exception&) {
    return {};
  }
}
