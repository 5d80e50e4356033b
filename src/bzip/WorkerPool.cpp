/*
 * Decodes bzip2 blocks on a set of threads and passes their output to a delivering caller through
 * each block's `work` record. Submit queues a block; a worker takes it in Loop, decodes its bits
 * without the lock, then alternates Reserve and AddPiece until the output ends, while Collect
 * takes the pieces. A reservation adds to outputInFlight_ and delivery or cancelling takes it off,
 * which is what holds workers back.
 */
#include "bzip/WorkerPool.h"

#include <algorithm>

namespace bzip {
namespace {
// Up to 16 idle buffers of kPieceSize, 16 MiB in all, stay allocated; beyond that they are not
// kept.
constexpr size_t kSpareLimit = 16;

// One per thread: its tables are large (7.2 MB at -9) and reused block after block.
BlockDecoder& ThreadDecoder() {
  thread_local BlockDecoder decoder;
  return decoder;
}
}  // namespace

WorkerPool::WorkerPool(unsigned workers) : workerCount_(workers) {}

// The flag is set under the mutex so that a worker between testing its wait condition and going to
// sleep cannot miss the notification. Take looks at stopping_ first, so blocks still queued are
// left undecoded.
WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workCv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::Start() {
  if (!threads_.empty()) return;
  for (unsigned i = 0; i < workerCount_; ++i) threads_.emplace_back([this] { Loop(); });
}

void WorkerPool::Submit(const ItemPtr& block, bool first) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first) {
      queue_.push_front(block);
    } else {
      queue_.push_back(block);
    }
  }
  if (first) {
    workCv_.notify_all();
  } else {
    workCv_.notify_one();
  }
}

void WorkerPool::SetHead(const ItemPtr& head) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (head_ == head) return;
    head_ = head;
  }
  // A worker held back by the budget may now produce for the new head.
  workCv_.notify_all();
}

// The caller holds mutex_. Only pieces already on the block leave the budget here; a worker still
// producing one sees `cancelled` in AddPiece, which settles that reservation.
void WorkerPool::CancelLocked(const ItemPtr& block) {
  StreamItem::Work& work = block->work;
  work.cancelled = true;
  for (const StreamItem::Piece& piece : work.pieces) outputInFlight_ -= piece.second;
  work.pieces.clear();
  const auto at = std::find(queue_.begin(), queue_.end(), block);
  if (at != queue_.end()) queue_.erase(at);
}

void WorkerPool::Cancel(const ItemPtr& block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CancelLocked(block);
  }
  workCv_.notify_all();
}

void WorkerPool::CancelAll(const std::deque<ItemPtr>& items) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (const ItemPtr& item : items) CancelLocked(item);
  queue_.clear();
  head_.reset();
  workCv_.notify_all();
  // Workers still decoding a dropped block finish it and let go.
  doneCv_.wait(lock, [this] { return busy_ == 0; });
  // `items` has to include every block that still holds pieces: collecting another one later would
  // subtract its bytes from this zero and wrap the unsigned count.
  outputInFlight_ = 0;
}

WorkerPool::Collected WorkerPool::Collect(const ItemPtr& block, bool wait,
                                          std::deque<StreamItem::Piece>& pieces, Verdict& verdict) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    StreamItem::Work& work = block->work;
    // Pieces are looked at before the finished flag, so the verdict is given only after the last
    // output has been taken.
    while (work.pieces.empty()) {
      if (work.finished) {
        verdict = Verdict{work.status, work.failBit, work.storedCrc, work.crc};
        return Collected::kFinished;
      }
      if (!wait) return Collected::kNotYet;
      if (!work.running) {
        // Every worker is busy with later blocks: the caller decodes this one.
        const auto at = std::find(queue_.begin(), queue_.end(), block);
        // Withdrawn under the same lock that Take needs, so the caller and a worker cannot both
        // decode the block.
        if (at != queue_.end()) {
          queue_.erase(at);
          work.running = true;
          return Collected::kDecodeHere;
        }
      }
      doneCv_.wait(lock);
    }
    pieces = std::move(work.pieces);
    work.pieces.clear();
    for (const StreamItem::Piece& piece : pieces) outputInFlight_ -= piece.second;
  }
  // The budget those pieces took is free again.
  workCv_.notify_all();
  return Collected::kPieces;
}

void WorkerPool::Recycle(std::deque<StreamItem::Piece>& pieces) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (StreamItem::Piece& piece : pieces) {
    if (spare_.size() < kSpareLimit) spare_.push_back(std::move(piece.first));
  }
}

bool WorkerPool::DecodeHere(const ItemPtr& block, const Output& out) {
  BlockDecoder& decoder = ThreadDecoder();
  uint32_t crc = 0;
  if (DecodeBits(decoder, block)) {
    std::vector<uint8_t> buffer(kPieceSize);
    while (!decoder.Finished()) {
      const size_t n = decoder.Produce(buffer.data(), buffer.size());
      if (n > 0 && !out(buffer.data(), n)) return false;
    }
    crc = decoder.Crc();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  StreamItem::Work& work = block->work;
  // DecodeBits has already finished a failed block, whose record is left alone. Either way the
  // next Collect returns the verdict.
  if (!work.finished) {
    work.crc = crc;
    work.finished = true;
  }
  work.running = false;
  return true;
}

// ---------------------------------------------------------------- workers

void WorkerPool::Loop() {
  while (const ItemPtr block = Take()) {
    BlockDecoder& decoder = ThreadDecoder();
    if (DecodeBits(decoder, block)) Produce(decoder, block);
    Release(block);
  }
}

ItemPtr WorkerPool::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  workCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
  if (stopping_) return nullptr;
  ItemPtr block = std::move(queue_.front());
  queue_.pop_front();
  block->work.running = true;
  // Counted under the same lock as the pop, so CancelAll cannot find busy_ at zero while a block
  // is passing from queue to worker.
  ++busy_;
  return block;
}

void WorkerPool::Release(const ItemPtr& block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    block->work.running = false;
    --busy_;
  }
  doneCv_.notify_all();
}

bool WorkerPool::DecodeBits(BlockDecoder& decoder, const ItemPtr& block) {
  BlockStatus status =
      decoder.Decode(block->bytes.data(), block->RelStart(), block->RelEnd(), block->level);
  uint64_t failBit = decoder.FailBit();
  // A block must end exactly where the next magic begins.
  if (status == BlockStatus::kOk && decoder.EndBit() != block->RelEnd()) {
    status = BlockStatus::kCorrupt;
    // With RelEnd at 5000 and a decoder that stopped at 4990, the block is corrupt and failBit is
    // 4990.
    failBit = decoder.EndBit();
  }
  const bool failed = status != BlockStatus::kOk;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    StreamItem::Work& work = block->work;
    work.status = status;
    work.failBit = failBit;
    work.storedCrc = decoder.StoredCrc();
    if (failed) work.finished = true;
  }
  if (failed) doneCv_.notify_all();
  return !failed;
}

void WorkerPool::Produce(BlockDecoder& decoder, const ItemPtr& block) {
  while (true) {
    std::vector<uint8_t> buffer;
    if (!Reserve(block, buffer)) return;
    if (buffer.size() < kPieceSize) buffer.resize(kPieceSize);
    const size_t n = decoder.Produce(buffer.data(), kPieceSize);
    if (AddPiece(block, std::move(buffer), n, decoder)) return;
  }
}

bool WorkerPool::Reserve(const ItemPtr& block, std::vector<uint8_t>& buffer) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    StreamItem::Work& work = block->work;
    workCv_.wait(lock, [&] {
      if (stopping_ || work.cancelled) return true;
      // Delivery can be waiting on the head while pieces of later blocks fill the 8 MiB. Holding
      // the head to its own piece count instead of the budget keeps that from becoming a deadlock.
      if (head_ == block) return work.pieces.size() < 2;
      return outputInFlight_ + kPieceSize <= kOutputLimit;
    });
    if (!stopping_ && !work.cancelled) {
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
      // Charged in full because the size is unknown until the decoder has produced the piece;
      // AddPiece gives back the rest.
      outputInFlight_ += kPieceSize;
      return true;
    }
    work.finished = true;
  }
  doneCv_.notify_all();
  return false;
}

bool WorkerPool::AddPiece(const ItemPtr& block, std::vector<uint8_t> buffer, size_t size,
                          const BlockDecoder& decoder) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    StreamItem::Work& work = block->work;
    // A piece of a dropped block is not kept: nobody would take it or its budget.
    const size_t kept = work.cancelled ? 0 : size;
    // A piece of 300000 bytes returns 1048576 - 300000 = 748576 to the budget, an empty or dropped
    // one the whole 1048576.
    outputInFlight_ -= kPieceSize - kept;
    if (kept > 0) {
      work.pieces.emplace_back(std::move(buffer), kept);
    } else if (spare_.size() < kSpareLimit) {
      spare_.push_back(std::move(buffer));
    }
    if (decoder.Finished()) {
      work.crc = decoder.Crc();
      work.finished = true;
    }
  }
  doneCv_.notify_all();
  return decoder.Finished();
}

}  // namespace bzip
