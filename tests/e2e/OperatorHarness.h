#pragma once
// Runs the operator's programs for end-to-end tests: child processes with
// their output collected, HTTP requests through libcurl, temporary folders.
#include <curl/curl.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestFiles.h"

namespace OperatorE2E {

namespace fs = std::filesystem;

fs::path BinDir();
fs::path SourceDir();
using TestFiles::ReadFile;
using TestFiles::WriteFile;
std::string RandomBytes(size_t n, unsigned seed);
std::string Md5Hex(const std::string& data);

// A temporary folder removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& tag);
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A child process; stdout (and stderr, unless discarded) is read by a thread.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, bool keepStderr = true);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits up to timeoutMs for the first complete line.
  std::optional<std::string> FirstLine(int timeoutMs);
  std::string Output();
  void Signal(int sig);
  // Waits for the exit; the exit code, or 128 + signal, or -1 on time-out.
  int Wait(int timeoutMs);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
  bool exited_ = false;
  int status_ = 0;
};

// Runs a program to its end; returns the exit code and fills output.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// update-server on 127.0.0.1 with an ephemeral port.
struct Server {
  std::unique_ptr<Child> child;
  int port = 0;
  std::string base;  // "http://127.0.0.1:PORT/"
};
Server StartServer(const fs::path& root, std::vector<std::string> extra = {}, const std::string& scheme = "http");

struct HttpResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};
struct HttpOptions {
  std::optional<std::string> post;
  std::vector<std::string> headers;
  bool head = false;
  bool pathAsIs = false;
  std::string caFile;
  long maxRecvSpeed = 0;
};
HttpResult Http(const std::string& url, const HttpOptions& options = {});

// The launcher's batch body: names joined with ';', each ending in ".bz2",
// the whole list percent-encoded.
std::string LauncherBatchBody(const std::vector<std::string>& manifestPaths);

int FreePort();
bool WaitForPort(int port, int timeoutMs);

}  // namespace OperatorE2E
