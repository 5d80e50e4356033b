#include "session/Checker.h"

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/FileHandle.h"
#include "platform/MessageBox.h"
#include "session/Md5.h"
#include "session/Paths.h"

namespace {
// The box of a file that exists but cannot be opened for hashing.
void ShowOpenFailure(const std::filesystem::path& path, int error) {
  ShowMessage(TextCodec::FromUtf8Lossy(path.string()), TextCodec::Ascii(std::to_string(error)),
              MsgIcon::None);
}

// MD5 of an open file from its current offset to its end.
bool Md5OfOpenFile(FileHandle& file, Digest& digest) {
  Md5 md5;
  if (!md5.Init()) return false;
  // Each thread reads into a buffer of its own, kept for its next file and
  // never cleared (the reads fill it); nothing of the file is kept.
  alignas(4096) static thread_local std::array<char, 65536> block;
  while (true) {
    const ssize_t n = file.Read(block.data(), block.size());
    if (n <= 0) break;  // a failed read counts as the end of the file
    if (!md5.Update(block.data(), static_cast<size_t>(n))) return false;
  }
  return md5.Final(digest);
}

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}
}  // namespace

bool FileMd5(const std::filesystem::path& path, Digest& digest) {
  FileHandle file = FileHandle::OpenRead(path);
  if (!file) {
    ShowOpenFailure(path, errno);
    return false;
  }
  return Md5OfOpenFile(file, digest);
}

TCheckerThread::TCheckerThread(bool fullCheck, WorkList& entries, int32_t& cursor, TMutex& mutex,
                               ProgressBarView* progressBar, std::filesystem::path root,
                               std::function<bool()> cancelled)
    : TThread(true),
      fullCheck_(fullCheck),
      entries_(entries),
      cursor_(cursor),
      mutex_(mutex),
      progressBar_(progressBar),
      root_(std::move(root)),
      cancelled_(std::move(cancelled)) {
  // Started here rather than by the base, so Execute never sees a half-built object.
  Start();
}

// Its queued progress calls read this worker's members: drop them before they go.
TCheckerThread::~TCheckerThread() {
  WaitFor();
  DropQueuedCalls();
}

void TCheckerThread::QueuePosition() {
  // A queued update reads position_ when it runs, so while one of this
  // worker's updates is still waiting it will show this position too; a
  // second one would only cost the main thread another wake-up.
  if (!positionQueued_.exchange(true)) {
    Queue([this] {
      positionQueued_ = false;
      ShowPosition();
    });
  }
}

void TCheckerThread::ShowPosition() {
  if (progressBar_ != nullptr) progressBar_->SetPosition(position_.load());
}

// Whether the file at path exists and has the digest; a missing file is not a
// match, one that exists but cannot be opened shows the box of FileMd5.
// The file is opened first and its type read from the open file, so each
// entry costs one path lookup rather than two (and the hashed file is the one
// that was looked at).
bool TCheckerThread::HashMatches(const std::filesystem::path& path, const Digest& hash) {
  // Opened non-blocking: a FIFO in the file's place must not hold the worker in the open;
  // it is no regular file and is left to download. Reads of a regular file
  // never block-fail, so the flag changes nothing for them.
  FileHandle file = FileHandle::OpenRead(path, true);
  if (!file) {
    const int error = errno;
    if (!IsRegularFile(path)) return false;  // missing (or not a file): left to download
    ShowOpenFailure(path, error);
    return false;
  }
  if (!file.IsRegular()) return false;
  // Shown before a long hash; the window is never waited for.
  QueuePosition();
  Digest digest{};
  return Md5OfOpenFile(file, digest) && digest == hash;
}

void TCheckerThread::Execute() {
  while (true) {
    mutex_.Acquire();
    position_ = cursor_;
    File& entry = entries_[static_cast<size_t>(cursor_)];
    const bool sentinel = entry.size == WorkListOps::kDoneSize;
    if (!sentinel) ++cursor_;
    QueuePosition();
    mutex_.Release();
    if (sentinel) return;
    // A cancelled session needs no more answers; what is left unchecked is
    // not marked done, so nothing is taken for whole.
    if (cancelled_ && cancelled_()) return;

    const std::filesystem::path local = Paths::Local(root_, entry.path);
    if (entry.once || !(fullCheck_ || entry.critical)) {
      // Existence is enough: a regular file, links followed.
      if (!IsRegularFile(local)) continue;
    } else if (!HashMatches(local, entry.hash)) {
      continue;
    }
    entry.size = WorkListOps::kDoneSize;
  }
}

namespace Checker {

void RunPool(WorkList& list, bool fullCheck, ProgressBarView* progressBar,
             const std::filesystem::path& root, int workers,
             const std::function<bool()>& cancelled) {
  TMutex mutex;
  int32_t cursor = 0;
  std::vector<std::unique_ptr<TCheckerThread>> pool;
  pool.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    pool.push_back(std::make_unique<TCheckerThread>(fullCheck, list, cursor, mutex, progressBar,
                                                    root, cancelled));
  }
  // Wait from the last created to the first; destroying a worker drops the
  // progress updates it queued that have not run yet.
  while (!pool.empty()) {
    pool.back()->WaitFor();
    pool.pop_back();
  }
}

}  // namespace Checker
