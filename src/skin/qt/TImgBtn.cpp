#include "skin/qt/TImgBtn.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <string>

#include "platform/MessageBox.h"
#include "skin/qt/SkinHiRes.h"

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent) {
  // Tab reaches the button; a mouse click does not leave a focus outline.
  setFocusPolicy(Qt::TabFocus);
  FTimer.setParent(this);
  FTimer.setInterval(1000);
  connect(&FTimer, &QTimer::timeout, this, &TImgBtn::OnTimer);
  FTimer.start();
}

TImgBtn::~TImgBtn() { FTimer.stop(); }

void TImgBtn::SetPicture(const QImage& picture) {
  FPicture = picture;
  if (FAutoSize && !FPicture.isNull()) resize(FPicture.size());
  update();
}

void TImgBtn::SetAutoSize(bool autoSize) {
  FAutoSize = autoSize;
  if (FAutoSize && !FPicture.isNull()) resize(FPicture.size());
}

QSize TImgBtn::sizeHint() const {
  return FPicture.isNull() ? QWidget::sizeHint() : FPicture.size();
}

void TImgBtn::SetOverPict(const QImage& picture) {
  FOverPict = picture;
  preprocess(FOverPict, FOverFrames);
}

void TImgBtn::SetDownPict(const QImage& picture) {
  FDownPict = picture;
  preprocess(FDownPict, FDownFrames);
}

void TImgBtn::SetUpPict(const QImage& picture) {
  FUpPict = picture;
  preprocess(FUpPict, FUpFrames);
}

void TImgBtn::SetDisPict(const QImage& picture) {
  FDisPict = picture;
  preprocess(FDisPict, FDisFrames);
}

void TImgBtn::SetEnabled(bool enabled) {
  SetPicture(enabled ? FUpPict : FDisPict);
  FState = enabled ? ibUp : ibDis;
  QWidget::setEnabled(enabled);
  FEnabled = enabled;
}

void TImgBtn::SetFramesCount(uint32_t count) {
  FFrameIndex = 0;
  if (count == 0) {
    FFramesCount = 1;
    return;
  }
  FFramesCount = count;
  FFramesReady = false;
}

void TImgBtn::SetInterval(uint32_t milliseconds) {
  FInterval = milliseconds;
  // QTimer takes an int; longer intervals than it can hold are capped.
  FTimer.setInterval(static_cast<int>(std::min<uint32_t>(milliseconds, INT32_MAX)));
}

void TImgBtn::Show(TImgBtnState state) {
  const QImage* still = nullptr;
  const std::vector<QImage>* frames = nullptr;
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
  if (frames->empty()) {
    SetPicture(*still);
  } else {
    // Lists built for a larger count stay after SetFramesCount(0); the index
    // is always below the current count, so it is within them.
    SetPicture((*frames)[FFrameIndex < frames->size() ? FFrameIndex : 0]);
  }
}

void TImgBtn::MouseDown(Qt::MouseButton button) {
  if (button != Qt::LeftButton || !FEnabled) return;
  Show(ibDown);
  FState = ibDown;
  FPressed = true;
}

void TImgBtn::MouseUp(Qt::MouseButton button) {
  if (button == Qt::LeftButton && FEnabled) {
    Show(ibUp);
    FState = ibUp;
  }
  FPressed = false;
}

void TImgBtn::OnMouseEnter() {
  if (!FEnabled || FPressed) return;
  Show(ibOver);
  FState = ibOver;
}

void TImgBtn::OnMouseLeave() {
  if (!FEnabled || FPressed) return;
  Show(ibUp);
  FState = ibUp;
}

void TImgBtn::OnTimer() {
  if (!FFramesReady) {
    // Built on the first tick, when the control's size and pictures are final.
    FFramesReady = true;
    preprocess(FOverPict, FOverFrames);
    preprocess(FDownPict, FDownFrames);
    preprocess(FUpPict, FUpFrames);
    preprocess(FDisPict, FDisFrames);
  }
  Show(FState);
  FFrameIndex = (FFrameIndex + 1) % FFramesCount;
}

void TImgBtn::preprocess(const QImage& picture, std::vector<QImage>& frames) {
  frames.clear();
  if (picture.isNull()) return;
  const int w = width();
  const int h = height();
  if (picture.width() == w && picture.height() == h) return;
  const uint64_t stripHeight = static_cast<uint64_t>(h) * FFramesCount;
  if (picture.width() != w || static_cast<uint64_t>(picture.height()) != stripHeight) {
    const Text text = TextCodec::FromUtf8Lossy("Wymiarowości się nie zgadzają w \"" +
                                               objectName().toStdString() + "\".");
    const std::string caption = std::to_string(picture.width()) + "x" +
                                std::to_string(picture.height()) + "; " + std::to_string(w) + "x" +
                                std::to_string(stripHeight);
    ShowMessage(text, TextCodec::Ascii(caption), MsgIcon::None);
    return;
  }
  // Palette, grey and 16-bit strips are brought to 8-bit RGBA first, so the
  // XOR always works on 8-bit colour values.
  const QImage strip = picture.convertToFormat(QImage::Format_ARGB32);
  frames.reserve(FFramesCount);
  frames.push_back(strip.copy(0, 0, w, h));
  for (uint32_t k = 1; k < FFramesCount; ++k) {
    QImage frame = frames.back().copy();
    for (int r = 0; r < h; ++r) {
      auto* out = reinterpret_cast<QRgb*>(frame.scanLine(r));
      const auto* in =
          reinterpret_cast<const QRgb*>(strip.constScanLine(static_cast<int>(k) * h + r));
      // Colour channels only: every frame keeps the alpha of block 0.
      for (int c = 0; c < w; ++c) out[c] ^= in[c] & 0x00FFFFFFu;
    }
    frames.push_back(std::move(frame));
  }
}

bool TImgBtn::event(QEvent* event) {
  // Qt hands a disabled widget no mouse events, yet a release after the button
  // was disabled mid-press must still clear the pressed state.
  if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
    MouseUp(static_cast<QMouseEvent*>(event)->button());
  }
  return QWidget::event(event);
}

void TImgBtn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // At a screen scale other than 1 the picture is resampled, not pixel-doubled.
  SkinHiRes::Draw(painter, QRect(QPoint(0, 0), FPicture.size()), FPicture);
  if (hasFocus()) {
    // The skin has no focused picture: a dotted outline in light and dark, so
    // it shows on any artwork.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.setPen(QPen(QColor(20, 20, 20), 1));
    painter.drawRect(r);
    painter.setPen(QPen(QColor(255, 255, 255), 1, Qt::DotLine));
    painter.drawRect(r);
  }
}

void TImgBtn::Press() {
  if (FEnabled) emit clicked();
}

void TImgBtn::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (!event->isAutoRepeat()) Press();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TImgBtn::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TImgBtn::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TImgBtn::mousePressEvent(QMouseEvent* event) {
  // Qt grabs the pointer for the pressed widget, so the release comes back here.
  MouseDown(event->button());
  QWidget::mousePressEvent(event);
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = event->button() == Qt::LeftButton && FPressed && FEnabled &&
                     rect().contains(event->position().toPoint());
  MouseUp(event->button());
  QWidget::mouseReleaseEvent(event);
  if (click) emit clicked();
}

void TImgBtn::enterEvent(QEnterEvent* event) {
  OnMouseEnter();
  QWidget::enterEvent(event);
}

void TImgBtn::leaveEvent(QEvent* event) {
  OnMouseLeave();
  QWidget::leaveEvent(event);
}
