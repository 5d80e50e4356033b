#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "platform/ThreadTestSupport.h"

namespace {
using PlatformTest::LambdaThread;

// Installs a pump loop on the test's thread for the length of a test.
struct LoopFixture : ::testing::Test {
  PumpLoop loop;
  void SetUp() override { SetMainLoop(&loop); }
  void TearDown() override { SetMainLoop(nullptr); }
};

using ThreadTest = LoopFixture;

TEST_F(ThreadTest, SynchronizeRunsOnMainThreadAndWaits) {
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  int afterSync = -1;
  LambdaThread t([&](LambdaThread& self) {
    int value = 0;
    self.Synchronize([&] {
      ranOn = std::this_thread::get_id();
      value = 42;
    });
    afterSync = value;  // the call has run by the time Synchronize returns
  });
  t.Start();
  loop.RunUntil([&] { return t.Finished(); });
  t.WaitFor();
  EXPECT_EQ(ranOn, mainId);
  EXPECT_EQ(afterSync, 42);
}

TEST_F(ThreadTest, QueueDoesNotWaitAndRunsLater) {
  std::atomic<int> ran{0};
  LambdaThread t([&](LambdaThread& self) { self.Queue([&] { ++ran; }); });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(ran, 0);  // nobody pumped yet
  EXPECT_EQ(loop.ProcessPending(), 1);
  EXPECT_EQ(ran, 1);
}

TEST_F(ThreadTest, DestroyingThreadDropsItsQueuedCalls) {
  std::atomic<int> ran{0};
  {
    LambdaThread t([&](LambdaThread& self) { self.Queue([&] { ++ran; }); });
    t.Start();
    t.WaitFor();
  }
  EXPECT_EQ(loop.ProcessPending(), 1);  // the call was still posted ...
  EXPECT_EQ(ran, 0);                    // ... but did nothing
}

TEST_F(ThreadTest, TerminateIsSeenByExecute) {
  std::atomic<bool> sawTerminate{false};
  LambdaThread t([&](LambdaThread& self) {
    while (!self.Terminated()) std::this_thread::yield();
    sawTerminate = true;
  });
  t.Start();
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(sawTerminate);
  EXPECT_TRUE(t.Finished());
}

// A shared loop lends its turn: Synchronize runs the call on the calling
// thread, after the calls posted before it, and never while the loop's own
// work runs.
TEST(SharedLoopTest, SynchronizeTakesItsTurnOnTheCallingThread) {
  PumpLoop loop(PumpLoop::Mode::Shared);
  SetMainLoop(&loop);
  std::vector<int> order;
  std::thread::id syncRanOn;
  std::thread::id workerId;
  LambdaThread t([&](LambdaThread& self) {
    workerId = std::this_thread::get_id();
    self.Queue([&] { order.push_back(1); });
    self.Synchronize([&] {
      syncRanOn = std::this_thread::get_id();
      order.push_back(2);
    });
    order.push_back(3);  // Synchronize has returned after its call ran
  });
  t.Start();
  t.WaitFor();  // nobody pumps: the worker did not need the main thread
  SetMainLoop(nullptr);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(syncRanOn, workerId);
}

TEST(SharedLoopTest, SynchronizeWaitsWhileTheLoopWorks) {
  PumpLoop loop(PumpLoop::Mode::Shared);
  SetMainLoop(&loop);
  std::atomic<bool> loopWorking{false};
  std::atomic<bool> syncStarted{false};
  std::atomic<bool> overlapped{false};
  LambdaThread t([&](LambdaThread& self) {
    while (!loopWorking) std::this_thread::yield();
    syncStarted = true;
    self.Synchronize([&] { overlapped = loopWorking.load(); });
  });
  t.Start();
  // The loop's own work (here: its done() check) holds the turn until the
  // worker has asked for it and had ample time to take it if it could.
  bool first = true;
  loop.RunUntil([&] {
    if (first) {
      first = false;
      loopWorking = true;
      while (!syncStarted) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      loopWorking = false;
    }
    return t.Finished();
  });
  t.WaitFor();
  SetMainLoop(nullptr);
  EXPECT_FALSE(overlapped);
}

TEST(ThreadNoLoop, WithoutMainLoopCallsRunInline) {
  SetMainLoop(nullptr);
  int ran = 0;
  LambdaThread t([&](LambdaThread& self) {
    self.Synchronize([&] { ++ran; });
    self.Queue([&] { ++ran; });
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(ran, 2);
}

TEST(CPUCountTest, AtLeastOne) { EXPECT_GE(CPUCount(), 1); }

}  // namespace
