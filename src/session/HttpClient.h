#pragma once
// The way the session reaches a server: the real transfers go through the
// platform's Http::Perform; tests hand the session a server of their own,
// so the whole session runs without a socket.
#include "platform/HttpTransfer.h"

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Http::Result Perform(const Http::Request& request, const Http::Handlers& handlers) = 0;
};

// Http::Perform itself.
HttpClient& SystemHttp();
