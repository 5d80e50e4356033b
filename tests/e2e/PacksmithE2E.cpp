// packsmith on the real, built launcher, and the launcher's settings check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int code = -1;
  std::string out, err;
};

using TestFiles::ReadFile;

// Runs a program with its output in files; kills it after `limit`.
Result RunProgram(const fs::path& dir, std::vector<std::string> args,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  const fs::path out = dir / ".out", err = dir / ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    dup2(o, 1);
    dup2(e, 2);
    dup2(in, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << args[0] << " did not end in time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

struct PacksmithE2E : ::testing::Test {
  fs::path dir;
  fs::path launcher;
  const std::string packsmith = std::string(LAUNCHER_BIN_DIR) + "/packsmith";

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "packsmith-e2e-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    launcher = dir / "launcher";
    fs::copy_file(fs::path(LAUNCHER_BIN_DIR) / "launcher", launcher);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(PacksmithE2E, LauncherWithoutSettingsExitsOneWithTheMessage) {
  const Result r = RunProgram(dir, {launcher.string(), "--headless"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: No settings. Please use Packsmith.exe\n"), std::string::npos)
      << r.err;
  // The build attached the defaults: strings, the font they name, the icon.
  const Result list = RunProgram(dir, {packsmith, "list", launcher.string()});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("type 10 name \"DEJAVUSANSBOLD\""), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("type 6 id 110,"), std::string::npos);
  EXPECT_NE(list.out.find("type 3 id 1,"), std::string::npos);
  EXPECT_EQ(list.out.find("id 64832"), std::string::npos);
}

TEST_F(PacksmithE2E, SetShowRoundTripAndTheLauncherStartsPastTheCheck) {
  const std::string before = ReadFile(launcher);
  const Result set =
      RunProgram(dir, {packsmith, "set", launcher.string(), "--base-url",
                       "http://127.0.0.1:9/\xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9/", "--game-path",
                       "game\\\xC3\xA9t\xC3\xA9.exe", "--shortcut-name", "", "--skip-shortcut", "1",
                       "--backup", "0", "--reserved", ""});
  ASSERT_EQ(set.code, 0) << set.err;
  const Result show = RunProgram(dir, {packsmith, "show", launcher.string()});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(show.out,
            "reserved: \n"
            "base-url: http://127.0.0.1:9/\xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9/\n"
            "shortcut-name: \n"
            "skip-shortcut: 1\n"
            "backup: 0\n"
            "game-path: game\\\xC3\xA9t\xC3\xA9.exe\n");

  // The executable itself is unchanged and still runs; the run bit is kept.
  const std::string after = ReadFile(launcher);
  EXPECT_GT(after.size(), 1000u);
  EXPECT_EQ(after.substr(0, 4096), before.substr(0, 4096));
  EXPECT_TRUE((fs::status(launcher).permissions() & fs::perms::owner_exec) != fs::perms::none);

  // Nothing answers on port 9, so whatever follows the settings check fails
  // there; the settings check itself must pass.
  const Result run = RunProgram(dir, {launcher.string(), "--headless"});
  EXPECT_EQ(run.err.find("No settings"), std::string::npos) << run.err;
  EXPECT_TRUE(run.code == 0 || run.code == 1) << run.code << run.err;
}

TEST_F(PacksmithE2E, RefusesWithoutTouchingTheLauncher) {
  const std::string before = ReadFile(launcher);
  const Result r =
      RunProgram(dir, {packsmith, "set", launcher.string(), "--base-url",
                       "http://example.org/no-slash", "--game-path", "game.exe", "--shortcut-name",
                       "Game", "--skip-shortcut", "0", "--backup", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("must end with \"/\""), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(launcher), before);

  const Result notLauncher = RunProgram(dir, {packsmith, "show", packsmith});
  EXPECT_EQ(notLauncher.code, 1);
  EXPECT_NE(notLauncher.err.find("not a launcher"), std::string::npos) << notLauncher.err;
}

}  // namespace
