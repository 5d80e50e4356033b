#pragma once
// The window's texts through DirectWrite: the launcher's own fonts (embedded
// in its resources) in an in-memory font set, laid out and shaped by
// DirectWrite (Arabic joined and right to left), drawn as greyscale coverage
// through the GDI interop bitmap target and blended in the label's colour
// into premultiplied pixels. Works without a display.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Text.h"
#include "skin/Pixels.h"
#include "skin/SkinWindow.h"

class TextPainter {
 public:
  struct Style {
    Text family;
    float pixelSize = 13;
    bool bold = true;
    uint32_t colour = 0xffffff;  // 0xRRGGBB
    bool rightToLeft = false;    // right to left, aligned to the right edge
  };
  struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  TextPainter();
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // False when DirectWrite (or its in-memory fonts) is not there.
  bool Ready() const;
  // Adds a font file (TTF/OTF bytes, copied); call before the first Draw.
  bool AddFont(std::string_view bytes);
  // Adds the font of every language block of the launcher's string table
  // (entry B: "resource|face", the font in RCDATA "resource"); false when
  // one is missing or unusable.
  bool AddOwnFonts();
  // Draws text on one line, vertically centred in box, clipped to it;
  // `scale` multiplies the box and the size (the screen's DPI).
  void Draw(Skin::Pixels& target, const Box& box, const Text& text, const Style& style,
            float scale = 1.0f);
  // Draws the window's labels over its composition at `scale`: each text
  // place with the caption captionOf gives it (none: nothing drawn).
  void DrawPlaces(Skin::Pixels& target, const std::vector<Skin::TextPlace>& places,
                  const std::function<std::optional<Text>(Skin::ControlId)>& captionOf,
                  float scale);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
