#pragma once
// One transfer of the download stage: the request as the session makes it,
// the stall watch around it, the player's cancel checked at every piece, and
// for a big file asked for from its kept blocks on, the judgement of the
// server's answer to the range.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session/HttpClient.h"
#include "session/Transfer.h"

namespace EntryTransfer {

// A request for url (a POST of body when given) with the session's limits
// and verification switches.
Http::Request MakeRequest(const std::string& url, const Transfer::Limits& limits, bool verifyPeer,
                          bool verifyHost, const std::string* body = nullptr);

// Runs the request under a stall watch of limits.stallMs. A handler that
// returns false, or cancelled() turning true (asked at every piece and every
// progress call), stops it. The facts say how it ended: a stall as Silent,
// whichever noticed it.
Transfer::FailureFacts PerformWatched(HttpClient& http, const Http::Request& request,
                                      Http::Handlers handlers, const Transfer::Limits& limits,
                                      const std::function<bool()>& cancelled);

// A big file asked for from byte `from` on ("Range: bytes=from-"): the
// answer's status and Content-Range, judged once, on its first byte or after
// the transfer when it had none.
class RangeAsk {
 public:
  explicit RangeAsk(uint64_t from) : from_(from) {}
  uint64_t From() const { return from_; }
  // Every header line of the answer (interim answers' included).
  void HeaderLine(std::string_view line);
  // The answer's status, once its header is complete.
  void Status(long status) { status_ = status; }
  // The verdict on the answer, given its status; marks it judged.
  Transfer::RangeAnswer Take(long httpCode);
  // For the first piece of the body.
  Transfer::RangeAnswer TakeNow() { return Take(status_); }
  bool Answered() const { return answered_; }
  // The server will not send that part (judged now for an answer without a
  // body): the file starts from zero, and asking again costs no try.
  bool Refused(long httpCode) const;

 private:
  Transfer::RangeAnswer Judge(long httpCode) const;

  uint64_t from_ = 0;
  long status_ = 0;
  // The answer's first Content-Range value; nothing while none came.
  std::optional<std::string> contentRange_;
  bool answered_ = false;
  bool refused_ = false;
};

}  // namespace EntryTransfer
