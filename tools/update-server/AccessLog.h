#pragma once
// The access log: one line per request, whether its answer went out whole or
// not, written by the connection that took it from that request's own record.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace UpdateServer {

// How an answer ended.
enum class Ending {
  kComplete,      // every byte of it was sent
  kClientClosed,  // the client closed or reset the connection first
  kStalled,       // the client read too slowly and was dropped
  kTimedOut,      // the request itself came too slowly (header or body)
  kAborted,       // a file changed or vanished under the answer (a batch cut short)
  kStopped,       // the server stopped first
};
// The word the log line ends with: "complete", "client-closed", ...
const char* EndingName(Ending ending);

// What the log says about one request; each connection fills its own.
struct RequestRecord {
  std::string remote;  // the client's address
  std::string method = "-";
  std::string path = "-";  // decoded, or the raw target when it did not decode
  int status = 0;
  uint64_t bytes = 0;  // body bytes handed to the connection
  Ending ending = Ending::kComplete;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Escapes control bytes, quotes and backslashes as \xHH; long texts are cut
// so a log line stays within one atomic pipe write.
std::string Printable(std::string_view s);

// "TIME CLIENT METHOD \"PATH\" STATUS BYTES DURATIONms ENDING\n", TIME in UTC;
// STATUS is 0 when the request ended before an answer began.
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
