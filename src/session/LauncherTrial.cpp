/*
 * Starts a downloaded launcher with the self-test option and turns the outcome into success or a
 * short reason for refusing it. Run reports a failed start itself and leaves a finished, crashed
 * or timed-out run to Verdict, whose empty string means passed. Verdict adds the program's last
 * printed line after a crash or a nonzero exit code.
 */
#include "session/LauncherTrial.h"

#include <cstdio>

namespace LauncherTrial {
namespace {

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The last line the program printed, cut to a readable length: where a
// launcher that failed its self-test says why.
std::string LastLine(const std::string& output) {
  size_t end = output.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  // Searching back from the last visible character skips trailing newlines: for "a\nbad\n" end is
  // 4 and start is 1, so three characters from position 2 give "bad".
  const size_t start = output.find_last_of('\n', end);
  std::string line = output.substr(start == std::string::npos ? 0 : start + 1,
                                   end + 1 - (start == std::string::npos ? 0 : start + 1));
  constexpr size_t kMost = 300;
  if (line.size() > kMost) line = line.substr(0, kMost) + "...";
  return line;
}

#ifdef _WIN32
std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}
#endif

}  // namespace

std::string Verdict(const TimedRun::Outcome& outcome) {
  using End = TimedRun::Outcome::End;
  std::string why;
  switch (outcome.end) {
    case End::TimedOut:
      return "it did not finish within " + std::to_string(kTimeLimit.count()) + " s";
    case End::Crashed:
#ifdef _WIN32
      why = "it crashed (" + Hex(outcome.code) + ")";
#else
      why = "it crashed (signal " + std::to_string(outcome.code) + ")";
#endif
      break;
    case End::Exited:
      if (outcome.code != 0) {
        why = "it ended with code " + std::to_string(outcome.code);
      } else if (outcome.output.find(kPassedLine) == std::string::npos) {
        return "it is not a launcher that can test itself";
      } else {
        return {};
      }
      break;
  }
  // Only a crash or a nonzero exit code gets here: code 3 with the last line "no display" gives
  // "it ended with code 3: no display", and blank output adds nothing.
  if (const std::string said = LastLine(outcome.output); !said.empty()) why += ": " + said;
  return why;
}

Result<void> Run(const std::filesystem::path& launcher,
                 const std::filesystem::path& workingDirectory) {
  const Result<TimedRun::Outcome> outcome =
      TimedRun::Run(Utf8Of(launcher), {std::string(kOption)}, Utf8Of(workingDirectory),
                    std::chrono::duration_cast<std::chrono::milliseconds>(kTimeLimit));
  if (!outcome) return Fail("it cannot be started (" + outcome.message() + ")");
  if (std::string why = Verdict(*outcome); !why.empty()) return Fail(std::move(why));
  return {};
}

}  // namespace LauncherTrial
