#pragma once
// Running a program to its end under a time limit and reading what it
// printed: the self-update tries a downloaded launcher this way before it
// lets it replace the running one.
#include <chrono>
#include <string>
#include <vector>

#include "formats/Result.h"

namespace TimedRun {

struct Outcome {
  enum class End {
    Exited,    // ended by itself; code is its exit code
    Crashed,   // ended by a signal (POSIX) or an exception (Windows); code says which
    TimedOut,  // still running at the limit: it was killed
  };
  End end = End::Exited;
  uint32_t code = 0;
  // Standard output and error together, at most kOutputLimit bytes of it.
  std::string output;
};

inline constexpr size_t kOutputLimit = 64 * 1024;

// Runs the program at exactly this path (no PATH search, no shell) with these
// arguments in workingDirectory, its standard input empty, and waits for it
// up to `limit`. A program still running then is killed together with what it
// started (its process group, its job on Windows). An error means it could
// not be started at all (not an executable, missing, not permitted).
Result<Outcome> Run(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& workingDirectory, std::chrono::milliseconds limit);

}  // namespace TimedRun
