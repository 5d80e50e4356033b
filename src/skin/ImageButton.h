#pragma once
// The skinned button's state, toolkit-free: four state pictures (normal,
// hover, pressed, disabled), frame strips in which every frame after the
// first is stored as an XOR difference to the frame before it, and the
// state machine that picks what shows.
//
// A view feeds it the pointer and button events (MouseDown / MouseUp /
// OnMouseEnter / OnMouseLeave), calls OnTimer every Interval() milliseconds,
// and draws Shown() at Bounds() (or lets the window's composition do it);
// `changed` tells it when to repaint.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Views.h"
#include "skin/Picture.h"

enum TImgBtnState { ibDis = 0, ibDown = 1, ibOver = 2, ibUp = 3 };

namespace Skin {

enum class MouseButton { Left, Right, Middle };

// The session can drive it directly: it is a ButtonView.
class ImageButton : public ButtonView {
 public:
  // `name` appears in the strip size message.
  explicit ImageButton(std::string name = {});

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }

  // Position in the window and size. With AutoSize the size follows every
  // non-empty picture shown.
  const Rect& Bounds() const { return FBounds; }
  void SetBounds(const Rect& bounds);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool autoSize);

  // Whether the window shows the button at all (layout, region, focus).
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);

  // The shown picture, drawn at the top-left corner with its alpha.
  const Picture& Shown() const { return FPicture; }
  void SetPicture(const Picture& picture);

  // Copy the picture and rebuild that state's frames; the shown one stays.
  void SetOverPict(const Picture& picture);
  void SetDownPict(const Picture& picture);
  void SetUpPict(const Picture& picture);
  void SetDisPict(const Picture& picture);
  // Direct access: writing these does not rebuild frames (the language
  // switch replaces the pictures this way).
  Picture& OverPict() { return FOverPict; }
  Picture& DownPict() { return FDownPict; }
  Picture& UpPict() { return FUpPict; }
  Picture& DisPict() { return FDisPict; }

  // Shows the normal or the disabled picture itself, never a frame.
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return FEnabled; }

  uint32_t FramesCount() const { return FFramesCount; }
  // 0 counts as 1 and keeps the frames built so far; any other count has all
  // frame lists rebuilt on the next tick.
  void SetFramesCount(uint32_t count);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t milliseconds) { FInterval = milliseconds; }

  TImgBtnState State() const { return FState; }
  bool Pressed() const { return FPressed; }
  uint32_t FrameIndex() const { return FFrameIndex; }
  const std::vector<Picture>& OverFrames() const { return FOverFrames; }
  const std::vector<Picture>& DownFrames() const { return FDownFrames; }
  const std::vector<Picture>& UpFrames() const { return FUpFrames; }
  const std::vector<Picture>& DisFrames() const { return FDisFrames; }

  void MouseDown(MouseButton button);
  // Returns true when this release is a click: the left button, pressed on
  // the enabled button and released with the pointer `inside` it.
  bool MouseUp(MouseButton button, bool inside = false);
  void OnMouseEnter();
  void OnMouseLeave();
  void OnTimer();
  // What Enter, Space and an accessibility tool's press do: true (a click)
  // when the button is enabled.
  bool Press() const { return FEnabled; }

  // Called after the shown picture, the bounds or the visibility changed.
  std::function<void()> changed;

 private:
  void Preprocess(const Picture& picture, std::vector<Picture>& frames) const;
  void Show(TImgBtnState state);
  void Changed() const {
    if (changed) changed();
  }

  std::string FName;
  Rect FBounds{0, 0, 0, 0};
  bool FAutoSize = false;
  bool FVisible = true;
  Picture FPicture;
  bool FPressed = false;
  bool FEnabled = true;
  bool FFramesReady = false;
  uint32_t FFramesCount = 1;
  uint32_t FFrameIndex = 0;
  uint32_t FInterval = 1000;
  Picture FOverPict, FDownPict, FUpPict, FDisPict;
  std::vector<Picture> FOverFrames, FDownFrames, FUpFrames, FDisFrames;
  TImgBtnState FState = ibUp;
};

}  // namespace Skin
