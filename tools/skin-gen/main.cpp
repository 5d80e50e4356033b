// Draws the launcher's default skin and writes it as an image pack.
// Runs without a display (offscreen platform).
#include <CLI/CLI.hpp>
#include <QBuffer>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SkinArt.h"
#include "platform/PngPackFormat.h"

namespace {

// Returns the exit code, so that main can report an error and leave in one statement.
int Fail(const std::string& what) {
  std::fprintf(stderr, "skin-gen: %s\n", what.c_str());
  return 1;
}

// Encodes in memory: the QBuffer writes into the byte array, which must outlive it and so is
// declared first.
std::vector<uint8_t> EncodePng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Writes beside the target and renames, so a failed run never leaves a pack
// that looks whole.
bool WriteAtomically(const std::filesystem::path& target, const std::vector<uint8_t>& bytes) {
  // The temporary file lies in the target's own folder, so the rename stays within one file system
  // and can replace the old pack in a single step.
  std::filesystem::path temp = target;
  temp += ".tmp";
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Flushing brings write errors to light while the old pack is still in place.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform is chosen when the application object is constructed, so this must come first. A
  // value already set by the user is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt takes its own options out of argv here, so CLI11 sees only what is left.
  QGuiApplication app(argc, argv);

  CLI::App cli("Draws the launcher's default skin and writes it as an image pack");
  std::string out, pngDir, sheet;
  std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  cli.add_option("pack", out, "The image pack to write")->required();
  cli.add_option("--font", font, "Font file for the button texts (Latin and Arabic glyphs)");
  cli.add_option("--png-dir", pngDir, "Also write every picture as ID.png into this folder");
  cli.add_option("--sheet", sheet, "Also write a contact sheet of every picture");
  CLI11_PARSE(cli, argc, argv);

  const int fontId = QFontDatabase::addApplicationFont(QString::fromStdString(font));
  const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
  if (fontId < 0 || families.isEmpty()) return Fail("cannot load the font " + font);

  const std::vector<SkinArt::Picture> pictures = SkinArt::DrawAll(families.first());
  std::vector<PngPackFormat::PackImage> images;
  for (const SkinArt::Picture& pic : pictures) {
    images.push_back({pic.id, EncodePng(pic.image)});
    if (!pngDir.empty()) {
      // mkpath also succeeds when the folder exists, so repeating it for each picture is harmless.
      QDir().mkpath(QString::fromStdString(pngDir));
      const QString file = QString::fromStdString(pngDir) + QString("/%1.png").arg(pic.id);
      if (!pic.image.save(file, "PNG")) return Fail("cannot write " + file.toStdString());
    }
  }
  // The pack is replaced only after every requested PNG has been written. A failing contact sheet,
  // in contrast, is reported when the new pack is already in place.
  if (!WriteAtomically(out, PngPackFormat::Write(images))) return Fail("cannot write " + out);
  if (!sheet.empty() && !SkinArt::ContactSheet(pictures, families.first())
                             .save(QString::fromStdString(sheet), "PNG")) {
    return Fail("cannot write " + sheet);
  }
  return 0;
}
