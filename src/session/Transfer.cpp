#include "session/Transfer.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

CurlGlobal::CurlGlobal() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != 0) {
    throw std::runtime_error("libcurl could not be initialised");
  }
}

CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

SessionClock SessionClock::Steady() {
  return SessionClock{
      [] {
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
  const auto t = static_cast<uint64_t>(total);
  const uint64_t q = r / t;
  const uint64_t rem = r % t;
  __extension__ typedef unsigned __int128 Wide;
  const auto hundredths = static_cast<uint64_t>(static_cast<Wide>(rem) * 100 / t);
  char buffer[48];
  if (q == 0) {
    std::snprintf(buffer, sizeof buffer, " (%" PRIu64 "%%)", hundredths);
  } else {
    std::snprintf(buffer, sizeof buffer, " (%" PRIu64 "%02" PRIu64 "%%)", q, hundredths);
  }
  return out + TextCodec::Ascii(buffer);
}

Text SizeText(uint64_t bytes) {
  if (bytes < 1000) return TextCodec::Ascii(std::to_string(bytes) + " bytes");
  // Rounded up: a shortfall must never read smaller than it is.
  auto up = [bytes](uint64_t unit, uint64_t steps) {
    return static_cast<double>(bytes / unit + (bytes % unit != 0 ? 1 : 0)) / static_cast<double>(steps);
  };
  if (bytes < 1000000) return Format("%.0f KB", up(1000, 1));
  if (bytes < 1000000000) return Format("%.1f MB", up(100000, 10));
  return Format("%.1f GB", up(100000000, 10));
}

std::optional<int64_t> ContentLength(std::string_view line) {
  if (line.find("Content-Length:") == std::string_view::npos) return std::nullopt;
  const size_t colon = line.find(':');
  std::string value(line.substr(colon + 1));
  const char* start = value.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(n);
}

std::string Escape(std::string_view bytes) {
  char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  if (escaped == nullptr) throw std::bad_alloc();
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

}  // namespace Transfer
