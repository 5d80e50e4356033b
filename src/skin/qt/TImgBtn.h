#pragma once
// The skinned button: shows one of four state pictures (normal, hover, pressed,
// disabled) and plays frame strips, in which every frame after the first is
// stored as an XOR difference to the frame before it.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "platform/Views.h"
#include "skin/ImageButton.h"

class TImgBtn : public QWidget, public ButtonView {
  Q_OBJECT

 public:
  explicit TImgBtn(QWidget* parent = nullptr);
  ~TImgBtn() override;

  // The shown picture, painted at the top-left corner with its alpha. With
  // AutoSize the control takes the size of every non-empty picture shown.
  const QImage& Picture() const { return FPicture; }
  void SetPicture(const QImage& picture);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool autoSize);

  // Copy the picture and rebuild that state's frames; the shown picture stays.
  void SetOverPict(const QImage& picture);
  void SetDownPict(const QImage& picture);
  void SetUpPict(const QImage& picture);
  void SetDisPict(const QImage& picture);
  // Direct access to the state pictures: writing them does not rebuild frames
  // (the window's language switch replaces them this way).
  QImage& OverPict() { return FOverPict; }
  QImage& DownPict() { return FDownPict; }
  QImage& UpPict() { return FUpPict; }
  QImage& DisPict() { return FDisPict; }

  // ButtonView: shows the normal or the disabled picture itself, never a frame.
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return FEnabled; }

  uint32_t FramesCount() const { return FFramesCount; }
  // 0 counts as 1 and keeps the frames built so far; any other count has all
  // frame lists rebuilt on the next tick.
  void SetFramesCount(uint32_t count);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t milliseconds);

  TImgBtnState State() const { return FState; }
  bool Pressed() const { return FPressed; }
  uint32_t FrameIndex() const { return FFrameIndex; }
  const std::vector<QImage>& OverFrames() const { return FOverFrames; }
  const std::vector<QImage>& DownFrames() const { return FDownFrames; }
  const std::vector<QImage>& UpFrames() const { return FUpFrames; }
  const std::vector<QImage>& DisFrames() const { return FDisFrames; }

  // Mouse-button notifications, pointer enter / leave and one animation tick,
  // as the Qt event handlers deliver them.
  void MouseDown(Qt::MouseButton button);
  void MouseUp(Qt::MouseButton button);
  void OnMouseEnter();
  void OnMouseLeave();
  void OnTimer();

  QSize sizeHint() const override;

  // What Enter, Space and an accessibility tool's press action do: a click,
  // when the button is enabled.
  void Press();

 signals:
  // A left-button press and release on the enabled button, released inside.
  void clicked();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void preprocess(const QImage& picture, std::vector<QImage>& frames);
  void Show(TImgBtnState state);

  bool FAutoSize = false;
  QImage FPicture;
  bool FPressed = false;
  bool FEnabled = true;
  bool FFramesReady = false;
  QTimer FTimer;
  uint32_t FFramesCount = 1;
  uint32_t FFrameIndex = 0;
  uint32_t FInterval = 1000;
  QImage FOverPict, FDownPict, FUpPict, FDisPict;
  std::vector<QImage> FOverFrames, FDownFrames, FUpFrames, FDisFrames;
  TImgBtnState FState = ibUp;
};
