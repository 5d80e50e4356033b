#include "platform/Process.h"

#include <cerrno>
#include <cstring>

#include "platform/ProcessSystem.h"

Error ProcessSystem::StartFailure(const std::string& path, int code) {
  return Fail("cannot start " + path + ": " + std::strerror(code));
}

Result<pid_t> StartProcess(const std::string& path, const std::string& workingFolder,
                           const EnvOverrides& env) {
  // No system names a file by an empty path or one with a NUL inside.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return ProcessSystem::StartFailure(path, ENOENT);
  }
  return ProcessSystem::Spawn(path, workingFolder, env);
}
