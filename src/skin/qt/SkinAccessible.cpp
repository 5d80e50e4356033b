/*
 * Supplies Qt's accessibility layer with interface objects for the skinned button and progress
 * bar. InstallSkinAccessibility registers SkinFactory, which Qt calls with a class name and an
 * object when it needs an interface. The interfaces keep no copy of the widget's values, so each
 * query reads the current state.
 */
#include "skin/qt/SkinAccessible.h"

#include <QAccessibleWidget>
#include <algorithm>

#include "skin/qt/TALProgressBar.h"
#include "skin/qt/TImgBtn.h"

namespace {

class ImgBtnAccessible final : public QAccessibleWidget {
 public:
  explicit ImgBtnAccessible(TImgBtn* button) : QAccessibleWidget(button, QAccessible::Button) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.pressed = Button()->State() == ibDown;
    return s;
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    // Offered only while the button is enabled. Press checks again, so a name fetched earlier does
    // nothing once the button is disabled.
    if (Button()->Enabled()) names.prepend(pressAction());
    return names;
  }

  void doAction(const QString& actionName) override {
    if (actionName == pressAction()) {
      // Emits clicked without going through the down state, so neither the picture nor the pressed
      // flag changes.
      Button()->Press();
      return;
    }
    QAccessibleWidget::doAction(actionName);
  }

 private:
  // The cast holds because the constructor accepts nothing but a TImgBtn.
  TImgBtn* Button() const { return static_cast<TImgBtn*>(widget()); }
};

class ProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(TALProgressBar* bar)
      : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The two bases lie at different addresses in the object, so the cast must come before the
    // conversion to void*; a plain this would point to the wrong part.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The bar is read, never set, by the user.
  void setCurrentValue(const QVariant&) override {}
  QVariant currentValue() const override {
    return QVariant::fromValue<qlonglong>(Bar()->Position());
  }
  QVariant maximumValue() const override { return QVariant::fromValue<qlonglong>(Bar()->Max()); }
  QVariant minimumValue() const override { return QVariant::fromValue<qlonglong>(Bar()->Min()); }
  QVariant minimumStepSize() const override { return QVariant::fromValue<qlonglong>(0); }

  QString text(QAccessible::Text t) const override {
    // A value text for readers that speak the bar as text: whole percent.
    if (t == QAccessible::Value) {
      const int64_t span = Bar()->Max() - Bar()->Min();
      // The bar's setters do not cross-check the range, so an empty or reversed one is caught
      // before the division.
      if (span <= 0) return QStringLiteral("0%");
      const double part =
          static_cast<double>(Bar()->Position() - Bar()->Min()) / static_cast<double>(span);
      // Clamped because Position may lie outside the range, then truncated: 199 of 0 to 200 gives
      // 0.995 and reads as 99%.
      const int percent = static_cast<int>(std::clamp(part, 0.0, 1.0) * 100.0);
      return QStringLiteral("%1%").arg(percent);
    }
    return QAccessibleWidget::text(t);
  }

 private:
  TALProgressBar* Bar() const { return static_cast<TALProgressBar*>(widget()); }
};

QAccessibleInterface* SkinFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("TImgBtn")) {
    if (auto* button = qobject_cast<TImgBtn*>(object)) return new ImgBtnAccessible(button);
  }
  if (className == QLatin1String("TALProgressBar")) {
    if (auto* bar = qobject_cast<TALProgressBar*>(object)) return new ProgressAccessible(bar);
  }
  // Null tells Qt that this factory has no interface for the object, so it looks further.
  return nullptr;
}

}  // namespace

void InstallSkinAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(SkinFactory);
    return true;
  }();
  (void)installed;
}
