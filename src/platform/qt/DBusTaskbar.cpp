#include "platform/qt/DBusTaskbar.h"

#include <QDBusMessage>
#include <algorithm>

namespace {
const char* kInterface = "com.canonical.Unity.LauncherEntry";
const char* kPath = "/com/canonical/unity/launcherentry/quarnel";
}  // namespace

std::unique_ptr<DBusTaskbar> DBusTaskbar::Create(const QString& desktopId) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return nullptr;
  return std::make_unique<DBusTaskbar>(bus, desktopId);
}

DBusTaskbar::DBusTaskbar(QDBusConnection bus, const QString& desktopId)
    : bus_(std::move(bus)), appUri_(QStringLiteral("application://%1.desktop").arg(desktopId)) {
  flush_.setSingleShot(true);
  QObject::connect(&flush_, &QTimer::timeout, [this] { SendValue(); });
}

void DBusTaskbar::SetProgressValue(int64_t position, int64_t max) {
  double fraction = max > 0 ? static_cast<double>(position) / static_cast<double>(max) : 0.0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  // A session publishes after every chunk; the icon shows no finer than 1%.
  const int percent = static_cast<int>(fraction * 100.0);
  if (percent == (pendingPercent_ >= 0 ? pendingPercent_ : sentPercent_)) return;
  pendingPercent_ = percent;
  const qint64 elapsed = sinceValue_.isValid() ? sinceValue_.elapsed() : kMinIntervalMs;
  if (elapsed >= kMinIntervalMs) {
    flush_.stop();
    SendValue();
  } else if (!flush_.isActive()) {
    flush_.start(static_cast<int>(kMinIntervalMs - elapsed));
  }
}

void DBusTaskbar::SendValue() {
  if (pendingPercent_ < 0) return;
  sentPercent_ = pendingPercent_;
  pendingPercent_ = -1;
  QVariantMap properties{{QStringLiteral("progress"), sentPercent_ / 100.0}};
  if (!visible_) {
    // Windows shows a value at once even before the state is set to normal.
    visible_ = true;
    properties.insert(QStringLiteral("progress-visible"), true);
  }
  sinceValue_.start();
  Send(properties);
}

void DBusTaskbar::SetProgressState(TaskbarState state) {
  const bool visible = state == TaskbarState::Normal;
  flush_.stop();
  pendingPercent_ = -1;
  if (!visible) sentPercent_ = -1;
  visible_ = visible;
  Send({{QStringLiteral("progress-visible"), visible}});
}

void DBusTaskbar::Send(const QVariantMap& properties) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
  signal << appUri_ << properties;
  bus_.send(signal);
  lastSent_ = properties;
  ++sent_;
}
