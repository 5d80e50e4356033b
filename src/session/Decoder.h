#pragma once
// The download stream decoder: response bytes -> bzip2 decoding -> MD5 (and,
// for an entry of a signed manifest, SHA-256) of every output byte -> a file sink that writes under a temporary name beside the
// target and renames it over the target only when the stream ended and the
// digest matched. Its state runs across chunks, transfers and batches.
#include <bzlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/Digest.h"
#include "platform/FileHandle.h"
#include "session/Md5.h"
#include "session/WorkList.h"

// The digests of one entry's decoded bytes, all taken on the same pass: MD5
// always, SHA-256 when the entry carries one.
class EntryDigests {
 public:
  bool Start(const File& entry);
  bool Update(const char* data, size_t size);
  // Whether every digest the entry carries matches.
  bool Matches(const File& entry);

 private:
  Md5 md5_;
  DigestContext sha256_{DigestKind::Sha256};
  bool withSha256_ = false;
};

// One bzip2 decompression stream (default allocator).
class Bz2Stream {
 public:
  Bz2Stream() = default;
  ~Bz2Stream() { End(); }
  Bz2Stream(const Bz2Stream&) = delete;
  Bz2Stream& operator=(const Bz2Stream&) = delete;

  int Init();
  void End();
  bool Active() const { return active_; }
  void SetInput(const char* data, size_t size);
  size_t InputLeft() const { return strm_.avail_in; }
  // One decompression step into out; produced receives the bytes written.
  int Step(char* out, size_t capacity, size_t& produced);
  // Compressed bytes consumed from the current stream.
  uint64_t TotalIn() const;

 private:
  bz_stream strm_{};
  bool active_ = false;
};

// Writes one file under a temporary name in the target's folder; Commit renames
// it over the target, Abort (and the destructor) removes it. A file may be
// bounded: a write that would take it past its bound fails and writes nothing,
// whatever decoder feeds the sink.
class FileSink {
 public:
  FileSink() = default;
  ~FileSink() { Abort(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // False with errno set when the temporary file cannot be created.
  // limit: the most bytes the file may hold; -1 for no bound.
  bool Open(const std::filesystem::path& target, bool executable, int64_t limit = -1);
  // False with errno set when the write fails; Overran() tells a write refused
  // by the bound.
  bool Write(const char* data, size_t size);
  bool Overran() const { return overran_; }
  int64_t Limit() const { return limit_; }
  bool Commit();
  void Abort();
  bool IsOpen() const { return file_.IsOpen(); }
  static std::filesystem::path TemporaryFor(const std::filesystem::path& target);

 private:
  FileHandle file_;
  int64_t limit_ = -1;
  uint64_t written_ = 0;
  bool overran_ = false;
  std::filesystem::path target_;
  std::filesystem::path temp_;
};

// What the decoder tells its session while it moves through the entries.
class DecoderListener {
 public:
  virtual ~DecoderListener() = default;
  // A later entry's file was opened (not the first of the phase).
  virtual void EntryOpened(const File& entry) = 0;
};

class StreamDecoder {
 public:
  static constexpr size_t kBufferSize = 65536;

  struct FeedResult {
    bool ok;      // false: stop the transfer
    size_t used;  // bytes of the chunk used before a stop
  };

  // Starts a phase over list at index current; files land below root.
  void Begin(WorkList* list, size_t current, std::filesystem::path root, DecoderListener* listener);
  // The first entry of the phase is written to this path instead of its own.
  void SetFirstOutput(std::optional<std::filesystem::path> output) {
    firstOutput_ = std::move(output);
  }
  // Entries with this path are created executable (the game program).
  void SetExecutablePath(Text path) { executablePath_ = std::move(path); }

  // First chunk of a phase: opens the file of current and starts digest and
  // stream. Shows a box and returns false when that fails.
  bool OpenFirst();
  FeedResult Feed(const char* data, size_t size);
  // Drops the file in progress (a failed phase never installs it).
  void Abort();
  // Starts the entry at current again from its first byte, for a transfer
  // that is tried again after it broke off inside that entry's stream.
  // Shows a box and returns false when the file cannot be opened again.
  bool RestartCurrent();

  size_t Current() const { return current_; }
  int LastBzResult() const { return lastBzResult_; }
  uint64_t StreamBytesIn() const { return bz_.Active() ? bz_.TotalIn() : 0; }
  int Mismatches() const { return mismatches_; }
  bool AtSentinel() const;

 private:
  bool OpenCurrent(const std::filesystem::path& output);
  bool StartStream();
  bool FinishEntry();
  FeedResult Fail(int code, const char* data, size_t size);

  WorkList* list_ = nullptr;
  size_t first_ = 0;
  size_t current_ = 0;
  std::filesystem::path root_;
  DecoderListener* listener_ = nullptr;
  std::optional<std::filesystem::path> firstOutput_;
  Text executablePath_;
  Bz2Stream bz_;
  EntryDigests digests_;
  FileSink sink_;
  int lastBzResult_ = BZ_OK;
  int mismatches_ = 0;
  std::vector<char> buffer_ = std::vector<char>(kBufferSize);
};
