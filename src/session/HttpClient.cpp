/*
 * Forwards each request unchanged to the platform's Http::Perform, through one stateless client
 * shared by all callers.
 */
#include "session/HttpClient.h"

namespace {
class SystemClient final : public HttpClient {
 public:
  Http::Result Perform(const Http::Request& request, const Http::Handlers& handlers) override {
    return Http::Perform(request, handlers);
  }
};
}  // namespace

HttpClient& SystemHttp() {
  static SystemClient client;
  return client;
}
