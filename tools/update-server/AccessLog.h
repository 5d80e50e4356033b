#pragma once
// The access log: one line per answered request, written by the connection
// that answered it from that request's own record.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace UpdateServer {

// What the log says about one request; each connection fills its own.
struct RequestRecord {
  std::string remote;  // the client's address
  std::string method = "-";
  std::string path = "-";  // decoded, or the raw target when it did not decode
  int status = 0;
  uint64_t bytes = 0;  // body bytes the client took
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Escapes control bytes, quotes and backslashes as \xHH; long texts are cut
// so a log line stays within one atomic pipe write.
std::string Printable(std::string_view s);

// "TIME CLIENT METHOD \"PATH\" STATUS BYTES DURATIONms\n", TIME in UTC.
std::string AccessLogLine(const RequestRecord& record, std::time_t now, double milliseconds);

class AccessLog {
 public:
  explicit AccessLog(int fd = -1) : fd_(fd) {}  // -1: no log
  // Writes the record's line, its duration measured up to now.
  void Write(const RequestRecord& record) const;

 private:
  int fd_;
};

}  // namespace UpdateServer
