// The running launcher's own lock and the lock file's text, the same on
// every system.
#include <mutex>
#include <optional>

#include "platform/InstanceLock.h"

namespace {

std::mutex g_processLockMutex;
std::optional<InstanceLock> g_processLock;  // kept until ReleaseProcessLock or the process ends

}  // namespace

InstanceLock::State InstanceLock::AcquireForProcess(const std::filesystem::path& folder,
                                                    pid_t* holder, std::string* error) {
  InstanceLock lock = Acquire(folder);
  if (holder != nullptr) *holder = lock.holder_;
  if (error != nullptr) *error = lock.error_;
  if (lock.state_ != State::Held) return lock.state_;
  const std::lock_guard<std::mutex> guard(g_processLockMutex);
  g_processLock.emplace(std::move(lock));
  return State::Held;
}

void InstanceLock::ReleaseProcessLock() {
  const std::lock_guard<std::mutex> guard(g_processLockMutex);
  g_processLock.reset();
}

pid_t InstanceLock::ParseHolder(std::string_view text) {
  long value = 0;
  for (size_t i = 0; i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] < '0' || text[i] > '9' || value > 100000000) return 0;
    value = value * 10 + (text[i] - '0');
  }
  return static_cast<pid_t>(value);
}
