// The running launcher's own lock, the same on every system.
#include <mutex>
#include <optional>

#include "platform/InstanceLock.h"

namespace {

std::mutex g_processLockMutex;
std::optional<InstanceLock> g_processLock;  // kept until ReleaseProcessLock or the process ends

}  // namespace

InstanceLock::State InstanceLock::AcquireForProcess(const std::filesystem::path& folder,
                                                    pid_t* holder) {
  InstanceLock lock = Acquire(folder);
  if (holder != nullptr) *holder = lock.holder_;
  if (lock.state_ != State::Held) return lock.state_;
  const std::lock_guard<std::mutex> guard(g_processLockMutex);
  g_processLock.emplace(std::move(lock));
  return State::Held;
}

void InstanceLock::ReleaseProcessLock() {
  const std::lock_guard<std::mutex> guard(g_processLockMutex);
  g_processLock.reset();
}
