#pragma once
// Runs a program to its end for end-to-end tests, with its output in files:
// unlike a pipe, a file does not keep the caller waiting for a program the
// run started detached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/SpawnObjects.h"
#include "support/TestFiles.h"

extern char** environ;

namespace TestPrograms {

struct ProgramResult {
  int code = -1;  // the exit code; -1 when it did not start or end by itself
  std::string out, err;
};

// Runs args[0] (an absolute path) in dir with no input and Qt drawing off
// screen. A program still running after limit is killed and fails the test.
inline ProgramResult RunInFolder(const std::filesystem::path& dir,
                                 const std::vector<std::string>& args,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
  namespace fs = std::filesystem;
  static std::atomic<int> counter{0};
  const std::string stem =
      "program-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const fs::path out = fs::temp_directory_path() / (stem + ".out");
  const fs::path err = fs::temp_directory_path() / (stem + ".err");

  SpawnObjects::FileActions actions;
  posix_spawn_file_actions_addchdir_np(&actions.value, dir.c_str());
  posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions.value, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions.value, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.emplace_back(*e);
  }
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  ProgramResult r;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions.value, nullptr, argv.data(), envp.data()) != 0) {
    r.err = args[0] + " did not start";
    return r;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << args[0] << " did not end in time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = TestFiles::ReadFile(out);
  r.err = TestFiles::ReadFile(err);
  std::error_code ignored;
  fs::remove(out, ignored);
  fs::remove(err, ignored);
  return r;
}

}  // namespace TestPrograms
