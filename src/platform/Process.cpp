#include "platform/Process.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SpawnObjects.h"

extern char** environ;

namespace {

std::vector<std::string> MergedEnvironment(const EnvOverrides& env) {
  std::vector<std::string> merged;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : env) {
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
          entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) merged.push_back(entry);
  }
  for (const auto& [name, value] : env) merged.push_back(name + "=" + value);
  return merged;
}

Error Failure(const std::string& path, int code) {
  return Fail("cannot start " + path + ": " + std::strerror(code));
}

}  // namespace

Result<pid_t> StartProcess(const std::string& path, const std::string& workingFolder,
                           const EnvOverrides& env) {
  if (path.empty() || path.find('\0') != std::string::npos) return Failure(path, ENOENT);
  std::vector<std::string> envText = MergedEnvironment(env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};

  SpawnObjects::FileActions fa;
  if (!workingFolder.empty()) {
    const int rc = posix_spawn_file_actions_addchdir_np(&fa.value, workingFolder.c_str());
    if (rc != 0) return Failure(path, rc);
  }
  pid_t pid = -1;
  // posix_spawn (not posix_spawnp): the path is taken as it stands.
  const int rc = posix_spawn(&pid, path.c_str(), &fa.value, nullptr, argv, envp.data());
  if (rc != 0) return Failure(path, rc);
  return pid;
}
