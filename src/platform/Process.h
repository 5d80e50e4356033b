#pragma once
// Starting another program: the exact file named, never searched for on PATH
// and never split at spaces, in a chosen working folder, with extra
// environment variables given to the child only.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct SpawnResult {
  bool started = false;
  int error = 0;  // errno value when not started
  pid_t pid = -1;
};

using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// The child sees this process's environment with `env` added or replacing
// variables of the same name; its argument list is the path alone. The caller
// does not have to wait for it.
SpawnResult StartProcess(const std::string& path, const std::string& workingFolder,
                         const EnvOverrides& env);
