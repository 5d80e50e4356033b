/*
 * Pairs the init call of each spawn object with its destroy call, so a caller can hand &value to
 * posix_spawn and leave on any path without a cleanup step.
 */
#pragma once
// posix_spawn's file-action and attribute objects, destroyed with their scope.
#include <spawn.h>

namespace SpawnObjects {

struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  // A copy would have two destructors destroy one object.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
  posix_spawnattr_t value;
  Attributes() { posix_spawnattr_init(&value); }
  ~Attributes() { posix_spawnattr_destroy(&value); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

}  // namespace SpawnObjects
