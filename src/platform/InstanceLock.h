#pragma once
// One launcher per installation: an advisory lock (flock) on a small file in
// the installation folder. The kernel drops the lock when its holder dies, so
// a file left behind by a killed launcher is simply taken over. The holder
// writes its process id into the file to name itself; nothing is ever sent
// to that id. A lock file that cannot be used (a folder, a FIFO, a link,
// unreadable) is a failure with its reason, never a free folder. On Windows
// (win/InstanceLock.cpp) the lock is a byte-range lock with the same behaviour.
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
  // the file tells it. Failed: Error() says what is wrong with the file.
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
  static State AcquireForProcess(const std::filesystem::path& folder, pid_t* holder = nullptr,
                                 std::string* error = nullptr);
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

// Requests to raise the running launcher's window. The launcher that holds
// the lock listens on a Unix-domain socket in the installation
// (ReservedNames::kRaiseSocket); a second launcher connects there and sends
// one request. Only a program listening in that folder can be reached: no
// signal goes to a process id read from a file. On Windows (engineer's seam
// in win/InstanceLock.cpp) the window is found and sent a registered message.
namespace RaiseRequests {

// Listens for requests on the installation's socket; call it while holding
// the lock (a socket left by a dead launcher is replaced; anything else at
// that name is left alone and no requests are taken). Returns the listening
// descriptor for the main loop to watch, or -1.
int Listen(const std::filesystem::path& folder);
// The descriptor Listen returned, or -1 before it ran.
int ReadEnd();
// Takes every pending request; returns how many asked for the window.
int Drain(int fd);
// Asks the launcher that holds `folder` to raise its window; false when no
// launcher listens there.
bool Send(const std::filesystem::path& folder);

}  // namespace RaiseRequests
