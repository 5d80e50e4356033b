#pragma once
// The built update-server for end-to-end tests, on 127.0.0.1 with a free port.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace TestPrograms {

struct Server {
  std::unique_ptr<Child> child;
  int port = 0;
  std::string base;  // "http://127.0.0.1:PORT/"
};

// Starts it on root with the extra options; throws when it does not say where
// it listens.
inline Server StartServer(const std::filesystem::path& root, std::vector<std::string> extra = {},
                          const std::string& scheme = "http", Stderr stderrTo = Stderr::Merge) {
  std::vector<std::string> argv = {std::string(LAUNCHER_BIN_DIR) + "/update-server", "--root",
                                   root.string(), "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Server server;
  server.child = std::make_unique<Child>(argv, std::vector<std::string>{}, stderrTo);
  const std::optional<std::string> line = server.child->FirstLine(10000);
  const std::string prefix = "listening on 127.0.0.1:";
  if (!line || line->rfind(prefix, 0) != 0) {
    throw std::runtime_error("update-server did not start: " + server.child->Output());
  }
  server.port = std::stoi(line->substr(prefix.size()));
  server.base = scheme + "://127.0.0.1:" + std::to_string(server.port) + "/";
  return server;
}

}  // namespace TestPrograms
