// The parts of FileIo that are the same on every system; posix/FileIoSystem.cpp
// (win/FileIoSystem.cpp on Windows) holds the system calls.
#include "platform/FileIo.h"

namespace FileIo {

bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = WriteSome(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace FileIo
