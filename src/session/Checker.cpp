#include "session/Checker.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FileBatch.h"
#include "platform/FileHandle.h"
#include "platform/MessageBox.h"
#include "session/ChunkScan.h"
#include "session/Md5.h"
#include "session/Paths.h"

namespace {
// The box of a file that exists but cannot be opened for hashing.
void ShowOpenFailure(const std::filesystem::path& path, int error) {
  ShowMessage(TextCodec::FromUtf8Lossy(path.string()), TextCodec::Ascii(std::to_string(error)),
              MsgIcon::None);
}

// Each thread reads into a buffer of its own, kept for its next file and
// never cleared (the reads fill it); nothing of the file is kept. One read
// takes a whole small file.
constexpr size_t kBlockSize = 128 * 1024;
char* ThreadBlock() {
  alignas(4096) static thread_local std::array<char, kBlockSize> block;
  return block.data();
}

// MD5 of an open file from its current offset to its end, into md5 (started
// here). `size` is the file's size when opened, if known: a read that comes
// short at or past it is the end, so a small file costs one read, not two;
// a file that grew is still read to its real end. `chunks`, when given, sees
// every byte read too.
bool Md5OfOpenFile(FileHandle& file, Md5& md5, Digest& digest,
                   std::optional<uint64_t> size = std::nullopt,
                   Delta::ChunkScan* chunks = nullptr) {
  if (!md5.Init()) return false;
  char* block = ThreadBlock();
  uint64_t done = 0;
  while (true) {
    const ssize_t n = file.Read(block, kBlockSize);
    if (n <= 0) break;  // a failed read counts as the end of the file
    if (!md5.Update(block, static_cast<size_t>(n))) return false;
    if (chunks != nullptr)
      chunks->Update(reinterpret_cast<const uint8_t*>(block), static_cast<size_t>(n));
    done += static_cast<uint64_t>(n);
    if (size && static_cast<size_t>(n) < kBlockSize && done >= *size) break;
  }
  return md5.Final(digest);
}
}  // namespace

bool FileMd5(const std::filesystem::path& path, Digest& digest) {
  FileHandle file = FileHandle::OpenRead(path);
  if (!file) {
    ShowOpenFailure(path, errno);
    return false;
  }
  Md5 md5;
  return Md5OfOpenFile(file, md5, digest);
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

// Whether the file `name` of folder exists and has the digest; a missing
// file is not a match, one that exists but cannot be opened shows the box of
// FileMd5. The file is opened first and its type read from the open file, so
// each entry costs one lookup rather than two (and the hashed file is the one
// that was looked at). An entry with a delta index that does not match keeps
// its old copy's chunks, found during the same read.
bool TCheckerThread::HashMatches(const FolderHandle& folder, const char* name, File& entry) {
  // Opened non-blocking: a FIFO in the file's place must not hold the worker in the open;
  // it is no regular file and is left to download. Reads of a regular file
  // never block-fail, so the flag changes nothing for them.
  FileHandle file = FileHandle::OpenReadIn(folder, name, true);
  if (!file) {
    const int error = errno;
    // Missing (or not a file): left to download.
    if (!folder.HoldsRegularFile(name)) return false;
    ShowOpenFailure(folder.PathOf(name), error);
    return false;
  }
  const std::optional<FileHandle::Info> info = file.Describe();
  if (!info || !info->regular) return false;
  // A long hash shows its entry first; the window is never waited for.
  if (info->size >= static_cast<uint64_t>(Checker::kBatchBytes)) QueuePosition();
  std::optional<Delta::ChunkScan> chunks;
  if (entry.delta) chunks.emplace(Checker::kDeltaChunkParams);
  Digest digest{};
  const bool same = Md5OfOpenFile(file, md5_, digest, info->size, chunks ? &*chunks : nullptr) &&
                    digest == entry.hash;
  if (!same && chunks) {
    entry.oldChunks = chunks->Finish();
    entry.oldChunkParams = chunks->Params();
  }
  return same;
}

const FolderHandle& TCheckerThread::Folder(std::string_view relative) {
  if (lastFolder_ < folders_.size() && folders_[lastFolder_].relative == relative) {
    return folders_[lastFolder_].handle;
  }
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (folders_[i].relative == relative) {
      lastFolder_ = i;
      return folders_[i].handle;
    }
  }
  const std::u8string folder(relative.begin(), relative.end());
  std::filesystem::path path = root_;
  if (!folder.empty()) path = root_.empty() ? std::filesystem::path(folder) : root_ / folder;
  // Room for a whole run was made up front: the handles taken so far stay put.
  folders_.push_back({std::string(relative), FolderHandle::Open(std::move(path))});
  lastFolder_ = folders_.size() - 1;
  return folders_.back().handle;
}

void TCheckerThread::KeepLastFolder() {
  if (folders_.size() <= 1) return;
  if (lastFolder_ != 0) std::swap(folders_[0], folders_[lastFolder_]);
  folders_.resize(1);
  lastFolder_ = 0;
}

std::pair<size_t, size_t> TCheckerThread::TakeBatch() {
  mutex_.Acquire();
  const size_t first = static_cast<size_t>(cursor_);
  size_t end = first;
  int64_t bytes = 0;
  // Never past an entry that counts as the sentinel, so every worker after
  // this one sees it too.
  while (end - first < Checker::kBatchEntries && bytes < Checker::kBatchBytes &&
         entries_[end].size != WorkListOps::kDoneSize) {
    bytes += entries_[end].size;
    ++end;
  }
  cursor_ = static_cast<int32_t>(end);
  position_ = static_cast<int64_t>(first);
  QueuePosition();
  mutex_.Release();
  return {first, end};
}

bool TCheckerThread::Hashed(const File& entry) const {
  return !entry.once && (fullCheck_ || entry.critical);
}

void TCheckerThread::Execute() {
  // The thread's own ring (where the system has one), and the local names of
  // a run of entries, their room kept from run to run.
  FileBatch batch;
  std::array<std::string, FileBatch::kMaxFiles> names;
  // Each entry of the run by its folder and name, and the small files to
  // hash, read together.
  std::array<FileBatch::Named, FileBatch::kMaxFiles> local{};
  std::array<FileBatch::Named, FileBatch::kMaxFiles> batched{};
  std::array<size_t, FileBatch::kMaxFiles> batchIndex{};
  // A run holds files of at most kMaxFiles folders, and the one kept from before.
  folders_.reserve(FileBatch::kMaxFiles + 1);
  while (true) {
    const auto [first, end] = TakeBatch();
    if (first == end) return;  // the sentinel
    for (size_t from = first; from < end; from += FileBatch::kMaxFiles) {
      const size_t count = std::min(end - from, FileBatch::kMaxFiles);
      KeepLastFolder();
      // Small files to hash are read together first; the rest, and whatever
      // the batch could not read whole, take the ordinary way below.
      size_t inBatch = 0;
      for (size_t k = 0; k < count; ++k) {
        const File& entry = entries_[from + k];
        const size_t nameAt = Paths::LocalName(entry.path, names[k]);
        const FolderHandle& folder =
            Folder(std::string_view(names[k]).substr(0, nameAt == 0 ? 0 : nameAt - 1));
        local[k] = {&folder, names[k].c_str() + nameAt};
        const int64_t expected = entry.rawSize >= 0 ? entry.rawSize : entry.size;
        if (batch.Available() && folder.IsOpen() && Hashed(entry) &&
            expected <= static_cast<int64_t>(FileBatch::kMaxSize)) {
          batchIndex[k] = inBatch;
          batched[inBatch++] = local[k];
        } else {
          batchIndex[k] = FileBatch::kMaxFiles;
        }
      }
      if (inBatch > 0) batch.Read(std::span(batched.data(), inBatch));
      for (size_t k = 0; k < count; ++k) {
        // A cancelled session needs no more answers; what is left unchecked is
        // not marked done, so nothing is taken for whole.
        if (cancelled_ && cancelled_()) return;
        position_.store(static_cast<int64_t>(from + k), std::memory_order_relaxed);
        File& entry = entries_[from + k];
        const FolderHandle& folder = *local[k].folder;
        if (!Hashed(entry)) {
          // Existence is enough: a regular file, links followed.
          if (!folder.HoldsRegularFile(local[k].name)) continue;
        } else if (const auto whole = batch.Whole(batchIndex[k])) {
          Digest digest{};
          if (!md5_.Init() || !md5_.Update(whole->data(), whole->size()) || !md5_.Final(digest) ||
              digest != entry.hash) {
            continue;
          }
        } else if (!HashMatches(folder, local[k].name, entry)) {
          continue;
        }
        entry.size = WorkListOps::kDoneSize;
      }
    }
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
