/*
 * Turns pointer events, timer ticks and property changes into the one picture a button shows.
 * Events set FState and go through Show, which takes that state's frame at FFrameIndex, or the
 * whole picture when the state has no frames, and hands it to SetPicture, which notifies the view.
 * Preprocess cuts the frames out of a strip by the current bounds and frame count, so both must be
 * right before a strip is cut.
 */
#include "skin/ImageButton.h"

#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace Skin {

ImageButton::ImageButton(std::string name) : FName(std::move(name)) {}

void ImageButton::SetBounds(const Rect& bounds) {
  if (bounds == FBounds) return;
  FBounds = bounds;
  Changed();
}

void ImageButton::SetAutoSize(bool autoSize) {
  FAutoSize = autoSize;
  if (FAutoSize && !FPicture.Empty())
    SetBounds({FBounds.left, FBounds.top, FPicture.Width(), FPicture.Height()});
}

void ImageButton::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  Changed();
}

void ImageButton::SetPicture(const Picture& picture) {
  FPicture = picture;
  // The bounds are written directly, not through SetBounds, so that one Changed call covers both
  // the new size and the new picture.
  if (FAutoSize && !FPicture.Empty())
    FBounds = {FBounds.left, FBounds.top, FPicture.Width(), FPicture.Height()};
  Changed();
}

void ImageButton::SetOverPict(const Picture& picture) {
  FOverPict = picture;
  Preprocess(FOverPict, FOverFrames);
}

void ImageButton::SetDownPict(const Picture& picture) {
  FDownPict = picture;
  Preprocess(FDownPict, FDownFrames);
}

void ImageButton::SetUpPict(const Picture& picture) {
  FUpPict = picture;
  Preprocess(FUpPict, FUpFrames);
}

void ImageButton::SetDisPict(const Picture& picture) {
  FDisPict = picture;
  Preprocess(FDisPict, FDisFrames);
}

void ImageButton::SetEnabled(bool enabled) {
  // State and flag are set before SetPicture, because its callback may read them.
  FState = enabled ? ibUp : ibDis;
  FEnabled = enabled;
  SetPicture(enabled ? FUpPict : FDisPict);
}

void ImageButton::SetFramesCount(uint32_t count) {
  FFrameIndex = 0;
  if (count == 0) {
    FFramesCount = 1;
    return;
  }
  FFramesCount = count;
  FFramesReady = false;
}

void ImageButton::Show(TImgBtnState state) {
  const Picture* still = nullptr;
  const std::vector<Picture>* frames = nullptr;
  switch (state) {
    case ibDis:
      still = &FDisPict, frames = &FDisFrames;
      break;
    case ibDown:
      still = &FDownPict, frames = &FDownFrames;
      break;
    case ibOver:
      still = &FOverPict, frames = &FOverFrames;
      break;
    case ibUp:
      still = &FUpPict, frames = &FUpFrames;
      break;
  }
  // No frames means the picture is empty, already has the control's size or did not fit as a
  // strip.
  if (frames->empty()) {
    SetPicture(*still);
  } else {
    // Lists built for a larger count stay after SetFramesCount(0); the index
    // is always below the current count, so it is within them.
    SetPicture((*frames)[FFrameIndex < frames->size() ? FFrameIndex : 0]);
  }
}

void ImageButton::MouseDown(MouseButton button) {
  if (button != MouseButton::Left || !FEnabled) return;
  FState = ibDown;
  FPressed = true;
  Show(ibDown);
}

bool ImageButton::MouseUp(MouseButton button, bool inside) {
  // Worked out before FPressed is cleared below.
  const bool click = button == MouseButton::Left && FPressed && FEnabled && inside;
  if (button == MouseButton::Left && FEnabled) {
    FState = ibUp;
    FPressed = false;
    Show(ibUp);
  }
  // Also reached when disabled, so a press begun before disabling cannot become a click after the
  // button is enabled again.
  FPressed = false;
  return click;
}

void ImageButton::OnMouseEnter() {
  // While the button is held, crossing its edge changes nothing; MouseUp ends the pressed look.
  if (!FEnabled || FPressed) return;
  FState = ibOver;
  Show(ibOver);
}

void ImageButton::OnMouseLeave() {
  if (!FEnabled || FPressed) return;
  FState = ibUp;
  Show(ibUp);
}

void ImageButton::OnTimer() {
  if (!FFramesReady) {
    // Built on the first tick, when the control's size and pictures are final.
    FFramesReady = true;
    // FFramesReady is already set, so later ticks do not report a misfit again until
    // SetFramesCount clears it.
    Preprocess(FOverPict, FOverFrames);
    Preprocess(FDownPict, FDownFrames);
    Preprocess(FUpPict, FUpFrames);
    Preprocess(FDisPict, FDisFrames);
  }
  Show(FState);
  // Advances after showing: three frames appear as 0, 1, 2, 0. The count is never 0, so the
  // remainder is defined.
  FFrameIndex = (FFrameIndex + 1) % FFramesCount;
}

void ImageButton::Preprocess(const Picture& picture, std::vector<Picture>& frames) const {
  frames.clear();
  if (picture.Empty()) return;
  const int w = FBounds.width;
  const int h = FBounds.height;
  if (picture.Width() == w && picture.Height() == h) return;
  // In 64 bits the product cannot wrap. A 20x10 control with 3 frames needs a 20x30 strip.
  const uint64_t stripHeight = static_cast<uint64_t>(h < 0 ? 0 : h) * FFramesCount;
  if (picture.Width() != w || static_cast<uint64_t>(picture.Height()) != stripHeight || h <= 0) {
    const Text text =
        TextCodec::FromUtf8Lossy("Wymiarowości się nie zgadzają w \"" + FName + "\".");
    const std::string caption = std::to_string(picture.Width()) + "x" +
                                std::to_string(picture.Height()) + "; " + std::to_string(w) + "x" +
                                std::to_string(stripHeight);
    ShowMessage(text, TextCodec::Ascii(caption), MsgIcon::None);
    return;
  }
  const Image& strip = picture.Straight();
  frames.reserve(FFramesCount);
  Image frame(w, h);
  std::copy_n(strip.argb.begin(), frame.argb.size(), frame.argb.begin());
  frames.emplace_back(frame);
  // The running frame is XORed in place, so the order matters: 0xFF102030 with a difference of
  // 0x00000030 gives 0xFF102000, which the next block then changes.
  for (uint32_t k = 1; k < FFramesCount; ++k) {
    const uint32_t* block = strip.argb.data() + static_cast<size_t>(k) * w * h;
    // Colour channels only: every frame keeps the alpha of block 0.
    for (size_t i = 0; i < frame.argb.size(); ++i) frame.argb[i] ^= block[i] & 0x00FFFFFFu;
    frames.emplace_back(frame);
  }
}

}  // namespace Skin
