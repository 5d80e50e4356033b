// HTTP transfers through libcurl.
#include "platform/HttpTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace Http {
namespace {

struct Transfer {
  const Handlers* handlers;
  CURL* handle = nullptr;
  bool stopped = false;
  int64_t received = 0;
  int64_t lastArrival = 0;  // steady milliseconds
  bool silent = false;
  int64_t silenceMs = 0;
  int64_t maxSpeed = 0;    // body bytes a second, 0: no cap
  int64_t firstByte = -1;  // steady milliseconds of the body's first piece
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs a handler; the time it takes is the caller's, not the server's silence.
template <typename Call>
bool Handled(Transfer& t, Call call) {
  const int64_t start = NowMs();
  const bool go_on = call();
  t.lastArrival += NowMs() - start;
  if (!go_on) t.stopped = true;
  return go_on;
}

size_t OnHeader(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size);
  if (t->handlers->header && !Handled(*t, [&] { return t->handlers->header(line); })) return 0;
  // The empty line ends a header block; an interim 1xx one is followed by another.
  if (t->handlers->answer && (line == "\r\n" || line == "\n")) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !Handled(*t, [&] { return t->handlers->answer(status); })) return 0;
  }
  return size;
}

// Holds the transfer until the bytes received so far are due at the cap,
// counted from the body's first byte. libcurl's own cap reads what the socket
// holds (megabytes) and then pauses for as long as that takes at the rate,
// which looks like a silent server; pieces of at most an eighth of a second's
// worth, each followed by its own short wait, keep the pace even instead.
void Pace(Transfer& t) {
  if (t.maxSpeed <= 0) return;
  const int64_t now = NowMs();
  if (t.firstByte < 0) t.firstByte = now;
  const int64_t due = t.firstByte + t.received * 1000 / t.maxSpeed;
  if (due > now) std::this_thread::sleep_for(std::chrono::milliseconds(due - now));
}

size_t OnData(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->received += static_cast<int64_t>(size);
  t->lastArrival = NowMs();
  // Any other count than size ends the transfer.
  if (t->handlers->data && !Handled(*t, [&] { return t->handlers->data(data, size); })) return 0;
  // The wait is the launcher's, never the server's silence.
  Pace(*t);
  t->lastArrival = NowMs();
  return size;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->silenceMs > 0 && NowMs() - t->lastArrival >= t->silenceMs) {
    t->silent = true;
    return 1;
  }
  if (t->handlers->progress && !Handled(*t, [&] { return t->handlers->progress(t->received); })) {
    return 1;
  }
  return 0;
}

// How a failed transfer ended, by libcurl's result.
Outcome OutcomeOf(CURLcode code, long status) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Outcome::NoName;
    case CURLE_COULDNT_CONNECT:
      return Outcome::NoConnection;
    case CURLE_OPERATION_TIMEDOUT:
      // Only the connect limit is set; past the connection it is the server's silence.
      return status == 0 ? Outcome::ConnectTimeout : Outcome::Silent;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Outcome::Dropped;
    default:
      return Outcome::Failed;
  }
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

Result Perform(const Request& request, const Handlers& handlers) {
  // libcurl's global state, set up once for the whole process (a
  // function-local static is made once even when threads race to it) and
  // left to the process's end.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  Result result;
  if (global != CURLE_OK) {
    result.detail = std::string("libcurl could not be initialised: ") + curl_easy_strerror(global);
    return result;
  }
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    result.detail = "libcurl could not start a transfer";
    return result;
  }
  CURL* h = handle.get();
  Transfer t{&handlers};
  t.handle = h;
  t.silenceMs = request.silenceMs;
  t.maxSpeed = request.maxSpeed;
  t.lastArrival = NowMs();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (request.postBody != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.postBody->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.postBody->size()));
  }
  const std::string range =
      std::to_string(request.rangeFrom) + "-" +
      (request.rangeTo >= 0 ? std::to_string(request.rangeTo) : std::string());
  if (request.rangeFrom >= 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  if (request.connectMs > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectMs));
  if (request.maxSpeed > 0) {
    // Small pieces, so each wait in Pace is short (see there).
    const long piece = static_cast<long>(std::clamp<int64_t>(request.maxSpeed / 8, 1024, 65536));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, piece);
  }
  if (!request.verifyPeer) curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  if (!request.verifyHost) curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);

  const CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  if (code == CURLE_OK) {
    result.outcome = Outcome::Done;
  } else if (t.stopped) {
    result.outcome = Outcome::Stopped;
  } else if (t.silent) {
    result.outcome = Outcome::Silent;
  } else {
    result.outcome = OutcomeOf(code, result.status);
  }
  if (result.outcome != Outcome::Done && result.outcome != Outcome::Stopped) {
    result.detail = error[0] != '\0' ? error : curl_easy_strerror(code);
  }
  return result;
}

}  // namespace Http
