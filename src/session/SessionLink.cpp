/*
 * Binds requests to one session's limits and stop check, and counts down the wait between tries.
 * Perform raises no held error itself: callers run their handlers' work through Guarded, then call
 * RethrowCallbackError once Perform has returned.
 */
#include "session/SessionLink.h"

#include <algorithm>
#include <chrono>
#include <thread>

SessionLink::SessionLink(HttpClient& http, Transfer::Limits limits, bool verifyPeer,
                         bool verifyHost, std::function<bool()> stopping)
    : http_(http),
      limits_(limits),
      verifyPeer_(verifyPeer),
      verifyHost_(verifyHost),
      stopping_(std::move(stopping)) {}

Http::Request SessionLink::NewRequest(const std::string& url, const std::string* body) const {
  return EntryTransfer::MakeRequest(url, limits_, verifyPeer_, verifyHost_, body);
}

Transfer::FailureFacts SessionLink::Perform(const Http::Request& request, Http::Handlers handlers) {
  return EntryTransfer::PerformWatched(http_, request, std::move(handlers), limits_, stopping_);
}

bool SessionLink::Guarded(const std::function<bool()>& step) {
  try {
    return step();
  } catch (...) {
    // A later error replaces one still held.
    callbackError_ = std::current_exception();
    return false;
  }
}

void SessionLink::RethrowCallbackError() {
  if (callbackError_) {
    std::exception_ptr error = callbackError_;
    // Cleared before the throw, or the next call would raise the same error again.
    callbackError_ = nullptr;
    std::rethrow_exception(error);
  }
}

bool WaitBeforeRetry(SessionView& view, int64_t delayMs, const Retry::Budget& budget) {
  using namespace std::chrono;
  const auto end = steady_clock::now() + milliseconds(delayMs);
  int64_t shown = -1;
  while (!view.Stopping()) {
    const int64_t left = duration_cast<milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) return true;
    // Rounds up: 3001 ms left shows 4, and 1 ms shows 1, so 0 never appears.
    const int64_t seconds = (left + 999) / 1000;
    if (seconds != shown) {
      shown = seconds;
      view.SetStatus(StatusCode::kRetrying, Text(), {seconds, budget.Used(), budget.Tries()});
      view.Status().SetSpeedText(Text());
      view.PublishStatus();
    }
    // Short naps let a stop be noticed within about 50 ms.
    std::this_thread::sleep_for(milliseconds(std::min<int64_t>(left, 50)));
  }
  return false;
}
