#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

namespace {

std::atomic<int> g_raiseWriteFd{-1};
std::atomic<int> g_raiseReadFd{-1};

// The process id written in the lock file: decimal digits and a newline.
pid_t ReadHolder(int fd) {
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  return InstanceLock::ParseHolder(std::string_view(buffer, static_cast<size_t>(n)));
}

void WriteHolder(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  // A shorter id than the last holder's must not leave its digits behind.
  if (::ftruncate(fd, 0) != 0) return;
  const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  (void)written;  // the id only helps raise the window; the lock is what counts
}

void OnRaiseSignal(int) {
  const int saved = errno;
  const int fd = g_raiseWriteFd.load();
  if (fd >= 0) {
    const char byte = 'r';
    const ssize_t n = ::write(fd, &byte, 1);
    (void)n;  // a full pipe already holds a request
  }
  errno = saved;
}

}  // namespace

InstanceLock InstanceLock::Acquire(const std::filesystem::path& folder) {
  InstanceLock lock;
  const std::filesystem::path file = folder / kFileName;
  lock.fd_.Reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!lock.fd_) {
    lock.error_ = file.string() + ": " + std::strerror(errno);
    return lock;
  }
  if (::flock(lock.fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      lock.state_ = State::Busy;
      lock.holder_ = ReadHolder(lock.fd_.Get());
    } else {
      lock.error_ = file.string() + ": " + std::strerror(error);
    }
    lock.Release();
    return lock;
  }
  WriteHolder(lock.fd_.Get());
  lock.state_ = State::Held;
  lock.holder_ = ::getpid();
  return lock;
}

namespace RaiseRequests {

int Install() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without a pipe the signal must still not end the launcher.
    std::signal(SIGUSR1, SIG_IGN);
    return -1;
  }
  const int old = g_raiseWriteFd.exchange(fds[1]);
  if (old >= 0) ::close(old);
  struct sigaction action {};
  action.sa_handler = OnRaiseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &action, nullptr);
  const int oldRead = g_raiseReadFd.exchange(fds[0]);
  if (oldRead >= 0) ::close(oldRead);
  return fds[0];
}

int ReadEnd() { return g_raiseReadFd.load(); }

int Drain(int fd) {
  int count = 0;
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    count += static_cast<int>(n);
  }
  return count;
}

bool Send(pid_t holder) { return holder > 0 && ::kill(holder, SIGUSR1) == 0; }

}  // namespace RaiseRequests
