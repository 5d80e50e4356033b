#pragma once
// Helpers for the session's end-to-end tests: the real publish and
// update-server binaries, a session run with recording views, and a small
// misbehaving server for the cases a well-behaved one never shows.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "session/DownloaderThread.h"
#include "session/SessionTestSupport.h"

extern char** environ;

namespace SessionE2E {
namespace fs = std::filesystem;
using namespace SessionTest;

inline std::string Bin(const char* name) { return std::string(LAUNCHER_BIN_DIR) + "/" + name; }

// Runs a program to its end; returns its exit code (-1 when it could not start).
inline int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr,
                      const fs::path& cwd = {}) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(pipefd[0]);
  if (output != nullptr) *output = text;
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The real update-server on 127.0.0.1 with a free port; its access log is kept.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& root) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    const std::string bin = Bin("update-server"), rootArg = root.string();
    std::vector<char*> argv = {const_cast<char*>(bin.c_str()),     const_cast<char*>("--root"),
                               const_cast<char*>(rootArg.c_str()), const_cast<char*>("--listen"),
                               const_cast<char*>("127.0.0.1:0"),   nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("update-server did not start");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    fd_ = pipefd[0];
    std::string first;
    char c;
    while (::read(fd_, &c, 1) == 1 && c != '\n') first += c;
    const size_t colon = first.rfind(':');
    if (first.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
      throw std::runtime_error("update-server said: " + first);
    }
    port_ = std::stoi(first.substr(colon + 1));
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        log_.append(buffer, n);
      }
    });
  }
  ~UpdateServer() {
    Stop(SIGTERM);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  void Stop(int signal) {
    if (pid_ > 0) {
      ::kill(pid_, signal);
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  Text BaseUrl() const {
    return TextCodec::Ascii("http://127.0.0.1:" + std::to_string(port_) + "/");
  }
  // Requests whose access-log line holds the text (for example "POST").
  int Count(const std::string& what) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (size_t at = log_.find(what); at != std::string::npos; at = log_.find(what, at + 1)) ++n;
    return n;
  }
  void ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string log_;
};

// One session against baseUrl with recording views, run to its end while the
// test thread pumps the main loop.
struct SessionRun {
  FakeLabel status, download, speed;
  FakeBar file, total;
  FakeButton start, full;
  LanguageStrings strings{EnglishStrings()};
  FakeTaskbar taskbar;
  TaskbarSlot slot{&taskbar};
  RecordingPresenter boxes;
  bool aborted = false;
  // Called on the main thread at each publication of the file bar (to act mid-transfer).
  std::function<void()> onProgress;
  // Stands in for writing and starting the self-update script; empty: the real one.
  std::function<std::string(const UpdateScript::Plan&)> startUpdateScript;

  int Run(const Text& baseUrl, const fs::path& root, int64_t& stored, bool forceFullCheck = false,
          bool backup = false, const Text& gamePath = u"game.sh") {
    boxes.Clear();
    PumpLoop loop;
    SetMainLoop(&loop);
    ScopedPresenter presenter(&boxes);
    DownloadSettings settings;
    settings.baseUrl = baseUrl;
    settings.gamePath = gamePath;
    settings.backup = backup;
    settings.forceFullCheck = forceFullCheck;
    settings.lblStatus = &status;
    settings.downloadStatus = &download;
    settings.speedStatus = &speed;
    settings.file_progress = &file;
    settings.total_progress = &total;
    settings.StartBtn = &start;
    settings.FullCheckBtn = &full;
    settings.languageStrings = &strings;
    SessionEnvironment env;
    env.root = root;
    env.launcherFolder = root;
    env.launcherName = u"launcher";
    env.startUpdateScript = startUpdateScript;
    {
      TDownloaderThread session(true, stored, slot, settings, env);
      session.Start();
      loop.RunUntil([&] {
        if (onProgress) onProgress();
        return session.Finished();
      });
      session.WaitFor();
      aborted = session.Aborted();
    }
    SetMainLoop(nullptr);
    return status.Tag();
  }

  // A box whose caption holds captionPart and whose text holds textPart.
  bool HasBox(const std::string& captionPart, const std::string& textPart = "") const {
    return FindBox(
        [&](const std::string& caption) { return caption.find(captionPart) != std::string::npos; },
        textPart);
  }
  // A box with exactly this caption whose text holds textPart.
  bool HasBoxCaptioned(const std::string& caption, const std::string& textPart) const {
    return FindBox([&](const std::string& c) { return c == caption; }, textPart);
  }
  // The status label showed this caption at some point of the run.
  bool Showed(const Text& caption) const {
    for (const Text& c : status.captions) {
      if (c == caption) return true;
    }
    return false;
  }
  std::string Boxes() const {
    std::string out;
    for (const auto& b : boxes.Boxes()) {
      out += "[" + TextCodec::Utf8(b.caption) + ": " + TextCodec::Utf8(b.text) + "] ";
    }
    return out;
  }

 private:
  bool FindBox(const std::function<bool(const std::string&)>& captionMatches,
               const std::string& textPart) const {
    for (const auto& b : boxes.Boxes()) {
      if (captionMatches(TextCodec::Utf8(b.caption)) &&
          TextCodec::Utf8(b.text).find(textPart) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace SessionE2E
