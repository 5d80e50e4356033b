// The instance lock between Windows processes: another launcher holds the
// folder and is named until it is ended; then the folder is free again.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/DetachedStart.h"
#include "platform/InstanceLock.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(InstanceLockWindows, AnotherProcessHoldsItUntilItIsEnded) {
  TestFiles::TempDir dir("lock \u00e9");
  const std::u8string folder = dir.path().u8string();
  const Result<pid_t> child =
      DetachedStart::Start(LAUNCHER_PROBE, {"lock"}, std::string(folder.begin(), folder.end()));
  ASSERT_TRUE(child.ok()) << child.message();
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*child));
  ASSERT_NE(process, nullptr);

  // The child takes the lock soon after it starts.
  InstanceLock refused = InstanceLock::Acquire(dir.path());
  for (int i = 0;
       i < 500 && !(refused.state() == InstanceLock::State::Busy && refused.Holder() == *child);
       ++i) {
    refused = InstanceLock::Acquire(dir.path());
    refused.Release();
    Sleep(20);
  }
  EXPECT_EQ(refused.state(), InstanceLock::State::Busy);
  EXPECT_EQ(refused.Holder(), *child);  // named, so it could be asked to show itself

  TerminateProcess(process, 9);
  EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
  CloseHandle(process);
  InstanceLock lock = InstanceLock::Acquire(dir.path());
  for (int i = 0; i < 100 && lock.state() != InstanceLock::State::Held; ++i) {
    Sleep(50);
    lock = InstanceLock::Acquire(dir.path());
  }
  EXPECT_EQ(lock.state(), InstanceLock::State::Held);
}

}  // namespace
