/*
 * Maps a position in a range to pixel rectangles and composes the bar's picture from them. Setters
 * store a value and call Paint, which runs Compose, counts the version and notifies the view;
 * SetPosition and SetMax first compare the rectangles and skip Paint when neither moved. Fill
 * gives the length, BarRect and PeakRect place it for the direction, and Compose draws from those
 * same rectangles, so the comparison matches what is drawn.
 */
#include "skin/ProgressBar.h"

#include <algorithm>
#include <limits>

namespace Skin {
namespace {

// Signed 128-bit integer, a compiler extension; __extension__ keeps pedantic builds from warning
// about it.
__extension__ typedef __int128 Wide;

// Edges are computed in 64 bits and brought into int range.
Rect FromEdges(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  // Half the int range on each side keeps the differences below in range: 1073741823 + 1073741824
  // is exactly the largest int.
  auto clamp = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min() / 2,
                                                std::numeric_limits<int>::max() / 2));
  };
  const int l = clamp(left), t = clamp(top), r = clamp(right), b = clamp(bottom);
  return Rect{l, t, r - l, b - t};
}

}  // namespace

// The 1x1 buffer differs from the default bounds, so the first SetPosition or SetMax counts as
// stale and paints even if no rectangle changes.
ProgressBar::ProgressBar() : FBuffer(1, 1, 0xFF000000u) {}

void ProgressBar::SetBounds(const Rect& bounds) {
  if (bounds == FBounds) return;
  // A mere move keeps the composed picture and its version; the view is still told.
  const bool resized = bounds.width != FBounds.width || bounds.height != FBounds.height;
  FBounds = bounds;
  if (resized) {
    Paint();
  } else {
    Changed();
  }
}

void ProgressBar::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  Changed();
}

void ProgressBar::SetProgressDirection(TProgressDirection direction) {
  FDirection = direction;
  Paint();
}

void ProgressBar::SetBackground(const Picture& picture) {
  FBackground = picture.Empty() ? picture : Picture(DropAlpha(picture.Straight()));
  // The size is set directly, so the single Paint below covers both the new size and the new
  // picture.
  if (!FBackground.Empty())
    FBounds = {FBounds.left, FBounds.top, FBackground.Width(), FBackground.Height()};
  Paint();
}

void ProgressBar::SetBar(const Picture& picture) {
  FBar = picture.Empty() ? picture : Picture(DropAlpha(picture.Straight()));
  Paint();
}

void ProgressBar::SetDecoration(const Picture& picture) {
  FDecoration = picture;
  Paint();
}

void ProgressBar::SetPeak(const Picture& picture) {
  FPeak = picture;
  Paint();
}

void ProgressBar::SetDecorX(int32_t x) {
  FDecorationOffsetX = x;
  Paint();
}

void ProgressBar::SetDecorY(int32_t y) {
  FDecorationOffsetY = y;
  Paint();
}

void ProgressBar::SetPeakX(int32_t x) {
  FPeakOffsetX = x;
  Paint();
}

void ProgressBar::SetPeakY(int32_t y) {
  FPeakOffsetY = y;
  Paint();
}

void ProgressBar::SetMin(int64_t min) {
  FMin = min;
  Paint();
}

void ProgressBar::SetMax(int64_t max) {
  // Must be taken before FMax changes, because both rectangles are computed from the current
  // fields.
  const Shown before{BarRect(), PeakRect()};
  const bool stale = FBuffer.width != FBounds.width || FBuffer.height != FBounds.height;
  FMax = max;
  if (stale || Shown{BarRect(), PeakRect()} != before) Paint();
}

void ProgressBar::SetPosition(int64_t position) {
  // A session sets the position after every chunk it receives; the picture
  // changes only when the bar grows by a pixel, so only then is it composed.
  const Shown before{BarRect(), PeakRect()};
  const bool stale = FBuffer.width != FBounds.width || FBuffer.height != FBounds.height;
  FPosition = position;
  if (stale || Shown{BarRect(), PeakRect()} != before) Paint();
}

int32_t ProgressBar::Fill() const {
  // The second test also keeps the divisor below positive.
  if (FPosition <= FMin || FMax <= FMin) return 0;
  const bool horizontal = FDirection == pdLeftToRight || FDirection == pdRightToLeft;
  const int64_t length = horizontal ? FBounds.width : FBounds.height;
  // The product of a 64-bit range and a pixel length can exceed 64 bits near
  // the ends of the range; a 128-bit product gives the same truncated result.
  const Wide fill =
      (static_cast<Wide>(FPosition) - FMin) * length / (static_cast<Wide>(FMax) - FMin);
  // Positions beyond Max stop at the full length. With a range of 0 to 100 and 200 pixels,
  // position 42 gives 84, while 150 gives 300 and is cut to 200.
  return static_cast<int32_t>(std::min<Wide>(fill, length));
}

std::optional<Rect> ProgressBar::BarRect() const {
  if (FPosition <= FMin || FMax <= FMin) return std::nullopt;
  const int64_t w = FBounds.width, h = FBounds.height, fill = Fill();
  switch (FDirection) {
    case pdLeftToRight:
      return FromEdges(0, 0, fill, h);
    case pdRightToLeft:
      // Grows from the far edge: w = 200 and fill = 84 cover columns 116 to 199.
      return FromEdges(w - fill, 0, w, h);
    case pdTopToBottom:
      return FromEdges(0, 0, w, fill);
    case pdBottomToTop:
      return FromEdges(0, h - fill, w, h);
  }
  return std::nullopt;
}

std::optional<Rect> ProgressBar::PeakRect() const {
  // At or beyond Max there is no moving edge left to mark, so the peak disappears while the bar
  // stays.
  if (FPosition <= FMin || FMax <= FMin || FPeak.Empty() || FPosition >= FMax) return std::nullopt;
  const int64_t w = FBounds.width, h = FBounds.height, fill = Fill();
  const int64_t pw = FPeak.Width(), ph = FPeak.Height(), ox = FPeakOffsetX, oy = FPeakOffsetY;
  // Each halving truncates on its own, so an odd-sized peak loses one pixel.
  switch (FDirection) {
    case pdLeftToRight:
      // With fill = 84, h = 20 and a 5x5 peak the edges are 82, 7, 86 and 12: four columns by five
      // rows, centred on the bar's end.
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

void ProgressBar::Compose() {
  // Resized to the control, never cleared: every paint covers what it shows.
  if ((FBuffer.width != FBounds.width || FBuffer.height != FBounds.height) && !FBounds.Empty())
    FBuffer = Pixels(FBounds.width, FBounds.height, 0xFF000000u);
  // Without an area nothing is drawn and the old buffer stays.
  if (FBounds.Empty()) return;
  if (!FBackground.Empty())
    CopyRect(FBuffer, FBackground.Premultiplied(),
             {0, 0, FBackground.Width(), FBackground.Height()}, 0, 0);
  if (const std::optional<Rect> bar = BarRect()) {
    // A bar image smaller than the rectangle leaves the background showing.
    const Rect part = bar->Intersected({0, 0, FBar.Width(), FBar.Height()});
    // Source and target positions are the same, so growth uncovers more of a fixed image instead
    // of sliding or stretching it.
    if (!part.Empty()) CopyRect(FBuffer, FBar.Premultiplied(), part, part.left, part.top);
    // Drawn after the bar so it lies on top. Just above Min the fill can be 0 pixels; the bar is
    // then empty, but the peak is still drawn.
    if (const std::optional<Rect> peak = PeakRect(); peak && !peak->Empty())
      DrawScaledNearest(FBuffer, FPeak.Premultiplied(), *peak);
  }
  // Last, so that it covers the bar and the peak.
  if (!FDecoration.Empty())
    DrawOver(FBuffer, FDecoration.Premultiplied(), FDecorationOffsetX, FDecorationOffsetY);
}

void ProgressBar::Paint() {
  Compose();
  // Raised before the callback, so a view reading Version there sees the new number.
  ++FVersion;
  Changed();
}

std::string ProgressBar::ValueText() const {
  const Wide span = static_cast<Wide>(FMax) - FMin;
  if (span <= 0 || FPosition <= FMin) return "0%";
  const Wide part = static_cast<Wide>(FPosition) - FMin;
  // Truncates, so 999 of 1000 reads 99% and 100% appears only once Max is reached. The 128-bit
  // type leaves room for the factor of 100.
  const int percent = part >= span ? 100 : static_cast<int>(part * 100 / span);
  return std::to_string(percent) + "%";
}

}  // namespace Skin
