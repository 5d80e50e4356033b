// The instance lock and raise requests with Linux processes and signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/InstanceLock.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(InstanceLockTest, AnotherProcessHoldsItUntilItIsKilled) {
  TestFiles::TempDir dir("lock-kill");
  const fs::path file = dir.path() / InstanceLock::kFileName;
  // flock(1) takes the same kind of lock on the file; without forking, one
  // process (flock, then sh, then sleep) holds it the whole time.
  TestPrograms::Child holder({"flock", "--nonblock", "--no-fork", file.string(), "sh", "-c",
                              "echo locked; exec sleep 60"});
  ASSERT_EQ(holder.FirstLine(10000), std::optional<std::string>("locked"));
  const InstanceLock refused = InstanceLock::Acquire(dir.path());
  EXPECT_EQ(refused.state(), InstanceLock::State::Busy);
  EXPECT_EQ(refused.Holder(), 0);  // flock(1) writes no id

  holder.Signal(SIGKILL);
  holder.Wait(10000);
  // Reaped, the process has let go of the lock; allow the kernel a moment.
  InstanceLock lock = InstanceLock::Acquire(dir.path());
  for (int i = 0; i < 100 && lock.state() != InstanceLock::State::Held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock = InstanceLock::Acquire(dir.path());
  }
  EXPECT_EQ(lock.state(), InstanceLock::State::Held);
}

TEST(RaiseRequestsTest, TheSignalBecomesARequestInsteadOfEndingTheProcess) {
  const int fd = RaiseRequests::Install();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RaiseRequests::ReadEnd(), fd);
  EXPECT_EQ(RaiseRequests::Drain(fd), 0);
  ASSERT_TRUE(RaiseRequests::Send(::getpid()));
  int seen = 0;
  for (int i = 0; i < 100 && seen == 0; ++i) {
    seen = RaiseRequests::Drain(fd);
    if (seen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(RaiseRequests::Send(0));
}

}  // namespace
