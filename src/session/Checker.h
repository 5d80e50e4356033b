#pragma once
// The check phase: a pool of checker threads, one per logical processor,
// taking entries from one shared cursor and marking those in order as done.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bzip/Chunker.h"
#include "platform/FileHandle.h"
#include "platform/Thread.h"
#include "platform/Views.h"
#include "session/Md5.h"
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
  bool HashMatches(const FolderHandle& folder, const char* name, File& entry);
  // The open folder of this worker's root named by `relative` ("/"-separated,
  // "" for the root itself), opened when not yet held.
  const FolderHandle& Folder(std::string_view relative);
  // Lets go of the folders held but the one used last (files of one folder
  // usually come together, so it serves the next run too).
  void KeepLastFolder();
  // Whether the entry is hashed in this check (else existence is enough).
  bool Hashed(const File& entry) const;
  // Takes the next entries under the lock: [first, end), empty at the sentinel.
  std::pair<size_t, size_t> TakeBatch();

  bool fullCheck_;
  WorkList& entries_;
  int32_t& cursor_;
  TMutex& mutex_;
  ProgressBarView* progressBar_;
  std::atomic<int64_t> position_{0};
  // Whether a queued position update of this worker has not run yet.
  std::atomic<bool> positionQueued_{false};
  std::filesystem::path root_;
  // The folders of the run of files being read, kept open while it is read.
  struct HeldFolder {
    std::string relative;
    FolderHandle handle;
  };
  std::vector<HeldFolder> folders_;
  size_t lastFolder_ = 0;
  std::function<bool()> cancelled_;
  Md5 md5_;  // one context for all of this worker's files
};

namespace Checker {
// A worker takes entries in runs of up to kBatchEntries, ending the run once
// their download sizes reach kBatchBytes: many small files cost one turn of
// the lock, and a big file still goes alone, so the workers stay balanced.
inline constexpr size_t kBatchEntries = 64;
inline constexpr int64_t kBatchBytes = 1 << 20;
// Files with a delta index are cut into chunks as they are hashed, by
// publish's default rule (an index cut otherwise makes the delta transfer
// read its old copy again).
inline constexpr bzip::ChunkParams kDeltaChunkParams{};
// Runs workers over a list that ends in its sentinel and waits for all of them.
// A cancelled run leaves the entries not reached as they were.
void RunPool(WorkList& list, bool fullCheck, ProgressBarView* progressBar,
             const std::filesystem::path& root, int workers,
             const std::function<bool()>& cancelled = {});
}  // namespace Checker
