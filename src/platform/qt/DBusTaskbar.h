#pragma once
// Progress on the taskbar button through the com.canonical.Unity.LauncherEntry
// D-Bus signal, which KDE Plasma, Ubuntu Dock and Dash to Dock show on the
// icon of the desktop entry the signal names.
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <memory>

#include "platform/ProgressPacer.h"
#include "platform/Views.h"

class DBusTaskbar final : public TaskbarView {
 public:
  // At most one value signal per this many milliseconds.
  static constexpr int kMinIntervalMs = 100;
  static constexpr int64_t kNsPerMs = 1000000;

  // Null when there is no session bus: the window's taskbar slot stays empty.
  // desktopId names the launcher's desktop entry, without ".desktop".
  static std::unique_ptr<DBusTaskbar> Create(const QString& desktopId);
  DBusTaskbar(QDBusConnection bus, const QString& desktopId);

  // Sends whole percents only, and only when the percent changes; a change
  // that comes sooner than kMinIntervalMs after the last value signal is held
  // and sent when the interval is over (the newest value then). State
  // signals do not count towards the interval.
  void SetProgressValue(int64_t position, int64_t max) override;
  // States are final: sent at once, dropping a held value.
  void SetProgressState(TaskbarState state) override;

  QString AppUri() const { return appUri_; }
  // The properties of the latest signal sent (tests).
  QVariantMap LastSent() const { return lastSent_; }
  int SignalsSent() const { return sent_; }

 private:
  void Follow(const ProgressPacer::Step& step);
  void SendValue(int percent);
  void Send(const QVariantMap& properties);

  QDBusConnection bus_;
  QString appUri_;
  bool visible_ = false;
  ProgressPacer pacer_{kMinIntervalMs * kNsPerMs};  // on clock_ in nanoseconds
  QElapsedTimer clock_;
  QTimer flush_;
  QVariantMap lastSent_;
  int sent_ = 0;
};
