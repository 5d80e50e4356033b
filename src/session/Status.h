#pragma once
// The status record: what the window's controls should show. The session
// thread fills it and marks what changed; the main thread applies the changed
// members inside a synchronous call.
#include <cstdint>
#include <vector>

#include "platform/Text.h"
#include "platform/Views.h"

// Status codes kept in the tag of the status label. A negative code -n means
// language string n rendered with a path.
namespace StatusCode {
constexpr int32_t kChecking = 1;
constexpr int32_t kFailed = 3;
constexpr int32_t kDownloading = -4;
constexpr int32_t kDone = 6;
constexpr int32_t kUpToDate = 7;
constexpr int32_t kManifest = 8;
// A transfer failed on the way; the session waits and tries again.
constexpr int32_t kRetrying = 11;
// The session moved to another of its servers (rendered with its address).
constexpr int32_t kUsingServer = -26;
}  // namespace StatusCode

// Language strings added after the original table (ids 0 to 10). A table
// that lacks them (an operator's own) falls back to the built-in text.
namespace StringId {
constexpr int kRetrying = 11;     // "Connection lost, retrying in %1 s (%2 of %3)"
constexpr int kSecondsLeft = 12;  // "%1 s left"
constexpr int kMinutesLeft = 13;  // "%1 min left"
constexpr int kHoursLeft = 14;    // "%1 h %2 min left"
constexpr int kNoSpace = 15;      // "Not enough free disk space: %s more needed"
constexpr int kLast = 15;
// Added after LanguageTexts' 16 to 24 and the window's 25.
constexpr int kUsingServer = 26;  // "Downloading from %s"
// The English text of an added id; empty for the original ones.
Text BuiltIn(int id);
// String id of the list, or the built-in text where the list lacks an added one.
Text Get(const LanguageStrings* strings, int id);
}  // namespace StringId

class StatusRecord {
 public:
  StatusRecord& SetFilePosition(int64_t v);
  StatusRecord& SetFileMax(int64_t v);
  StatusRecord& SetTotalPosition(int64_t v);
  StatusRecord& SetTotalMax(int64_t v);
  StatusRecord& SetStatusText(Text v);
  StatusRecord& SetDownloadText(Text v);
  StatusRecord& SetSpeedText(Text v);

  int64_t filePosition = 0;
  int64_t fileMax = 0;
  int64_t totalPosition = 0;
  int64_t totalMax = 0;
  Text statusText;
  Text downloadText;
  Text speedText;
  bool filePositionChanged = false;
  bool totalPositionChanged = false;
  bool fileMaxChanged = false;
  bool totalMaxChanged = false;
  bool statusTextChanged = false;
  bool downloadTextChanged = false;
  bool speedTextChanged = false;
};

// The controls a publication reaches; any of them may be absent.
struct StatusTargets {
  LabelView* lblStatus = nullptr;
  LabelView* downloadStatus = nullptr;
  LabelView* speedStatus = nullptr;
  ProgressBarView* fileProgress = nullptr;
  ProgressBarView* totalProgress = nullptr;
  TaskbarSlot* taskbar = nullptr;
};

// Main-thread half of PublishStatus: applies the changed members in the fixed
// order and clears their flags. The taskbar gets the total bar's position and
// the maximum the bar has before a maximum change of the same publication.
void ApplyStatus(StatusRecord& status, const StatusTargets& targets);

// The first "%s" of the template replaced by arg; without "%s", arg appended.
Text RenderStatusText(const Text& templ, const Text& arg);

// "%1" to "%9" of the template replaced by the numbers in decimal; a mark
// without its number stays as it is.
Text RenderNumbers(const Text& templ, const std::vector<int64_t>& numbers);

// The status text of a code in a language: string |code| rendered with the
// path for a negative code, with the numbers for a code that carries them.
Text StatusTextFor(const LanguageStrings* strings, int32_t code, const Text& path,
                   const std::vector<int64_t>& numbers);
