#include "window/RunWindow.h"

#include <QApplication>
#include <QMetaObject>
#include <cstdio>

#include "headless/Headless.h"
#include "platform/AppExit.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtMessageBox.h"
#include "window/MainForm.h"

int RunWindow(int argc, char** argv, const LaunchOptions& opts) {
  // Without any display the window cannot open; the terminal mode still updates.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::fputs("launcher: no display; running without a window\n", stderr);
    return RunHeadless(opts);
  }
  QApplication app(argc, argv);
  QtMainLoop loop(&app);
  SetMainLoop(&loop);
  QtMessagePresenter presenter;
  SetMessagePresenter(&presenter);
  // A self-update asks the program to end; the new launcher takes over.
  AppExit::SetHandler([&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });
  TMainForm::FirstSessionFullCheck() = opts.fullCheck;
  TMainForm::MaxSpeed() = opts.maxSpeed;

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
