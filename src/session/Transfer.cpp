/*
 * Holds the calculations around a transfer, while the transfer itself runs elsewhere. One group
 * turns byte counts and speeds into meter texts; another interprets what a server answers, such as
 * lengths and ranges. The rest deals with limits: they are read from the environment or a rate
 * text, copied into a request, watched by StallWatch while bytes arrive, and quoted by FailureText
 * when a transfer fails. Apart from StallWatch, which must be started before it is checked,
 * nothing here keeps state between calls.
 */
#include "session/Transfer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

SessionClock SessionClock::Steady() {
  return SessionClock{
      [] {
        // Raw ticks of the steady clock, which never runs backwards when the system time is set.
        // The second member is the ticks per second: a period of 1/1000000000 gives 1000000000.
        return static_cast<int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      },
      static_cast<int64_t>(std::chrono::steady_clock::period::den /
                           std::chrono::steady_clock::period::num)};
}

namespace Transfer {

namespace {
Text Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return TextCodec::Ascii(buffer);
}
}  // namespace

// The unit is chosen before rounding, so 999.6 still prints as "1000 B/s".
Text SpeedText(double v) {
  if (v < 1000) return Format("%.0f B/s", v);
  if (v < 1000000) return Format("%.0f KB/s", v * 0.001);
  return Format("%.1f MB/s", v * kMega);
}

Text ManifestMeterText(int64_t received, int64_t expected) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.1f MB of %.1f MB", static_cast<double>(received) * kMega,
                static_cast<double>(expected) * kMega);
  return TextCodec::Ascii(buffer);
}

Text DownloadMeterText(int64_t received, int64_t total) {
  // Each side picks its own unit, so an amount in MB can stand before a total in GB. Exactly
  // 1000000000 still counts as MB.
  Text out = received <= 1000000000 ? Format("%.0f MB of ", static_cast<double>(received) * kMega)
                                    : Format("%.1f GB of ", static_cast<double>(received) * kGiga);
  out += total <= 1000000000 ? Format("%.0f MB", static_cast<double>(total) * kMega)
                             : Format("%.1f GB", static_cast<double>(total) * kGiga);
  // Every entry of size 0 leaves nothing to measure against: count it as complete.
  if (total <= 0 || received < 0) return out + TextCodec::Ascii(" (100%)");
  // received * 100 / total, uncapped, without the product that overflows: the
  // whole quotient q and the hundredths of the remainder are written one after
  // the other (q * 100 + hundredths).
  const auto r = static_cast<uint64_t>(received);
  // The return above has ruled out a total of zero or less and a negative received, so the casts
  // keep the values and the division is defined.
  const auto t = static_cast<uint64_t>(total);
  const uint64_t q = r / t;
  const uint64_t rem = r % t;
  __extension__ typedef unsigned __int128 Wide;
  // The remainder can be close to 2^63, and a hundred times that does not fit 64 bits. As rem is
  // less than t, the result stays below 100.
  const auto hundredths = static_cast<uint64_t>(static_cast<Wide>(rem) * 100 / t);
  char buffer[48];
  if (q == 0) {
    std::snprintf(buffer, sizeof buffer, " (%" PRIu64 "%%)", hundredths);
  } else {
    // The two-digit padding keeps the places right: 205 of 100 gives q = 2 and hundredths = 5,
    // printed as "205%" and not "25%".
    std::snprintf(buffer, sizeof buffer, " (%" PRIu64 "%02" PRIu64 "%%)", q, hundredths);
  }
  return out + TextCodec::Ascii(buffer);
}

Text SizeText(uint64_t bytes) {
  if (bytes < 1000) return TextCodec::Ascii(std::to_string(bytes) + " bytes");
  // Rounded up: a shortfall must never read smaller than it is.
  auto up = [bytes](uint64_t unit, uint64_t steps) {
    // Rounds up in whole integer units before dividing. For 1234567 bytes the unit of 100000 gives
    // 12 and a remainder, so 13, and 13 / 10 prints as "1.3 MB".
    return static_cast<double>(bytes / unit + (bytes % unit != 0 ? 1 : 0)) /
           static_cast<double>(steps);
  };
  if (bytes < 1000000) return Format("%.0f KB", up(1000, 1));
  if (bytes < 1000000000) return Format("%.1f MB", up(100000, 10));
  return Format("%.1f GB", up(100000000, 10));
}

std::optional<int64_t> ContentLength(std::string_view line) {
  if (line.find("Content-Length:") == std::string_view::npos) return std::nullopt;
  const size_t colon = line.find(':');
  // Copied because strtoll needs a terminating NUL, which a string_view does not promise.
  std::string value(line.substr(colon + 1));
  const char* start = value.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good length.
  errno = 0;
  const long long n = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(n);
}

namespace {
// Digits at the front of text, taken off it; nothing when there are none or
// they do not fit.
std::optional<uint64_t> TakeNumber(std::string_view& text) {
  size_t n = 0;
  uint64_t value = 0;
  for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
    const uint64_t digit = static_cast<uint64_t>(text[n] - '0');
    // Tests before multiplying whether value * 10 + digit would still fit. A failure returns
    // before remove_prefix, so text is then left as it was.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}
}  // namespace

// Decides whether an answer can be appended at byte from. With from = 100, a 206 carrying "bytes
// 100-199/200" is kRest, while "bytes 0-199/200" is kRefused because its bytes would land in the
// wrong place. A 200 means the server sent the file from its start, whatever range was asked for.
RangeAnswer JudgeRange(long httpCode, std::string_view contentRange, uint64_t from) {
  if (httpCode == 200) return RangeAnswer::kWhole;
  if (httpCode == 416) return RangeAnswer::kRefused;
  if (httpCode != 206) return RangeAnswer::kOther;
  // "bytes FIRST-LAST/LENGTH", LENGTH possibly "*".
  std::string_view v = contentRange;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) {
    v.remove_suffix(1);
  }
  if (v.substr(0, 6) != "bytes ") return RangeAnswer::kRefused;
  v.remove_prefix(6);
  const std::optional<uint64_t> first = TakeNumber(v);
  if (!first || v.empty() || v.front() != '-') return RangeAnswer::kRefused;
  v.remove_prefix(1);
  const std::optional<uint64_t> last = TakeNumber(v);
  if (!last || *last < *first || v.empty() || v.front() != '/') return RangeAnswer::kRefused;
  v.remove_prefix(1);
  if (v != "*") {
    // The last position is zero-based and inclusive, so a range ending at 199 needs a length of at
    // least 200. Anything after the length also refuses the answer.
    const std::optional<uint64_t> length = TakeNumber(v);
    if (!length || !v.empty() || *length <= *last) return RangeAnswer::kRefused;
  }
  return *first == from ? RangeAnswer::kRest : RangeAnswer::kRefused;
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". A slash is escaped to "%2F" too, so a path
// has to be passed one segment at a time.
std::string Escape(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // A plain char may be signed; a negative value would index outside kHex below.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace Transfer

namespace Transfer {

namespace {
// A positive number of seconds from the environment, or nothing.
std::optional<double> EnvSeconds(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // Rejects trailing characters such as the "s" in "5s", and anything above an hour. Written as
  // !(v > 0), the test also catches NaN, which compares false with everything.
  if (*end != '\0' || !(v > 0) || v > 3600) return std::nullopt;
  return v;
}
}  // namespace

Limits Limits::FromEnvironment() {
  Limits limits;
  if (const auto s = EnvSeconds("QUARNEL_CONNECT_TIMEOUT")) {
    limits.connectMs = static_cast<int64_t>(*s * 1000);
  }
  if (const auto s = EnvSeconds("QUARNEL_STALL_TIMEOUT")) {
    // A value such as 0.0004 would be cut to 0 milliseconds, and with a limit of 0 StallWatch
    // would report a stall on its first check.
    limits.stallMs = std::max<int64_t>(1, static_cast<int64_t>(*s * 1000));
  }
  return limits;
}

void ApplyLimits(Http::Request& request, const Limits& limits) {
  request.connectMs = limits.connectMs;
  request.silenceMs = limits.stallMs;
  request.maxSpeed = limits.maxSpeed;
}

Result<int64_t> ParseRate(std::string_view text) {
  std::string number(text);
  double unit = 1;
  if (!number.empty()) {
    const char last = number.back();
    if (last == 'K' || last == 'k') unit = 1000;
    if (last == 'M' || last == 'm') unit = 1000000;
    // Only a recognised suffix is taken off; any other letter stays and fails the digit test
    // below. "0.5M" becomes 0.5 times 1000000, or 500000 bytes a second.
    if (unit != 1) number.pop_back();
  }
  // Digits with at most one decimal point; no sign, blanks or exponent.
  const size_t point = number.find('.');
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
      (point != std::string::npos && number.find('.', point + 1) != std::string::npos) ||
      number == ".") {
    return Fail("\"" + std::string(text) +
                "\" is not a rate; write bytes a second such as 64000, 500K or 5M");
  }
  const double bytes = std::strtod(number.c_str(), nullptr) * unit;
  if (!(bytes >= static_cast<double>(kMinSpeed))) {
    return Fail("\"" + std::string(text) +
                "\" is below 16K; servers drop readers that slow, so the least is 16K");
  }
  // Keeps the cast below within int64_t. A digit string too long for a double turns into infinity
  // and ends here as well.
  if (bytes > 1e15) return Fail("\"" + std::string(text) + "\" is too large");
  return static_cast<int64_t>(bytes);
}

// Clears the stalled state, which Check never does itself, so a watch needs this call before each
// new transfer.
void StallWatch::Start(int64_t now) {
  lastReceived_ = 0;
  lastArrival_ = now;
  windowStart_ = now;
  windowBytes_ = 0;
  stalled_ = false;
}

// Applies two tests: no change in the byte count for stallMs_, and too low an average over a
// stretch of that length. Once either has failed, the answer stays true until Start. Times are in
// milliseconds.
bool StallWatch::Check(int64_t received, int64_t now) {
  if (stalled_) return true;
  if (received != lastReceived_) {
    lastReceived_ = received;
    lastArrival_ = now;
  }
  if (now - lastArrival_ >= stallMs_) stalled_ = true;
  // Catches a trickle that keeps renewing lastArrival_. Over a stretch of 30000 ms, 29 bytes give
  // 29000 < 30000 and count as a stall, while 30 bytes pass.
  if (now - windowStart_ >= stallMs_) {
    // At least one byte a second over the stretch, or the line is as good as dead.
    if ((received - windowBytes_) * 1000 < now - windowStart_) stalled_ = true;
    // Stretches follow one another without overlap, each measured from the byte count at which the
    // last one ended.
    windowStart_ = now;
    windowBytes_ = received;
  }
  return stalled_;
}

// Moves both marks forward by the time the transfer was held, so a deliberate pause counts neither
// as silence nor towards the average.
void StallWatch::Held(int64_t milliseconds) {
  lastArrival_ += milliseconds;
  windowStart_ += milliseconds;
}

namespace {
// Words for a failure the HTTP library gave none for.
std::string OutcomeText(Http::Outcome outcome) {
  switch (outcome) {
    case Http::Outcome::NoName:
      return "The server's name could not be resolved";
    case Http::Outcome::NoConnection:
      return "No connection to the server could be made";
    case Http::Outcome::Dropped:
      return "The connection to the server broke off";
    default:
      return "The transfer failed";
  }
}
}  // namespace

std::string FailureText(const std::string& url, const FailureFacts& facts, const Limits& limits) {
  std::string why;
  const auto seconds = [](int64_t ms) {
    char text[32];
    // %g drops needless zeros: 30000 ms reads "30 s" and 1500 ms reads "1.5 s".
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms) / 1000);
    return std::string(text);
  };
  using Http::Outcome;
  // Tested first, so a stall noticed by the watch is named as the cause whatever outcome the
  // transfer ended with.
  if (facts.stalled || facts.outcome == Outcome::Silent) {
    why =
        "The server stopped answering: less than one byte a second for " + seconds(limits.stallMs);
  } else if (facts.outcome == Outcome::ConnectTimeout) {
    why = "No connection to the server within " + seconds(limits.connectMs);
  } else if (facts.outcome != Outcome::Done && facts.outcome != Outcome::Stopped) {
    why = facts.detail.empty() ? OutcomeText(facts.outcome) : facts.detail;
  } else if (facts.httpCode >= 400) {
    why = "The server answered with status " + std::to_string(facts.httpCode);
  } else if (facts.outcome == Outcome::Done) {
    // Reached by a finished transfer with a status below 400. The caller has already judged it a
    // failure, so too few bytes is the reason given.
    why = "The answer ended before the file did";
  }
  // A stopped transfer without an error status has no reason to give, so the address stands alone.
  return why.empty() ? url : url + "\n" + why;
}

}  // namespace Transfer
