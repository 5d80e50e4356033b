#pragma once
// The trial a downloaded launcher passes before it may replace the running
// one: it is started with --self-test, must end by itself within the time
// limit with exit code 0 and say that it passed. Anything else (it cannot be
// started, crashes, hangs, ends with another code) keeps it out.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/Result.h"
#include "platform/TimedRun.h"

namespace LauncherTrial {

// The option the new launcher is tried with.
inline constexpr std::string_view kOption = "--self-test";
// The line a launcher prints when its self-test passed (followed by its
// version); an unrelated program that merely exits 0 does not print it.
inline constexpr std::string_view kPassedLine = "Quarnel launcher self-test passed: version ";

// Generous for a slow machine starting a program it has never run (virus
// scanners hold a new executable on Windows); short enough that a hanging
// launcher does not hold the update for long.
inline constexpr std::chrono::seconds kTimeLimit{20};

// Why an outcome fails the trial, in a few words for the player's box; empty
// when it passed.
std::string Verdict(const TimedRun::Outcome& outcome);

// Runs the launcher at `launcher` with kOption in workingDirectory under
// kTimeLimit. The error says why it failed.
Result<void> Run(const std::filesystem::path& launcher,
                 const std::filesystem::path& workingDirectory);

}  // namespace LauncherTrial
