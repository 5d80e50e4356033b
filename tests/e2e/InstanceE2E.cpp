#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/InstanceLock.h"
#include "support/ChildProcess.h"
#include "support/RunInFolder.h"
#include "support/TempDir.h"

namespace {
namespace fs = std::filesystem;

std::string Launcher() { return std::string(LAUNCHER_BIN_DIR) + "/launcher"; }

// The launcher refuses an installation another launcher holds, before it
// reads its settings or opens a window: this test process holds the lock.
TEST(InstanceE2E, ASecondLauncherInTheSameFolderLeavesAtOnce) {
  TestFiles::TempDir install("instance");
  InstanceLock held = InstanceLock::Acquire(install.path());
  ASSERT_EQ(held.state(), InstanceLock::State::Held);
  const int requests = RaiseRequests::Listen(install.path());
  ASSERT_GE(requests, 0);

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

// The window's second launcher never signals the process the lock file
// names: that id may be any program's (a reused id, another machine's on a
// shared folder). Here it is an unrelated sleep, which must outlive the run.
TEST(InstanceE2E, TheIdInTheLockFileIsNeverSignalled) {
  TestFiles::TempDir install("instance-id");
  InstanceLock held = InstanceLock::Acquire(install.path());
  ASSERT_EQ(held.state(), InstanceLock::State::Held);
  TestPrograms::Child sleeper({"sleep", "60"});
  std::ofstream(install.path() / InstanceLock::kFileName) << sleeper.pid() << "\n";
  // No launcher listens in this folder: the request goes nowhere.
  const TestPrograms::ProgramResult run = TestPrograms::RunInFolder(install.path(), {Launcher()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "Another launcher is updating this folder\n");
  // Still the sleep it was: ended by this test's signal, not by the launcher's.
  sleeper.Signal(SIGTERM);
  EXPECT_EQ(sleeper.Wait(10000), 128 + SIGTERM);
}

// A lock file that cannot be opened or locked stops the launcher with one
// line that says what is wrong, in the window's mode and the terminal's alike;
// nothing at that name waits or blocks it.
TEST(InstanceE2E, AnUnusableLockFileStopsTheLauncherWithItsReason) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* why;
  } cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is a FIFO"},
      {"link", [](const fs::path& p) { fs::create_symlink("elsewhere", p); }, "is a symbolic link"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
      TestFiles::TempDir install("instance-unusable");
      const fs::path file = install.path() / InstanceLock::kFileName;
      c.make(file);
      std::vector<std::string> args{Launcher()};
      args.insert(args.end(), options.begin(), options.end());
      const TestPrograms::ProgramResult run = TestPrograms::RunInFolder(install.path(), args);
      EXPECT_EQ(run.code, 1) << c.name << ": " << run.err;
      EXPECT_EQ(run.err, "The launcher cannot use its lock file in this folder (" + file.string() +
                             " " + c.why + "); remove that file and start again\n")
          << c.name;
      EXPECT_EQ(run.out, "") << c.name;
    }
  }
}

}  // namespace
