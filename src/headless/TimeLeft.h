#pragma once
// The time a download has left, from the bytes it has fetched so far: a rate
// smoothed over several seconds, so the estimate does not jump with every
// burst or pause of the line.
#include <cstdint>
#include <optional>

#include "platform/Text.h"
#include "platform/Views.h"

class TimeLeft {
 public:
  // position of total bytes at `seconds` on any steady clock. A position that
  // goes back (a file started again) begins the estimate anew.
  void Sample(double seconds, int64_t position, int64_t total);
  // Nothing until the rate has been watched for a few seconds.
  std::optional<int64_t> Seconds() const;
  void Reset();

 private:
  std::optional<double> lastTime_;
  int64_t lastPosition_ = 0;
  int64_t left_ = 0;
  double watched_ = 0;  // seconds of rate seen since the last reset
  double rate_ = 0;     // bytes a second, smoothed
};

// "45 s left", "2 min left", "1 h 5 min left" in the language of strings.
Text TimeLeftText(const LanguageStrings* strings, int64_t seconds);
