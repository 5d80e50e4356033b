#pragma once
// A thread for tests: created suspended, runs the given body, and is waited for
// when it goes out of scope.
#include <functional>
#include <utility>

#include "platform/Thread.h"

namespace PlatformTest {

class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body)
      : TThread(true), body_(std::move(body)) {}
  ~LambdaThread() override { WaitFor(); }

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
};

}  // namespace PlatformTest
