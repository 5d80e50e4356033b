#pragma once
// Serves a release folder over HTTP(S): files.xml, the .bz2 files (with
// HEAD and byte ranges) and the batch endpoint /download.php, which streams
// the named .bz2 files back to back from disk.
#include <cstddef>
#include <memory>
#include <string>

namespace UpdateServer {

struct Config {
  std::string root;  // the release folder
  std::string host = "127.0.0.1";
  int port = 8080;   // 0: any free port
  std::string tlsCert;  // both set: HTTPS
  std::string tlsKey;
  bool quiet = false;   // no access log
  size_t maxConnections = 256;
  size_t maxBodyBytes = 1 << 20;
  size_t maxBatchFiles = 10000;
  int idleTimeoutSeconds = 5;
  int writeTimeoutSeconds = 30;
  int logFd = 1;  // access log; -1: none
};

class ReleaseServer {
 public:
  explicit ReleaseServer(Config config);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // Checks the root and the TLS files and binds; returns the port, or -1 with
  // `error` set.
  int Bind(std::string& error);
  // Serves until Drain(); returns after the answers under way have finished.
  bool Run();
  // Stops accepting connections; safe from any thread.
  void Drain();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace UpdateServer
