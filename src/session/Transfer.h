#pragma once
// What the session's transfers share: their limits, the stall watch, the
// judgement of ranged answers, the failure texts and the texts of the
// progress meters.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/Result.h"
#include "platform/HttpTransfer.h"
#include "platform/Text.h"

// The performance counter the meters read; tests replace it.
struct SessionClock {
  std::function<int64_t()> now;
  int64_t ticksPerSecond = 0;
  static SessionClock Steady();
};

namespace Transfer {

constexpr double kMega = 0.000001;
constexpr double kGiga = 0.000000001;

// "%.0f B/s", "%.0f KB/s" or "%.1f MB/s" with decimal units.
Text SpeedText(double bytesPerSecond);
// "%.1lf MB of %.1f MB" for the manifest transfer.
Text ManifestMeterText(int64_t received, int64_t expected);
// "12 MB of 340 MB (3%)" for the download phase; GB above 10^9 bytes.
Text DownloadMeterText(int64_t received, int64_t total);
// A byte count for a message: "512 bytes", "12 KB", "3.4 MB", "1.2 GB"
// (decimal units), never less than the count.
Text SizeText(uint64_t bytes);
// The value of a "Content-Length:" header line (exact case); nothing for other
// lines and for one that carries no number.
std::optional<int64_t> ContentLength(std::string_view line);
// How a server answered a request for a file from byte `from` on
// ("Range: bytes=from-"), by its status and its Content-Range value (empty
// when it sent none). A server never has to support ranges.
enum class RangeAnswer {
  kRest,     // 206 with the part from `from` on: go on from there
  kWhole,    // 200: the whole file, from its first byte
  kRefused,  // 416, or 206 with another part or none named: ask again without a range
  kOther,    // any other status: judged like the answer to a plain request
};
RangeAnswer JudgeRange(long httpCode, std::string_view contentRange, uint64_t from);
// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ as "%" and two
// upper-case hexadecimal digits.
std::string Escape(std::string_view bytes);

// A transfer may never hang: it fails when connecting takes longer than
// connectMs, or when less than one byte a second arrives for stallMs (see
// StallWatch). There is no limit on the whole transfer, so a slow but moving
// one goes on. maxSpeed caps the compressed bytes received per second (0: no cap).
struct Limits {
  int64_t connectMs = 15000;
  int64_t stallMs = 30000;
  int64_t maxSpeed = 0;
  // The defaults, with QUARNEL_CONNECT_TIMEOUT and QUARNEL_STALL_TIMEOUT
  // (seconds, fractions allowed) read from the environment where they hold a
  // usable number.
  static Limits FromEnvironment();
};
// The connect limit and the speed cap. The stall is watched by the caller;
// the request's silence limit is set to stallMs as well, so a transfer whose
// library hands over nothing while the server is silent still ends.
void ApplyLimits(Http::Request& request, const Limits& limits);

// Notices a transfer whose server stopped sending: nothing at all for
// stallMs, or less than one byte a second over a stretch of stallMs (a
// trickle that keeps the connection alive but never gets anywhere).
// An HTTP library's own speed floor averages over several seconds, so it
// would notice silence late. Times in milliseconds on one steady clock.
class StallWatch {
 public:
  explicit StallWatch(int64_t stallMs = 30000) : stallMs_(stallMs) {}
  void Start(int64_t now);
  // received: bytes of the answer so far. True once the transfer counts as stalled.
  bool Check(int64_t received, int64_t now);
  // The receiver itself held the transfer up (a message waiting for the
  // player): that time is not the server's.
  void Held(int64_t milliseconds);
  bool Stalled() const { return stalled_; }

 private:
  int64_t stallMs_;
  int64_t lastReceived_ = 0;
  int64_t lastArrival_ = 0;
  int64_t windowStart_ = 0;
  int64_t windowBytes_ = 0;
  bool stalled_ = false;
};

// The slowest cap a server keeps serving: slower readers get dropped.
constexpr int64_t kMinSpeed = 16000;
// A speed cap such as "5M", "500K" or "64000": bytes a second with K = 1,000
// and M = 1,000,000. Text that is no such rate or is below kMinSpeed fails,
// saying why.
Result<int64_t> ParseRate(std::string_view text);

// What the player is told about a failed transfer: the address on the first
// line, then why in words (a stall says the server stopped answering).
struct FailureFacts {
  // Stopped: the session's own receiver ended the transfer.
  Http::Outcome outcome = Http::Outcome::Done;
  long httpCode = 0;     // the answer's status, 0 when none came
  std::string detail;    // the HTTP library's own words, may be empty
  bool stalled = false;  // ended by the StallWatch (or the library's silence limit)
};
std::string FailureText(const std::string& url, const FailureFacts& facts, const Limits& limits);

}  // namespace Transfer
