#pragma once
// The pace of a progress value on a slow display (the taskbar button): at
// most one value per interval, measured from the last value that went out. A
// value that comes sooner is held; only the newest held value goes out, once
// the interval is over. The owner brings the clock (any monotonic clock, the
// interval in its unit) and a timer: a timer that fires early sends nothing
// and is armed again for the rest, and values that pile up behind a blocked
// main loop leave as one.
#include <cstdint>
#include <optional>

class ProgressPacer {
 public:
  // What the owner does after an offer or a timer tick.
  struct Step {
    std::optional<int> send;  // a value to send now
    int64_t wakeIn = -1;      // arm the timer for this long; -1: no timer needed
  };

  explicit ProgressPacer(int64_t interval) : interval_(interval) {}

  // A new value at the clock's time now. The value shown again drops a held
  // one: the display is right as it is.
  Step Offer(int value, int64_t now) {
    if (value == shown_) {
      held_.reset();
      return {};
    }
    held_ = value;
    return Due(now);
  }

  // The owner's timer fired: the held value goes out if its time has come.
  Step Tick(int64_t now) { return Due(now); }

  // A state change went out. It drops a held value; hidden, the display
  // forgets its value, so the next one is sent even when it is the same.
  void Reset(bool hidden) {
    held_.reset();
    if (hidden) shown_.reset();
  }

 private:
  Step Due(int64_t now) {
    if (!held_) return {};
    if (anySent_ && now - lastSent_ < interval_) return Pending(now);
    shown_ = held_;
    held_.reset();
    lastSent_ = now;
    anySent_ = true;
    return {shown_, -1};
  }

  Step Pending(int64_t now) const {
    if (!held_) return {};
    return {std::nullopt, lastSent_ + interval_ - now};
  }

  int64_t interval_;
  std::optional<int> shown_;  // the value the display shows
  std::optional<int> held_;   // a newer value waiting for the interval
  bool anySent_ = false;
  int64_t lastSent_ = 0;  // when the last value went out
};
