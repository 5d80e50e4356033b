#pragma once
// The check phase: a pool of checker threads, one per logical processor,
// taking entries from one shared cursor and marking those in order as done.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/Thread.h"
#include "platform/Views.h"
#include "session/WorkList.h"

// MD5 of the whole file; false (after a box naming the file) when it cannot be
// opened, false without a box when the digest fails.
bool FileMd5(const std::filesystem::path& path, Digest& digest);

class TCheckerThread : public TThread {
 public:
  // Starts at once.
  // cancelled (may be empty) is asked before each entry: true ends the worker.
  TCheckerThread(bool fullCheck, WorkList& entries, int32_t& cursor, TMutex& mutex,
                 ProgressBarView* progressBar, std::filesystem::path root,
                 std::function<bool()> cancelled = {});
  ~TCheckerThread() override;

 protected:
  void Execute() override;

 private:
  void QueuePosition();
  void ShowPosition();
  bool HashMatches(const std::filesystem::path& path, const Digest& hash);

  bool fullCheck_;
  WorkList& entries_;
  int32_t& cursor_;
  TMutex& mutex_;
  ProgressBarView* progressBar_;
  std::atomic<int64_t> position_{0};
  // Whether a queued position update of this worker has not run yet.
  std::atomic<bool> positionQueued_{false};
  std::filesystem::path root_;
  std::function<bool()> cancelled_;
};

namespace Checker {
// Runs workers over a list that ends in its sentinel and waits for all of them.
// A cancelled run leaves the entries not reached as they were.
void RunPool(WorkList& list, bool fullCheck, ProgressBarView* progressBar,
             const std::filesystem::path& root, int workers,
             const std::function<bool()>& cancelled = {});
}  // namespace Checker
