#pragma once
// A descriptor that is not a FileHandle's: a folder held open for openat, a
// lock, a file handed to the kernel by number (sendfile). Closed when it goes;
// move-only. On Windows it is a C runtime descriptor.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  explicit operator bool() const { return IsOpen(); }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (and holds `fd` instead); false when the close
  // reported an error, such as a write that did not reach the file.
  bool Reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old < 0) return true;
#ifdef _WIN32
    return ::_close(old) == 0;
#else
    return ::close(old) == 0;
#endif
  }

 private:
  int fd_ = -1;
};
