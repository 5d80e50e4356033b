#pragma once
// The servers a session may take its files from, in the operator's order (the
// first is the settings' baseUrl, then the mirrors). Every session starts at
// the first; a server that failed a file, or does not serve the release
// taken, is left for the rest of the session.
#include <cstddef>
#include <string>
#include <vector>

class ServerList {
 public:
  // At least one address, each ending in "/".
  explicit ServerList(std::vector<std::string> urls) : urls_(std::move(urls)) {}
  const std::string& Current() const { return urls_[current_]; }
  size_t Count() const { return urls_.size(); }
  // Leaves the current server for the next one; false when none is left
  // (the last one stays current, for the texts that name it).
  bool MoveOn() {
    if (current_ + 1 >= urls_.size()) return false;
    ++current_;
    return true;
  }
  bool HasNext() const { return current_ + 1 < urls_.size(); }

 private:
  std::vector<std::string> urls_;
  size_t current_ = 0;
};
