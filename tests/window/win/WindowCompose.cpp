// The Win32 window's picture of a named state, composed as the window
// composes it (the skin's window pair, then the labels' texts through
// DirectWrite), from a built launcher's own skin, strings and fonts. Writes
// the picture's raw bytes (Skin::RawBytes) and prints one line per text
// place ("name left top width height ltr|rtl"), as skin-compose does for the
// Qt view, so scripts/compare-compositions can set the two side by side.
//   window_compose LAUNCHER STATE OUT [--scale S] [--caption NAME=TEXT]...
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/Resources.h"
#include "skin/SkinWindow.h"
#include "skin/TPngPack.h"
#include "window/win/ImageDecoder.h"
#include "window/win/TextPainter.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: window_compose LAUNCHER STATE OUT [--scale S] [--caption NAME=TEXT]...\n");
  return 2;
}

std::string Ascii(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return Usage();
  const std::wstring launcher = argv[1];
  const std::string stateName = Ascii(argv[2]);
  const std::wstring out = argv[3];
  double scale = 1.0;
  std::map<std::string, Text> captions;
  for (int i = 4; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::wstring option = argv[i];
    const std::wstring value = argv[i + 1];
    if (option == L"--scale") {
      scale = std::wcstod(value.c_str(), nullptr);
      if (scale < 0.5 || scale > 4.0) return Usage();
    } else if (option == L"--caption") {
      const auto equals = value.find(L'=');
      if (equals == std::wstring::npos) return Usage();
      captions[Ascii(value.substr(0, equals))] =
          Text(value.begin() + static_cast<std::ptrdiff_t>(equals) + 1, value.end());
    } else {
      return Usage();
    }
  }
  const std::optional<Skin::WindowState> state = Skin::NamedState(stateName);
  if (!state) {
    std::fprintf(stderr, "window_compose: no state named \"%s\"\n", stateName.c_str());
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  SetOwnExecutablePath(launcher);
  Skin::SetPngDecoder(&ImageDecoder::DecodePng);
  try {
    TPngPack pack(PackResourceName{int32_t{1}});
    Skin::SkinWindow window;
    window.LoadSkin(pack, !LoadStr(100).empty());
    Skin::ApplyState(window, *state, [](uint32_t id) { return LoadStr(id); });
    window.BuildRegion();
    TextPainter text;
    if (!text.Ready() || !text.AddOwnFonts()) {
      std::fprintf(stderr, "window_compose: the launcher's fonts do not load\n");
      return 1;
    }
    Skin::Pixels picture = window.ComposeWindow(scale);
    text.DrawPlaces(
        picture, window.TextPlaces(),
        [&captions](Skin::ControlId id) -> std::optional<Text> {
          const auto found = captions.find(Skin::LayoutOf(id).name);
          if (found == captions.end()) return std::nullopt;
          return found->second;
        },
        static_cast<float>(scale));
    const std::string bytes = Skin::RawBytes(picture);
    std::ofstream file(std::filesystem::path(out), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
      std::fprintf(stderr, "window_compose: cannot write %s\n", Ascii(out).c_str());
      return 1;
    }
    for (const Skin::TextPlace& place : window.TextPlaces()) {
      std::printf("%s %d %d %d %d %s\n", Skin::LayoutOf(place.id).name, place.bounds.left,
                  place.bounds.top, place.bounds.width, place.bounds.height,
                  place.rightToLeft ? "rtl" : "ltr");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window_compose: %s\n", e.what());
    return 1;
  }
  std::fflush(stdout);
  return 0;
}
