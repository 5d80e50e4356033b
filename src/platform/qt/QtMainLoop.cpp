/*
 * Queues each call on the context object's thread, so Post returns before it runs, even on that
 * thread.
 */
#include "platform/qt/QtMainLoop.h"

#include <QMetaObject>
#include <QThread>

QtMainLoop::QtMainLoop(QObject* context) : context_(context) {}

void QtMainLoop::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(context_, std::move(call), Qt::QueuedConnection);
}

bool QtMainLoop::IsMainThread() const { return QThread::currentThread() == context_->thread(); }
