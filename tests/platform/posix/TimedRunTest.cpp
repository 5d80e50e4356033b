// Running a program to its end under a time limit: how it ended, what it
// printed, and a program that would not end is killed with what it started.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/TimedRun.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using End = TimedRun::Outcome::End;

TEST(TimedRun, TellsHowTheProgramEndedAndWhatItPrinted) {
  const struct {
    const char* script;
    End end;
    uint32_t code;
    const char* output;
  } cases[] = {
      {"echo out; echo err >&2; exit 0", End::Exited, 0, "out\nerr\n"},
      {"echo why >&2; exit 3", End::Exited, 3, "why\n"},
      {"echo before; kill -SEGV $$", End::Crashed, SIGSEGV, "before\n"},
      // Reads its input: it gets an empty one rather than the caller's.
      {"cat; echo done", End::Exited, 0, "done\n"},
  };
  for (const auto& c : cases) {
    const Result<TimedRun::Outcome> run = TimedRun::Run("/bin/sh", {"-c", c.script}, "/", 20s);
    ASSERT_TRUE(run) << run.message();
    EXPECT_EQ(run->end, c.end) << c.script;
    EXPECT_EQ(run->code, c.code) << c.script;
    EXPECT_EQ(run->output, c.output) << c.script;
  }
}

TEST(TimedRun, RunsInTheFolderGivenAndKeepsOnlyTheStartOfAFlood) {
  TestFiles::TempDir tmp{"timed-run"};
  const Result<TimedRun::Outcome> here =
      TimedRun::Run("/bin/sh", {"-c", "pwd"}, tmp.path().string(), 20s);
  ASSERT_TRUE(here) << here.message();
  EXPECT_EQ(here->output, tmp.path().string() + "\n");
  // Far more than the limit: read to the end (the program never blocks), kept in part.
  const Result<TimedRun::Outcome> flood =
      TimedRun::Run("/bin/sh", {"-c", "head -c 1000000 /dev/zero; exit 4"}, "/", 20s);
  ASSERT_TRUE(flood) << flood.message();
  EXPECT_EQ(flood->end, End::Exited);
  EXPECT_EQ(flood->code, 4u);
  EXPECT_EQ(flood->output.size(), TimedRun::kOutputLimit);
}

TEST(TimedRun, AProgramStillRunningAtTheLimitIsKilledWithWhatItStarted) {
  TestFiles::TempDir tmp{"timed-run"};
  const fs::path pidFile = tmp.path() / "child.pid";
  // The program starts a child of its own, says so, then waits for ever.
  const std::string script = "sleep 600 & echo $! > '" + pidFile.string() + "'; echo up; wait";
  const Result<TimedRun::Outcome> run = TimedRun::Run("/bin/sh", {"-c", script}, "/", 300ms);
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(run->end, End::TimedOut);
  EXPECT_EQ(run->output, "up\n");
  const pid_t child = std::stoi(TestFiles::ReadFile(pidFile));
  // Killed: gone, or a zombie left for whoever reaps orphans here.
  auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone()) << child;
}

// What the launcher ignores or blocks is not the tried program's business: it
// starts with those signals at their defaults and unblocked, its arguments
// as given.
TEST(TimedRun, TheProgramStartsWithDefaultSignalsAndItsArgumentsAsGiven) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &before), 0);
  sigset_t usr1, mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &mask), 0);
  // The program's own process status, read by that process (no shell between).
  const Result<TimedRun::Outcome> status =
      TimedRun::Run("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}, "/", 20s);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTERM, &before, nullptr);
  ASSERT_TRUE(status) << status.message();
  const auto maskOf = [&](const std::string& name) {
    const size_t at = status->output.find(name + ":\t");
    return at == std::string::npos
               ? ~0ull
               : std::stoull(status->output.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(maskOf("SigBlk") & (1ull << (SIGUSR1 - 1)), 0u) << status->output;
  EXPECT_EQ(maskOf("SigIgn") & (1ull << (SIGTERM - 1)), 0u) << status->output;

  const Result<TimedRun::Outcome> words = TimedRun::Run(
      "/bin/sh", {"-c", "printf '[%s]' \"$@\"", "sh", "two words", "", "$HOME"}, "/", 20s);
  ASSERT_TRUE(words) << words.message();
  EXPECT_EQ(words->output, "[two words][][$HOME]");
}

TEST(TimedRun, WhatCannotBeStartedIsAnError) {
  TestFiles::TempDir tmp{"timed-run"};
  const fs::path text = tmp.path() / "not a program";
  TestFiles::WriteFile(text, "just words\n");
  fs::permissions(text, fs::perms::owner_all);
  for (const std::string& program :
       {text.string(), (tmp.path() / "missing").string(), std::string("relative/program")}) {
    const Result<TimedRun::Outcome> run = TimedRun::Run(program, {}, "/", 20s);
    ASSERT_FALSE(run) << program;
    EXPECT_NE(run.message().find(program), std::string::npos) << run.message();
  }
}

}  // namespace
