#include "skin/qt/TImgBtn.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>

#include "skin/qt/QtSkin.h"

namespace {

Skin::MouseButton FromQt(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return Skin::MouseButton::Left;
    case Qt::RightButton:
      return Skin::MouseButton::Right;
    default:
      return Skin::MouseButton::Middle;
  }
}

std::vector<QImage> ToQImages(const std::vector<Skin::Picture>& frames) {
  std::vector<QImage> out;
  out.reserve(frames.size());
  for (const Skin::Picture& frame : frames) out.push_back(QtSkin::ToQImage(frame.Straight()));
  return out;
}

}  // namespace

TImgBtn::PictureRef& TImgBtn::PictureRef::operator=(const QImage& image) {
  FPicture = QtSkin::ToPicture(image);
  return *this;
}

TImgBtn::PictureRef::operator QImage() const { return QtSkin::ToQImage(FPicture.Straight()); }

TImgBtn::TImgBtn(QWidget* parent)
    : QWidget(parent), FOwn(std::make_unique<Skin::ImageButton>()), FCore(FOwn.get()) {
  // Tab reaches the button; a mouse click does not leave a focus outline.
  setFocusPolicy(Qt::TabFocus);
  Hook();
  FTimer.setParent(this);
  FTimer.setInterval(1000);
  connect(&FTimer, &QTimer::timeout, this, &TImgBtn::OnTimer);
  FTimer.start();
}

TImgBtn::~TImgBtn() {
  FTimer.stop();
  // The window's button outlives this view: it reports to the window alone.
  if (FWindow != nullptr) FCore->changed = FPrevious;
}

void TImgBtn::Hook() {
  // A bound button keeps telling the window (which repaints its composition).
  FPrevious = FCore->changed;
  FCore->changed = [this] {
    if (FPrevious) FPrevious();
    // A picture that sized the control sizes the widget.
    SyncOut();
    update();
  };
}

void TImgBtn::Bind(Skin::SkinWindow& window, Skin::ControlId id) {
  FWindow = &window;
  FId = id;
  FCore = &window.Button(id);
  FCore->SetName(objectName().toStdString());
  FOwn.reset();
  Hook();
  const Skin::Rect r = FCore->Bounds();
  setGeometry(r.left, r.top, r.width, r.height);
}

void TImgBtn::SyncIn() {
  const QRect g = geometry();
  FCore->SetBounds({g.x(), g.y(), g.width(), g.height()});
  if (FOwn) FCore->SetName(objectName().toStdString());
}

void TImgBtn::SyncOut() {
  const Skin::Rect r = FCore->Bounds();
  if (r.width != width() || r.height != height()) resize(r.width, r.height);
}

QImage TImgBtn::Picture() const { return QtSkin::ToQImage(FCore->Shown().Straight()); }

void TImgBtn::SetPicture(const QImage& picture) {
  SyncIn();
  FCore->SetPicture(QtSkin::ToPicture(picture));
  SyncOut();
}

void TImgBtn::SetAutoSize(bool autoSize) {
  SyncIn();
  FCore->SetAutoSize(autoSize);
  SyncOut();
}

QSize TImgBtn::sizeHint() const {
  const Skin::Picture& shown = FCore->Shown();
  return shown.Empty() ? QWidget::sizeHint() : QSize(shown.Width(), shown.Height());
}

void TImgBtn::setVisible(bool visible) {
  QWidget::setVisible(visible);
  FCore->SetVisible(visible);
}

void TImgBtn::SetOverPict(const QImage& picture) {
  SyncIn();
  FCore->SetOverPict(QtSkin::ToPicture(picture));
}

void TImgBtn::SetDownPict(const QImage& picture) {
  SyncIn();
  FCore->SetDownPict(QtSkin::ToPicture(picture));
}

void TImgBtn::SetUpPict(const QImage& picture) {
  SyncIn();
  FCore->SetUpPict(QtSkin::ToPicture(picture));
}

void TImgBtn::SetDisPict(const QImage& picture) {
  SyncIn();
  FCore->SetDisPict(QtSkin::ToPicture(picture));
}

void TImgBtn::SetEnabled(bool enabled) {
  SyncIn();
  FCore->SetEnabled(enabled);
  QWidget::setEnabled(enabled);
  SyncOut();
  // A disabled button cannot keep the keyboard.
  if (!enabled && FWindow != nullptr && FWindow->Focused() == FId) FWindow->SetFocused({});
}

void TImgBtn::SetFramesCount(uint32_t count) { FCore->SetFramesCount(count); }

void TImgBtn::SetInterval(uint32_t milliseconds) {
  FCore->SetInterval(milliseconds);
  // QTimer takes an int; longer intervals than it can hold are capped.
  FTimer.setInterval(static_cast<int>(std::min<uint32_t>(milliseconds, INT32_MAX)));
}

std::vector<QImage> TImgBtn::OverFrames() const { return ToQImages(FCore->OverFrames()); }
std::vector<QImage> TImgBtn::DownFrames() const { return ToQImages(FCore->DownFrames()); }
std::vector<QImage> TImgBtn::UpFrames() const { return ToQImages(FCore->UpFrames()); }
std::vector<QImage> TImgBtn::DisFrames() const { return ToQImages(FCore->DisFrames()); }

void TImgBtn::MouseDown(Qt::MouseButton button) {
  SyncIn();
  FCore->MouseDown(FromQt(button));
  SyncOut();
}

void TImgBtn::MouseUp(Qt::MouseButton button) {
  SyncIn();
  FCore->MouseUp(FromQt(button));
  SyncOut();
}

void TImgBtn::OnMouseEnter() {
  SyncIn();
  FCore->OnMouseEnter();
  SyncOut();
}

void TImgBtn::OnMouseLeave() {
  SyncIn();
  FCore->OnMouseLeave();
  SyncOut();
}

void TImgBtn::OnTimer() {
  SyncIn();
  FCore->OnTimer();
  SyncOut();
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
  if (FWindow != nullptr) return;  // the window's composition draws it
  // Alone: the picture and, with the keyboard here, the skin's focus outline.
  Skin::Pixels shown(width(), height());
  Skin::DrawOver(shown, FCore->Shown().Premultiplied(), 0, 0);
  if (hasFocus()) Skin::DrawFocusOutline(shown, {0, 0, width(), height()});
  QPainter painter(this);
  // At a screen scale other than 1 the picture is resampled, not pixel-doubled.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), QtSkin::View(shown));
}

void TImgBtn::Press() {
  if (FCore->Press()) emit clicked();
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
  if (FWindow != nullptr) FWindow->SetFocused(FId);
  update();
}

void TImgBtn::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (FWindow != nullptr && FWindow->Focused() == FId) FWindow->SetFocused({});
  update();
}

void TImgBtn::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  SyncIn();
}

void TImgBtn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SyncIn();
}

void TImgBtn::mousePressEvent(QMouseEvent* event) {
  // Qt grabs the pointer for the pressed widget, so the release comes back here.
  MouseDown(event->button());
  QWidget::mousePressEvent(event);
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
  SyncIn();
  const bool click =
      FCore->MouseUp(FromQt(event->button()), rect().contains(event->position().toPoint()));
  SyncOut();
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
