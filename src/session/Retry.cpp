#include "session/Retry.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace Retry {

std::optional<Schedule> Schedule::Parse(std::string_view text) {
  Schedule schedule;
  schedule.delaysMs.clear();
  if (text.empty()) return schedule;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string item(text.substr(start, end - start));
    if (item.empty() || item.find_first_not_of("0123456789.") != std::string::npos) {
      return std::nullopt;
    }
    char* stop = nullptr;
    const double seconds = std::strtod(item.c_str(), &stop);
    if (*stop != '\0' || !std::isfinite(seconds) || seconds > 60) return std::nullopt;
    schedule.delaysMs.push_back(static_cast<int64_t>(std::llround(seconds * 1000)));
    start = end + 1;
  }
  return schedule;
}

Schedule Schedule::FromEnvironment() {
  const char* text = std::getenv("QUARNEL_RETRY_DELAYS");
  if (text != nullptr) {
    if (std::optional<Schedule> parsed = Parse(text)) return *parsed;
  }
  return Schedule{};
}

bool IsPassing(Http::Outcome outcome) {
  switch (outcome) {
    case Http::Outcome::ConnectTimeout:
    case Http::Outcome::Silent:
    case Http::Outcome::NoName:
    case Http::Outcome::NoConnection:
    case Http::Outcome::Dropped:
      return true;
    case Http::Outcome::Done:
    case Http::Outcome::Stopped:
    case Http::Outcome::Failed:
      return false;
  }
  return false;
}

Verdict Judge(const Attempt& a) {
  // A busy or broken server (503 and the like) answers with no stream at all.
  if (a.httpCode >= 500 && !a.bodyUsed) return Verdict::Retry;
  // The status is not examined otherwise: whole streams are what counts.
  if (a.outcome == Http::Outcome::Done && a.complete) return Verdict::Done;
  if (a.outcome == Http::Outcome::Stopped && a.decoderStop == DecodeStop::kNoStreamStart)
    return Verdict::WrongBody;
  // Not found or forbidden stays so: there is no point in asking again.
  if (a.httpCode >= 400 && a.httpCode < 500) return Verdict::Fail;
  // An answer that ended before its streams did was cut off on the way.
  if (a.outcome == Http::Outcome::Done) return Verdict::Retry;
  return IsPassing(a.outcome) ? Verdict::Retry : Verdict::Fail;
}

std::optional<int64_t> Budget::Next(size_t entry) {
  if (!entry_ || entry != *entry_) {
    entry_ = entry;
    used_ = 0;
  }
  if (used_ >= schedule_.Tries()) return std::nullopt;
  return schedule_.delaysMs[static_cast<size_t>(used_++)];
}

}  // namespace Retry
