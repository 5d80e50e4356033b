// The Win32 window's part of the self-test: the pieces the window is made of
// that can be tried without showing it (COM, WIC decoding every picture of
// the image pack, DirectWrite with the embedded fonts drawing a line).
#include <windows.h>
#include <objbase.h>

#include "platform/PngPackFormat.h"
#include "platform/Resources.h"
#include "window/win/ImageDecoder.h"
#include "window/win/RunWinWindow.h"
#include "window/win/TextPainter.h"

Result<void> WinWindowSelfCheck() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Fail("COM cannot be started");
  Result<void> result = [&]() -> Result<void> {
    const ResourceEntry* packEntry = OwnResources()->Find(ResType::RcData, 1u);
    if (packEntry == nullptr) return Fail("the image pack is missing");
    const auto* bytes = reinterpret_cast<const uint8_t*>(packEntry->data.data());
    const PngPackFormat::ParsedPack pack = PngPackFormat::Parse({bytes, packEntry->data.size()});
    for (const PngPackFormat::TEntry& entry : pack.index) {
      Skin::Image image;
      if (!ImageDecoder::DecodePng(PngPackFormat::ImageBytes(pack, entry), image))
        return Fail("image " + std::to_string(entry.Id) + " of the image pack cannot be decoded");
    }
    TextPainter painter;
    if (!painter.Ready()) return Fail("DirectWrite is not available");
    Text family;
    for (uint32_t base : {0u, 100u}) {
      const Text names = LoadStr(base);
      const size_t bar = names.find(u'|');
      const ResourceEntry* font =
          bar == Text::npos
              ? nullptr
              : OwnResources()->Find(ResType::RcData, std::u16string_view(names).substr(0, bar));
      if (font == nullptr || !painter.AddFont(font->data))
        return Fail("the font of language block " + std::to_string(base) + " cannot be loaded");
      if (family.empty()) family = names.substr(bar + 1);
    }
    Skin::Pixels target(64, 16);
    painter.Draw(target, {0, 0, 64, 16}, u"Ab", {family});
    return {};
  }();
  CoUninitialize();
  return result;
}
