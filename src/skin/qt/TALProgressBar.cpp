#include "skin/qt/TALProgressBar.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>
#include <limits>

namespace {

__extension__ typedef __int128 Wide;

// Copies the image with every alpha value set to 255, colour values as stored
// (a conversion to an RGB format could composite transparent pixels instead).
QImage DropAlpha(const QImage& image) {
  if (image.isNull()) return image;
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
    for (int x = 0; x < argb.width(); ++x) row[x] |= 0xFF000000u;
  }
  return argb.convertToFormat(QImage::Format_RGB32);
}

// Edges are computed in 64 bits and brought into int range for QRect.
QRect FromEdges(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  auto clamp = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min() / 2,
                                                std::numeric_limits<int>::max() / 2));
  };
  const int l = clamp(left), t = clamp(top), r = clamp(right), b = clamp(bottom);
  return QRect(l, t, r - l, b - t);
}

}  // namespace

TALProgressBar::TALProgressBar(QWidget* parent)
    : QWidget(parent), FBuffer(1, 1, QImage::Format_RGB888) {
  // The buffer covers the whole control, so nothing behind it needs painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 20);
  FBuffer.fill(Qt::black);
}

TALProgressBar::~TALProgressBar() = default;

void TALProgressBar::SetProgressDirection(TProgressDirection direction) {
  FDirection = direction;
  Paint();
}

void TALProgressBar::SetBackground(const QImage& image) {
  FBackground = DropAlpha(image);
  if (!FBackground.isNull()) resize(FBackground.size());
  Paint();
}

void TALProgressBar::SetBar(const QImage& image) {
  FBar = DropAlpha(image);
  Paint();
}

void TALProgressBar::SetDecoration(const QImage& image) {
  FDecoration = image;
  Paint();
}

void TALProgressBar::SetPeak(const QImage& image) {
  FPeak = image;
  Paint();
}

void TALProgressBar::SetDecorX(int32_t x) {
  FDecorationOffsetX = x;
  Paint();
}

void TALProgressBar::SetDecorY(int32_t y) {
  FDecorationOffsetY = y;
  Paint();
}

void TALProgressBar::SetPeakX(int32_t x) {
  FPeakOffsetX = x;
  Paint();
}

void TALProgressBar::SetPeakY(int32_t y) {
  FPeakOffsetY = y;
  Paint();
}

void TALProgressBar::SetMin(int64_t min) {
  FMin = min;
  Paint();
}

void TALProgressBar::SetMax(int64_t max) {
  const auto before = Shown();
  FMax = max;
  if (!before || Shown() != before) Paint();
}

void TALProgressBar::SetPosition(int64_t position) {
  // A session sets the position after every chunk it receives; the picture
  // changes only when the bar grows by a pixel, so only then is it composed.
  const auto before = Shown();
  FPosition = position;
  if (!before || Shown() != before) {
    Paint();
    // A screen reader follows the bar as far as the eye can: per pixel.
    if (QAccessible::isActive()) {
      QAccessibleValueChangeEvent event(this, QVariant::fromValue<qlonglong>(FPosition));
      QAccessible::updateAccessibility(&event);
    }
  }
}

std::optional<std::pair<std::optional<QRect>, std::optional<QRect>>> TALProgressBar::Shown() const {
  // No key while the buffer does not match the control: the next change paints.
  if (FBuffer.size() != size()) return std::nullopt;
  return std::pair{BarRect(), PeakRect()};
}

int32_t TALProgressBar::Fill() const {
  if (FPosition <= FMin || FMax <= FMin) return 0;
  const bool horizontal = FDirection == pdLeftToRight || FDirection == pdRightToLeft;
  const int64_t length = horizontal ? width() : height();
  // The product of a 64-bit range and a pixel length can exceed 64 bits near
  // the ends of the range; a 128-bit product gives the same truncated result.
  const Wide fill =
      (static_cast<Wide>(FPosition) - FMin) * length / (static_cast<Wide>(FMax) - FMin);
  return static_cast<int32_t>(std::min<Wide>(fill, length));
}

std::optional<QRect> TALProgressBar::BarRect() const {
  if (FPosition <= FMin || FMax <= FMin) return std::nullopt;
  const int64_t w = width(), h = height(), fill = Fill();
  switch (FDirection) {
    case pdLeftToRight:
      return FromEdges(0, 0, fill, h);
    case pdRightToLeft:
      return FromEdges(w - fill, 0, w, h);
    case pdTopToBottom:
      return FromEdges(0, 0, w, fill);
    case pdBottomToTop:
      return FromEdges(0, h - fill, w, h);
  }
  return std::nullopt;
}

std::optional<QRect> TALProgressBar::PeakRect() const {
  if (FPosition <= FMin || FMax <= FMin || FPeak.isNull() || FPosition >= FMax) return std::nullopt;
  const int64_t w = width(), h = height(), fill = Fill();
  const int64_t pw = FPeak.width(), ph = FPeak.height(), ox = FPeakOffsetX, oy = FPeakOffsetY;
  // Each halving truncates on its own, so an odd-sized peak loses one pixel.
  switch (FDirection) {
    case pdLeftToRight:
      return FromEdges(fill - pw / 2 + ox, (h - ph) / 2 + oy, fill + pw / 2 + ox,
                       (h + ph) / 2 + oy);
    case pdRightToLeft:
      return FromEdges((w - fill) - pw / 2 + ox, (h - ph) / 2 + oy, (w - fill) + pw / 2 + ox,
                       (h + ph) / 2 + oy);
    case pdTopToBottom:
      return FromEdges((w - pw) / 2 + ox, fill - ph / 2 + oy, (w + pw) / 2 + ox,
                       fill + ph / 2 + oy);
    case pdBottomToTop:
      return FromEdges((w - pw) / 2 + ox, (h - fill) - ph / 2 + oy, (w + pw) / 2 + ox,
                       (h - fill) + ph / 2 + oy);
  }
  return std::nullopt;
}

void TALProgressBar::Compose() {
  // Resized to the control, never cleared: every paint covers what it shows.
  if (FBuffer.size() != size() && !size().isEmpty()) {
    FBuffer = QImage(size(), QImage::Format_RGB888);
    FBuffer.fill(Qt::black);
  }
  if (size().isEmpty()) return;
  QPainter painter(&FBuffer);
  if (!FBackground.isNull())
    painter.drawImage(QRect(QPoint(0, 0), FBackground.size()), FBackground);
  if (const std::optional<QRect> bar = BarRect()) {
    // A bar image smaller than the rectangle leaves the background showing.
    const QRect part = bar->intersected(FBar.rect());
    if (!part.isEmpty()) {
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(part, FBar, part);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (const std::optional<QRect> peak = PeakRect(); peak && !peak->isEmpty())
      painter.drawImage(*peak, FPeak);
  }
  if (!FDecoration.isNull()) {
    painter.drawImage(QRect(QPoint(FDecorationOffsetX, FDecorationOffsetY), FDecoration.size()),
                      FDecoration);
  }
}

void TALProgressBar::Paint() {
  Compose();
  update();
}

void TALProgressBar::paintEvent(QPaintEvent*) {
  Compose();
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(QPoint(0, 0), FBuffer.size()), FBuffer);
}
