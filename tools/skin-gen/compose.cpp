// Composes the launcher window for a named state from a built launcher's own
// skin and strings, as the window's views compose it (texts aside), and
// writes it as a PNG; prints where each text goes. The Qt and the Win32
// pictures of the same state can then be compared pixel by pixel.
#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cstdio>
#include <string>

#include "platform/Resources.h"
#include "skin/SkinWindow.h"
#include "skin/TPngPack.h"
#include "skin/qt/QtSkin.h"

int main(int argc, char** argv) {
  CLI::App cli("Composes the launcher window for a state into a PNG (texts aside)");
  std::string launcher, state = "up-to-date", out, layer = "front";
  double scale = 1.0;
  cli.add_option("launcher", launcher, "A built launcher: its image pack and strings")
      ->required()
      ->check(CLI::ExistingFile);
  cli.add_option("--state", state, "downloading, up-to-date, second-language or focus");
  cli.add_option("--scale", scale, "Device pixels per window pixel")->check(CLI::Range(0.5, 4.0));
  cli.add_option("--layer", layer, "front or background")
      ->check(CLI::IsMember({"front", "background"}));
  cli.add_option("--out", out, "The PNG to write")->required();
  CLI11_PARSE(cli, argc, argv);

  const std::optional<Skin::WindowState> wanted = Skin::NamedState(state);
  if (!wanted) {
    std::fprintf(stderr, "skin-compose: no state named \"%s\"\n", state.c_str());
    return 2;
  }
  QGuiApplication app(argc, argv);
  SetOwnExecutablePath(launcher);
  QtSkin::InstallDecoder();
  try {
    TPngPack pack(PackResourceName{int32_t{1}});
    Skin::SkinWindow window;
    window.LoadSkin(pack, !LoadStr(100).empty());
    Skin::ApplyState(window, *wanted, LoadStr);
    const Skin::Pixels pixels =
        layer == "front" ? window.ComposeFront(scale) : window.ComposeBackground(scale);
    if (!QtSkin::ToQImage(pixels).save(QString::fromStdString(out), "PNG")) {
      std::fprintf(stderr, "skin-compose: cannot write %s\n", out.c_str());
      return 1;
    }
    for (const Skin::TextPlace& place : window.TextPlaces()) {
      std::printf("%s %d %d %d %d %s\n", Skin::LayoutOf(place.id).name, place.bounds.left,
                  place.bounds.top, place.bounds.width, place.bounds.height,
                  place.rightToLeft ? "rtl" : "ltr");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skin-compose: %s\n", e.what());
    return 1;
  }
  return 0;
}
