#pragma once
// What our posix_spawn starts share (the timed run, the detached start): the
// program at exactly its path with its argument vector, the launcher's
// environment, and a child whose signals start as a fresh program expects.
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace PosixSpawn {

// Every signal the launcher may catch or ignore back at its default action,
// none blocked, and `flags` on top. 0 or an error number.
int ResetSignals(posix_spawnattr_t& attributes, short flags);

// Starts the program (no PATH search): argv[0] is its path, then the
// arguments unchanged; the launcher's environment. 0 or an error number.
int Start(pid_t& pid, const std::string& program, const std::vector<std::string>& arguments,
          const posix_spawn_file_actions_t& actions, const posix_spawnattr_t& attributes);

}  // namespace PosixSpawn
