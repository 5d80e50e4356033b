// Starting programs on Windows (the game, and detached: the self-update
// script and the restarted launcher), with a small probe program standing in.
#include <windows.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DetachedStart.h"
#include "platform/Process.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/WindowsPrograms.h"

namespace fs = std::filesystem;

namespace {

using WindowsPrograms::Utf8;
using WindowsPrograms::WaitExit;

// Members are initialised in the order they are declared, so tmp has to stay above root, which
// copies its path.
struct ProcessSpawnWindows : ::testing::Test {
  TestFiles::TempDir tmp{"spawn test"};
  fs::path root = tmp.path();
  // Programs go into one folder and run in another, so the place where a report turns up shows
  // which working folder the child really had.
  void SetUp() override {
    fs::create_directories(root / u8"game folder \u00e9");
    fs::create_directories(root / "elsewhere");
  }
  // The copy throws if the target already exists or its folder is missing, so SetUp must have run
  // and each name can be used once per test.
  fs::path CopyProbe(const fs::path& to) {
    fs::copy_file(PROCESS_PROBE, to);
    return to;
  }
};

TEST_F(ProcessSpawnWindows, RunsExactPathInWorkingFolderWithToken) {
  const fs::path game = CopyProbe(root / u8"game folder \u00e9" / "the game.exe");
  // The child inherits the environment of this process. A stale token under another spelling must
  // give way to the one passed in, while KEEP_ME must come through.
  _wputenv_s(L"KEEP_ME", L"inherited");
  _wputenv_s(L"__MOSSGATE__", L"stale");  // names are alike in any case on Windows
  const Result<pid_t> r =
      StartProcess(Utf8(game), Utf8(root / "elsewhere"), {{"__mossgate__", "ABCDEF"}});
  // An empty value removes the variable. This comes before the assertion, so a failed start leaves
  // nothing behind for the detached test, which expects both to be unset.
  _wputenv_s(L"KEEP_ME", L"");
  _wputenv_s(L"__MOSSGATE__", L"");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(WaitExit(*r), 0);
  const std::string report = TestFiles::ReadFile(root / "elsewhere" / "report");
  EXPECT_EQ(report, Utf8(root / "elsewhere") + "\n0:" + Utf8(game) + "\nABCDEF\ninherited\n\n");
}

TEST_F(ProcessSpawnWindows, FailsWithoutSearchingOrSplitting) {
  CopyProbe(root / u8"game folder \u00e9" / "the.exe");
  struct Case {
    std::string path;
    std::string folder;
  };
  const Case cases[] = {
      {"cmd.exe", ""},  // in the system folder, never searched for
      {Utf8(root / u8"game folder \u00e9" / "the game.exe"),
       ""},  // "the.exe" exists: no split at the space
      {Utf8(root / "missing.exe"), ""},
      {Utf8(root / u8"game folder \u00e9" / "the.exe"), Utf8(root / "no such folder")},
  };
  for (const auto& c : cases) {
    const Result<pid_t> r = StartProcess(c.path, c.folder, {});
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_NE(r.message().find("cannot start"), std::string::npos) << r.message();
  }
  EXPECT_FALSE(fs::exists(root / "report"));
}

TEST_F(ProcessSpawnWindows, DetachedStartPassesEveryArgumentUnchanged) {
  const fs::path launcher = CopyProbe(root / u8"game folder \u00e9" / "launcher.exe");
  // Each argument breaks under one kind of careless quoting: a space splits, percent signs expand
  // in cmd, a backslash before a closing quote swallows it, and an empty string vanishes unless
  // quoted.
  const std::vector<std::string> arguments = {"--headless", "two words", "%PATH%",
                                              "a\\\"b\\",   "end\\",     ""};
  const Result<pid_t> started =
      DetachedStart::Start(Utf8(launcher), arguments, Utf8(root / "elsewhere"));
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(WaitExit(*started), 0);
  const std::string report = TestFiles::ReadFile(root / "elsewhere" / "report");
  // The 6 counts the empty last argument too, which shows as []; had it been lost, the line would
  // read 5.
  EXPECT_EQ(report, Utf8(root / "elsewhere") + "\n6:" + Utf8(launcher) +
                        "\nunset\nunset\n[--headless][two words][%PATH%][a\\\"b\\][end\\][]\n");
}

TEST_F(ProcessSpawnWindows, DetachedScriptRunsInCmdInItsFolder) {
  const fs::path script = root / u8"game folder \u00e9" / "update test.bat";
  // There is no space before the redirection because echo would write it out too, giving "ran "
  // instead of "ran". The relative out.txt lands in the working folder, not beside the script.
  TestFiles::WriteFile(script, "@echo off\r\necho ran> out.txt\r\n");
  const Result<pid_t> started = DetachedStart::StartScript(Utf8(script), Utf8(root / "elsewhere"));
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(WaitExit(*started), 0);
  EXPECT_EQ(TestFiles::ReadFile(root / "elsewhere" / "out.txt"), "ran\r\n");
}

TEST_F(ProcessSpawnWindows, DetachedStartNeedsAnExactPathAndAnExistingFolder) {
  const fs::path launcher = CopyProbe(root / "launcher.exe");
  // A search of the system folder would find cmd.exe, so a failure here shows that a bare name is
  // not looked up.
  EXPECT_FALSE(DetachedStart::Start("cmd.exe", {"/c", "exit"}, Utf8(root)).ok());
  const Result<pid_t> missing = DetachedStart::Start(Utf8(root / "missing.exe"), {}, Utf8(root));
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("missing.exe"), std::string::npos) << missing.message();
  EXPECT_FALSE(DetachedStart::Start(Utf8(launcher), {}, Utf8(root / "missing")).ok());
  EXPECT_FALSE(fs::exists(root / "report"));
}

}  // namespace
