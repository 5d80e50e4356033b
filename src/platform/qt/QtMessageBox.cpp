/*
 * Shows the box directly when already on the application's thread; from another thread, hands the
 * work over and blocks until the box closes.
 */
#include "platform/qt/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace {

QMessageBox::Icon ToQt(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Error:
      return QMessageBox::Critical;
    case MsgIcon::Warning:
      return QMessageBox::Warning;
    case MsgIcon::Information:
      return QMessageBox::Information;
    case MsgIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

void ShowOnMainThread(const Text& text, const Text& caption, MsgIcon icon) {
  QMessageBox box(ToQt(icon), QString::fromStdU16String(caption), QString::fromStdU16String(text),
                  QMessageBox::Ok);
  // Texts carry file names and server answers: never read them as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void QtMessagePresenter::Show(const Text& text, const Text& caption, MsgIcon icon) {
  QCoreApplication* app = QCoreApplication::instance();
  // A blocking queued call to the current thread would deadlock, so the main thread shows the box
  // itself.
  if (app == nullptr || QThread::currentThread() == app->thread()) {
    ShowOnMainThread(text, caption, icon);
    return;
  }
  // Capturing by reference holds because this call returns only after the lambda has finished.
  QMetaObject::invokeMethod(
      app, [&] { ShowOnMainThread(text, caption, icon); }, Qt::BlockingQueuedConnection);
}
