#pragma once
// The bound on connections served at once. A connection over the bound is
// still taken, to be told 503 at once without a request being read; a flood
// beyond twice the bound is closed unanswered.
#include <atomic>
#include <cstddef>

namespace UpdateServer {

class ConnectionLimit {
 public:
  enum class Admission { kServe, kBusy, kDrop };

  // Held by a connection for as long as it lives; gives its place back.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& o) noexcept;
    Ticket& operator=(Ticket&& o) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { Release(); }
    Admission admission() const { return admission_; }

   private:
    friend class ConnectionLimit;
    Ticket(ConnectionLimit* owner, Admission admission) : owner_(owner), admission_(admission) {}
    void Release();
    ConnectionLimit* owner_ = nullptr;
    Admission admission_ = Admission::kDrop;
  };

  explicit ConnectionLimit(size_t bound) : bound_(bound ? bound : 1) {}
  ConnectionLimit(const ConnectionLimit&) = delete;
  ConnectionLimit& operator=(const ConnectionLimit&) = delete;

  // kServe while fewer than the bound are served, else kBusy while fewer
  // than the bound are being refused, else kDrop (the ticket holds no place).
  Ticket Admit();
  size_t Serving() const { return serving_.load(); }
  size_t Refusing() const { return refusing_.load(); }

 private:
  static bool TakePlace(std::atomic<size_t>& count, size_t bound);
  const size_t bound_;
  std::atomic<size_t> serving_{0};
  std::atomic<size_t> refusing_{0};
};

}  // namespace UpdateServer
