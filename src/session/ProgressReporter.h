#pragma once
// Hands what the window shows to the main thread without ever waiting for it.
// The session thread publishes its status record; changes between two
// hand-overs are merged, and a hand-over is queued at most every
// kIntervalMs for the meters, at once for a new status text or any other
// change of the window (so no state a player should see is skipped).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "session/Status.h"

class ProgressReporter {
 public:
  static constexpr int64_t kIntervalMs = 100;
  // Hands a call to the main thread without waiting (a TThread's Queue).
  using Post = std::function<void(std::function<void()>)>;

  ProgressReporter(StatusTargets targets, Post post, std::function<int64_t()> nowMs);

  // Takes the changed members of status (and clears its marks).
  void Publish(StatusRecord& status);
  // Another change of the window, applied in order with the records.
  void Change(std::function<void()> call);
  // Queues what is pending now, whatever the interval.
  void Flush();
  // Flush, then waits until the main thread has applied it or stop() holds.
  void FlushAndWait(const std::function<bool()>& stop);
  // Applies what is pending (on the main thread: what the queued calls run).
  void ApplyPending();

 private:
  struct Step {
    StatusRecord record;
    std::function<void()> change;  // set: a change instead of a record
  };
  // Queues one hand-over unless one waits already; may leave the lock.
  void PostUnlocking(std::unique_lock<std::mutex>& lock);

  StatusTargets targets_;
  Post post_;
  std::function<int64_t()> nowMs_;
  std::mutex mutex_;
  std::deque<Step> pending_;  // guarded by mutex_
  bool queued_ = false;       // guarded by mutex_: a hand-over waits in the loop
  int64_t lastPost_ = 0;      // guarded by mutex_
  int64_t applied_ = 0;       // guarded by mutex_: hand-overs run so far
  int64_t posted_ = 0;        // guarded by mutex_: hand-overs queued so far
};

// Copies the changed members of from into into (marked changed there too)
// and clears from's marks.
void MergeStatus(StatusRecord& into, StatusRecord& from);
