#pragma once
// Serves a release folder over HTTP(S): files.xml, the .bz2 files (with
// HEAD and byte ranges) and the batch endpoint /download.php, which streams
// the named .bz2 files back to back from disk.
//
// Connections live on an event loop (Boost.Asio, HTTP messages read by
// Boost.Beast): a connection that waits for bytes holds no thread, and every
// wait has a deadline, so slow or idle clients cannot starve the others.
#include <cstddef>
#include <memory>
#include <string>

#include "formats/Result.h"

namespace UpdateServer {

struct Config {
  std::string root;  // the release folder
  std::string host = "127.0.0.1";
  int port = 8080;      // 0: any free port
  std::string tlsCert;  // both set: HTTPS
  std::string tlsKey;
  bool quiet = false;            // no access log
  size_t maxConnections = 1024;  // open connections; more are answered 503 at once
  size_t maxBodyBytes = 1 << 20;
  size_t maxBatchFiles = 10000;
  int idleTimeoutSeconds = 5;     // a kept-alive connection waiting for its next request
  int headerTimeoutSeconds = 10;  // from a request's first byte to its last header line
  // Request bodies must arrive at this rate on average once the header
  // deadline's worth of grace has passed.
  size_t minBodyBytesPerSecond = 1000;
  // A client that reads less than minSendBytesPerSecond * sendWindowSeconds
  // of an answer within sendWindowSeconds is dropped.
  size_t minSendBytesPerSecond = 1000;
  int sendWindowSeconds = 60;
  int threads = 0;  // event-loop threads; 0: two per core, at least four
  int logFd = 1;    // access log; -1: none
};

class ReleaseServer {
 public:
  explicit ReleaseServer(Config config);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // Checks the root and the TLS files and binds; returns the port.
  Result<int> Bind();
  // Serves until Drain(); returns after the answers under way have finished.
  bool Run();
  // Stops accepting connections and closes idle ones; safe from any thread.
  void Drain();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace UpdateServer
