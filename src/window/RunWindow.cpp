#include "window/RunWindow.h"

#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <cstdio>
#include <vector>

#include "headless/Headless.h"
#include "platform/AppExit.h"
#include "platform/InstanceLock.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtMessageBox.h"
#include "window/DesktopWindow.h"
#include "window/MainForm.h"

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
  SetMainLoop(&loop);
  QtMessagePresenter presenter;
  SetMessagePresenter(&presenter);
  // A self-update asks the program to end; the new launcher takes over.
  AppExit::SetHandler([&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });
  TMainForm::FirstSessionFullCheck() = opts.fullCheck;
  TMainForm::MaxSpeed() = opts.maxSpeed;

  // A second launcher started in this installation asks for the window.
  std::unique_ptr<QSocketNotifier> raiseNotifier;
  if (const int fd = RaiseRequests::ReadEnd(); fd >= 0) {
    raiseNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(raiseNotifier.get(), &QSocketNotifier::activated, [fd] {
      if (RaiseRequests::Drain(fd) == 0 || MainForm == nullptr) return;
      MainForm->showNormal();
      MainForm->raise();
      MainForm->activateWindow();
      if (MainFormFG != nullptr && MainFormFG->isWindow()) {
        MainFormFG->showNormal();
        MainFormFG->raise();
        MainFormFG->activateWindow();
      }
    });
  }

  int code = 0;
  try {
    TMainForm::CreateForm(MainForm, nullptr);
    TMainForm::CreateForm(MainFormFG, MainForm);
    code = app.exec();
  } catch (const std::exception& e) {
    ShowMessage(TextCodec::FromUtf8Lossy(e.what()), u"Error", MsgIcon::Error);
  }
  // Closing the window during a session ends the launcher as the close button
  // does: downloads in flight are under temporary names and are dropped.
  if (MainFormFG != nullptr && MainFormFG->Downloader() != nullptr &&
      !MainFormFG->Downloader()->Finished()) {
    std::_Exit(0);
  }
  delete MainFormFG;
  delete MainForm;
  AppExit::SetHandler(nullptr);
  SetMessagePresenter(nullptr);
  SetMainLoop(nullptr);
  return code;
}
