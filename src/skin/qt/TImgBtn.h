#pragma once
// The skinned button's Qt view: a widget that hands Qt's pointer, key, focus
// and timer events to a Skin::ImageButton, which decides what shows. Alone it
// paints the button's picture; bound to a Skin::SkinWindow (Bind) it paints
// nothing and the window's composition draws it.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Views.h"
#include "skin/ImageButton.h"
#include "skin/SkinWindow.h"

class TImgBtn : public QWidget, public ButtonView {
  Q_OBJECT

 public:
  explicit TImgBtn(QWidget* parent = nullptr);
  ~TImgBtn() override;

  // Drives the window's button `id` from now on; the window's composition
  // draws it and knows its focus.
  void Bind(Skin::SkinWindow& window, Skin::ControlId id);
  // The window's control it shows (when bound).
  Skin::ControlId Id() const { return FId; }
  Skin::ImageButton& Core() { return *FCore; }
  const Skin::ImageButton& Core() const { return *FCore; }

  // One state picture, read and written as a QImage: writing does not
  // rebuild frames (the language switch replaces pictures this way).
  class PictureRef {
   public:
    explicit PictureRef(Skin::Picture& picture) : FPicture(picture) {}
    PictureRef& operator=(const QImage& image);
    operator QImage() const;

   private:
    Skin::Picture& FPicture;
  };

  // The shown picture (Format_ARGB32). With AutoSize the control takes the
  // size of every non-empty picture shown.
  QImage Picture() const;
  void SetPicture(const QImage& picture);
  bool AutoSize() const { return FCore->AutoSize(); }
  void SetAutoSize(bool autoSize);

  // Copy the picture and rebuild that state's frames; the shown picture stays.
  void SetOverPict(const QImage& picture);
  void SetDownPict(const QImage& picture);
  void SetUpPict(const QImage& picture);
  void SetDisPict(const QImage& picture);
  PictureRef OverPict() { return PictureRef(FCore->OverPict()); }
  PictureRef DownPict() { return PictureRef(FCore->DownPict()); }
  PictureRef UpPict() { return PictureRef(FCore->UpPict()); }
  PictureRef DisPict() { return PictureRef(FCore->DisPict()); }

  // ButtonView: shows the normal or the disabled picture itself, never a frame.
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return FCore->Enabled(); }

  uint32_t FramesCount() const { return FCore->FramesCount(); }
  void SetFramesCount(uint32_t count);
  uint32_t Interval() const { return FCore->Interval(); }
  void SetInterval(uint32_t milliseconds);

  TImgBtnState State() const { return FCore->State(); }
  bool Pressed() const { return FCore->Pressed(); }
  uint32_t FrameIndex() const { return FCore->FrameIndex(); }
  std::vector<QImage> OverFrames() const;
  std::vector<QImage> DownFrames() const;
  std::vector<QImage> UpFrames() const;
  std::vector<QImage> DisFrames() const;

  // Mouse-button notifications, pointer enter / leave and one animation tick,
  // as the Qt event handlers deliver them.
  void MouseDown(Qt::MouseButton button);
  void MouseUp(Qt::MouseButton button);
  void OnMouseEnter();
  void OnMouseLeave();
  void OnTimer();

  QSize sizeHint() const override;
  void setVisible(bool visible) override;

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
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The core's bounds follow the widget's geometry before a call, the
  // widget's size follows the core's (AutoSize) after it.
  void SyncIn();
  void SyncOut();
  void Hook();

  std::unique_ptr<Skin::ImageButton> FOwn;
  Skin::ImageButton* FCore;
  Skin::SkinWindow* FWindow = nullptr;
  Skin::ControlId FId{};
  std::function<void()> FPrevious;
  QTimer FTimer;
};
