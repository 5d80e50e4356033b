#pragma once
// Child processes for end-to-end tests: started with their output read by a
// thread, and run to their end with the output kept.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/SpawnObjects.h"

extern char** environ;

namespace TestPrograms {

// Where a child's stderr goes: into the output read, nowhere, or the test's own.
enum class Stderr { Merge, Discard, Inherit };

// A child process found on PATH with env added to the test's environment; its
// stdout (and stderr when merged) is read by a thread.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 Stderr stderrTo = Stderr::Merge, const std::filesystem::path& cwd = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    SpawnObjects::FileActions actions;
    posix_spawn_file_actions_adddup2(&actions.value, fds[1], 1);
    if (stderrTo == Stderr::Merge) posix_spawn_file_actions_adddup2(&actions.value, fds[1], 2);
    if (stderrTo == Stderr::Discard) {
      posix_spawn_file_actions_addopen(&actions.value, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions.value, cwd.c_str());
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (const std::string& e : env) envStore.push_back(e);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions.value, nullptr, args.data(), envp.data());
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    out_ = fds[0];
    reader_ = std::thread([this] {
      char buf[4096];
      while (true) {
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Child() {
    if (!exited_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait(10000);
    }
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits up to timeoutMs for the first complete line.
  std::optional<std::string> FirstLine(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        const size_t nl = output_.find('\n');
        if (nl != std::string::npos) return output_.substr(0, nl);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  void Signal(int sig) {
    if (!exited_) ::kill(pid_, sig);
  }
  // Waits for the exit; the exit code, or 128 + signal, or -1 on time-out.
  int Wait(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited_) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        exited_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reader_.joinable()) reader_.join();
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
  bool exited_ = false;
  int status_ = 0;
};

// Runs a program to its end (killed after five minutes) in cwd, or here when
// empty, with env ("NAME=value") added to its environment; returns its exit
// code (-1 when it did not start or end) and fills output with its stdout and
// stderr.
inline int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
                      const std::filesystem::path& cwd = {},
                      const std::vector<std::string>& env = {}) {
  try {
    Child child(argv, env, Stderr::Merge, cwd);
    const int code = child.Wait(300000);
    if (output != nullptr) *output = child.Output();
    return code;
  } catch (const std::runtime_error& e) {
    if (output != nullptr) *output = e.what();
    return -1;
  }
}

}  // namespace TestPrograms
