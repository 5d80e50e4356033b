#include "window/RunWindow.h"

#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <cstdio>
#include <vector>

#include "headless/Headless.h"
#include "platform/AppExit.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessPlatform.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtMessageBox.h"
#include "window/DesktopWindow.h"
#include "window/MainForm.h"
#include "window/WindowPair.h"

int RunWindow(int argc, char** argv, const LaunchOptions& opts) {
  // Without any display the window cannot open; the terminal mode still updates.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::fputs("launcher: no display; running without a window\n", stderr);
    return RunHeadless(opts);
  }
  // The platform plugin is chosen before the application object exists.
  std::vector<char*> args(argv, argv + argc);
  QByteArray platformOption = "-platform";
  QByteArray platform = DesktopWindow::PlatformChoice();
  if (!platform.isEmpty()) {
    args.push_back(platformOption.data());
    args.push_back(platform.data());
  }
  args.push_back(nullptr);
  int qtArgc = static_cast<int>(args.size()) - 1;
  QApplication app(qtArgc, args.data());
  QtMainLoop loop(&app);
  QtMessagePresenter presenter;
  // A self-update asks the program to end; the new launcher takes over.
  ProcessPlatform platformScope(loop, presenter, [&app] {
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  WindowShared shared;
  shared.firstSessionFullCheck = opts.fullCheck;
  shared.maxSpeed = opts.maxSpeed;
  WindowPair pair(std::move(shared));

  // A second launcher started in this installation asks for the window.
  std::unique_ptr<QSocketNotifier> raiseNotifier;
  if (const int fd = RaiseRequests::ReadEnd(); fd >= 0) {
    raiseNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(raiseNotifier.get(), &QSocketNotifier::activated, [fd, &pair] {
      TMainForm* back = pair.Background();
      if (RaiseRequests::Drain(fd) == 0 || back == nullptr) return;
      back->showNormal();
      back->raise();
      back->activateWindow();
      TMainForm* front = pair.Front();
      if (front != nullptr && front->isWindow()) {
        front->showNormal();
        front->raise();
        front->activateWindow();
      }
    });
  }

  int code = 0;
  try {
    pair.Create();
    code = app.exec();
  } catch (const std::exception& e) {
    ShowMessage(TextCodec::FromUtf8Lossy(e.what()), u"Error", MsgIcon::Error);
  }
  // A session still running when the loop ended is cancelled by the window's
  // end: it stops at its next piece of data and waits for nothing here.
  pair.Destroy();
  return code;
}
