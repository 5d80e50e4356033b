#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/InstanceLock.h"
#include "support/RunInFolder.h"
#include "support/TempDir.h"

namespace {
namespace fs = std::filesystem;

std::string Launcher() { return std::string(LAUNCHER_BIN_DIR) + "/launcher"; }

// The launcher refuses an installation another launcher holds, before it
// reads its settings or opens a window: this test process holds the lock.
TEST(InstanceE2E, ASecondLauncherInTheSameFolderLeavesAtOnce) {
  TestFiles::TempDir install("instance");
  const int requests = RaiseRequests::Install();
  ASSERT_GE(requests, 0);
  InstanceLock held = InstanceLock::Acquire(install.path());
  ASSERT_EQ(held.state(), InstanceLock::State::Held);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    int code;
    bool asksToRaise;
  };
  const Case cases[] = {
      {"terminal mode", {"--headless"}, 1, false},
      {"window", {}, 0, true},
  };
  for (const Case& c : cases) {
    RaiseRequests::Drain(requests);
    std::vector<std::string> args{Launcher()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TestPrograms::ProgramResult run = TestPrograms::RunInFolder(install.path(), args);
    EXPECT_EQ(run.code, c.code) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, "Another launcher is updating this folder\n") << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    // The window's second launcher asks the running one to show itself: the
    // request is in before it ends, the wait only covers its delivery.
    int seen = RaiseRequests::Drain(requests);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen == 0 && c.asksToRaise && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = RaiseRequests::Drain(requests);
    }
    EXPECT_EQ(seen > 0, c.asksToRaise) << c.name;
  }

  // Released, the folder is the next launcher's: it goes on to its settings
  // (this copy has none, which it reports in its own words).
  held.Release();
  const TestPrograms::ProgramResult free =
      TestPrograms::RunInFolder(install.path(), {Launcher(), "--headless"});
  EXPECT_EQ(free.err.find("Another launcher"), std::string::npos) << free.err;
  EXPECT_TRUE(fs::exists(install.path() / InstanceLock::kFileName));
}

}  // namespace
