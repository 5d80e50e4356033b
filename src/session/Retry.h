#pragma once
// Tries again after a transfer failed on the way (the server could not be
// reached, dropped the connection, stopped sending or was busy), waiting a
// little longer before each try.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/HttpTransfer.h"
#include "session/DecodeFailure.h"

namespace Retry {

// The waits before the tries after a failure: about 1, 4 and 10 seconds, so
// up to three more tries.
struct Schedule {
  std::vector<int64_t> delaysMs{1000, 4000, 10000};
  int Tries() const { return static_cast<int>(delaysMs.size()); }
  // "1,4,10": seconds, fractions allowed, at most a minute each; an empty text
  // means no further try. Nothing for any other text.
  static std::optional<Schedule> Parse(std::string_view text);
  // The default, or QUARNEL_RETRY_DELAYS when it holds a schedule.
  static Schedule FromEnvironment();
};

// Ends of a transfer a later try may cure: no name resolution, no connection
// (refused or not within the limit), connection reset or dropped, nothing
// received for too long.
bool IsPassing(Http::Outcome outcome);

// How one transfer ended, as the session judges it.
struct Attempt {
  // Stopped: the session's own receiver ended it (the decoder refused a
  // stream, the disk, an answer too large).
  Http::Outcome outcome = Http::Outcome::Done;
  long httpCode = 0;      // 0: no answer
  bool bodyUsed = false;  // the decoder took bytes of this answer
  bool complete = true;   // every stream the request asked for arrived
  // Why the decoder stopped the transfer, if it did.
  DecodeStop decoderStop = DecodeStop::kNone;
};

enum class Verdict {
  Done,       // the request is served
  Retry,      // wait and try again, while tries are left
  WrongBody,  // an answer that is no bzip2 stream where one must begin
  Fail,       // a later try would fail the same way
};

Verdict Judge(const Attempt& attempt);

// The tries of one request. A request that got further (its decoder moved to a
// later entry) has the full count again.
class Budget {
 public:
  explicit Budget(Schedule schedule) : schedule_(std::move(schedule)) {}
  // The wait before the next try, or nothing when the tries are spent.
  std::optional<int64_t> Next(size_t entry);
  // Tries taken for the current entry (1 after the first Next).
  int Used() const { return used_; }
  int Tries() const { return schedule_.Tries(); }

 private:
  Schedule schedule_;
  std::optional<size_t> entry_;
  int used_ = 0;
};

}  // namespace Retry
