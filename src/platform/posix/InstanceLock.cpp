#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

std::atomic<int> g_raiseListenFd{-1};

constexpr std::string_view kRaiseRequest = "raise\n";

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
  (void)written;  // the id only names the holder; the lock is what counts
}

// What stands at the lock file's name when it is no file a lock can be taken on.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// The raise socket's address: its path in the installation, or its name
// alone when that path is too long for an address and the installation is
// the working folder (as it is for the launcher).
bool RaiseAddress(const std::filesystem::path& folder, sockaddr_un& address, socklen_t& length) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / ReservedNames::kRaiseSocket).string();
  if (path.size() >= sizeof address.sun_path) {
    std::error_code error;
    if (!std::filesystem::equivalent(folder, std::filesystem::current_path(error), error) || error)
      return false;
    path = std::string(ReservedNames::kRaiseSocket);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace

InstanceLock InstanceLock::Acquire(const std::filesystem::path& folder) {
  InstanceLock lock;
  const std::filesystem::path file = folder / kFileName;
  // Never followed, never waited on (a FIFO in its place opens at once).
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  bool writable = true;
  lock.fd_.Reset(::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0644));
  if (!lock.fd_ && (errno == EACCES || errno == EPERM)) {
    // A file another user left (one run with sudo, say) still takes the lock:
    // a lock needs no write access. Only the holder's id goes unwritten.
    lock.fd_.Reset(::open(file.c_str(), O_RDONLY | kFlags));
    writable = false;
    if (!lock.fd_) errno = EACCES;
  }
  if (!lock.fd_) {
    const int error = errno;
    struct stat st {};
    if (error == ELOOP || error == EISDIR) {
      lock.error_ = file.string() + " is " +
                    (::lstat(file.c_str(), &st) == 0 ? KindOf(st.st_mode) : std::strerror(error));
    } else {
      lock.error_ = file.string() + ": " + std::strerror(error);
    }
    return lock;
  }
  struct stat st {};
  if (::fstat(lock.fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    lock.error_ = file.string() + " is " + KindOf(st.st_mode);
    lock.Release();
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
  if (writable) WriteHolder(lock.fd_.Get());
  lock.state_ = State::Held;
  lock.holder_ = ::getpid();
  return lock;
}

namespace RaiseRequests {

int Listen(const std::filesystem::path& folder) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!RaiseAddress(folder, address, length)) return -1;
  // The holder of the lock owns the name: a socket there is a dead
  // launcher's; anything else is left alone and no requests are taken.
  struct stat st {};
  if (::lstat(address.sun_path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || ::unlink(address.sun_path) != 0) return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  const int old = g_raiseListenFd.exchange(fd);
  if (old >= 0) ::close(old);
  return fd;
}

int ReadEnd() { return g_raiseListenFd.load(); }

int Drain(int fd) {
  int count = 0;
  for (;;) {
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The request follows the connection at once; a client that sends
    // nothing for a moment asked for nothing.
    char buffer[16] = {};
    size_t got = 0;
    pollfd p{client, POLLIN, 0};
    while (got < kRaiseRequest.size() && ::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::read(client, buffer + got, kRaiseRequest.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (std::string_view(buffer, got) == kRaiseRequest) ++count;
    ::close(client);
  }
  return count;
}

bool Send(const std::filesystem::path& folder) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!RaiseAddress(folder, address, length)) return false;
  // Only a socket is asked: a file or a FIFO in its place is nobody's channel.
  struct stat st {};
  if (::lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                    ::send(fd, kRaiseRequest.data(), kRaiseRequest.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(kRaiseRequest.size());
  ::close(fd);
  return sent;
}

}  // namespace RaiseRequests
