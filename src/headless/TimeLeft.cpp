#include "headless/TimeLeft.h"

#include <algorithm>
#include <cmath>

#include "session/Status.h"

namespace {
// The smoothing's time constant: a change of the line's speed shows fully
// after about this many seconds.
constexpr double kSmoothing = 8;
constexpr double kMinWatched = 3;
constexpr double kMinStep = 0.5;
}  // namespace

void TimeLeft::Reset() {
  lastTime_.reset();
  lastPosition_ = 0;
  left_ = 0;
  watched_ = 0;
  rate_ = 0;
}

void TimeLeft::Sample(double seconds, int64_t position, int64_t total) {
  if (!lastTime_ || position < lastPosition_ || seconds < *lastTime_) {
    Reset();
    lastTime_ = seconds;
    lastPosition_ = position;
    left_ = total - position;
    return;
  }
  left_ = total - position;
  const double step = seconds - *lastTime_;
  if (step < kMinStep) return;
  const double rate = static_cast<double>(position - lastPosition_) / step;
  // Early samples weigh more, so the first estimate is not stuck near zero.
  const double weight = watched_ == 0 ? 1 : 1 - std::exp(-step / kSmoothing);
  rate_ += (rate - rate_) * weight;
  watched_ += step;
  lastTime_ = seconds;
  lastPosition_ = position;
}

std::optional<int64_t> TimeLeft::Seconds() const {
  if (watched_ < kMinWatched || rate_ <= 0 || left_ < 0) return std::nullopt;
  const double seconds = static_cast<double>(left_) / rate_;
  if (seconds > 1e7) return std::nullopt;
  return static_cast<int64_t>(std::ceil(seconds));
}

Text TimeLeftText(const LanguageStrings* strings, int64_t seconds) {
  if (seconds < 60) {
    // Under a minute, in steps of five seconds: a count that ticks every
    // second reads as noise.
    const int64_t shown = std::max<int64_t>(5, (seconds + 4) / 5 * 5);
    if (shown < 60) return RenderNumbers(StringId::Get(strings, StringId::kSecondsLeft), {shown});
    seconds = 60;
  }
  const int64_t minutes = (seconds + 59) / 60;
  if (minutes < 60) return RenderNumbers(StringId::Get(strings, StringId::kMinutesLeft), {minutes});
  return RenderNumbers(StringId::Get(strings, StringId::kHoursLeft), {minutes / 60, minutes % 60});
}
