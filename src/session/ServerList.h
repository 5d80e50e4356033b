#pragma once
// The servers a session may take its files from, in the operator's order (the
// first is the settings' baseUrl). The session starts each time at the first;
// a server that failed a file is left for the rest of the session.
#include <cstddef>
#include <string>
#include <vector>

class ServerList {
 public:
  // At least one address, each ending in "/".
  explicit ServerList(std::vector<std::string> urls) : urls_(std::move(urls)) {
    left_.assign(urls_.size(), false);
  }
  const std::string& Current() const { return urls_[current_]; }
  size_t Index() const { return current_; }
  size_t Count() const { return urls_.size(); }
  const std::string& At(size_t index) const { return urls_[index]; }
  // Leaves the current server; the next one not left takes over. False when
  // none is left (the current one stays, for the texts that name it).
  bool MoveOn() {
    left_[current_] = true;
    for (size_t next = current_ + 1; next < urls_.size(); ++next) {
      if (!left_[next]) {
        current_ = next;
        return true;
      }
    }
    return false;
  }
  // A server not used this session (another release, a refused signature).
  void Leave(size_t index) { left_[index] = true; }
  bool Left(size_t index) const { return left_[index]; }
  // Starts at the first server not left.
  bool Restart() {
    for (size_t index = 0; index < urls_.size(); ++index) {
      if (!left_[index]) {
        current_ = index;
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::string> urls_;
  std::vector<bool> left_;
  size_t current_ = 0;
};
