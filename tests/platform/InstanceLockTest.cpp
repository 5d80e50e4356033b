#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/AppExit.h"
#include "platform/InstanceLock.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kOwnPid = std::to_string(::getpid()) + "\n";

TEST(InstanceLockTest, OneHolderPerFolderAndTheHolderIsNamed) {
  TestFiles::TempDir dir("lock");
  InstanceLock first = InstanceLock::Acquire(dir.path());
  ASSERT_EQ(first.state(), InstanceLock::State::Held) << first.Error();
  EXPECT_EQ(ReadAll(dir.path() / InstanceLock::kFileName), kOwnPid);

  // Any second open of the file is refused while the first holds it, even in
  // the same process, and learns who holds it.
  InstanceLock second = InstanceLock::Acquire(dir.path());
  EXPECT_EQ(second.state(), InstanceLock::State::Busy);
  EXPECT_EQ(second.Holder(), ::getpid());

  // Another folder is another installation.
  TestFiles::TempDir other("lock-other");
  EXPECT_EQ(InstanceLock::Acquire(other.path()).state(), InstanceLock::State::Held);

  first.Release();
  EXPECT_EQ(InstanceLock::Acquire(dir.path()).state(), InstanceLock::State::Held);
  // Out of scope is released too.
  {
    InstanceLock scoped = InstanceLock::Acquire(dir.path());
    ASSERT_EQ(scoped.state(), InstanceLock::State::Held);
  }
  EXPECT_EQ(InstanceLock::Acquire(dir.path()).state(), InstanceLock::State::Held);
}

TEST(InstanceLockTest, LeftoversOfDeadOrOtherHoldersAreTakenOver) {
  struct Case {
    const char* name;
    std::string content;
  };
  // A killed launcher leaves its id; an old or damaged file holds anything.
  for (const Case& c : {Case{"dead launcher's id", "4194000000\n"}, Case{"junk", "not a pid at all"},
                        Case{"empty", ""}}) {
    TestFiles::TempDir dir("lock-stale");
    std::ofstream(dir.path() / InstanceLock::kFileName) << c.content;
    InstanceLock lock = InstanceLock::Acquire(dir.path());
    ASSERT_EQ(lock.state(), InstanceLock::State::Held) << c.name;
    // Rewritten whole: no digits of a longer id remain.
    EXPECT_EQ(ReadAll(dir.path() / InstanceLock::kFileName), kOwnPid) << c.name;
  }
}

TEST(InstanceLockTest, AnotherProcessHoldsItUntilItIsKilled) {
  TestFiles::TempDir dir("lock-kill");
  const fs::path file = dir.path() / InstanceLock::kFileName;
  // flock(1) takes the same kind of lock on the file; without forking, one
  // process (flock, then sh, then sleep) holds it the whole time.
  TestPrograms::Child holder(
      {"flock", "--nonblock", "--no-fork", file.string(), "sh", "-c", "echo locked; exec sleep 60"});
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

TEST(InstanceLockTest, AFolderWithoutRoomForTheFileIsAFailureNotABusyFolder) {
  TestFiles::TempDir dir("lock-missing");
  const InstanceLock lock = InstanceLock::Acquire(dir.path() / "no such folder");
  EXPECT_EQ(lock.state(), InstanceLock::State::Failed);
  EXPECT_NE(lock.Error().find("no such folder"), std::string::npos) << lock.Error();
}

TEST(InstanceLockTest, TheSelfUpdateHandsTheProcessLockOn) {
  TestFiles::TempDir dir("lock-process");
  pid_t holder = 0;
  ASSERT_EQ(InstanceLock::AcquireForProcess(dir.path(), &holder), InstanceLock::State::Held);
  EXPECT_EQ(holder, ::getpid());
  EXPECT_EQ(InstanceLock::Acquire(dir.path()).state(), InstanceLock::State::Busy);
  EXPECT_EQ(InstanceLock::AcquireForProcess(dir.path(), &holder), InstanceLock::State::Busy);

  // Asking the program to end for the new launcher releases the folder.
  AppExit::Request();
  AppExit::Reset();
  EXPECT_EQ(InstanceLock::Acquire(dir.path()).state(), InstanceLock::State::Held);
  InstanceLock::ReleaseProcessLock();  // nothing held any more: harmless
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
