// HTTP transfers through libcurl.
#include "platform/HttpTransfer.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace Http {
namespace {

// State of one Perform call, reached by the callbacks through their user pointer. The stopped and
// silent flags record why a callback ended the transfer, which libcurl's result code alone does
// not tell.
struct Transfer {
  const Handlers* handlers;
  bool stopped = false;
  int64_t received = 0;
  int64_t lastArrival = 0;  // steady milliseconds
  bool silent = false;
  int64_t silenceMs = 0;
};

// A steady clock, so that setting the system time can neither trigger nor delay the silence limit.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libcurl's element size is 1, so the last count is the length in bytes. Returning 0 for a
// non-empty line makes libcurl abort.
size_t OnHeader(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->handlers->header && !t->handlers->header(std::string_view(data, size))) {
    t->stopped = true;
    return 0;
  }
  return size;
}

size_t OnData(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->received += static_cast<int64_t>(size);
  t->lastArrival = NowMs();
  if (t->handlers->data && !t->handlers->data(data, size)) {
    t->stopped = true;
    return 0;  // any other count than size ends the transfer
  }
  return size;
}

// libcurl calls this while no data flows too, which is what lets it notice silence. A nonzero
// return aborts the transfer. With silenceMs at 30000, the first call 30000 ms or more after the
// last arrival sets silent, before the progress handler is asked.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->silenceMs > 0 && NowMs() - t->lastArrival >= t->silenceMs) {
    t->silent = true;
    return 1;
  }
  if (t->handlers->progress && !t->handlers->progress(t->received)) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

Result Perform(const Request& request, const Handlers& handlers) {
  static std::once_flag global;
  // Global setup runs once per process; threads making their first call together wait here until
  // it is finished.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Result result;
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    result.detail = "libcurl could not start a transfer";
    return result;
  }
  CURL* h = handle.get();
  Transfer t{&handlers};
  t.silenceMs = request.silenceMs;
  // Silence is counted from the start, so the limit also covers a transfer that never delivers a
  // body byte.
  t.lastArrival = NowMs();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // libcurl leaves the progress callback off by default; without this line neither the silence
  // limit nor the progress handler would run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (request.postBody != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the body, so the request's string must stay
    // unchanged until the transfer ends. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.postBody->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.postBody->size()));
  }
  const std::string range = std::to_string(request.rangeFrom) + "-";
  // A rangeFrom of 500 sends "500-"; the default of -1 sends no range.
  if (request.rangeFrom >= 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  if (request.connectMs > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectMs));
  if (request.maxSpeed > 0) {
    curl_easy_setopt(h, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(request.maxSpeed));
  }
  if (!request.verifyPeer) curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  if (!request.verifyHost) curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);

  const CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  // The flags are read before the timeout code, because an abort by a callback also arrives here
  // as an error code.
  if (code == CURLE_OK) {
    result.outcome = Outcome::Done;
  } else if (t.stopped) {
    result.outcome = Outcome::Stopped;
  } else if (t.silent) {
    result.outcome = Outcome::Silent;
  } else if (code == CURLE_OPERATION_TIMEDOUT && result.status == 0) {
    result.outcome = Outcome::ConnectTimeout;
  } else {
    result.outcome = Outcome::Failed;
  }
  if (result.outcome != Outcome::Done && result.outcome != Outcome::Stopped) {
    // The error buffer holds the more specific text but may stay empty; the generic text for the
    // code then stands in.
    result.detail = error[0] != '\0' ? error : curl_easy_strerror(code);
  }
  return result;
}

}  // namespace Http
