#pragma once
// How often the taskbar button's progress changes: whole percents only, sent
// when the percent changes, at most one value per kMinIntervalMs; a newer
// value within the interval is held and sent when it is over (the newest
// then). States are sent at once and drop a held value. The clock is given,
// so the rule is tested without waiting.
#include <algorithm>
#include <cstdint>
#include <optional>

class TaskbarRate {
 public:
  static constexpr int64_t kMinIntervalMs = 100;

  // The percent to show now, or nothing (unchanged, or held for later).
  std::optional<int> Value(int64_t position, int64_t max, int64_t nowMs) {
    const int percent = Percent(position, max);
    if (percent == shown_) {
      pending_ = -1;
      return std::nullopt;
    }
    if (shown_ >= 0 && nowMs - sentAt_ < kMinIntervalMs) {
      pending_ = percent;
      return std::nullopt;
    }
    return Sent(percent, nowMs);
  }
  // The held percent once its interval is over.
  std::optional<int> Flush(int64_t nowMs) {
    if (pending_ < 0 || nowMs - sentAt_ < kMinIntervalMs) return std::nullopt;
    return Sent(pending_, nowMs);
  }
  // Milliseconds until a held percent may be sent; nothing when none is held.
  std::optional<int64_t> Wait(int64_t nowMs) const {
    if (pending_ < 0) return std::nullopt;
    return std::max<int64_t>(0, kMinIntervalMs - (nowMs - sentAt_));
  }
  // A state was sent: the button shows no value any more.
  void StateSent() {
    pending_ = -1;
    shown_ = -1;
  }

  static int Percent(int64_t position, int64_t max) {
    if (max <= 0) return 0;
    const int64_t p = std::clamp<int64_t>(position, 0, max);
    return static_cast<int>(static_cast<double>(p) * 100.0 / static_cast<double>(max));
  }

 private:
  int Sent(int percent, int64_t nowMs) {
    shown_ = percent;
    pending_ = -1;
    sentAt_ = nowMs;
    return percent;
  }

  int shown_ = -1;
  int pending_ = -1;
  int64_t sentAt_ = 0;
};
