#pragma once
// Starting another program: the exact file named, never searched for on PATH
// and never split at spaces, in a chosen working folder, with extra
// environment variables given to the child only.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/Result.h"

using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// The child sees this process's environment with `env` added or replacing
// variables of the same name; its argument list is the path alone. The caller
// does not have to wait for it. Returns the started process.
Result<pid_t> StartProcess(const std::string& path, const std::string& workingFolder,
                           const EnvOverrides& env);
