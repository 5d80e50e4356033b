/*
 * Checks the script that replaces a running launcher, which Build makes from a Plan as a cmd.exe
 * batch file or as a POSIX shell script. The batch form is compared as text, line by line, and the
 * POSIX form is also run against a live process. Both forms end the old launcher and wait, move
 * its file aside under a reserved name, put the new one in place, start it and delete the script.
 * Names reach the script as data, so much of the testing is about quoting and about refusing what
 * cannot be quoted.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/DetachedStart.h"
#include "session/UpdateScript.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using TestFiles::ReadFile;
using TestFiles::WriteFile;
using UpdateScript::Build;
using UpdateScript::Form;
using UpdateScript::Plan;

namespace {

// Leaves the folders and arguments empty. The POSIX test starts from the same plan and fills in
// the folders itself, since that form needs them.
Plan BatchPlan(const std::string& name, const std::string& path, bool renameNew) {
  Plan plan;
  plan.pid = 4321;
  plan.launcherName = name;
  plan.path = path;
  plan.renameNew = renameNew;
  return plan;
}

TEST(UpdateScriptBatch, MatchesTheTableLineByLine) {
  struct Case {
    Plan plan;
    std::string expected;
  };
  // The order of the lines matters: the process is ended and given time by the ping before its
  // file is moved, and the new file is renamed after the old name is free. The code page is set
  // first so that cmd.exe reads the UTF-8 names below it correctly. The empty quotes after "start"
  // are the window title; without them the quoted program name would be taken as the title.
  const Case cases[] = {
      {BatchPlan("launcher.exe", "launcher.exe", true),
       "@echo off\r\n"
       "chcp 65001 > nul\r\n"
       "taskkill /PID 4321 > nul 2>&1\r\n"
       "ping 127.0.0.1 -n 3 > nul\r\n"
       "move /y \"launcher.exe\" \"launcher.exe.quarnel-previous\" > nul\r\n"
       "if exist \"launcher.exe\" del \"launcher.exe\"\r\n"
       "ren \"launcher.exe.new\" \"launcher.exe\"\r\n"
       "start \"\" \"launcher.exe\"\r\n"
       "del update.bat\r\n"},
      // Another path than the launcher's name: written directly, so no rename.
      {BatchPlan("Quarnel Launcher.exe", "bin\\launcher.exe", false),
       "@echo off\r\n"
       "chcp 65001 > nul\r\n"
       "taskkill /PID 4321 > nul 2>&1\r\n"
       "ping 127.0.0.1 -n 3 > nul\r\n"
       "move /y \"Quarnel Launcher.exe\" \"Quarnel Launcher.exe.quarnel-previous\" > nul\r\n"
       "if exist \"Quarnel Launcher.exe\" del \"Quarnel Launcher.exe\"\r\n"
       "start \"\" \"bin\\launcher.exe\"\r\n"
       "del update.bat\r\n"},
      // A new launcher in a subfolder: ren names the new file without its folder;
      // the options go to the restarted launcher, quoted.
      {[] {
         Plan plan = BatchPlan("launcher.exe", "bin\\launcher.exe", true);
         // The last argument ends in a backslash, which has to be doubled before the closing
         // quote. A single one would escape the quote and the argument would not end there.
         plan.arguments = {"--headless", "--max-speed", "5M", "C:\\a b\\"};
         return plan;
       }(),
       "@echo off\r\n"
       "chcp 65001 > nul\r\n"
       "taskkill /PID 4321 > nul 2>&1\r\n"
       "ping 127.0.0.1 -n 3 > nul\r\n"
       "move /y \"launcher.exe\" \"launcher.exe.quarnel-previous\" > nul\r\n"
       "if exist \"launcher.exe\" del \"launcher.exe\"\r\n"
       "ren \"bin\\launcher.exe.new\" \"launcher.exe\"\r\n"
       "start \"\" \"bin\\launcher.exe\" \"--headless\" \"--max-speed\" \"5M\" \"C:\\a b\\\\\"\r\n"
       "del update.bat\r\n"},
      // UTF-8 names and characters that quoting keeps literal for cmd.exe.
      {BatchPlan("Läuncher & (x).exe", "Läuncher & (x).exe", true),
       "@echo off\r\n"
       "chcp 65001 > nul\r\n"
       "taskkill /PID 4321 > nul 2>&1\r\n"
       "ping 127.0.0.1 -n 3 > nul\r\n"
       "move /y \"L\xc3\xa4uncher & (x).exe\" \"L\xc3\xa4uncher & (x).exe.quarnel-previous\" > "
       "nul\r\n"
       "if exist \"L\xc3\xa4uncher & (x).exe\" del \"L\xc3\xa4uncher & (x).exe\"\r\n"
       "ren \"L\xc3\xa4uncher & (x).exe.new\" \"L\xc3\xa4uncher & (x).exe\"\r\n"
       "start \"\" \"L\xc3\xa4uncher & (x).exe\"\r\n"
       "del update.bat\r\n"},
  };
  for (const Case& c : cases) {
    const auto result = Build(Form::Batch, c.plan);
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(UpdateScriptBatch, RefusesNamesThatCmdWouldInterpret) {
  // Quotes do not help against these characters: a quote ends the quoting, percent signs expand
  // variables even inside it, exclamation marks can do so too, and a line break starts a new
  // command. The last text is built with its length because it holds a zero byte.
  for (const std::string& bad :
       std::vector<std::string>{"a\"b.exe", "%PATH%.exe", "a!x!.exe", "a\r\nformat c:.exe",
                                "a\nb.exe", std::string("a\0b", 3)}) {
    // The same text is tried as launcher name, as path and as option, because all three are
    // written into the script.
    EXPECT_FALSE(Build(Form::Batch, BatchPlan(bad, "launcher.exe", false))) << bad;
    const auto result = Build(Form::Batch, BatchPlan("launcher.exe", bad, true));
    ASSERT_FALSE(result) << bad;
    EXPECT_NE(result.message().find("cmd.exe would interpret"), std::string::npos) << bad;
    Plan withOption = BatchPlan("launcher.exe", "launcher.exe", true);
    withOption.arguments = {"--headless", bad};
    EXPECT_FALSE(Build(Form::Batch, withOption)) << bad;
  }
  // An empty path would leave nothing to start, so it is refused even though it has no special
  // character.
  EXPECT_FALSE(Build(Form::Batch, BatchPlan("launcher.exe", "", false)));
}

TEST(UpdateScriptPosix, QuotesEveryNameAndRefusesRelativeFolders) {
  // Inside single quotes the shell expands nothing, and only the quote itself needs care: it
  // closes the text, adds an escaped quote and opens the text again.
  EXPECT_EQ(UpdateScript::ShellQuote("it's $HOME `x`"), "'it'\\''s $HOME `x`'");
  Plan plan = BatchPlan("launcher", "launcher", true);
  // The working directory is absolute here, so the refusal comes from the launcher's folder alone.
  plan.launcherFolder = "games/q";
  plan.workingDirectory = "/games/q";
  EXPECT_FALSE(Build(Form::Posix, plan));
  plan.launcherFolder = "/games/q";
  const auto result = Build(Form::Posix, plan);
  ASSERT_TRUE(result) << result.message();
  EXPECT_NE(result->find("mv -f -- '/games/q/launcher.new' '/games/q/launcher'\n"),
            std::string::npos);
  EXPECT_NE(result->find("rm -f -- '/games/q/update.sh'\n"), std::string::npos);
  // The old launcher is kept for a rollback, after the wait and before the new one moves in.
  const size_t kept =
      result->find("\nmv -f -- '/games/q/launcher' '/games/q/launcher.quarnel-previous'\n");
  ASSERT_NE(kept, std::string::npos) << *result;
  // Takes the last wait loop, so all waiting has to be over before the old file is moved.
  EXPECT_LT(result->rfind("while kill -0 "), kept);
  EXPECT_LT(kept, result->find("'/games/q/launcher.new'"));
  // Without the rename the new launcher was already written to its final path, and moving a ".new"
  // file would fail.
  plan.renameNew = false;
  EXPECT_EQ(Build(Form::Posix, plan)->find("mv -f -- '/games/q/launcher.new'"), std::string::npos);
}

// Runs update.sh for real against a stand-in launcher process.
class UpdateScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folder names a careless script would split, expand or execute.
    folder_ = root_ / "my launcher 'q' \"d\" $HOME `touch pwned` ;x\nline";
    workDir_ = root_ / "work $(touch pwned) & co";
    fs::create_directories(folder_);
    fs::create_directories(workDir_);
  }
  void TearDown() override {
    if (stand_in_ > 0) {
      // A process that sleeps for a minute would otherwise hold up the join. The join itself is
      // needed because destroying a joinable thread ends the test program.
      kill(stand_in_, SIGKILL);
      if (reaper_.joinable()) reaper_.join();
    }
  }

  // A process that stands for the running launcher; reaped as soon as it
  // ends, so its PID really disappears.
  void StartStandIn(std::string body) {
    // The argument list takes pointers to writable characters, so the texts are local arrays and
    // body is passed by value.
    char sh[] = "/bin/sh";
    char c[] = "-c";
    char* argv[] = {sh, c, body.data(), nullptr};
    ASSERT_EQ(posix_spawn(&stand_in_, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    // A process that has ended but is not yet waited for still answers "kill -0", so the script's
    // wait would go on. The thread collects it at once and holds its own copy of the PID.
    reaper_ = std::thread([pid = stand_in_] {
      int status = 0;
      waitpid(pid, &status, 0);
    });
  }

  // The new launcher: records its working directory and arguments.
  static std::string NewLauncher() {
    // The output is written under a temporary name and renamed at the end, so when the ".ran" file
    // appears it is complete.
    return "#!/bin/sh\npwd > \"$0.ran.tmp\"\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> "
           "\"$0.ran.tmp\"; done\n"
           "mv \"$0.ran.tmp\" \"$0.ran\"\n";
  }

  static bool WaitFor(const fs::path& path) {
    // Polls 200 times with 50 ms between, which gives up after about ten seconds.
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void RunScript(const Plan& plan) {
    const auto script = Build(Form::Posix, plan);
    ASSERT_TRUE(script) << script.message();
    scriptPath_ = folder_ / "update.sh";
    WriteFile(scriptPath_, *script);
    const Result<pid_t> started =
        DetachedStart::StartScript(scriptPath_.string(), workDir_.string());
    ASSERT_TRUE(started.ok()) << started.message();
    int status = 0;
    // Waits for the script alone. The new launcher may still be running after that, so the tests
    // use WaitFor before they read its output.
    ASSERT_EQ(waitpid(*started, &status, 0), *started);
    EXPECT_TRUE(WIFEXITED(status));
  }

  // Members are initialized in this order, and root_ takes its path from tmp_, so tmp_ must stay
  // first.
  TestFiles::TempDir tmp_{"update-script"};
  fs::path root_ = tmp_.path();
  fs::path folder_, workDir_, scriptPath_;
  // Stays at -1 until a process has been started, so TearDown does not signal anything in a test
  // that has none.
  pid_t stand_in_ = -1;
  std::thread reaper_;
};

TEST_F(UpdateScriptRun, SwapsTheLauncherAndStartsItWithItsArguments) {
  const std::string name = "launcher 'x' $y";
  WriteFile(folder_ / name, "old");
  // Manifest path equals the launcher's name; the download went to the working directory.
  WriteFile(workDir_ / (name + ".new"), NewLauncher());
  // A launcher that does not end by itself is asked to (after the grace time).
  StartStandIn("exec sleep 60");

  Plan plan;
  // The shell was replaced through exec, so this PID is the sleep itself and ending it leaves no
  // child behind.
  plan.pid = static_cast<uint32_t>(stand_in_);
  plan.launcherName = name;
  plan.path = name;
  plan.renameNew = true;
  plan.launcherFolder = folder_.string();
  plan.workingDirectory = workDir_.string();
  plan.arguments = {"--headless",    "two words", "it's", "$(touch pwned)",
                    "`touch pwned`", "a\nb",      ""};
  RunScript(plan);

  ASSERT_TRUE(WaitFor(workDir_ / (name + ".ran")));
  // The first line is the directory the launcher was started in. Each argument stands in its own
  // brackets, so a split argument, a lost empty one or an expanded command would change the text.
  EXPECT_EQ(
      ReadFile(workDir_ / (name + ".ran")),
      workDir_.string() + "\n[--headless][two words][it's][$(touch pwned)][`touch pwned`][a\nb][]");
  // The stand-in was ended, the old file kept under its reserved name, the new
  // one moved and made executable.
  EXPECT_NE(kill(stand_in_, 0), 0);
  // The new launcher lies in the working directory, so the old name in the launcher's folder stays
  // empty after the move.
  EXPECT_FALSE(fs::exists(folder_ / name));
  EXPECT_EQ(ReadFile(folder_ / (name + ".quarnel-previous")), "old");
  EXPECT_FALSE(fs::exists(workDir_ / (name + ".new")));
  EXPECT_EQ(ReadFile(workDir_ / name), NewLauncher());
  EXPECT_NE(fs::status(workDir_ / name).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(scriptPath_));
  // Nothing in a name was run as a command.
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_NE(entry.path().filename(), "pwned");
  // Looks in the test program's own current directory too, which lies outside the temporary folder
  // searched above.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(UpdateScriptRun, AnotherPathIsStartedWhereItWasWritten) {
  WriteFile(folder_ / "launcher", "old");
  fs::create_directories(workDir_ / "bin dir");
  WriteFile(workDir_ / "bin dir" / "new launcher", NewLauncher());
  // One that is already ending.
  StartStandIn("exec sleep 0.3");

  Plan plan;
  plan.pid = static_cast<uint32_t>(stand_in_);
  plan.launcherName = "launcher";
  // The manifest's backslash must become a folder separator in the POSIX script; the file was
  // written to "new launcher" inside "bin dir".
  plan.path = "bin dir\\new launcher";
  plan.launcherFolder = folder_.string();
  plan.workingDirectory = workDir_.string();
  RunScript(plan);

  ASSERT_TRUE(WaitFor(workDir_ / "bin dir" / "new launcher.ran"));
  // It runs in the working directory and not in its own folder, and without arguments nothing
  // follows the first line.
  EXPECT_EQ(ReadFile(workDir_ / "bin dir" / "new launcher.ran"), workDir_.string() + "\n");
  // The old launcher is moved aside here too, although the new one has another name and place.
  EXPECT_FALSE(fs::exists(folder_ / "launcher"));
  EXPECT_EQ(ReadFile(folder_ / "launcher.quarnel-previous"), "old");
  EXPECT_FALSE(fs::exists(scriptPath_));
}

}  // namespace
