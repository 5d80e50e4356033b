#pragma once
// packsmith's command line. Each command is one Add...Command function that
// declares its options and sets the action to run; the table in Commands.cpp
// lists them, so a new command is a new function and one line there.
#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <string>

#include "formats/Result.h"

namespace packsmith {

struct CommandContext {
  std::ostream& out;
  std::ostream& err;
  // Set by the chosen command's callback; returns the exit code.
  std::function<int()> action;
};

void AddSetCommand(CLI::App& app, CommandContext& ctx);
void AddShowCommand(CLI::App& app, CommandContext& ctx);
void AddPutCommand(CLI::App& app, CommandContext& ctx);
void AddStringsCommand(CLI::App& app, CommandContext& ctx);
void AddListCommand(CLI::App& app, CommandContext& ctx);
void AddAttachDefaultsCommand(CLI::App& app, CommandContext& ctx);
void AddPackCommand(CLI::App& app, CommandContext& ctx);
void AddTrustCommand(CLI::App& app, CommandContext& ctx);

// Parses the command line and runs the command. Exit codes: 0 done, 1 refused
// or failed (the launcher untouched), CLI11's codes for a malformed command line.
int RunPacksmith(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// A whole file's bytes, or why they cannot be read.
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace packsmith
