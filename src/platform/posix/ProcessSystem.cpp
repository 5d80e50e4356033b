// Starting another program on Linux: posix_spawn with the exact path, a
// chdir file action for the working folder and an environment of our own.
#include "platform/ProcessSystem.h"

#include <spawn.h>
#include <unistd.h>

#include "platform/SpawnObjects.h"

extern char** environ;

namespace {

std::vector<std::string> ChildEnvironment(const EnvOverrides& env) {
  std::vector<std::string> current;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) current.emplace_back(*e);
  return ProcessSystem::MergedEnvironment(
      current, env, [](const std::string& entry, const std::string& name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
      });
}

}  // namespace

Result<pid_t> ProcessSystem::Spawn(const std::string& path, const std::string& workingFolder,
                                   const EnvOverrides& env) {
  std::vector<std::string> envText = ChildEnvironment(env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};

  SpawnObjects::FileActions fa;
  if (!workingFolder.empty()) {
    const int rc = posix_spawn_file_actions_addchdir_np(&fa.value, workingFolder.c_str());
    if (rc != 0) return StartFailure(path, rc);
  }
  pid_t pid = -1;
  // posix_spawn (not posix_spawnp): the path is taken as it stands.
  const int rc = posix_spawn(&pid, path.c_str(), &fa.value, nullptr, argv, envp.data());
  if (rc != 0) return StartFailure(path, rc);
  return pid;
}
