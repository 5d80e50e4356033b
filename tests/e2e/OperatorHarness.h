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

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/TestFiles.h"
#include "support/UpdateServerProcess.h"

namespace OperatorE2E {

namespace fs = std::filesystem;

fs::path BinDir();
fs::path SourceDir();
std::string Md5Hex(const std::string& data);

using TestFiles::RandomBytes;
using TestFiles::ReadFile;
using TestFiles::TempDir;
using TestFiles::WriteFile;
using TestPrograms::Child;
using TestPrograms::RunProgram;
using TestPrograms::Server;
using TestPrograms::StartServer;
using TestPrograms::Stderr;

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
  long timeoutSeconds = 120;
};
HttpResult Http(const std::string& url, const HttpOptions& options = {});

// The launcher's batch body: names joined with ';', each ending in ".bz2",
// the whole list percent-encoded.
std::string LauncherBatchBody(const std::vector<std::string>& manifestPaths);

int FreePort();
bool WaitForPort(int port, int timeoutMs);

}  // namespace OperatorE2E
