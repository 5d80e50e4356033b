#include "platform/qt/DBusTaskbar.h"

#include <QDBusMessage>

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
    : bus_(std::move(bus)), appUri_(QStringLiteral("application://%1.desktop").arg(desktopId)) {}

void DBusTaskbar::SetProgressValue(int64_t position, int64_t max) {
  double fraction = max > 0 ? static_cast<double>(position) / static_cast<double>(max) : 0.0;
  fraction = fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
  const int permille = static_cast<int>(fraction * 1000.0);
  if (permille == permille_) return;
  permille_ = permille;
  QVariantMap properties{{QStringLiteral("progress"), permille / 1000.0}};
  if (!visible_) {
    // Windows shows a value at once even before the state is set to normal.
    visible_ = true;
    properties.insert(QStringLiteral("progress-visible"), true);
  }
  Send(properties);
}

void DBusTaskbar::SetProgressState(TaskbarState state) {
  const bool visible = state == TaskbarState::Normal;
  if (!visible) permille_ = -1;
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
