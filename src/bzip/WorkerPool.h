#pragma once
// The workers of the parallel decoder: threads that take cut blocks from a
// queue, decode them and leave their output on the block in pieces, within an
// output budget so the pool never runs far ahead of delivery. The block that
// delivery waits on (the head) may always hold two pieces, whatever the budget.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bzip/StreamItem.h"

namespace bzip {

class WorkerPool {
 public:
  // Bytes of decoded output allowed in flight beyond the block being delivered.
  static constexpr size_t kOutputLimit = 8u << 20;
  static constexpr size_t kPieceSize = 1u << 20;

  explicit WorkerPool(unsigned workers);
  // Stops the workers; each finishes the piece it is producing first.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned Workers() const { return workerCount_; }
  // Starts the threads (once).
  void Start();

  // Queues a block for the workers; `first`: ahead of every other.
  void Submit(const ItemPtr& block, bool first = false);
  // The item delivery waits on now (none: nothing in order).
  void SetHead(const ItemPtr& head);
  // Drops a block: it leaves the queue, whoever decodes it stops, its pieces go.
  void Cancel(const ItemPtr& block);
  // Drops these and the whole queue, and waits until no worker holds a block.
  void CancelAll(const std::deque<ItemPtr>& items);

  // What a finished block came to.
  struct Verdict {
    BlockStatus status = BlockStatus::kOk;
    uint64_t failBit = 0;  // relative to bytes[0]
    uint32_t storedCrc = 0;
    uint32_t crc = 0;
  };
  enum class Collected {
    kPieces,      // pieces of output were taken
    kFinished,    // no output is left and the block is finished: see the verdict
    kNotYet,      // neither, and the caller would not wait
    kDecodeHere,  // no worker took the block: the caller decodes it (DecodeHere)
  };
  // Takes the block's waiting output. With `wait` blocks until there is some
  // or the block is finished, unless no worker took it yet.
  Collected Collect(const ItemPtr& block, bool wait, std::deque<StreamItem::Piece>& pieces,
                    Verdict& verdict);
  // Keeps the buffers of delivered pieces for later ones.
  void Recycle(std::deque<StreamItem::Piece>& pieces);
  // Decodes a block that Collect handed over on the calling thread, its output
  // straight to `out`. False when `out` refused bytes.
  using Output = std::function<bool(const uint8_t* data, size_t size)>;
  bool DecodeHere(const ItemPtr& block, const Output& out);

 private:
  void Loop();
  // Waits for a block and marks it running; nothing when the pool stops.
  ItemPtr Take();
  void Release(const ItemPtr& block);
  // Decodes the block's bits (no lock held) and records its status; false
  // when it failed, which finishes it.
  bool DecodeBits(BlockDecoder& decoder, const ItemPtr& block);
  // Hands the block's output over piece by piece as the budget allows.
  void Produce(BlockDecoder& decoder, const ItemPtr& block);
  // Waits for room for one more piece and takes a buffer for it; false when
  // the block was dropped or the pool stops, which finishes it.
  bool Reserve(const ItemPtr& block, std::vector<uint8_t>& buffer);
  // Adds a produced piece; true when the block is finished.
  bool AddPiece(const ItemPtr& block, std::vector<uint8_t> buffer, size_t size,
                const BlockDecoder& decoder);
  void CancelLocked(const ItemPtr& block);

  const unsigned workerCount_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  // Guarded by mutex_ (and so is every queued or running block's `work`):
  std::deque<ItemPtr> queue_;                // blocks waiting for a worker
  ItemPtr head_;                             // the item delivery waits on
  size_t busy_ = 0;                          // workers holding a block
  size_t outputInFlight_ = 0;                // budget taken by pieces not yet delivered
  std::vector<std::vector<uint8_t>> spare_;  // piece buffers for reuse
  bool stopping_ = false;
  // Workers wait on workCv_ for a block, for budget, or for the head to change;
  // the caller waits on doneCv_ for output, a finished block, or idle workers.
  std::condition_variable workCv_;
  std::condition_variable doneCv_;
};

}  // namespace bzip
