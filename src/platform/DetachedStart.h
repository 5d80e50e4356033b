#pragma once
// Starting a program that must outlive the launcher (the self-update script):
// in a session of its own, without a terminal, with its standard streams on
// /dev/null, and in a given working directory.
#include <sys/types.h>

#include <string>
#include <vector>

namespace DetachedStart {

struct Result {
  pid_t pid = -1;     // the started process; the caller need not wait for it
  std::string error;  // empty on success
  bool Ok() const { return error.empty(); }
};

// Runs the program at exactly this path (no PATH search, no shell): argv[0] is
// the path, then arguments unchanged. Descriptors other than 0, 1 and 2 are
// not inherited, and signal dispositions start at their defaults.
Result Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingDirectory);

// Runs the script at scriptPath, detached as above, with the system's own
// interpreter: /bin/sh here, cmd.exe on Windows.
Result StartScript(const std::string& scriptPath, const std::string& workingDirectory);

// The form of script StartScript runs on this system.
enum class ScriptKind { Sh, Batch };
ScriptKind NativeScriptKind();

}  // namespace DetachedStart
