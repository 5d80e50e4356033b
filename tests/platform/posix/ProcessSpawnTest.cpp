/*
 * Starts real shell scripts through StartProcess and judges the start by the report the script
 * leaves in its working folder. The fixture makes the folders anew for each test, with spaces in
 * their names to expose careless splitting. A successful start gives a process id that the test
 * must wait for before it reads the report, which is complete only then.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Process.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using TestFiles::ReadFile;

namespace {

struct ProcessSpawnTest : ::testing::Test {
  // Must stay declared before root, which is initialised from it.
  TestFiles::TempDir tmp{"spawn test"};
  fs::path root = tmp.path();
  void SetUp() override {
    fs::create_directories(root / "game folder");
    fs::create_directories(root / "elsewhere");
  }

  // A program that writes its working folder, arguments and the token to "report".
  fs::path WriteReporter(const fs::path& where) {
    std::ofstream(where) << "#!/bin/sh\n"
                            "{ pwd; echo \"$#:$0\"; printf '%s\\n' \"${__mossgate__-unset}\"; "
                            "printf '%s\\n' \"${KEEP_ME-unset}\"; } > report\n";
    fs::permissions(where, fs::perms::owner_all);
    return where;
  }

  // Gives the exit code, or -1 when the wait fails or a signal ended the child; a real exit code
  // is never negative.
  static int WaitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ProcessSpawnTest, RunsExactPathInWorkingFolderWithToken) {
  const fs::path game = WriteReporter(root / "game folder" / "the game");
  ::setenv("KEEP_ME", "inherited", 1);
  ::setenv("__mossgate__", "stale", 1);
  const Result<pid_t> r =
      StartProcess(game.string(), (root / "elsewhere").string(), {{"__mossgate__", "ABCDEF"}});
  ::unsetenv("KEEP_ME");
  ::unsetenv("__mossgate__");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(WaitExit(*r), 0);
  const std::string report = ReadFile(root / "elsewhere" / "report");
  // "0:" shows that no arguments were passed, and the path after it is the script's own. The token
  // passed in wins over the stale one in the environment, while KEEP_ME comes through untouched.
  EXPECT_EQ(report,
            (root / "elsewhere").string() + "\n0:" + game.string() + "\nABCDEF\ninherited\n");
}

TEST_F(ProcessSpawnTest, FailsWithoutSearchingOrSplitting) {
  WriteReporter(root / "game folder" / "the");
  struct Case {
    std::string path;
    std::string folder;
  };
  // Only the last case names a program that could run, so there the missing working folder alone
  // must stop the start.
  const Case cases[] = {
      {"sh", ""},                                          // on PATH, but never searched for
      {(root / "game folder" / "the game").string(), ""},  // "the" exists: no split at the space
      {(root / "missing").string(), ""},
      {(root / "game folder" / "the").string(), (root / "no such folder").string()},
  };
  for (const auto& c : cases) {
    const Result<pid_t> r = StartProcess(c.path, c.folder, {});
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_NE(r.message().find("cannot start"), std::string::npos) << r.message();
  }
  EXPECT_FALSE(fs::exists(root / "report"));
}

}  // namespace
