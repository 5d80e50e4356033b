#pragma once
// One launcher per installation: an advisory lock (flock) on a small file in
// the installation folder. The kernel drops the lock when its holder dies, so
// a file left behind by a killed launcher is simply taken over. The holder
// writes its process id into the file, so a second launcher can ask it to
// raise its window (SIGUSR1) before leaving. On Windows (win/InstanceLock.cpp)
// the lock is a byte-range lock with the same behaviour.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "formats/ReservedNames.h"
#include "platform/UniqueFd.h"

class InstanceLock {
 public:
  enum class State { Held, Busy, Failed };

  static constexpr std::string_view kFileName = ReservedNames::kLockFile;

  // Tries once, without waiting. Busy: another open of the file holds it (in
  // another process, or in this one); Holder() then names its process when
  // the file tells it.
  static InstanceLock Acquire(const std::filesystem::path& folder);

  InstanceLock(InstanceLock&& other) noexcept = default;
  InstanceLock& operator=(InstanceLock&& other) noexcept = default;

  State state() const { return state_; }
  pid_t Holder() const { return holder_; }
  const std::string& Error() const { return error_; }
  // Gives the lock up now (the file stays; it means nothing unlocked):
  // closing the only open of the file drops the lock.
  void Release() { fd_.Reset(); }

  // The lock of the running launcher, kept until the process ends or until
  // ReleaseProcessLock: a self-update calls it when it hands the folder to the
  // new launcher, so the restart is never refused by the old process.
  static State AcquireForProcess(const std::filesystem::path& folder, pid_t* holder = nullptr);
  static void ReleaseProcessLock();

  // The process id a holder writes into the lock file: decimal digits, then a
  // newline or the end. 0 for anything else (no holder can be named).
  static pid_t ParseHolder(std::string_view text);

 private:
  InstanceLock() = default;
  UniqueFd fd_;
  State state_ = State::Failed;
  pid_t holder_ = 0;
  std::string error_;
};

// Requests to raise the running launcher's window, delivered as SIGUSR1. The
// handler only writes a byte into a pipe; the main loop watches its read end.
namespace RaiseRequests {

// Installs the handler (before the lock is taken, so a holder named in the
// lock file never dies of the signal). Returns the pipe's read end, or -1.
// On Windows, which has no launcher window yet, there are no requests: -1,
// and Send returns false.
int Install();
// The read end Install returned, or -1 before it ran.
int ReadEnd();
// Reads every pending request; returns how many there were.
int Drain(int fd);
// Asks the launcher with this process id to raise its window.
bool Send(pid_t holder);

}  // namespace RaiseRequests
