#pragma once
// The terminal a stream writes to, for the headless display: whether there is
// one, and how wide it is. posix/Console.cpp on Linux, win/Console.cpp on Windows.
#include <cstddef>
#include <cstdio>
#include <optional>

namespace Console {

// Whether out writes to a terminal (a console on Windows), not to a file or pipe.
bool IsTerminal(std::FILE* out);
// Columns of the terminal out writes to; nothing when out is no terminal.
std::optional<size_t> Columns(std::FILE* out);

// A program without a console of its own (launcher.exe is a GUI program on
// Windows) writes to the console it was started from: stdout and stderr that
// have no handle yet are pointed at the parent's console. Pipes and files
// given by the parent stay as they are. Nothing to do on Linux.
void UseParentConsole();

}  // namespace Console
