#pragma once
// Helpers for the session's end-to-end tests: the real publish and
// update-server binaries, a session run with recording views, and a small
// misbehaving server for the cases a well-behaved one never shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "session/DownloaderThread.h"
#include "session/HttpClient.h"
#include "session/SessionTestSupport.h"
#include "support/ChildProcess.h"
#include "support/LauncherSetup.h"
#include "support/UpdateServerProcess.h"

namespace SessionE2E {
namespace fs = std::filesystem;
using namespace SessionTest;

// Processes whose executable is this file (the restarted launcher).
inline std::vector<pid_t> ProcessesRunning(const fs::path& exe) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    const fs::path target = fs::read_symlink(entry.path() / "exe", ignored);
    if (!ignored && target == exe) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline std::string Bin(const char* name) { return std::string(LAUNCHER_BIN_DIR) + "/" + name; }

using TestPrograms::RunProgram;

// The real update-server on 127.0.0.1 with a free port; its access log is kept.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& root)
      : server_(TestPrograms::StartServer(root, {}, "http", TestPrograms::Stderr::Inherit)),
        logStart_(server_.child->Output().find('\n') + 1) {}
  ~UpdateServer() { Stop(SIGTERM); }
  void Stop(int signal) {
    server_.child->Signal(signal);
    server_.child->Wait(10000);
  }
  Text BaseUrl() const { return TextCodec::Ascii(server_.base); }
  // Requests whose access-log line holds the text (for example "POST").
  int Count(const std::string& what) {
    const std::string log = SettledOutput().substr(logStart_);
    int n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  }
  void ClearLog() { logStart_ = SettledOutput().size(); }
  // The access-log lines since the last ClearLog that hold the text.
  std::vector<std::string> Lines(const std::string& what) {
    const std::string log = SettledOutput().substr(logStart_);
    std::vector<std::string> lines;
    for (size_t start = 0; start < log.size();) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      if (line.find(what) != std::string::npos) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

 private:
  // The server writes a request's log line just after it has answered, so the
  // line can trail the client's finished run by a moment: wait until the log
  // has not grown for 100 ms (at most 5 s) before reading it.
  std::string SettledOutput() {
    std::string seen = server_.child->Output();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::string now = server_.child->Output();
      if (now.size() == seen.size()) break;
      seen = std::move(now);
    }
    return seen;
  }

  TestPrograms::Server server_;
  size_t logStart_ = 0;  // where the log lines since the last ClearLog begin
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
  SessionOutcome outcome = SessionOutcome::Failed;
  // The transfers; nullptr: real sockets.
  HttpClient* http = nullptr;
  // Asked on the main thread while the session runs; true cancels it, as
  // closing the window does.
  std::function<bool()> cancelWhen;
  // Called on the main thread at each publication of the file bar (to act mid-transfer).
  std::function<void()> onProgress;
  // The keys the launcher trusts; none: it takes unsigned releases.
  TrustedKeys trustedKeys;
  // Stands in for writing and starting the self-update script; empty: the real one.
  std::function<Result<void>(const UpdateScript::Plan&)> startUpdateScript;
  // Short waits between tries and short time-outs, so a failing server costs
  // the tests little time.
  Retry::Schedule retries{{20, 20, 20}};
  Transfer::Limits limits{2000, 10000, 0};
  int64_t maxSpeed = 0;
  // The servers tried after baseUrl, in order.
  std::vector<std::string> mirrors;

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
    settings.trustedKeys = trustedKeys;
    settings.maxSpeed = maxSpeed;
    settings.mirrors = mirrors;
    SessionEnvironment env;
    env.retrySchedule = retries;
    env.limits = limits;
    env.root = root;
    env.launcherFolder = root;
    env.launcherName = u"launcher";
    env.startUpdateScript = startUpdateScript;
    env.http = http;
    {
      TDownloaderThread session(true, stored, slot, settings, env);
      session.Start();
      loop.RunUntil([&] {
        if (onProgress) onProgress();
        if (cancelWhen && !session.Terminated() && cancelWhen()) session.Cancel();
        return session.Finished();
      });
      session.WaitFor();
      aborted = session.Aborted();
      outcome = session.Outcome();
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

// A small game in `game`: game.sh, data/level 1.pak (40,000 bytes) and
// readme.txt ("hello\n").
inline void WriteSmallGame(const fs::path& game) {
  WriteFile(game / "game.sh", "#!/bin/sh\necho game\n");
  WriteFile(game / "data" / "level 1.pak", RandomBytes(40000, 7));
  WriteFile(game / "readme.txt", "hello\n");
}

using TestLaunchers::MakeLauncher;
using TestLaunchers::SetLauncher;

// The folders of one end-to-end session test (a game, its release, an
// installation) and the publish step that turns the one into the other.
struct SessionFixture : ::testing::Test {
  TempDir tmp;
  fs::path game = tmp.path() / "game";
  fs::path release = tmp.path() / "release";
  fs::path install = tmp.path() / "install";
  SessionRun run;
  int64_t stored = 0;

  void SetUp() override { fs::create_directories(install); }

  // Publishes the game with these rules; level is publish's compression
  // option ("-1" to "-9"), or empty for publish's own default.
  void PublishGame(const std::string& rules, const std::string& level) {
    WriteFile(tmp.path() / "rules", rules);
    std::vector<std::string> args = {
        Bin("publish"), game.string(), release.string(), "--rules", (tmp.path() / "rules").string(),
        "--quiet"};
    if (!level.empty()) args.push_back(level);
    std::string out;
    ASSERT_EQ(RunProgram(args, &out), 0) << out;
  }

  // The launcher that InstallLauncher puts into the installation folder.
  fs::path Launcher() const { return install / "launcher"; }
  // Copies the built launcher there, set to fetch from baseUrl (MakeLauncher).
  // Call it under ASSERT_NO_FATAL_FAILURE.
  void InstallLauncher(const std::string& baseUrl) { MakeLauncher(Launcher(), baseUrl); }
};

}  // namespace SessionE2E
