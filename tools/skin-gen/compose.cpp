// Composes the launcher window for a named state from a built launcher's own
// skin and strings, as the window's views compose it, and writes it as a PNG
// (or, for a name ending in ".pix", as raw premultiplied pixels); prints where
// each text goes. Captions given with --caption are drawn by the Qt window's
// own label widget in the launcher's fonts. The Qt and the Win32 pictures of
// the same state can then be compared pixel by pixel.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/Resources.h"
#include "platform/qt/QtLabel.h"
#include "skin/SkinWindow.h"
#include "skin/TPngPack.h"
#include "skin/qt/QtSkin.h"

namespace {

// The launcher's fonts, as its window loads them: one per language block.
bool LoadFonts() {
  // Blocks are tried at 0, 100, 200 and so on, and the first empty string ends the loop with
  // success. The blocks must therefore follow one another without a gap: if 100 were empty, a font
  // named at 200 would not be loaded.
  for (uint32_t base = 0;; base += 100) {
    const Text entry = LoadStr(base);
    if (entry.empty()) return true;
    // The font resource is named by the text before the first '|'; what follows the bar is not
    // used here.
    const auto bar = entry.find(u'|');
    const Text name = bar == Text::npos ? Text() : entry.substr(0, bar);
    const ResourceEntry* font = OwnResources()->Find(ResType::RcData, std::u16string_view(name));
    if (font == nullptr || font->data.empty()) return false;
    // The size is passed explicitly because font data contains zero bytes, at which a plain C
    // string would end.
    const QByteArray bytes(font->data.data(), static_cast<qsizetype>(font->data.size()));
    if (QFontDatabase::addApplicationFontFromData(bytes) < 0) return false;
  }
}

// Draws the captions into their places through the window's label widget,
// set up as the window sets up its labels.
void DrawCaptions(QImage& image, const std::vector<Skin::TextPlace>& places,
                  const std::map<std::string, std::string>& captions) {
  QPainter painter(&image);
  for (const Skin::TextPlace& place : places) {
    // Captions are matched by the layout name of the place, the same name that main prints. A
    // place without a caption is left as composed.
    const auto caption = captions.find(Skin::LayoutOf(place.id).name);
    if (caption == captions.end()) continue;
    TLabel label(nullptr);
    label.resize(place.bounds.width, place.bounds.height);
    QPalette palette = label.palette();
    // A QColor made this way is opaque, whatever the top byte of the colour holds.
    palette.setColor(QPalette::WindowText, QColor::fromRgb(place.colour));
    label.setPalette(palette);
    // Starting from the label's own font keeps the attributes not set here. The size is in pixels,
    // so the screen's DPI does not change it.
    QFont font = label.font();
    font.setFamily(QString::fromStdU16String(place.fontFace));
    font.setPixelSize(place.pixelSize);
    font.setBold(place.bold);
    label.setFont(font);
    label.SetRightToLeft(place.rightToLeft);
    label.SetCaption(QString::fromStdString(caption->second).toStdU16String());
    label.Flush();
    // DrawChildren alone leaves out the widget's background, which would otherwise cover the
    // picture under the text. The offset is in unscaled window pixels, which is why main refuses
    // captions at other scales.
    label.render(&painter, QPoint(place.bounds.left, place.bounds.top), QRegion(),
                 QWidget::DrawChildren);
  }
}

bool WriteRaw(const QImage& image, const std::string& path) {
  // Copied row by row because a QImage row may be longer in memory than its pixels. Each pixel is
  // taken as 4 bytes, so the image must be in a 32-bit format.
  Skin::Pixels pixels(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(&pixels.At(0, y), image.constScanLine(y), static_cast<size_t>(image.width()) * 4);
  const std::string bytes = Skin::RawBytes(pixels);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered and records a failure in the stream, so the test below
  // also catches a disk that fills up at the very end.
  file.close();
  return static_cast<bool>(file);
}

}  // namespace

// Returns 2 for an unknown state or unusable captions, and 1 when loading, composing or writing
// fails. Errors in the options themselves return CLI11's own code.
int main(int argc, char** argv) {
  CLI::App cli("Composes the launcher window for a state into a PNG (texts aside)");
  std::string launcher, state = "up-to-date", out, layer = "front";
  double scale = 1.0;
  cli.add_option("launcher", launcher, "A built launcher: its image pack and strings")
      ->required()
      ->check(CLI::ExistingFile);
  cli.add_option("--state", state, "downloading, up-to-date, second-language or focus");
  cli.add_option("--scale", scale, "Device pixels per window pixel")->check(CLI::Range(0.5, 4.0));
  cli.add_option("--layer", layer, "front, background or window (the pair as one picture)")
      ->check(CLI::IsMember({"front", "background", "window"}));
  std::vector<std::string> captionArgs;
  cli.add_option("--caption", captionArgs,
                 "NAME=TEXT: a label's caption (UTF-8), drawn at scale 1");
  cli.add_option("--out", out, "The PNG to write")->required();
  CLI11_PARSE(cli, argc, argv);

  const std::optional<Skin::WindowState> wanted = Skin::NamedState(state);
  if (!wanted) {
    std::fprintf(stderr, "skin-compose: no state named \"%s\"\n", state.c_str());
    return 2;
  }
  std::map<std::string, std::string> captions;
  for (const std::string& arg : captionArgs) {
    // Only the first '=' separates, so "title=a=b" gives the name "title" and the text "a=b". When
    // a name is repeated, the last text wins.
    const auto equals = arg.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "skin-compose: --caption takes NAME=TEXT, not \"%s\"\n", arg.c_str());
      return 2;
    }
    captions[arg.substr(0, equals)] = arg.substr(equals + 1);
  }
  if (!captions.empty() && scale != 1.0) {
    std::fprintf(stderr, "skin-compose: captions are drawn at scale 1 only\n");
    return 2;
  }
  // Created only now, so that help and argument errors need no display. It must exist before the
  // fonts and label widgets are used, and widgets need QApplication rather than QGuiApplication.
  QApplication app(argc, argv);
  // Set before the pack and the strings are read, as they are to come from the launcher named on
  // the command line.
  SetOwnExecutablePath(launcher);
  QtSkin::InstallDecoder();
  try {
    TPngPack pack(PackResourceName{int32_t{1}});
    Skin::SkinWindow window;
    // The second argument tells whether string 100, the start of the second language block, has a
    // text.
    window.LoadSkin(pack, !LoadStr(100).empty());
    Skin::ApplyState(window, *wanted, LoadStr);
    if (layer == "window") window.BuildRegion();
    const Skin::Pixels pixels = layer == "front"        ? window.ComposeFront(scale)
                                : layer == "background" ? window.ComposeBackground(scale)
                                                        : window.ComposeWindow(scale);
    QImage image = QtSkin::ToQImage(pixels);
    // Fonts are needed for captions only, so a launcher whose fonts do not load can still be
    // composed without them.
    if (!captions.empty()) {
      if (!LoadFonts()) {
        std::fprintf(stderr, "skin-compose: the launcher's fonts do not load\n");
        return 1;
      }
      DrawCaptions(image, window.TextPlaces(), captions);
    }
    // The test is case-sensitive and needs something before the suffix: "a.pix" is written raw,
    // while "a.PIX" and a bare ".pix" become PNGs. The format is given explicitly because Qt would
    // otherwise derive it from the suffix.
    const bool raw = out.size() > 4 && out.compare(out.size() - 4, 4, ".pix") == 0;
    if (raw ? !WriteRaw(image, out) : !image.save(QString::fromStdString(out), "PNG")) {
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
