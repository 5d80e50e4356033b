// The running process's executable and id on Linux.
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/SelfProcess.h"

namespace SelfProcess {

std::string ExecutablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace SelfProcess
