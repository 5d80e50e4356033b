#pragma once
// Facts about the running launcher process that the self-update needs: where
// its executable lies, its process id, its working directory and the options
// it was started with (the restarted launcher gets the same).
#include <cstdint>
#include <string>
#include <vector>

namespace SelfProcess {

// Absolute path of the running executable (UTF-8 on Windows); empty when it
// cannot be read. ExecutablePath and ProcessId are the system's side:
// posix/SelfProcessSystem.cpp, and win/SelfProcessSystem.cpp on Windows.
std::string ExecutablePath();
uint32_t ProcessId();
// Absolute working directory; empty when it cannot be read.
std::string WorkingDirectory();

// The program entry records its command-line options (without argv[0]).
void SetArguments(std::vector<std::string> arguments);
std::vector<std::string> Arguments();

// Folder part and file-name part of an absolute path ("/a/b" -> "/a", "b";
// on Windows "C:\a\b.exe" -> "C:\a", "b.exe").
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace SelfProcess
