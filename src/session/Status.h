#pragma once
// The status record: what the window's controls should show. The session
// thread fills it and marks what changed; the main thread applies the changed
// members inside a synchronous call.
#include <cstdint>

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
}  // namespace StatusCode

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
