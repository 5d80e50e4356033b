#include "platform/DetachedStart.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstring>

#include "platform/SpawnObjects.h"
#include "platform/posix/Spawn.h"

namespace DetachedStart {
namespace {

using SpawnObjects::Attributes;
using SpawnObjects::FileActions;

Error Failure(const std::string& what, int code) { return Fail(what + ": " + std::strerror(code)); }

}  // namespace

Result<pid_t> Start(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& workingDirectory) {
  if (program.empty() || program.front() != '/')
    return Fail("not an absolute program path: " + program);

  FileActions actions;
  int rc = posix_spawn_file_actions_addchdir_np(&actions.value, workingDirectory.c_str());
  for (int fd = 0; rc == 0 && fd <= 2; ++fd) {
    rc = posix_spawn_file_actions_addopen(&actions.value, fd, "/dev/null",
                                          fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Sockets and files the launcher holds open must not keep living in the script.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (rc != 0) return Failure("preparing the start", rc);

  Attributes attributes;
  // A session of its own: no controlling terminal, and no hang-up or terminal
  // signal reaches it when the launcher's terminal or process group goes.
  rc = PosixSpawn::ResetSignals(attributes.value, POSIX_SPAWN_SETSID);
  if (rc != 0) return Failure("preparing the start", rc);

  pid_t pid = -1;
  rc = PosixSpawn::Start(pid, program, arguments, actions.value, attributes.value);
  if (rc != 0) return Failure("starting " + program, rc);
  return pid;
}

Result<pid_t> StartScript(const std::string& scriptPath, const std::string& workingDirectory) {
  return Start("/bin/sh", {scriptPath}, workingDirectory);
}

ScriptKind NativeScriptKind() { return ScriptKind::Sh; }

}  // namespace DetachedStart
