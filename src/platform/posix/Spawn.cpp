/*
 * Prepares a child's signal attributes and starts a program with them. A caller runs ResetSignals
 * first and hands the same attributes to Start; both return the error number directly, not through
 * errno.
 */
#include "platform/posix/Spawn.h"

#include <signal.h>

extern char** environ;

namespace PosixSpawn {

int ResetSignals(posix_spawnattr_t& attributes, short flags) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  int rc = posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (rc == 0) {
    // setflags replaces the whole set, so the caller's flags must be joined in here. Without the
    // two signal bits posix_spawn ignores the mask and defaults set above.
    rc = posix_spawnattr_setflags(
        &attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  return rc;
}

int Start(pid_t& pid, const std::string& program, const std::vector<std::string>& arguments,
          const posix_spawn_file_actions_t& actions, const posix_spawnattr_t& attributes) {
  // posix_spawn takes writable words; these copies live until it returns.
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // argv points into words, which must not change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
}

}  // namespace PosixSpawn
