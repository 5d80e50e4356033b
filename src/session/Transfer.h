#pragma once
// libcurl plumbing shared by the session's transfers, and the texts of the
// progress meters.
#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Text.h"

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

// libcurl's global state for the lifetime of a session object.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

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
// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (libcurl's escaping).
std::string Escape(std::string_view bytes);

}  // namespace Transfer
