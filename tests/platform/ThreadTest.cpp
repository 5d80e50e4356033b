#include <gtest/gtest.h>

#include <atomic>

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
