#pragma once
// The skinned progress bar: a background, the part of a full-length bar up to
// the position, a peak marker on the bar's moving edge and a decoration on
// top, composed in an off-screen RGB buffer and shown with one copy.
#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/Views.h"
#include "skin/ProgressBar.h"

class TALProgressBar : public QWidget, public ProgressBarView {
  Q_OBJECT

 public:
  explicit TALProgressBar(QWidget* parent = nullptr);
  ~TALProgressBar() override;

  TProgressDirection Direction() const { return FDirection; }
  void SetProgressDirection(TProgressDirection direction);
  // The background's and the bar's alpha are dropped (colour values kept as
  // stored); the background also sets the control's size.
  const QImage& Background() const { return FBackground; }
  void SetBackground(const QImage& image);
  const QImage& Bar() const { return FBar; }
  void SetBar(const QImage& image);
  const QImage& Decoration() const { return FDecoration; }
  void SetDecoration(const QImage& image);
  const QImage& Peak() const { return FPeak; }
  void SetPeak(const QImage& image);
  int32_t DecorationOffsetX() const { return FDecorationOffsetX; }
  void SetDecorX(int32_t x);
  int32_t DecorationOffsetY() const { return FDecorationOffsetY; }
  void SetDecorY(int32_t y);
  int32_t PeakOffsetX() const { return FPeakOffsetX; }
  void SetPeakX(int32_t x);
  int32_t PeakOffsetY() const { return FPeakOffsetY; }
  void SetPeakY(int32_t y);
  int64_t Min() const { return FMin; }
  void SetMin(int64_t min);

  // ProgressBarView. No setter clamps or cross-checks Min, Max and Position.
  void SetPosition(int64_t position) override;
  int64_t Position() const override { return FPosition; }
  void SetMax(int64_t max) override;
  int64_t Max() const override { return FMax; }

  // Composes the picture into the buffer now and has the widget show it.
  void Paint();
  // The composed picture (24 bits per pixel), as the last Paint left it.
  const QImage& Buffer() const { return FBuffer; }

  // Pixel length of the filled part along the direction of growth; 0 when
  // Position <= Min or Max <= Min.
  int32_t Fill() const;
  // Where the filled part and the peak go for the current values, if drawn.
  std::optional<QRect> BarRect() const;
  std::optional<QRect> PeakRect() const;

  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Compose();
  // What the values show: the bar's and the peak's rectangles; empty when the
  // buffer is stale, so that any change paints.
  std::optional<std::pair<std::optional<QRect>, std::optional<QRect>>> Shown() const;

  TProgressDirection FDirection = pdLeftToRight;
  QImage FBar, FBackground, FPeak, FDecoration;
  int32_t FDecorationOffsetX = 0;
  int32_t FDecorationOffsetY = 0;
  int64_t FMin = 0;
  int64_t FMax = 100;
  int32_t FPeakOffsetX = 0;
  int32_t FPeakOffsetY = 0;
  int64_t FPosition = 0;
  QImage FBuffer;
};
