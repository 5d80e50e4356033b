#pragma once
// The finder of the parallel decoder: takes the arriving bytes of streams back
// to back, reads each stream's header, cuts its blocks at their magics (at any
// bit offset) and notes its end marker, handing each cut on in stream order.
// Runs on the caller's thread only and holds no lock: what it cuts goes to the
// `emit` it was made with.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bzip/OutputSink.h"
#include "bzip/StreamItem.h"

namespace bzip {

class BlockFinder {
 public:
  static constexpr uint64_t kAnyStreams = UINT64_MAX;
  using Emit = std::function<void(const ItemPtr& item)>;

  explicit BlockFinder(Emit emit) : emit_(std::move(emit)) {}

  // Expects `streams` streams back to back, from the next byte added on.
  void Start(uint64_t streams);
  // The next bytes continue a stream at a checkpoint (one expected stream).
  void ResumeAt(const Checkpoint& at);
  // A chunk of bytes; it stays readable until EndChunk (error texts quote it).
  void Add(const uint8_t* data, size_t size);
  void EndChunk();
  // Cuts what the bytes so far allow.
  void Find();

  // Delivery must wait for everything in flight before the finder can go on:
  // an error is queued, or only the blocks before a possible end marker can
  // tell whether it was real.
  bool MustWait() const { return errorQueued_ || needResolve_; }
  // What delivery found out.
  // The block ran past its bits: the magic after it was chance. Its bytes join
  // the open segment again.
  void TakeBack(const StreamItem& block);
  // The tentative end marker was real: the next stream may begin.
  void EndConfirmed();
  // A stream did not begin with its header: the next transfer may bring it.
  void ExpectHeader();
  // Delivery reached damage; nothing more is cut until Start.
  void Fail() { mode_ = Mode::kFailed; }
  // Drops every byte held; nothing more is cut until Start.
  void Abort();

  bool Failed() const { return mode_ == Mode::kFailed; }
  // Holds nothing and expects a stream header.
  bool AtStreamStart() const { return mode_ == Mode::kHeader && pending_.empty(); }
  // The stream being cut (counted from 1) and the stream bytes it holds up to.
  uint64_t Stream() const { return stream_; }
  uint64_t PendingEnd() const { return pendingBase_ + pending_.size(); }
  // The bytes near a failure found between blocks: the chunk, or what is held.
  std::string ChunkText() const;

 private:
  enum class Mode { kHeader, kFirstMagic, kBlocks, kEndCrc, kAfterEnd, kFailed };
  // One step of Find; false when it needs more bytes (or failed).
  bool ReadHeader();
  bool ReadFirstMagic();
  bool ReadEndCrc();
  bool ReadAfterEnd();
  bool FindMagic();
  void CutBlock(uint64_t endBit);
  void QueueError(int code, std::string bytesNear, bool unsupported = false);
  void BeginStream(uint64_t headerByte);
  void DropPendingBefore(uint64_t streamByte);
  const uint8_t* PendingAt(uint64_t streamByte) const;

  Emit emit_;
  uint64_t streamsLeft_ = 0;  // streams that may still begin
  Mode mode_ = Mode::kHeader;
  int level_ = 9;
  std::vector<uint8_t> pending_;  // bytes of the current stream not yet cut
  uint64_t pendingBase_ = 0;      // stream byte offset of pending_[0]
  uint64_t segStart_ = 0;         // stream bit of the open segment's magic
  uint64_t scanByte_ = 0;         // next stream byte to shift into the window
  int scanK_ = -1;                // next shift to test in that byte, -1: byte not loaded
  uint64_t window_ = 0;
  uint64_t endAt_ = 0;       // stream bit of the end marker being read
  uint64_t endByte_ = 0;     // stream byte just past the end marker
  ItemPtr pendingEnd_;       // a tentative end marker awaiting confirmation
  uint64_t stream_ = 0;      // streams begun
  uint64_t fedTotal_ = 0;    // bytes of all chunks added
  uint64_t chunkStart_ = 0;  // fedTotal_ at the start of the current chunk
  const uint8_t* chunk_ = nullptr;
  size_t chunkSize_ = 0;
  bool errorQueued_ = false;  // an error item waits in delivery
  bool needResolve_ = false;  // only delivery can tell whether the end marker was real
  bool endResolved_ = false;  // delivery reached the tentative end marker: it was real
};

}  // namespace bzip
