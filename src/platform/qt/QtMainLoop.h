#pragma once
// The main-thread loop of the window build: calls posted from any thread run
// on Qt's event loop, in the order they were posted.
#include <QObject>

#include "platform/Thread.h"

class QtMainLoop final : public MainLoop {
 public:
  // context: the object whose thread runs the calls (the application object).
  explicit QtMainLoop(QObject* context);
  void Post(std::function<void()> call) override;
  bool IsMainThread() const override;

 private:
  QObject* context_;
};
