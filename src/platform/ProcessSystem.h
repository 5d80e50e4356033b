#pragma once
// The two halves of StartProcess: Process.cpp checks the path and words the
// failures the same on every system; posix/ProcessSystem.cpp (win/ProcessSystem.cpp
// on Windows) starts the program with the system's own calls.
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "formats/Result.h"
#include "platform/Process.h"

namespace ProcessSystem {

// Starts the program at `path`, which is not empty and holds no NUL.
Result<pid_t> Spawn(const std::string& path, const std::string& workingFolder,
                    const EnvOverrides& env);

// "cannot start PATH: " and the C library's words for the errno value `code`.
Error StartFailure(const std::string& path, int code);

// The environment a started program is given, by one rule on every system:
// this process's entries ("NAME=value", narrow on Linux, UTF-16 on Windows)
// in their order, less those that an override's variable replaces, then the
// overrides as "NAME=value". `sets(entry, name)` says whether the entry sets
// the variable `name`, comparing names as the system does.
template <class String, class Sets>
std::vector<String> MergedEnvironment(const std::vector<String>& current,
                                      const std::vector<std::pair<String, String>>& overrides,
                                      Sets sets) {
  std::vector<String> merged;
  for (const String& entry : current) {
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const auto& o) { return sets(entry, o.first); });
    if (!replaced) merged.push_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    String entry = name;
    entry += typename String::value_type('=');
    entry += value;
    merged.push_back(std::move(entry));
  }
  return merged;
}

}  // namespace ProcessSystem
