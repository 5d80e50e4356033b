/*
 * Runs a program until it exits or its time is up, and returns how it ended with the start of what
 * it printed. Its stdout and stderr share one pipe; a single loop checks for the exit, then the
 * deadline, then reads the pipe. Failures to start or wait come back as errors, while a crash or a
 * time-out is an ordinary Outcome.
 */
#include "platform/TimedRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/SpawnObjects.h"
#include "platform/UniqueFd.h"
#include "platform/posix/Spawn.h"

namespace TimedRun {
namespace {

using Clock = std::chrono::steady_clock;

Error Failure(const std::string& what, int code) { return Fail(what + ": " + std::strerror(code)); }

// Reads what is there; false at the end of the stream.
bool Drain(int fd, std::string& output) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Output past kOutputLimit is read but dropped, so the pipe keeps emptying: with 100 bytes
      // of room, a read of 4096 keeps 100. The inner min stops the unsigned subtraction from
      // wrapping.
      const size_t room = kOutputLimit - std::min(kOutputLimit, output.size());
      output.append(buffer, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // An empty pipe means more may come; any other error is treated like the end of the stream.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// code is the signal's number after a crash and the exit status otherwise.
Outcome::End EndOf(int status, uint32_t& code) {
  if (WIFSIGNALED(status)) {
    code = static_cast<uint32_t>(WTERMSIG(status));
    return Outcome::End::Crashed;
  }
  code = static_cast<uint32_t>(WEXITSTATUS(status));
  return Outcome::End::Exited;
}

}  // namespace

Result<Outcome> Run(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& workingDirectory, std::chrono::milliseconds limit) {
  if (program.empty() || program.front() != '/')
    return Fail("not an absolute program path: " + program);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Failure("making a pipe", errno);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);

  SpawnObjects::FileActions actions;
  int rc = posix_spawn_file_actions_addchdir_np(&actions.value, workingDirectory.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, writeEnd.Get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, writeEnd.Get(), 2);
  // Actions run in order, so this comes after the dup2 calls that still need the pipe's
  // descriptor.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (rc != 0) return Failure("preparing the start", rc);

  // A process group of its own, so a time-out ends what it started as well.
  SpawnObjects::Attributes attributes;
  rc = posix_spawnattr_setpgroup(&attributes.value, 0);
  if (rc == 0) rc = PosixSpawn::ResetSignals(attributes.value, POSIX_SPAWN_SETPGROUP);
  if (rc != 0) return Failure("preparing the start", rc);

  pid_t pid = -1;
  rc = PosixSpawn::Start(pid, program, arguments, actions.value, attributes.value);
  if (rc != 0) return Failure("cannot start " + program, rc);
  // While the parent kept its own write end, the read end would never reach end of stream.
  writeEnd.Reset();
  ::fcntl(readEnd.Get(), F_SETFL, ::fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);

  Outcome outcome;
  const Clock::time_point deadline = Clock::now() + limit;
  bool open = true;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return Failure("waiting for " + program, errno);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      // Reaps the killed child so that no zombie stays behind.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (open) Drain(readEnd.Get(), outcome.output);
      outcome.end = Outcome::End::TimedOut;
      return outcome;
    }
    // The output is read as it comes, so a talkative program never blocks on
    // a full pipe; once the pipe is closed the exit is polled in short steps.
    if (open) {
      pollfd watch{readEnd.Get(), POLLIN, 0};
      // Capped at 50 ms because a descendant can hold the pipe open after the program exits, and
      // only waitpid notices that exit. With 20 ms left it waits 20.
      const int wait = static_cast<int>(std::min<int64_t>(left.count(), 50));
      if (::poll(&watch, 1, wait) > 0) open = Drain(readEnd.Get(), outcome.output);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  // Picks up what was written between the last read and the exit.
  if (open) Drain(readEnd.Get(), outcome.output);
  outcome.end = EndOf(status, outcome.code);
  return outcome;
}

}  // namespace TimedRun
