#include "session/EntryTransfer.h"

#include <algorithm>
#include <chrono>

namespace EntryTransfer {
namespace {
// Header names are compared without regard to case.
bool SameLetters(std::string_view name, std::string_view lower) {
  return std::equal(name.begin(), name.end(), lower.begin(), lower.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

Http::Request MakeRequest(const std::string& url, const Transfer::Limits& limits, bool verifyPeer,
                          bool verifyHost, const std::string* body) {
  Http::Request request;
  request.url = url;
  request.postBody = body;
  Transfer::ApplyLimits(request, limits);
  request.verifyPeer = verifyPeer;
  request.verifyHost = verifyHost;
  return request;
}

Transfer::FailureFacts PerformWatched(HttpClient& http, const Http::Request& request,
                                      Http::Handlers handlers, const Transfer::Limits& limits,
                                      const std::function<bool()>& cancelled) {
  Transfer::StallWatch stall(limits.stallMs);
  handlers.progress = [&](int64_t received) {
    return !cancelled() && !stall.Check(received, SteadyMs());
  };
  if (handlers.data) {
    // The receiver's own time is not the server's: a box the decoder shows
    // waits for the player. Publishing progress never waits for the window.
    handlers.data = [&, data = std::move(handlers.data)](const char* bytes, size_t size) {
      if (cancelled()) return false;
      const int64_t start = SteadyMs();
      const bool more = data(bytes, size);
      stall.Held(SteadyMs() - start);
      return more;
    };
  }
  stall.Start(SteadyMs());
  const Http::Result result = http.Perform(request, handlers);
  Transfer::FailureFacts facts;
  facts.outcome = result.outcome;
  facts.httpCode = result.status;
  facts.detail = result.detail;
  // A stall ends by the watch's hand, but it is the server's silence all the same.
  if (stall.Stalled() || result.outcome == Http::Outcome::Silent) {
    facts.outcome = Http::Outcome::Silent;
    facts.stalled = true;
  }
  return facts;
}

void RangeAsk::HeaderLine(std::string_view line) {
  // A status line starts the header of an answer (an interim one may come
  // before the real one): only the last answer's value counts.
  if (line.substr(0, 5) == "HTTP/") {
    contentRange_.reset();
    return;
  }
  const size_t colon = line.find(':');
  if (contentRange_ || colon == std::string_view::npos ||
      !SameLetters(line.substr(0, colon), "content-range")) {
    return;
  }
  contentRange_ = std::string(line.substr(colon + 1));
}

Transfer::RangeAnswer RangeAsk::Judge(long httpCode) const {
  return Transfer::JudgeRange(httpCode, contentRange_.value_or(std::string()), from_);
}

Transfer::RangeAnswer RangeAsk::Take(long httpCode) {
  answered_ = true;
  const Transfer::RangeAnswer answer = Judge(httpCode);
  if (answer == Transfer::RangeAnswer::kRefused) refused_ = true;
  return answer;
}

bool RangeAsk::Refused(long httpCode) const {
  return refused_ || (!answered_ && Judge(httpCode) == Transfer::RangeAnswer::kRefused);
}

}  // namespace EntryTransfer
