#pragma once
// The skinned progress bar's geometry and picture, toolkit-free: a
// background, the part of a full-length bar up to the position, a peak marker
// on the bar's moving edge and a decoration on top, composed into an opaque
// buffer that is kept between paints (never cleared, only resized).
//
// A view sets the pictures and values and shows Buffer() at Bounds() (or lets
// the window's composition copy it); `changed` says when the picture moved.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/Views.h"
#include "skin/Picture.h"

enum TProgressDirection {
  pdLeftToRight = 0,
  pdRightToLeft = 1,
  pdBottomToTop = 2,
  pdTopToBottom = 3
};

namespace Skin {

// The session can drive it directly: it is a ProgressBarView.
class ProgressBar : public ProgressBarView {
 public:
  ProgressBar();

  // Position in the window and size (200 x 20 until a background is set).
  const Rect& Bounds() const { return FBounds; }
  void SetBounds(const Rect& bounds);
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);

  TProgressDirection Direction() const { return FDirection; }
  void SetProgressDirection(TProgressDirection direction);
  // The background's and the bar's alpha are dropped (colour values kept as
  // stored); the background also sets the control's size.
  const Picture& Background() const { return FBackground; }
  void SetBackground(const Picture& picture);
  const Picture& Bar() const { return FBar; }
  void SetBar(const Picture& picture);
  const Picture& Decoration() const { return FDecoration; }
  void SetDecoration(const Picture& picture);
  const Picture& Peak() const { return FPeak; }
  void SetPeak(const Picture& picture);
  int32_t DecorationOffsetX() const { return FDecorationOffsetX; }
  void SetDecorX(int32_t x);
  int32_t DecorationOffsetY() const { return FDecorationOffsetY; }
  void SetDecorY(int32_t y);
  int32_t PeakOffsetX() const { return FPeakOffsetX; }
  void SetPeakX(int32_t x);
  int32_t PeakOffsetY() const { return FPeakOffsetY; }
  void SetPeakY(int32_t y);

  // No setter clamps or cross-checks Min, Max and Position. Position and Max
  // recompose only when the bar or the peak moves by a pixel.
  int64_t Min() const { return FMin; }
  void SetMin(int64_t min);
  int64_t Max() const override { return FMax; }
  void SetMax(int64_t max) override;
  int64_t Position() const override { return FPosition; }
  void SetPosition(int64_t position) override;

  // Pixel length of the filled part along the direction of growth; 0 when
  // Position <= Min or Max <= Min.
  int32_t Fill() const;
  // Where the filled part and the peak go (control coordinates), if drawn.
  std::optional<Rect> BarRect() const;
  std::optional<Rect> PeakRect() const;

  // Composes into the buffer now.
  void Paint();
  // The composed picture, opaque, the control's size.
  const Pixels& Buffer() const { return FBuffer; }
  // Counts the compositions, so a view can tell whether to repaint.
  uint64_t Version() const { return FVersion; }

  // What a screen reader reads as the bar's value: whole percent, "42%".
  std::string ValueText() const;

  // Called after the buffer, the bounds or the visibility changed.
  std::function<void()> changed;

 private:
  using Shown = std::pair<std::optional<Rect>, std::optional<Rect>>;
  void Compose();
  void Changed() const {
    if (changed) changed();
  }

  Rect FBounds{0, 0, 200, 20};
  bool FVisible = true;
  TProgressDirection FDirection = pdLeftToRight;
  Picture FBar, FBackground, FPeak, FDecoration;
  int32_t FDecorationOffsetX = 0;
  int32_t FDecorationOffsetY = 0;
  int64_t FMin = 0;
  int64_t FMax = 100;
  int32_t FPeakOffsetX = 0;
  int32_t FPeakOffsetY = 0;
  int64_t FPosition = 0;
  Pixels FBuffer;
  uint64_t FVersion = 0;
};

}  // namespace Skin
