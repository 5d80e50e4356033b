#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/DetachedStart.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using TestFiles::ReadFile;

namespace {

class DetachedStartTest : public ::testing::Test {
 protected:
  TestFiles::TempDir tmp_{"detached-start 'a' $b"};
  fs::path dir_ = tmp_.path();
};

TEST_F(DetachedStartTest, RunsInItsOwnSessionWithNothingInherited) {
  // The child waits for "go" so its session can be checked while it runs.
  const fs::path script = dir_ / "probe script.sh";
  std::ofstream(script)
      << "i=0; while [ ! -e go ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
         "in=$(readlink /proc/$$/fd/0); err=$(readlink /proc/$$/fd/2)\n"
         "fds=$(ls /proc/self/fd | tr '\\n' ' ')\n"
         "{ pwd; echo \"$in $err $fds\"; printf '[%s]' \"$@\"; } > out.tmp; mv out.tmp out\n";
  // A descriptor the launcher holds open (without close-on-exec) must not reach the child.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);

  Result<pid_t> started =
      DetachedStart::Start("/bin/sh", {script.string(), "two words", "$HOME"}, dir_.string());
  close(leaked);
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(getsid(*started), *started);
  EXPECT_NE(getsid(*started), getsid(0));
  std::ofstream(dir_ / "go") << "";

  int status = 0;
  ASSERT_EQ(waitpid(*started, &status, 0), *started);
  ASSERT_TRUE(WIFEXITED(status));
  // A program the script runs sees 0, 1, 2 and nothing else (ls's own listing handle is 3).
  EXPECT_EQ(ReadFile(dir_ / "out"),
            dir_.string() + "\n/dev/null /dev/null 0 1 2 3 \n[two words][$HOME]");
}

TEST_F(DetachedStartTest, NeedsAnExactPathAndAnExistingFolder) {
  EXPECT_FALSE(DetachedStart::Start("sh", {"-c", "true"}, dir_.string()).ok());
  EXPECT_FALSE(DetachedStart::Start((dir_ / "missing").string(), {}, dir_.string()).ok());
  EXPECT_FALSE(DetachedStart::Start("/bin/sh", {"-c", "true"}, (dir_ / "missing").string()).ok());
}

}  // namespace
