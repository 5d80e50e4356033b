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
  clock_.start();
  flush_.setSingleShot(true);
  // A coarse timer fires up to 5% early (the pacer would only arm it again).
  flush_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&flush_, &QTimer::timeout,
                   [this] { Follow(pacer_.Tick(clock_.nsecsElapsed())); });
}

void DBusTaskbar::SetProgressValue(int64_t position, int64_t max) {
  double fraction = max > 0 ? static_cast<double>(position) / static_cast<double>(max) : 0.0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  // A session publishes after every chunk; the icon shows no finer than 1%.
  Follow(pacer_.Offer(static_cast<int>(fraction * 100.0), clock_.nsecsElapsed()));
}

void DBusTaskbar::Follow(const ProgressPacer::Step& step) {
  if (step.send) SendValue(*step.send);
  if (step.wakeIn < 0) {
    flush_.stop();
  } else if (!flush_.isActive()) {
    // An armed timer already waits for the same moment: the end of the interval.
    flush_.start(static_cast<int>((step.wakeIn + kNsPerMs - 1) / kNsPerMs));
  }
}

void DBusTaskbar::SendValue(int percent) {
  QVariantMap properties{{QStringLiteral("progress"), percent / 100.0}};
  if (!visible_) {
    // Windows shows a value at once even before the state is set to normal.
    visible_ = true;
    properties.insert(QStringLiteral("progress-visible"), true);
  }
  Send(properties);
}

void DBusTaskbar::SetProgressState(TaskbarState state) {
  const bool visible = state == TaskbarState::Normal;
  flush_.stop();
  pacer_.Reset(!visible);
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
