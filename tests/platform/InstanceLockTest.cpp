#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/AppExit.h"
#include "platform/InstanceLock.h"
#include "platform/SelfProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kOwnPid = std::to_string(SelfProcess::ProcessId()) + "\n";

TEST(InstanceLockTest, OneHolderPerFolderAndTheHolderIsNamed) {
  TestFiles::TempDir dir("lock");
  InstanceLock first = InstanceLock::Acquire(dir.path());
  ASSERT_EQ(first.state(), InstanceLock::State::Held) << first.Error();
  EXPECT_EQ(ReadAll(dir.path() / InstanceLock::kFileName), kOwnPid);

  // Any second open of the file is refused while the first holds it, even in
  // the same process, and learns who holds it.
  InstanceLock second = InstanceLock::Acquire(dir.path());
  EXPECT_EQ(second.state(), InstanceLock::State::Busy);
  EXPECT_EQ(second.Holder(), static_cast<pid_t>(SelfProcess::ProcessId()));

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
  for (const Case& c : {Case{"dead launcher's id", "4194000000\n"},
                        Case{"junk", "not a pid at all"}, Case{"empty", ""}}) {
    TestFiles::TempDir dir("lock-stale");
    std::ofstream(dir.path() / InstanceLock::kFileName) << c.content;
    InstanceLock lock = InstanceLock::Acquire(dir.path());
    ASSERT_EQ(lock.state(), InstanceLock::State::Held) << c.name;
    // Rewritten whole: no digits of a longer id remain.
    EXPECT_EQ(ReadAll(dir.path() / InstanceLock::kFileName), kOwnPid) << c.name;
  }
}

// The lock file's text names the holder only when it is a plain decimal id.
TEST(InstanceLockTest, TheHolderIsReadFromDigitsBeforeTheNewline) {
  const std::pair<std::string_view, pid_t> cases[] = {
      {"1234\n", 1234},     {"1234", 1234},  // the newline may be missing
      {"77\nanything", 77}, {"", 0},        {"\n", 0}, {"12x\n", 0}, {"-5\n", 0}, {" 12\n", 0},
      {"99999999999\n", 0},  // too long for an id: not wrapped to another one
  };
  for (const auto& [text, holder] : cases) {
    EXPECT_EQ(InstanceLock::ParseHolder(text), holder) << text;
  }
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
  EXPECT_EQ(holder, static_cast<pid_t>(SelfProcess::ProcessId()));
  EXPECT_EQ(InstanceLock::Acquire(dir.path()).state(), InstanceLock::State::Busy);
  EXPECT_EQ(InstanceLock::AcquireForProcess(dir.path(), &holder), InstanceLock::State::Busy);

  // Asking the program to end for the new launcher releases the folder.
  AppExit::Request();
  AppExit::Reset();
  EXPECT_EQ(InstanceLock::Acquire(dir.path()).state(), InstanceLock::State::Held);
  InstanceLock::ReleaseProcessLock();  // nothing held any more: harmless
}

}  // namespace
