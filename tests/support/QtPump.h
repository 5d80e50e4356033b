#pragma once
// Runs the Qt event loop from a test until a condition holds.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace QtTestSupport {

// Processes events until done() is true or timeoutMs have passed. The
// default is generous: a busy machine may take its time, a passing test never waits it out.
inline void PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace QtTestSupport
