#include "platform/AppExit.h"

#include <mutex>

#include "platform/InstanceLock.h"

namespace AppExit {
namespace {
std::mutex g_mutex;
std::function<void()> g_handler;
bool g_requested = false;
}  // namespace

void SetHandler(std::function<void()> handler) {
  std::function<void()> deliver;
  {
    std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
    if (g_requested && g_handler) deliver = g_handler;
  }
  if (deliver) deliver();
}

void Request() {
  // The self-update hands the installation to the new launcher: this process
  // touches nothing more in it, so its lock must not refuse the restart.
  InstanceLock::ReleaseProcessLock();
  std::function<void()> handler;
  {
    std::lock_guard lock(g_mutex);
    g_requested = true;
    handler = g_handler;
  }
  if (handler) handler();
}

bool Requested() {
  std::lock_guard lock(g_mutex);
  return g_requested;
}

void Reset() {
  std::lock_guard lock(g_mutex);
  g_requested = false;
}

}  // namespace AppExit
