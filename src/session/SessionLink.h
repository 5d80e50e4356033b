#pragma once
// The session's way to its servers: requests made with the session's limits
// and verification switches, each run under the stall watch and stopped at
// its next piece once the session stops. An error thrown by a receiving step
// is held while the HTTP library unwinds and raised again after it.
#include <exception>
#include <functional>
#include <string>

#include "session/EntryTransfer.h"
#include "session/HttpClient.h"
#include "session/Retry.h"
#include "session/SessionView.h"
#include "session/Transfer.h"

class SessionLink {
 public:
  SessionLink(HttpClient& http, Transfer::Limits limits, bool verifyPeer, bool verifyHost,
              std::function<bool()> stopping);

  const Transfer::Limits& Limits() const { return limits_; }
  bool Stopping() const { return stopping_(); }
  // A GET of url, or a POST of body when given.
  Http::Request NewRequest(const std::string& url, const std::string* body = nullptr) const;
  Transfer::FailureFacts Perform(const Http::Request& request, Http::Handlers handlers);
  // Runs a receiving step; an error in it stops the transfer (false) and is
  // raised by RethrowCallbackError once the transfer is out.
  bool Guarded(const std::function<bool()>& step);
  void RethrowCallbackError();

 private:
  HttpClient& http_;
  Transfer::Limits limits_;
  bool verifyPeer_;
  bool verifyHost_;
  std::function<bool()> stopping_;
  std::exception_ptr callbackError_;
};

// Waits delayMs of real time (a test's clock need not move) with the retry
// line counting down in whole seconds; false when the session stops first.
bool WaitBeforeRetry(SessionView& view, int64_t delayMs, const Retry::Budget& budget);
