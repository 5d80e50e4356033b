#pragma once
// The default skin, drawn with QPainter: every picture the launcher window and
// its image pack need, keyed by pack image id.
#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

namespace SkinArt {

struct Picture {
  int32_t id;
  QString name;  // what it shows, for the contact sheet
  QImage image;
};

// Draws every picture. `fontFamily` is the family the texts are set in (it
// must hold Latin and Arabic glyphs).
std::vector<Picture> DrawAll(const QString& fontFamily);

// All pictures on one sheet: the background at full size on a checkerboard
// (so its soft edge shows), the small pictures at twice their size, labelled.
QImage ContactSheet(const std::vector<Picture>& pictures, const QString& fontFamily);

}  // namespace SkinArt
