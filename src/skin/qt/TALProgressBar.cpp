#include "skin/qt/TALProgressBar.h"

#include <QAccessible>
#include <QPainter>

#include "skin/qt/QtSkin.h"

namespace {

std::optional<QRect> ToQt(const std::optional<Skin::Rect>& r) {
  if (!r) return std::nullopt;
  return QRect(r->left, r->top, r->width, r->height);
}

}  // namespace

TALProgressBar::TALProgressBar(QWidget* parent)
    : QWidget(parent), FOwn(std::make_unique<Skin::ProgressBar>()), FCore(FOwn.get()) {
  // The buffer covers the whole control, so nothing behind it needs painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 20);
  Hook();
}

TALProgressBar::~TALProgressBar() {
  if (FWindow != nullptr) FCore->changed = FPrevious;
}

void TALProgressBar::Hook() {
  FPrevious = FCore->changed;
  FCore->changed = [this] {
    if (FPrevious) FPrevious();
    // A picture that sized the control sizes the widget.
    SyncOut();
    update();
  };
}

void TALProgressBar::Bind(Skin::SkinWindow& window, Skin::ControlId id) {
  FWindow = &window;
  FCore = &window.Bar(id);
  FOwn.reset();
  Hook();
  // The window's composition paints under it.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  const Skin::Rect r = FCore->Bounds();
  setGeometry(r.left, r.top, r.width, r.height);
}

void TALProgressBar::SyncIn() {
  const QRect g = geometry();
  FCore->SetBounds({g.x(), g.y(), g.width(), g.height()});
}

void TALProgressBar::SyncOut() {
  const Skin::Rect r = FCore->Bounds();
  if (r.width != width() || r.height != height()) resize(r.width, r.height);
}

void TALProgressBar::setVisible(bool visible) {
  QWidget::setVisible(visible);
  FCore->SetVisible(visible);
}

void TALProgressBar::SetProgressDirection(TProgressDirection direction) {
  SyncIn();
  FCore->SetProgressDirection(direction);
}

QImage TALProgressBar::Background() const {
  return QtSkin::ToQImage(FCore->Background().Straight());
}
QImage TALProgressBar::Bar() const { return QtSkin::ToQImage(FCore->Bar().Straight()); }
QImage TALProgressBar::Decoration() const {
  return QtSkin::ToQImage(FCore->Decoration().Straight());
}
QImage TALProgressBar::Peak() const { return QtSkin::ToQImage(FCore->Peak().Straight()); }

void TALProgressBar::SetBackground(const QImage& image) {
  SyncIn();
  FCore->SetBackground(QtSkin::ToPicture(image));
  SyncOut();
}

void TALProgressBar::SetBar(const QImage& image) {
  SyncIn();
  FCore->SetBar(QtSkin::ToPicture(image));
}

void TALProgressBar::SetDecoration(const QImage& image) {
  SyncIn();
  FCore->SetDecoration(QtSkin::ToPicture(image));
}

void TALProgressBar::SetPeak(const QImage& image) {
  SyncIn();
  FCore->SetPeak(QtSkin::ToPicture(image));
}

void TALProgressBar::SetDecorX(int32_t x) {
  SyncIn();
  FCore->SetDecorX(x);
}

void TALProgressBar::SetDecorY(int32_t y) {
  SyncIn();
  FCore->SetDecorY(y);
}

void TALProgressBar::SetPeakX(int32_t x) {
  SyncIn();
  FCore->SetPeakX(x);
}

void TALProgressBar::SetPeakY(int32_t y) {
  SyncIn();
  FCore->SetPeakY(y);
}

void TALProgressBar::SetMin(int64_t min) {
  SyncIn();
  FCore->SetMin(min);
}

void TALProgressBar::SetMax(int64_t max) {
  SyncIn();
  FCore->SetMax(max);
}

void TALProgressBar::SetPosition(int64_t position) {
  SyncIn();
  const uint64_t before = FCore->Version();
  FCore->SetPosition(position);
  // A screen reader follows the bar as far as the eye can: per pixel.
  if (FCore->Version() != before && QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, QVariant::fromValue<qlonglong>(position));
    QAccessible::updateAccessibility(&event);
  }
}

void TALProgressBar::Paint() {
  SyncIn();
  FCore->Paint();
}

QImage TALProgressBar::Buffer() const {
  return QtSkin::ToQImage(FCore->Buffer()).convertToFormat(QImage::Format_RGB888);
}

std::optional<QRect> TALProgressBar::BarRect() const { return ToQt(FCore->BarRect()); }
std::optional<QRect> TALProgressBar::PeakRect() const { return ToQt(FCore->PeakRect()); }

void TALProgressBar::paintEvent(QPaintEvent*) {
  if (FWindow != nullptr) return;  // the window's composition draws it
  SyncIn();
  const Skin::Pixels& buffer = FCore->Buffer();
  if (buffer.width != width() || buffer.height != height()) FCore->Paint();
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, FCore->Buffer().width, FCore->Buffer().height),
                    QtSkin::View(FCore->Buffer()));
}

void TALProgressBar::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  SyncIn();
}

void TALProgressBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SyncIn();
}
