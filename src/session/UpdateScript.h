#pragma once
// The self-update script: it ends the running launcher, puts the downloaded
// executable in its place, starts it again and deletes itself. One builder
// renders the same steps as a Windows batch file or as a POSIX sh script.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/Result.h"

namespace UpdateScript {

enum class Form { Batch, Posix };

// What the script works on. Names are UTF-8 bytes.
struct Plan {
  uint32_t pid = 0;          // the running launcher's process
  std::string launcherName;  // file name of the running executable, no folder
  std::string path;          // the self entry's path as the manifest gives it
  bool renameNew = false;    // path + ".new" is waiting to be moved into place

  // Absolute folders: the launcher's own folder (it holds the old executable
  // and the script) and the working directory the manifest paths resolve
  // against; the script runs there. The Posix form names both in its lines;
  // the batch form's names are relative to the working directory.
  std::string launcherFolder;
  std::string workingDirectory;
  // Both forms: the restarted launcher's options.
  std::vector<std::string> arguments;
};

// "update.bat" or "update.sh".
const char* ScriptName(Form form);

// Batch: the lines "@echo off" ... "del update.bat", CR LF after each, no
// byte-order mark, with one line added after the wait: the old launcher is
// moved to LAUNCHER.quarnel-previous, kept for a rollback by hand until the
// new one has completed a session (the sh form does the same). The script
// prints nothing on its way: chcp and taskkill speak to nul, and the old
// launcher is deleted only where the move left it. ren gets the bare file
// name as its second name (it takes no folder there), and the start line the
// options, each quoted. Names and options that would change what cmd.exe runs
// (quotes, '%', '!', control characters) are refused.
// Posix: every name single-quoted, absolute paths throughout, so no name can change what sh runs.
// The whole script, or why none was built.
Result<std::string> Build(Form form, const Plan& plan);

// Writes the script of the form this system runs (update.bat on Windows,
// update.sh elsewhere) into the launcher folder, replacing an earlier one and
// never leaving a partial one, and starts it detached in the working
// directory.
Result<void> WriteAndStart(const Plan& plan);

// Wraps text in single quotes for sh; embedded quotes become '\''.
std::string ShellQuote(const std::string& text);

}  // namespace UpdateScript
