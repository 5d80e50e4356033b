#pragma once
// One HTTP(S) transfer with the session's rules, over the system's HTTP
// library: libcurl on Linux (posix/HttpTransfer.cpp), WinHTTP on Windows
// (win/HttpTransfer.cpp). Certificates and host names are checked unless the
// request says otherwise; redirects are never followed (a 3xx answer is just
// an answer); every header line and every piece of the body goes to the
// caller as it arrives.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Http {

struct Request {
  std::string url;
  // POST with this body (application/x-www-form-urlencoded) when set; GET otherwise.
  const std::string* postBody = nullptr;
  // "Range: bytes=N-" when 0 or more; "Range: bytes=N-M" when rangeTo is
  // set too (the last byte wanted, inclusive).
  int64_t rangeFrom = -1;
  int64_t rangeTo = -1;
  // No connection within connectMs fails the transfer. silenceMs: nothing
  // received for that long fails it too; time spent in the handlers does not
  // count (the caller may watch for slower trickles through `progress`).
  // 0: no such limit.
  int64_t connectMs = 15000;
  int64_t silenceMs = 30000;
  // At most this many body bytes a second (0: no cap).
  int64_t maxSpeed = 0;
  bool verifyPeer = true;
  bool verifyHost = true;
};

// Each returns false to stop the transfer (the result is then Stopped).
struct Handlers {
  // Every header line with its CR LF, the status line first and an empty
  // line ("\r\n") last.
  std::function<bool(std::string_view line)> header;
  // Once the answer's header is complete (after its empty line, before the
  // first piece of its body), with its status. Interim 1xx answers are not
  // reported.
  std::function<bool(long status)> answer;
  // Every piece of the body as it arrives.
  std::function<bool(const char* data, size_t size)> data;
  // Now and then, with the body bytes received so far.
  std::function<bool(int64_t received)> progress;
};

enum class Outcome {
  Done,            // the whole answer arrived (any status)
  Stopped,         // a handler returned false
  ConnectTimeout,  // no connection within connectMs
  Silent,          // nothing received for silenceMs
  NoName,          // the host name could not be resolved
  NoConnection,    // nothing accepted the connection (refused, unreachable)
  Dropped,         // the connection broke: reset, closed early, no answer, the TLS handshake cut
  Failed,  // anything else: a certificate refused, a malformed address, an unknown scheme...
};

struct Result {
  Outcome outcome = Outcome::Failed;
  long status = 0;     // the answer's status, 0 when none came
  std::string detail;  // the system's own words when it failed, else empty
};

Result Perform(const Request& request, const Handlers& handlers);

}  // namespace Http
