/*
 * Draws the launcher's skin pictures in code with QPainter and lays them out on one sheet for
 * viewing. DrawAll paints the window background first, then the buttons in their states and two
 * progress bars, and returns them as a list of id, name and image. The background must come first
 * because the overall bar is painted over pixels cut from it. Shared helpers supply blank
 * canvases, fonts, centred text, blur and sunken plates, and one palette colours most parts.
 * ContactSheet only reads such a list and arranges it by id over a checkerboard.
 */
#include "SkinArt.h"

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/SkinImages.h"

namespace SkinArt {
namespace {

// One warm palette: charcoal-brown panels, amber-gold accents, warm grey text
// (the window's status labels are warm greys too).
const QColor kInk(0x0e, 0x0b, 0x09);
// The deck's gradient runs between these two colours. The nearest ridge is filled with kDeckTop
// and the per-file bar's backdrop uses both, so a change here carries through to all three without
// a visible seam.
const QColor kDeckTop(0x24, 0x1d, 0x17);
const QColor kDeckBottom(0x15, 0x11, 0x0d);
const QColor kBorder(0x3b, 0x31, 0x29);
const QColor kBorderWarm(0x8c, 0x6a, 0x38);
const QColor kGold(0xf2, 0xb5, 0x44);
const QColor kGoldPale(0xff, 0xe4, 0xa3);
const QColor kGlyph(0xe2, 0xd3, 0xbf);
// Text and glyphs on amber surfaces use this; kGlyph is its counterpart on dark ones.
const QColor kDarkText(0x2a, 0x15, 0x05);

// Works on a copy, so the palette constants keep their own alpha.
QColor Alpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

// A new QImage holds uninitialised pixels, so the fill is what makes the canvas start out
// transparent. The premultiplied format is the one QPainter blends into most directly.
QImage Blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Render hints belong to a painter, not to an image, so each new painter that needs smooth edges
// has to be passed through here.
void Smooth(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Sizes are in pixels, not points, so the text keeps its size whatever the screen resolution of
// the building machine. The spacing is extra pixels after each letter; zero leaves the font's own
// spacing alone, which joined scripts such as Arabic need.
QFont Font(const QString& family, int pixelSize, qreal spacing = 0) {
  QFont font(family);
  font.setPixelSize(pixelSize);
  font.setBold(true);
  font.setHintingPreference(QFont::PreferFullHinting);
  if (spacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  return font;
}

// Draws text centred on its visible ink, on whole pixels so small sizes stay crisp.
void CentredText(QPainter& p, const QRectF& box, const QString& text, const QFont& font,
                 const QColor& colour, const QColor& shadow = Qt::transparent,
                 QPointF shadowOffset = {0, 1}) {
  p.setFont(font);
  // The ink rectangle is relative to the baseline origin, so its top is usually negative. With a
  // box centre of y = 20 and ink from -13 to 0, the ink centre is -6.5 and the baseline lands at
  // round(26.5) = 27.
  const QRectF ink = QFontMetricsF(font).tightBoundingRect(text);
  const QPointF origin(std::round(box.center().x() - ink.center().x()),
                       std::round(box.center().y() - ink.center().y()));
  // The default shadow colour has alpha 0, so callers that pass none get a single text pass. The
  // shadow goes first so that the text covers it.
  if (shadow.alpha() > 0) {
    p.setPen(shadow);
    p.drawText(origin + shadowOffset, text);
  }
  p.setPen(colour);
  p.drawText(origin, text);
}

// A cheap soft blur: shrink, then grow back with smooth scaling.
QImage Blur(const QImage& image, int factor) {
  // The divisions are whole-number ones, so the factor must not exceed the image's width or
  // height, or the small image would be empty. An 800x600 picture with factor 10 passes through
  // 80x60 and comes back at its full size.
  const QImage small = image.scaled(image.width() / factor, image.height() / factor,
                                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return small.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Deterministic pseudo-random numbers, so every build draws the same skin.
struct Rng {
  // The seed and the whole state of the sequence. Unsigned arithmetic wraps modulo 2^32, which the
  // step in Next relies on and which gives the same numbers on every platform.
  uint32_t state;
  double Next() {
    state = state * 1664525u + 1013904223u;
    // Keeps the upper 24 bits, since the low bits of such a generator repeat in short cycles.
    // Dividing by 2^24 gives a value from 0 up to but not including 1.
    return (state >> 8) / double(1u << 24);
  }
};

// The card leaves room below for its shadow and covers every control of the
// window, also the ones the default form hides (top corners). Its corners are
// tight enough that the language buttons at the top right lie wholly inside.
const QRectF kCard(2, 2, 796, 536);
// Shared by the card's fill, shadow, clip and both rim lines; the rim lines add or take half a
// pixel to stay parallel to the edge.
constexpr qreal kCardRadius = 12;
// The y at which the scenery ends and the control deck begins. Sky, ridges, deck, hairline, frame
// and vignette are all placed from it.
constexpr qreal kHorizon = 300;

QPainterPath Ridge(qreal left, qreal right, qreal base, qreal amplitude, double seed,
                   qreal bottom) {
  // Builds a closed silhouette: up from the bottom left, along the skyline in steps of 4 pixels,
  // and down again on the right. The path runs 4 pixels past the right end so that no gap opens
  // there when the width is not a multiple of the step.
  QPainterPath path;
  path.moveTo(left, bottom);
  for (qreal x = left; x <= right + 4; x += 4) {
    const double t = x / 800.0;
    // The three weights add up to 1, so the sines stay between -1 and 1, and the added 0.6 lifts
    // the line mostly above its base. The skyline thus lies between base - 1.6 and base + 0.4
    // amplitudes: for base 222 and amplitude 55, between y = 134 and 244. The seed enters each
    // wave with a different factor, so another seed changes the shape and does not just shift it.
    const double y = base - amplitude * (0.55 * std::sin(t * 7.1 + seed) +
                                         0.3 * std::sin(t * 17.3 + seed * 2.1) +
                                         0.15 * std::sin(t * 41.0 + seed * 3.7) + 0.6);
    path.lineTo(x, y);
  }
  path.lineTo(right + 4, bottom);
  path.closeSubpath();
  return path;
}

void Plate(QPainter& p, const QRectF& r, qreal radius, int fillAlpha = 190) {
  // Insetting the rectangle by half a pixel puts the 1-pixel pen on pixel centres, so the border
  // is sharp and stays inside r.
  p.setPen(QPen(Alpha(kBorder, 230), 1));
  p.setBrush(Alpha(kInk, fillAlpha));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  // A faint lower lip catches light, so the plate reads as sunk into the deck.
  p.setPen(QPen(QColor(255, 230, 190, 22), 1));
  p.setBrush(Qt::NoBrush);
  // The lip is drawn in the pixel row just below r, and stops a radius short of both ends where
  // the corners curve away.
  p.drawLine(QPointF(r.left() + radius, r.bottom() + 0.5),
             QPointF(r.right() - radius, r.bottom() + 0.5));
}

// Paints from back to front: shadow, sky, stars, sun, ridges, deck, title, console parts,
// vignette, rim. Each step covers part of the one before, so the order matters. Everything between
// the save and the restore is clipped to the card; only the shadow and the rim may reach outside
// it.
QImage Background(const QString& family) {
  QImage image = Blank(800, 600);
  QPainter p(&image);
  Smooth(p);
  QPainterPath card;
  card.addRoundedRect(kCard, kCardRadius, kCardRadius);

  // Soft drop shadow: the only partly transparent area, blended with the desktop.
  {
    // The shadow gets its own canvas because Blur works on a whole image. The shape is moved down
    // 8 pixels, so most of it shows below the card, and its painter is ended before the pixels are
    // read.
    QImage shadow = Blank(800, 600);
    QPainter s(&shadow);
    s.setRenderHint(QPainter::Antialiasing);
    s.fillPath(card.translated(0, 8), QColor(0, 0, 0, 210));
    s.end();
    QImage soft = Blur(shadow, 10);
    // The blur spreads to the picture's edge; fade it out there, so the window
    // never ends in a hard line of half-transparent shadow.
    for (int y = 0; y < soft.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(soft.scanLine(y));
      for (int x = 0; x < soft.width(); ++x) {
        // Distance to the nearest picture edge, 0 on the outermost pixels. From 8 pixels inwards
        // the shadow is left as it is.
        const int edge = std::min({x, y, soft.width() - 1 - x, soft.height() - 1 - y});
        if (edge >= 8) continue;
        const double k = edge / 8.0;
        // The pixels are premultiplied, so the colour channels must shrink by the same factor as
        // alpha. At distance 4 the factor is 0.5 and an alpha of 120 becomes 60; at distance 0 the
        // pixel vanishes.
        row[x] = qRgba(int(qRed(row[x]) * k), int(qGreen(row[x]) * k), int(qBlue(row[x]) * k),
                       int(qAlpha(row[x]) * k));
      }
    }
    p.drawImage(0, 0, soft);
  }

  // Starts the clipped part. The restore further down must match it, because the rim is drawn
  // partly outside the card.
  p.save();
  p.setClipPath(card);
  // Dusk sky over a mountain range; the nearest ridge has the deck's colour, so
  // the scenery flows into the control deck.
  QLinearGradient sky(0, kCard.top(), 0, kHorizon);
  sky.setColorAt(0.0, QColor(0x11, 0x0e, 0x22));
  sky.setColorAt(0.45, QColor(0x38, 0x21, 0x3e));
  sky.setColorAt(0.8, QColor(0x9c, 0x4a, 0x3a));
  sky.setColorAt(1.0, QColor(0xe0, 0x96, 0x4c));
  p.fillRect(QRectF(kCard.left(), kCard.top(), kCard.width(), kHorizon - kCard.top()), sky);

  // A fixed seed and one generator for all stars: adding, removing or reordering a Next call
  // changes every star drawn after it.
  Rng rng{20261215};
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 140; ++i) {
    const qreal x = kCard.left() + rng.Next() * kCard.width();
    // The power pushes stars towards the top: a draw of 0.5 becomes about 0.33, so that star sits
    // 56 pixels down the 170-pixel band instead of 85.
    const qreal y = kCard.top() + 6 + std::pow(rng.Next(), 1.6) * 170;
    // Stars fade towards the horizon. At the highest position the height factor is 1 - 6/190,
    // about 0.97, and near the lowest it is 1 - 176/190, about 0.07; the random part then scales
    // this by 0.35 to 1.
    const int alpha = int(230 * (1.0 - (y - kCard.top()) / 190.0) * (0.35 + 0.65 * rng.Next()));
    // Roughly one star in eight is drawn larger.
    const qreal r = rng.Next() < 0.12 ? 1.1 : 0.6;
    p.setBrush(QColor(255, 240, 220, std::max(alpha, 0)));
    p.drawEllipse(QPointF(x, y), r, r);
  }

  // The glow and the disc are painted before the ridges, so a ridge that rises in front of the sun
  // hides part of it.
  const QPointF sun(572, 206);
  QRadialGradient glow(sun, 260);
  glow.setColorAt(0.0, QColor(255, 214, 140, 210));
  glow.setColorAt(0.25, QColor(255, 170, 90, 90));
  glow.setColorAt(1.0, QColor(255, 150, 80, 0));
  p.setBrush(glow);
  p.drawEllipse(sun, 260, 260);
  p.setBrush(QColor(0xff, 0xe6, 0xb4));
  p.drawEllipse(sun, 26, 26);

  struct Layer {
    qreal base, amplitude;
    double seed;
    QColor colour;
  };
  // Listed from far to near, as the loop paints them: the base moves down from 222 to 304, and
  // each ridge covers the foot of the one behind it.
  const Layer layers[] = {
      {222, 55, 1.3, QColor(0x7a, 0x44, 0x4e, 235)},
      {252, 48, 4.1, QColor(0x50, 0x2c, 0x3a)},
      {278, 40, 2.6, QColor(0x33, 0x20, 0x28)},
      {304, 30, 5.4, kDeckTop},
  };
  for (const Layer& layer : layers) {
    p.setBrush(layer.colour);
    p.drawPath(
        Ridge(kCard.left(), kCard.right(), layer.base, layer.amplitude, layer.seed, kHorizon + 40));
    // Haze between the ridges gives the range its depth.
    QLinearGradient haze(0, layer.base - layer.amplitude * 0.5, 0, layer.base + 30);
    // Clear at half an amplitude above the base and densest 30 pixels below it. The haze also
    // falls on what lies behind this ridge, while the next ridge is painted over it and stays
    // clear of it.
    haze.setColorAt(0, QColor(255, 170, 110, 0));
    haze.setColorAt(1, QColor(255, 170, 110, 26));
    p.fillRect(
        QRectF(kCard.left(), layer.base - layer.amplitude, kCard.width(), layer.amplitude + 30),
        haze);
  }

  // The ridges are filled down to 40 pixels below the horizon; this opaque fill covers that part,
  // so a valley in the nearest ridge never leaves a hole above the deck's edge.
  QLinearGradient deck(0, kHorizon, 0, kCard.bottom());
  deck.setColorAt(0, kDeckTop);
  deck.setColorAt(1, kDeckBottom);
  p.fillRect(QRectF(kCard.left(), kHorizon, kCard.width(), kCard.bottom() - kHorizon), deck);

  // A gold hairline where the scenery meets the deck, brightest in the middle.
  QLinearGradient hair(kCard.left(), 0, kCard.right(), 0);
  hair.setColorAt(0, Alpha(kGold, 0));
  hair.setColorAt(0.5, Alpha(kGold, 190));
  hair.setColorAt(1, Alpha(kGold, 0));
  p.fillRect(QRectF(kCard.left(), kHorizon, kCard.width(), 1), hair);
  QLinearGradient under(0, kHorizon + 1, 0, kHorizon + 22);
  under.setColorAt(0, QColor(242, 181, 68, 26));
  under.setColorAt(1, QColor(242, 181, 68, 0));
  p.fillRect(QRectF(kCard.left(), kHorizon + 1, kCard.width(), 21), under);

  // The title, gold with a dark rim and a soft shadow.
  {
    QFont title = Font(family, 66, 9);
    QPainterPath path;
    path.addText(0, 0, title, "QUARNEL");
    // Centres the outline by its ink at (400, 112). The bounding box is measured before the move,
    // since letter shapes do not start exactly at the text origin.
    const QRectF ink = path.boundingRect();
    path.translate(400 - ink.center().x(), 112 - ink.center().y());
    QImage shadow = Blank(800, 600);
    QPainter s(&shadow);
    s.setRenderHint(QPainter::Antialiasing);
    s.fillPath(path.translated(0, 5), QColor(0, 0, 0, 200));
    s.end();
    p.drawImage(0, 0, Blur(shadow, 4));
    // The 3-pixel stroke lies half outside and half inside the outline. The gold fill drawn
    // afterwards covers the inner half, so a rim of 1.5 pixels remains; the other way round the
    // stroke would eat into the letters.
    p.setPen(QPen(QColor(0x2a, 0x16, 0x08), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // Measured on the path after it was moved, so the gradient spans the letters where they stand.
    // The close stops at 0.48 and 0.52 make a sharp change at mid-height that looks like polished
    // metal.
    QLinearGradient gold(0, path.boundingRect().top(), 0, path.boundingRect().bottom());
    gold.setColorAt(0.0, QColor(0xff, 0xf1, 0xc6));
    gold.setColorAt(0.48, QColor(0xf5, 0xc1, 0x5a));
    gold.setColorAt(0.52, QColor(0xd8, 0x95, 0x2c));
    gold.setColorAt(1.0, QColor(0xa8, 0x66, 0x18));
    p.setPen(Qt::NoPen);
    p.setBrush(gold);
    p.drawPath(path);

    // An ornamental rule with a diamond under the title.
    const qreal y = 158.5;
    // With y at 158.5 the 1-pixel rule covers exactly the row from 158 to 159, and the diamond is
    // centred on it. The gradient fades out towards both ends.
    QLinearGradient rule(290, 0, 510, 0);
    rule.setColorAt(0, Alpha(kGoldPale, 0));
    rule.setColorAt(0.5, Alpha(kGoldPale, 200));
    rule.setColorAt(1, Alpha(kGoldPale, 0));
    p.fillRect(QRectF(290, y - 0.5, 220, 1), rule);
    QPainterPath diamond;
    diamond.moveTo(400, y - 5);
    diamond.lineTo(405, y);
    diamond.lineTo(400, y + 5);
    diamond.lineTo(395, y);
    diamond.closeSubpath();
    p.setBrush(kGoldPale);
    p.drawPath(diamond);
  }

  // A faint frame gives the deck the look of a console; the Start button
  // sits in a warm glow; sunken sockets hold the link and window buttons.
  p.setBrush(Qt::NoBrush);
  // The frame keeps 10.5 pixels from the card's left, right and bottom edges: it ends at x = 787.5
  // and y = 527.5 against 798 and 538. The half pixels keep its thin line sharp.
  p.setPen(QPen(QColor(242, 181, 68, 34), 1));
  p.drawRoundedRect(QRectF(kCard.left() + 10.5, kHorizon + 12.5, kCard.width() - 21,
                           kCard.bottom() - kHorizon - 23),
                    12, 12);
  QRadialGradient startGlow(QPointF(624, 452), 130);
  startGlow.setColorAt(0, QColor(242, 181, 68, 52));
  startGlow.setColorAt(1, QColor(242, 181, 68, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(startGlow);
  p.drawEllipse(QPointF(624, 452), 130, 130);
  Plate(p, QRectF(697, 303, 44, 108), 15);
  // The two language buttons share a socket in the top right corner, its
  // corner nested in the card's.
  Plate(p, QRectF(769, 4, 26, 38), 9);
  for (const QPointF& centre : {QPointF(682, 345.5), QPointF(658, 363.5)}) {
    p.setPen(QPen(Alpha(kBorder, 230), 1));
    p.setBrush(Alpha(kInk, 200));
    p.drawEllipse(centre, 9.5, 9.5);
  }
  // Darker corners keep the eye on the middle.
  QRadialGradient vignette(QPointF(400, 420), 460);
  // Nothing darkens within 55% of the radius, about 253 pixels from the centre. The card's bottom
  // left corner is about 415 pixels away, 90% of the radius, and gets an alpha of about 94.
  vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
  vignette.setColorAt(1, QColor(0, 0, 0, 120));
  p.setBrush(vignette);
  // Starts one row below the horizon so that the gold hairline keeps its brightness. The surplus
  // at the bottom is cut off by the clip.
  p.drawRect(QRectF(kCard.left(), kHorizon + 1, kCard.width(), kCard.bottom() - kHorizon));
  // Ends the clip; with it still set, the dark outer rim line would be cut away.
  p.restore();

  // Crisp rim: a light inner line and a dark outer one.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0, 0, 0, 150), 1));
  // Half a pixel outwards puts this line on the pixels just outside the card, and the lighter one
  // goes half a pixel inwards, so the two lie side by side without overlapping.
  p.drawRoundedRect(kCard.adjusted(-0.5, -0.5, 0.5, 0.5), kCardRadius + 0.5, kCardRadius + 0.5);
  p.setPen(QPen(QColor(0xff, 0xdc, 0xa8, 60), 1));
  p.drawRoundedRect(kCard.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius - 0.5, kCardRadius - 0.5);
  return image;
}

// The three states of the two large text buttons. The small buttons know only normal and hover and
// take a bool instead.
enum class Look { Disabled, Normal, Hover };

QImage StartButton(const QString& family, const QString& text, int textSize, Look look) {
  QImage image = Blank(198, 40);
  QPainter p(&image);
  Smooth(p);
  const QRectF body(0.5, 0.5, 197, 39);
  QLinearGradient fill(0, 0, 0, 40);
  // Every case of the switch must set these along with the gradient, since the drawing below it is
  // common to all looks.
  QColor border, ink, emboss;
  switch (look) {
    case Look::Normal:
      fill.setColorAt(0, QColor(0xf8, 0xca, 0x6a));
      fill.setColorAt(0.5, QColor(0xe3, 0x94, 0x28));
      fill.setColorAt(1, QColor(0xb2, 0x63, 0x10));
      border = QColor(0x5e, 0x33, 0x06);
      ink = kDarkText;
      emboss = QColor(255, 236, 180, 140);
      break;
    case Look::Hover:
      fill.setColorAt(0, QColor(0xff, 0xee, 0xb0));
      fill.setColorAt(0.5, QColor(0xff, 0xb8, 0x45));
      fill.setColorAt(1, QColor(0xd8, 0x82, 0x18));
      border = QColor(0x7a, 0x48, 0x0e);
      ink = kDarkText;
      emboss = QColor(255, 246, 214, 170);
      break;
    case Look::Disabled:
      fill.setColorAt(0, QColor(0x5e, 0x54, 0x4b));
      fill.setColorAt(1, QColor(0x3a, 0x33, 0x2d));
      border = QColor(0x1e, 0x19, 0x15);
      ink = QColor(0x98, 0x8d, 0x82);
      emboss = QColor(0, 0, 0, 110);
      break;
  }
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawRoundedRect(body, 7, 7);
  // Light along the upper inner edge; hover adds a brighter sheen.
  p.setBrush(Qt::NoBrush);
  // The highlight runs from x = 8 to 190, which keeps it off the rounded corners of radius 7.
  p.setPen(QPen(QColor(255, 255, 255, look == Look::Disabled ? 30 : 120), 1));
  p.drawLine(QPointF(8, 1.5), QPointF(190, 1.5));
  if (look == Look::Hover) {
    QRadialGradient sheen(QPointF(99, 4), 110);
    sheen.setColorAt(0, QColor(255, 255, 255, 90));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    // Inset by one pixel, with a radius one smaller, so the sheen brightens the face but leaves
    // the border alone.
    p.drawRoundedRect(body.adjusted(1, 1, -1, -1), 6, 6);
  }
  // With the light coming from above, a pale copy below dark text makes the letters look pressed
  // in. The disabled look has light text, so a dark copy above it gives the same effect.
  const QPointF embossOffset = look == Look::Disabled ? QPointF(0, -1) : QPointF(0, 1);
  // Right-to-left text gets no letter spacing, because extra pixels would pull apart the joined
  // letters of the Arabic label.
  CentredText(p, body, text, Font(family, textSize, text.isRightToLeft() ? 0 : 3), ink, emboss,
              embossOffset);
  return image;
}

// Works like StartButton on a smaller canvas, with a flatter gradient, no highlight line, and a
// plain dark shadow under the text in every look.
QImage FullCheckButton(const QString& family, const QString& text, int textSize, Look look) {
  QImage image = Blank(105, 23);
  QPainter p(&image);
  Smooth(p);
  const QRectF body(0.5, 0.5, 104, 22);
  QLinearGradient fill(0, 0, 0, 23);
  QColor border, ink;
  switch (look) {
    case Look::Normal:
      fill.setColorAt(0, QColor(0x33, 0x2a, 0x21));
      fill.setColorAt(1, QColor(0x1d, 0x18, 0x14));
      border = kBorderWarm;
      ink = QColor(0xec, 0xcb, 0x8a);
      break;
    case Look::Hover:
      fill.setColorAt(0, QColor(0x4e, 0x3e, 0x2a));
      fill.setColorAt(1, QColor(0x2c, 0x23, 0x1b));
      border = kGold;
      ink = kGoldPale;
      break;
    case Look::Disabled:
      fill.setColorAt(0, QColor(0x24, 0x1f, 0x1a));
      fill.setColorAt(1, QColor(0x1a, 0x16, 0x13));
      border = QColor(0x3e, 0x35, 0x2c);
      ink = QColor(0x6c, 0x62, 0x58);
      break;
  }
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawRoundedRect(body, 5, 5);
  CentredText(p, body, text, Font(family, textSize, text.isRightToLeft() ? 0 : 1), ink,
              QColor(0, 0, 0, 140));
  return image;
}

// Round badge for the small buttons: dark with a warm ring, amber on hover.
void Badge(QPainter& p, QPointF centre, qreal radius, bool hover) {
  if (hover) {
    QLinearGradient fill(0, centre.y() - radius, 0, centre.y() + radius);
    fill.setColorAt(0, QColor(0xff, 0xdc, 0x8a));
    fill.setColorAt(1, QColor(0xdc, 0x8e, 0x1e));
    p.setBrush(fill);
    p.setPen(QPen(kGoldPale, 1.2));
  } else {
    // The light spot sits 0.4 of a radius above the centre, which makes the badge look domed and
    // lit from above.
    QRadialGradient fill(centre - QPointF(0, radius * 0.4), radius * 1.3);
    fill.setColorAt(0, QColor(0x3a, 0x30, 0x26));
    fill.setColorAt(1, QColor(0x1a, 0x15, 0x11));
    p.setBrush(fill);
    p.setPen(QPen(kBorderWarm, 1.2));
  }
  // Half of the 1.2-pixel pen lies outside the ellipse, so the smaller radius makes the ring end
  // exactly at the given one: 12.4 + 0.6 = 13, which just fits a canvas 26 pixels high.
  p.drawEllipse(centre, radius - 0.6, radius - 0.6);
}

QColor GlyphColour(bool hover) { return hover ? kDarkText : kGlyph; }

QImage WindowButton(bool close, bool hover) {
  QImage image = Blank(12, 11);
  QPainter p(&image);
  Smooth(p);
  // A faint disc keeps the whole button clickable: fully transparent pixels
  // are cut out of the window's region.
  p.setPen(Qt::NoPen);
  // The disc spans 0.4 to 11.6 across and 0.2 to 10.8 down, so it fills the 12x11 canvas without
  // being cut off.
  p.setBrush(hover ? kGold : QColor(0, 0, 0, 70));
  p.drawEllipse(QPointF(6, 5.5), 5.6, 5.3);
  p.setPen(QPen(hover ? kDarkText : kGlyph, 1.5, Qt::SolidLine, Qt::RoundCap));
  if (close) {
    p.drawLine(QPointF(3.7, 3.2), QPointF(8.3, 7.8));
    p.drawLine(QPointF(8.3, 3.2), QPointF(3.7, 7.8));
  } else {
    p.drawLine(QPointF(3.5, 5.5), QPointF(8.5, 5.5));
  }
  return image;
}

QImage WebsiteButton(bool hover) {
  QImage image = Blank(27, 26);
  QPainter p(&image);
  Smooth(p);
  const QPointF c(13.5, 13);
  Badge(p, c, 13, hover);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(GlyphColour(hover), 1.3));
  // A globe made of an outline, a narrow ellipse as meridian, an equator and two thinner
  // parallels.
  p.drawEllipse(c, 6.8, 6.8);
  p.drawEllipse(c, 3.0, 6.8);
  p.drawLine(QPointF(c.x() - 6.8, c.y()), QPointF(c.x() + 6.8, c.y()));
  p.setPen(QPen(GlyphColour(hover), 1.0));
  // At 3.6 pixels from the centre a circle of radius 6.8 is about 5.77 wide to each side, so a
  // half-length of 5.6 ends just inside the outline.
  p.drawLine(QPointF(c.x() - 5.6, c.y() - 3.6), QPointF(c.x() + 5.6, c.y() - 3.6));
  p.drawLine(QPointF(c.x() - 5.6, c.y() + 3.6), QPointF(c.x() + 5.6, c.y() + 3.6));
  return image;
}

QImage FacebookButton(const QString& family, bool hover) {
  QImage image = Blank(27, 26);
  QPainter p(&image);
  Smooth(p);
  Badge(p, QPointF(13.5, 13), 13, hover);
  CentredText(p, QRectF(0.5, 0, 27, 26), "f", Font(family, 17), GlyphColour(hover));
  return image;
}

QImage DiscordButton(bool hover) {
  QImage image = Blank(29, 28);
  QPainter p(&image);
  Smooth(p);
  Badge(p, QPointF(14.5, 14), 14, hover);
  // A speech bubble with three dots: the community chat.
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(7.5, 8, 14, 10), 3.5, 3.5);
  QPainterPath tail;
  tail.moveTo(10, 17);
  tail.lineTo(9, 21.5);
  tail.lineTo(14, 17);
  tail.closeSubpath();
  // The tail overlaps the bubble by one pixel row. Uniting them gives a single outline; two
  // overlapping shapes in one path would leave the overlap unfilled under the default odd-even
  // rule.
  bubble = bubble.united(tail);
  p.setPen(Qt::NoPen);
  p.setBrush(GlyphColour(hover));
  p.drawPath(bubble);
  // The dots take a colour close to the badge behind the bubble, so they look like holes through
  // it.
  p.setBrush(hover ? kGold : QColor(0x26, 0x1f, 0x19));
  for (qreal x : {11.0, 14.5, 18.0}) p.drawEllipse(QPointF(x, 13), 1.2, 1.2);
  return image;
}

QImage PillButton(const QString& family, const QString& text, bool hover) {
  QImage image = Blank(121, 21);
  QPainter p(&image);
  Smooth(p);
  const QRectF body(0.5, 0.5, 120, 20);
  p.setPen(QPen(hover ? kGold : QColor(0x6d, 0x54, 0x33), 1));
  p.setBrush(hover ? QColor(0x3a, 0x2f, 0x23, 240) : QColor(0x22, 0x1c, 0x17, 235));
  // A radius of half the body's height turns both ends into semicircles.
  p.drawRoundedRect(body, 10, 10);
  CentredText(p, body, text, Font(family, 10, 1), hover ? kGoldPale : kGlyph, QColor(0, 0, 0, 140));
  return image;
}

QImage LanguageButton(const QString& family, const QString& text, int textSize) {
  QImage image = Blank(19, 12);
  QPainter p(&image);
  Smooth(p);
  const QRectF body(0.5, 0.5, 18, 11);
  p.setPen(QPen(kBorderWarm, 1));
  p.setBrush(QColor(0x2a, 0x22, 0x1b));
  p.drawRoundedRect(body, 3, 3);
  // No shadow is passed, so the tiny letters are drawn once and stay legible.
  CentredText(p, body, text, Font(family, textSize), kGoldPale);
  return image;
}

struct BarSet {
  // The first two are full pictures that include the backdrop, empty and completely filled. The
  // peak is a narrow strip of the same height, and the decoration is a transparent overlay of the
  // full size.
  QImage background, bar, peak, decoration;
};

// A progress bar over `backdrop` (the background pixels it covers): a sunken
// groove, an amber fill, a glowing edge marker and a glass and tick overlay.
BarSet ProgressBar(const QImage& backdrop) {
  const int w = backdrop.width(), h = backdrop.height();
  // The groove's height depends on the picture's: the 30-pixel overall bar gets 19 and starts at y
  // = 5.5, the 23-pixel file bar gets 15 and starts at y = 4.
  const qreal grooveH = h >= 28 ? 19 : 15;
  const QRectF groove(1.5, (h - grooveH) / 2, w - 3, grooveH);
  const qreal radius = grooveH / 2;
  BarSet set;

  // Shared by the empty and the filled picture, so that both are identical around the fill and
  // nothing jumps where one replaces the other.
  auto trough = [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0a, 0x08, 0x07));
    p.drawRoundedRect(groove, radius, radius);
    QLinearGradient inner(0, groove.top(), 0, groove.top() + 6);
    inner.setColorAt(0, QColor(0, 0, 0, 170));
    inner.setColorAt(1, QColor(0, 0, 0, 0));
    p.setBrush(inner);
    p.drawRoundedRect(groove, radius, radius);
  };

  // Painting into this image, or into the bar below, detaches it from the backdrop, so the
  // caller's picture is left unchanged.
  set.background = backdrop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&set.background);
    Smooth(p);
    trough(p);
  }
  set.bar = backdrop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&set.bar);
    Smooth(p);
    trough(p);
    const QRectF fillRect = groove.adjusted(2, 2, -2, -2);
    QLinearGradient fill(0, fillRect.top(), 0, fillRect.bottom());
    fill.setColorAt(0, QColor(0xff, 0xe2, 0x8e));
    fill.setColorAt(0.45, QColor(0xf3, 0xa8, 0x38));
    fill.setColorAt(1, QColor(0xb0, 0x5e, 0x0e));
    p.setBrush(fill);
    p.drawRoundedRect(fillRect, fillRect.height() / 2, fillRect.height() / 2);
    // Diagonal stripes give the fill its texture.
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(fillRect, fillRect.height() / 2, fillRect.height() / 2);
    p.setClipPath(clip);
    p.setBrush(QColor(255, 255, 255, 26));
    // Each stripe is 6 wide with a gap of 8 and leans right by the fill's height, at most 15
    // pixels here. Starting 20 pixels early therefore still covers the upper left corner, and the
    // clip trims whatever sticks out of the rounded fill.
    for (qreal x = fillRect.left() - 20; x < fillRect.right() + 20; x += 14) {
      QPolygonF stripe({QPointF(x, fillRect.bottom()), QPointF(x + 6, fillRect.bottom()),
                        QPointF(x + 6 + fillRect.height(), fillRect.top()),
                        QPointF(x + fillRect.height(), fillRect.top())});
      p.drawPolygon(stripe);
    }
    p.restore();
  }

  const int pw = 12;
  set.peak = Blank(pw, h);
  {
    QPainter p(&set.peak);
    Smooth(p);
    QLinearGradient glow(0, 0, pw, 0);
    // The glow fades to nothing at both sides, so the marker has no visible edge wherever it is
    // placed; its bright core is the 2 pixels in the middle.
    glow.setColorAt(0, QColor(255, 220, 150, 0));
    glow.setColorAt(0.5, QColor(255, 236, 190, 200));
    glow.setColorAt(1, QColor(255, 220, 150, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawRoundedRect(QRectF(0, groove.top() + 1, pw, grooveH - 2), 4, 4);
    p.setBrush(QColor(255, 255, 245, 235));
    p.drawRoundedRect(QRectF(pw / 2.0 - 1, groove.top() + 2.5, 2, grooveH - 5), 1, 1);
  }

  set.decoration = Blank(w, h);
  {
    QPainter p(&set.decoration);
    Smooth(p);
    // Ticks at every tenth, engraved: a dark line with a light one beside it.
    for (int k = 1; k < 10; ++k) {
      // Rounded to whole pixels so that the dark and the light line each fill one column. For a
      // width of 359 the groove is 356 wide, and the first tick falls at 1.5 + 35.6 = 37.1, drawn
      // at 37.
      const qreal x = std::round(groove.left() + groove.width() * k / 10.0);
      p.fillRect(QRectF(x, groove.top() + 4, 1, grooveH - 8), QColor(0, 0, 0, 60));
      p.fillRect(QRectF(x + 1, groove.top() + 4, 1, grooveH - 8), QColor(255, 240, 210, 22));
    }
    QLinearGradient glass(0, groove.top(), 0, groove.center().y());
    glass.setColorAt(0, QColor(255, 255, 255, 60));
    glass.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    // Only the upper half of the groove gets the gloss: the bottom edge is raised by half the
    // groove's height.
    p.drawRoundedRect(groove.adjusted(2, 1.5, -2, -grooveH / 2), radius - 2, radius - 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x6a, 0x55, 0x3c, 220), 1));
    p.drawRoundedRect(groove.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 0.5, radius + 0.5);
  }
  return set;
}

// An upright gradient from top to bottom, for a bar that has no piece of the background behind it.
QImage Solid(int w, int h, const QColor& top, const QColor& bottom) {
  QImage image = Blank(w, h);
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(image.rect(), g);
  return image;
}

}  // namespace

// Used both to measure and to draw a label on the contact sheet, so the reserved width matches the
// text.
static QString LabelOf(const Picture& picture) {
  return QString("%1 %2").arg(picture.id).arg(picture.name);
}

std::vector<Picture> DrawAll(const QString& family) {
  using namespace SkinImages;
  std::vector<Picture> out;
  auto add = [&](int32_t id, const QString& name, const QImage& image) {
    // Pictures are drawn premultiplied but handed out as plain ARGB32, with colours independent of
    // alpha.
    out.push_back({id, name, image.convertToFormat(QImage::Format_ARGB32)});
  };

  const QImage background = Background(family);
  add(kBackground, "background", background);

  struct Language {
    // Added to the ids of the text buttons through StartDisabled and FullCheckDisabled, so each
    // language has its own set; 0 also selects the "en" tag.
    int32_t base;
    QString start, fullCheck;
    int startSize, fullCheckSize;
  };
  const Language languages[] = {
      {0, "START", "FULL CHECK", 18, 10},
      {100, QString::fromUtf8("ابدأ"), QString::fromUtf8("فحص كامل"), 20, 12},
  };
  // The order is part of the numbering: entry i gets the id of the disabled picture plus i, so
  // disabled, normal and hover must stay in this sequence.
  const std::pair<Look, const char*> looks[] = {
      {Look::Disabled, "disabled"}, {Look::Normal, "normal"}, {Look::Hover, "hover"}};
  for (const Language& lang : languages) {
    const QString tag = lang.base == 0 ? "en" : "ar";
    for (int i = 0; i < 3; ++i) {
      add(FullCheckDisabled(lang.base) + i, "full check " + tag + " " + looks[i].second,
          FullCheckButton(family, lang.fullCheck, lang.fullCheckSize, looks[i].first));
    }
    for (int i = 0; i < 3; ++i) {
      add(StartDisabled(lang.base) + i, "start " + tag + " " + looks[i].second,
          StartButton(family, lang.start, lang.startSize, looks[i].first));
    }
  }

  for (bool hover : {false, true}) {
    const QString state = hover ? " hover" : "";
    add(hover ? kClose.hover : kClose.normal, "close" + state, WindowButton(true, hover));
    add(hover ? kMinimise.hover : kMinimise.normal, "minimise" + state, WindowButton(false, hover));
    add(hover ? kWebsite.hover : kWebsite.normal, "website" + state, WebsiteButton(hover));
    add(hover ? kFacebook.hover : kFacebook.normal, "facebook" + state,
        FacebookButton(family, hover));
    add(hover ? kDiscord.hover : kDiscord.normal, "discord" + state, DiscordButton(hover));
    add(hover ? kForum.hover : kForum.normal, "forum" + state, PillButton(family, "FORUM", hover));
    add(hover ? kControlPanel.hover : kControlPanel.normal, "control panel" + state,
        PillButton(family, "CONTROL PANEL", hover));
  }
  add(kEnglishFlag, "language en", LanguageButton(family, "EN", 7));
  add(kSecondLanguageFlag, "language ar", LanguageButton(family, QString::fromUtf8("ع"), 10));

  // The overall bar sits on the deck: its backdrop is the background it covers.
  const BarSet total = ProgressBar(background.copy(163, 429, 359, 30));
  // The cut takes x 163 to 521 and y 429 to 458 of the background. The empty and the filled
  // picture contain those pixels, so they blend in only at that place, and moving the bar means
  // moving the cut as well.
  add(kTotalProgress.background, "total bar background", total.background);
  add(kTotalProgress.bar, "total bar", total.bar);
  add(kTotalProgress.peak, "total bar peak", total.peak);
  add(kTotalProgress.decoration, "total bar decoration", total.decoration);
  // The per-file bar lies at the card's edge; it gets a deck-coloured backdrop.
  const BarSet file = ProgressBar(Solid(427, 23, kDeckTop, kDeckBottom));
  add(kFileProgress.background, "file bar background", file.background);
  add(kFileProgress.bar, "file bar", file.bar);
  add(kFileProgress.peak, "file bar peak", file.peak);
  add(kFileProgress.decoration, "file bar decoration", file.decoration);
  return out;
}

// Places every picture first and paints afterwards, because the sheet's height is known only once
// the last row is laid out. The background is shown at its own size at the left, the others
// doubled.
QImage ContactSheet(const std::vector<Picture>& pictures, const QString& family) {
  constexpr int kMargin = 16, kWidth = 1720, kScale = 2, kTop = kMargin + 20;
  QFont label(family);
  label.setPixelSize(11);
  const QFontMetrics labelMetrics(label);
  constexpr int kRight = 800 + 2 * kMargin;
  // The small pictures fill a column right of the background, then rows below it.
  struct Placed {
    const Picture* picture;
    QRect box;
  };
  // Holds pointers into the caller's list, which stays unchanged throughout this call.
  std::vector<Placed> placed;
  const Picture* background = nullptr;
  std::vector<const Picture*> byId;
  for (const Picture& pic : pictures) byId.push_back(&pic);
  // Sorting pointers leaves the caller's order alone and copies no images; pictures with equal ids
  // keep their order in the list.
  std::stable_sort(byId.begin(), byId.end(),
                   [](const Picture* a, const Picture* b) { return a->id < b->id; });
  int x = kRight, y = kTop, rowHeight = 0;
  for (const Picture* picture : byId) {
    const Picture& pic = *picture;
    if (pic.id == SkinImages::kBackground) {
      background = &pic;
      continue;
    }
    const QSize size = pic.image.size() * kScale;
    // A small picture with a long label reserves the label's width plus 8 pixels, so neighbouring
    // labels do not run into each other.
    const int advance = std::max(size.width(), labelMetrics.horizontalAdvance(LabelOf(pic)) + 8);
    // Starts a new row when the picture and its margin would pass the sheet's width. From x = 832,
    // two pictures of 396 pixels fit, as 1244 + 396 + 16 = 1656, but a third would not. The 20
    // pixels between rows hold the labels.
    if (x + advance + kMargin > kWidth) {
      y += rowHeight + 20;
      rowHeight = 0;
      // While a row starts above the background's lower edge at y = 636 it has to stay right of
      // it; from there on rows use the full width.
      x = y < kTop + 600 ? kRight : kMargin;
    }
    placed.push_back({&pic, QRect(QPoint(x, y), size)});
    x += advance + kMargin;
    rowHeight = std::max(rowHeight, size.height());
  }
  // The sheet reaches at least a margin below the background's place, even when the small pictures
  // need less room.
  const int height = std::max(y + rowHeight + kMargin, kTop + 600 + kMargin);
  QImage sheet(kWidth, height, QImage::Format_RGB32);
  sheet.fill(QColor(0x3a, 0x3f, 0x46));
  QPainter p(&sheet);
  p.setRenderHint(QPainter::TextAntialiasing);
  // A checkerboard under every picture shows its transparency.
  auto checker = [&](const QRect& r) {
    // QRect's right and bottom are the last pixels inside, hence the <= in both loops. Squares are
    // counted from the rectangle's own corner, so each pattern starts with a light one, and those
    // at the far edges are cut to fit.
    for (int cy = r.top(); cy <= r.bottom(); cy += 8)
      for (int cx = r.left(); cx <= r.right(); cx += 8)
        p.fillRect(QRect(cx, cy, 8, 8).intersected(r),
                   ((cx - r.left()) / 8 + (cy - r.top()) / 8) % 2 ? QColor(0xb8, 0xbc, 0xc2)
                                                                  : QColor(0xe6, 0xe8, 0xeb));
  };
  // Must be the font that labelMetrics measured, or the reserved widths would not match.
  p.setFont(label);
  // A list without a background picture leaves this area empty; the other pictures are placed the
  // same way.
  if (background != nullptr) {
    const QRect r(kMargin, kTop, 800, 600);
    checker(r);
    p.drawImage(r.topLeft(), background->image);
    p.setPen(Qt::white);
    p.drawText(kMargin, kMargin + 14,
               QString("%1  %2  (%3x%4)")
                   .arg(background->id)
                   .arg(background->name)
                   .arg(background->image.width())
                   .arg(background->image.height()));
  }
  for (const Placed& pl : placed) {
    // The checkerboard goes first so that transparent and half-transparent pixels let it show
    // through.
    checker(pl.box);
    p.drawImage(pl.box, pl.picture->image);  // nearest-neighbour: pixels stay visible
    p.setPen(Qt::white);
    p.drawText(pl.box.left(), pl.box.top() - 4, LabelOf(*pl.picture));
  }
  return sheet;
}

}  // namespace SkinArt
