/*
 * Counts served and refused connections in two lock-free tallies, each capped at the same bound; a
 * ticket carries its place and gives it back once, on release or destruction.
 */
#include "update-server/ConnectionLimit.h"

#include <utility>

namespace UpdateServer {

ConnectionLimit::Ticket::Ticket(Ticket&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)), admission_(o.admission_) {}

ConnectionLimit::Ticket& ConnectionLimit::Ticket::operator=(Ticket&& o) noexcept {
  if (this != &o) {
    Release();
    owner_ = std::exchange(o.owner_, nullptr);
    admission_ = o.admission_;
  }
  return *this;
}

void ConnectionLimit::Ticket::Release() {
  if (!owner_) return;
  if (admission_ == Admission::kServe) --owner_->serving_;
  if (admission_ == Admission::kBusy) --owner_->refusing_;
  owner_ = nullptr;
}

// A failed exchange reloads the count into now, so the bound is tested again before each retry and
// the count cannot pass it.
bool ConnectionLimit::TakePlace(std::atomic<size_t>& count, size_t bound) {
  size_t now = count.load();
  while (now < bound)
    if (count.compare_exchange_weak(now, now + 1)) return true;
  return false;
}

ConnectionLimit::Ticket ConnectionLimit::Admit() {
  if (TakePlace(serving_, bound_)) return Ticket(this, Admission::kServe);
  if (TakePlace(refusing_, bound_)) return Ticket(this, Admission::kBusy);
  return Ticket(nullptr, Admission::kDrop);
}

}  // namespace UpdateServer
