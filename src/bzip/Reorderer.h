#pragma once
// In-order delivery for the parallel decoder: the items the finder cut, kept in
// stream order and handed out one after the other however the pool finishes
// them, each block's bytes to the OutputSink and its CRC checked and folded
// into the stream's. Runs on the caller's thread only, so it holds no lock of
// its own: it reaches the blocks' decoding through the pool, and says what the
// finder must learn (a block handed back, an end marker confirmed) in the
// Event it returns.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "bzip/OutputSink.h"
#include "bzip/StreamItem.h"
#include "bzip/WorkerPool.h"

namespace bzip {

class Reorderer {
 public:
  explicit Reorderer(WorkerPool& pool) : pool_(pool) {}
  Reorderer(const Reorderer&) = delete;
  Reorderer& operator=(const Reorderer&) = delete;

  // What delivery came to.
  struct Event {
    enum class Kind {
      kIdle,          // nothing more is ready (or the caller's limit was reached)
      kHandBack,      // the head block ran past its bits: `item`'s bytes go back to the finder
      kEndConfirmed,  // a tentative end marker was real: the finder may begin the next stream
      kMagicError,   // no stream header where one must begin; `used` bytes of the chunk came before
      kFailed,       // damage: `code`, the bytes `bytesNear` it (or the chunk's, with `atChunk`)
      kSinkStopped,  // the sink returned false
    } kind = Kind::kIdle;
    ItemPtr item;
    size_t used = 0;
    int code = 0;
    std::string bytesNear;
    bool atChunk = false;
    bool unsupported = false;
  };
  // How long Deliver waits for the head: not at all, until one item went out,
  // or until nothing is left in order.
  enum class Wait { kNone, kOne, kAll };

  void Start(OutputSink* sink);
  // The next stream's delivery continues after a complete block.
  void ResumeAt(const Checkpoint& at);
  // The finder's next item, in stream order.
  void Append(const ItemPtr& item);
  Event Deliver(Wait wait);
  // Drops everything in order (the pool stops decoding it).
  void Clear();

  bool Empty() const { return order_.empty(); }
  // Compressed bytes of the blocks in order.
  size_t CompressedInFlight() const { return compressed_; }
  // The stream being delivered (counted from 1) and its bytes delivered so far.
  uint64_t Stream() const { return stream_; }
  uint64_t DeliveredBytes() const { return deliveredBytes_; }

 private:
  Event DeliverBlock(const ItemPtr& head, Wait wait, bool& popped);
  // Judges the finished head block: out in order, or damaged, or Truncated.
  Event Judge(const ItemPtr& head, const WorkerPool::Verdict& verdict, bool& popped);
  // Joined with the next block, or handed back to the finder.
  Event Truncated(const ItemPtr& head, uint64_t failBit, bool& popped);
  void PopFront();
  static Event Failed(int code, std::string bytesNear, bool unsupported = false);
  static std::string NearText(const StreamItem& item, uint64_t bit);

  WorkerPool& pool_;
  OutputSink* sink_ = nullptr;
  std::deque<ItemPtr> order_;
  size_t compressed_ = 0;
  // The stream being delivered.
  uint64_t stream_ = 1;
  uint64_t decoded_ = 0;
  uint32_t combined_ = 0;
  uint64_t deliveredBytes_ = 0;
};

}  // namespace bzip
