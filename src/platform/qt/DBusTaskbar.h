#pragma once
// Progress on the taskbar button through the com.canonical.Unity.LauncherEntry
// D-Bus signal, which KDE Plasma, Ubuntu Dock and Dash to Dock show on the
// launcher's icon.
#include <QDBusConnection>
#include <QString>
#include <QVariantMap>
#include <memory>

#include "platform/Views.h"

class DBusTaskbar final : public TaskbarView {
 public:
  // Null when there is no session bus: the window's taskbar slot stays empty.
  // desktopId names the launcher's desktop entry, without ".desktop".
  static std::unique_ptr<DBusTaskbar> Create(const QString& desktopId);
  DBusTaskbar(QDBusConnection bus, const QString& desktopId);

  void SetProgressValue(int64_t position, int64_t max) override;
  void SetProgressState(TaskbarState state) override;

  // The properties of the latest signal sent (tests).
  QVariantMap LastSent() const { return lastSent_; }
  int SignalsSent() const { return sent_; }

 private:
  void Send(const QVariantMap& properties);

  QDBusConnection bus_;
  QString appUri_;
  bool visible_ = false;
  // Thousandths of the bar: a signal per chunk would flood the bus, so only
  // a change the icon can show is sent.
  int permille_ = -1;
  QVariantMap lastSent_;
  int sent_ = 0;
};
