/*
 * Carries status to the main thread through a queue of steps under mutex_. Publish merges into the
 * last step or opens a new one, Change appends a call, and PostUnlocking keeps at most one
 * hand-over queued. ApplyPending takes the whole queue and runs it in order outside the lock.
 */
#include "session/ProgressReporter.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

void MergeStatus(StatusRecord& into, StatusRecord& from) {
  if (from.filePositionChanged) into.SetFilePosition(from.filePosition);
  if (from.fileMaxChanged) into.SetFileMax(from.fileMax);
  if (from.totalPositionChanged) into.SetTotalPosition(from.totalPosition);
  if (from.totalMaxChanged) into.SetTotalMax(from.totalMax);
  if (from.statusTextChanged) into.SetStatusText(from.statusText);
  if (from.downloadTextChanged) into.SetDownloadText(from.downloadText);
  if (from.speedTextChanged) into.SetSpeedText(from.speedText);
  from.filePositionChanged = from.fileMaxChanged = from.totalPositionChanged = false;
  from.totalMaxChanged = from.statusTextChanged = from.downloadTextChanged = false;
  from.speedTextChanged = false;
}

ProgressReporter::ProgressReporter(StatusTargets targets, Post post, std::function<int64_t()> nowMs)
    : targets_(targets), post_(std::move(post)), nowMs_(std::move(nowMs)) {}

void ProgressReporter::Publish(StatusRecord& status) {
  // Read before MergeStatus, which clears the mark.
  const bool stateChange = status.statusTextChanged;
  std::unique_lock lock(mutex_);
  // A second status text gets a record of its own, so the label shows both.
  if (pending_.empty() || pending_.back().change ||
      (stateChange && pending_.back().record.statusTextChanged)) {
    pending_.emplace_back();
  }
  MergeStatus(pending_.back().record, status);
  // With the last post at 1000 ms, a meter change at 1050 stays pending and one at 1100 is posted.
  if (stateChange || nowMs_() - lastPost_ >= kIntervalMs) PostUnlocking(lock);
}

void ProgressReporter::Change(std::function<void()> call) {
  std::unique_lock lock(mutex_);
  pending_.push_back(Step{StatusRecord(), std::move(call)});
  PostUnlocking(lock);
}

void ProgressReporter::Flush() {
  std::unique_lock lock(mutex_);
  PostUnlocking(lock);
}

void ProgressReporter::PostUnlocking(std::unique_lock<std::mutex>& lock) {
  lastPost_ = nowMs_();
  if (queued_ || pending_.empty()) return;
  queued_ = true;
  ++posted_;
  // Without a main loop the call runs at once and takes the lock itself.
  lock.unlock();
  post_([this] { ApplyPending(); });
}

void ProgressReporter::FlushAndWait(const std::function<bool()>& stop) {
  int64_t target = 0;
  {
    std::unique_lock lock(mutex_);
    target = posted_ + 1;
    PostUnlocking(lock);
    // PostUnlocking returns still holding the lock when it queued nothing, and locking a
    // std::mutex twice in one thread is undefined.
    if (lock.owns_lock()) lock.unlock();
    std::lock_guard again(mutex_);
    // With posted_ at 4 the target starts as 5. It stays 5 if a hand-over was queued just now, and
    // drops to 4, the latest one queued earlier, if not; otherwise the wait would be for a
    // hand-over nobody queued.
    target = std::min(target, posted_);
  }
  while (!stop()) {
    {
      std::lock_guard lock(mutex_);
      if (applied_ >= target) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ProgressReporter::ApplyPending() {
  std::deque<Step> steps;
  {
    // What is published from here on needs a hand-over of its own.
    std::lock_guard lock(mutex_);
    steps.swap(pending_);
    queued_ = false;
  }
  for (Step& step : steps) {
    if (step.change) {
      step.change();
    } else {
      ApplyStatus(step.record, targets_);
    }
  }
  // Counted after the steps have run, so FlushAndWait does not take a half-applied hand-over for a
  // finished one.
  std::lock_guard lock(mutex_);
  ++applied_;
}
