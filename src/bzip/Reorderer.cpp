/*
 * Walks the queue of items from its head: a block's output goes to the sink piece by piece, then
 * its verdict decides whether it is popped, joined with its successor, handed back or reported as
 * damage. Running totals for the current stream build up block by block and are checked and zeroed
 * at its end marker. Whenever the front of the queue changes, the pool is told the new head, and
 * compressed_ follows the sizes of the queued blocks.
 */
#include "bzip/Reorderer.h"

#include <algorithm>
#include <utility>

#include "bzip/Crc.h"

namespace bzip {
namespace {
constexpr size_t kNearBytes = 4096;
}  // namespace

void Reorderer::Start(OutputSink* sink) {
  sink_ = sink;
  stream_ = 1;
  decoded_ = 0;
  combined_ = 0;
  deliveredBytes_ = 0;
}

// Must come after Start, which zeroes these totals.
void Reorderer::ResumeAt(const Checkpoint& at) {
  decoded_ = at.decoded;
  combined_ = at.combinedCrc;
  deliveredBytes_ = at.ByteOffset();
}

void Reorderer::Append(const ItemPtr& item) {
  if (item->kind == StreamItem::Kind::kBlock) compressed_ += item->bytes.size();
  order_.push_back(item);
  // Later items become head through PopFront.
  if (order_.size() == 1) pool_.SetHead(item);
}

void Reorderer::PopFront() {
  order_.pop_front();
  pool_.SetHead(order_.empty() ? nullptr : order_.front());
}

void Reorderer::Clear() {
  pool_.CancelAll(order_);
  order_.clear();
  compressed_ = 0;
}

Reorderer::Event Reorderer::Failed(int code, std::string bytesNear, bool unsupported) {
  Event e;
  e.kind = Event::Kind::kFailed;
  e.code = code;
  e.bytesNear = std::move(bytesNear);
  e.unsupported = unsupported;
  return e;
}

// Up to 4096 bytes on each side of the bit, without the padding: bit 80000 is byte 10000, so bytes
// 5904 to 14095 when there are that many. A bit past the data is clamped to its end.
std::string Reorderer::NearText(const StreamItem& item, uint64_t bit) {
  const size_t size = item.DataSize();
  const size_t at = std::min<size_t>(static_cast<size_t>(bit / 8), size);
  const size_t from = at > kNearBytes ? at - kNearBytes : 0;
  const size_t to = std::min(size, at + kNearBytes);
  return std::string(item.bytes.begin() + static_cast<ptrdiff_t>(from),
                     item.bytes.begin() + static_cast<ptrdiff_t>(to));
}

Reorderer::Event Reorderer::Deliver(Wait wait) {
  bool any = false;
  while (!order_.empty()) {
    if (wait == Wait::kOne && any) break;
    // A copy, not a reference: the item is still read after PopFront has dropped it from the
    // queue.
    const ItemPtr head = order_.front();
    switch (head->kind) {
      case StreamItem::Kind::kBlock: {
        bool popped = false;
        Event e = DeliverBlock(head, wait, popped);
        // Idle alone is ambiguous: without popped the block is still being decoded, with it the
        // queue has moved on and the loop can continue.
        if (e.kind != Event::Kind::kIdle || !popped) return e;
        break;
      }
      case StreamItem::Kind::kEnd: {
        PopFront();
        if (combined_ != head->storedCombined) {
          Event e = Failed(kDataErrorCode, std::string());
          e.atChunk = true;
          return e;
        }
        // The totals are reset before the sink is called, so they already describe the next stream
        // even if it stops here.
        ++stream_;
        decoded_ = 0;
        combined_ = 0;
        deliveredBytes_ = 0;
        if (!sink_->StreamDone()) return Event{Event::Kind::kSinkStopped};
        if (head->tentative) return Event{Event::Kind::kEndConfirmed};
        break;
      }
      case StreamItem::Kind::kError: {
        PopFront();
        if (head->code == kMagicErrorCode) {
          // The next transfer may bring the stream again.
          Event e;
          e.kind = Event::Kind::kMagicError;
          e.used = head->used;
          return e;
        }
        return Failed(head->code, std::move(head->bytesNear), head->unsupported);
      }
    }
    any = true;
  }
  return {};
}

Reorderer::Event Reorderer::DeliverBlock(const ItemPtr& head, Wait wait, bool& popped) {
  // Both delivery paths go through here, so decoded_ is complete by the time Judge puts it in a
  // checkpoint.
  const auto out = [this](const uint8_t* data, size_t size) {
    decoded_ += size;
    return sink_->Output(data, size);
  };
  WorkerPool::Verdict verdict;
  while (true) {
    std::deque<StreamItem::Piece> pieces;
    switch (pool_.Collect(head, wait != Wait::kNone, pieces, verdict)) {
      case WorkerPool::Collected::kNotYet:
        return {};
      case WorkerPool::Collected::kFinished:
        return Judge(head, verdict, popped);
      case WorkerPool::Collected::kDecodeHere:
        // The caller's thread decodes the head itself; the next Collect then tells how it went.
        if (!pool_.DecodeHere(head, out)) return Event{Event::Kind::kSinkStopped};
        break;
      case WorkerPool::Collected::kPieces:
        for (const StreamItem::Piece& piece : pieces) {
          if (!out(piece.first.data(), piece.second)) return Event{Event::Kind::kSinkStopped};
        }
        // Only after the loop, since the sink reads straight from these buffers.
        pool_.Recycle(pieces);
        break;
    }
  }
}

Reorderer::Event Reorderer::Judge(const ItemPtr& head, const WorkerPool::Verdict& verdict,
                                  bool& popped) {
  if (verdict.status == BlockStatus::kOk && verdict.crc == verdict.storedCrc) {
    PopFront();
    compressed_ -= head->bytes.size();
    popped = true;
    combined_ = CombineCrc(combined_, verdict.crc);
    // Rounded down like Checkpoint::ByteOffset: a block ending at bit 2803 gives 350, the byte
    // that also holds the next block's first bits.
    deliveredBytes_ = head->end / 8;
    sink_->BlockDone(Checkpoint{head->end, decoded_, combined_, head->level});
    return {};
  }
  if (verdict.status == BlockStatus::kOk)
    return Failed(kDataErrorCode, NearText(*head, head->RelStart()));
  if (verdict.status != BlockStatus::kTruncated) {
    return Failed(kDataErrorCode, NearText(*head, verdict.failBit),
                  verdict.status == BlockStatus::kUnsupported);
  }
  return Truncated(head, verdict.failBit, popped);
}

// The head block ran past its bits. When it cannot be joined with a block that
// follows, its bytes go back to the finder, which cuts them again with what
// arrives next.
Reorderer::Event Reorderer::Truncated(const ItemPtr& head, uint64_t failBit, bool& popped) {
  Event handBack;
  handBack.kind = Event::Kind::kHandBack;
  handBack.item = head;
  if (order_.size() >= 2) {
    const ItemPtr next = order_[1];
    if (next->kind == StreamItem::Kind::kBlock) {
      // The magic the head was cut at was chance: the two halves decode as one.
      auto joined = std::make_shared<StreamItem>();
      // Takes the head only up to the byte where the next block's bytes begin, which leaves out
      // its padding and any byte both hold. With bases 100 and 350 that is 250 bytes; the next
      // block's bytes follow with their own padding.
      joined->bytes.assign(
          head->bytes.begin(),
          head->bytes.begin() + static_cast<ptrdiff_t>(next->byteBase - head->byteBase));
      joined->bytes.insert(joined->bytes.end(), next->bytes.begin(), next->bytes.end());
      joined->byteBase = head->byteBase;
      joined->start = head->start;
      joined->end = next->end;
      joined->level = head->level;
      joined->stream = head->stream;
      // Its separate decode is useless now, as it began in the middle of a block.
      pool_.Cancel(next);
      compressed_ -= head->bytes.size() + next->bytes.size();
      order_.pop_front();
      // The joined block takes the second item's place, so whatever is queued behind keeps its
      // order. It is judged like any other head and may be joined again.
      order_.front() = joined;
      compressed_ += joined->bytes.size();
      pool_.SetHead(joined);
      pool_.Submit(joined, true);
      popped = true;
      return {};
    }
    if (next->kind == StreamItem::Kind::kEnd && next->tentative) {
      // The end marker was chance too: the stream goes on.
      order_.clear();
      pool_.SetHead(nullptr);
      compressed_ -= head->bytes.size();
      return handBack;
    }
    // Drops the block so that the error behind it becomes the head; Deliver's next round reports
    // that error with its own code.
    if (next->kind == StreamItem::Kind::kError) {
      PopFront();
      compressed_ -= head->bytes.size();
      popped = true;
      return {};
    }
    // What follows is a confirmed end marker, so no further bytes can complete the block.
    return Failed(kDataErrorCode, NearText(*head, failBit));
  }
  // Nothing follows yet: the block continues in bytes still to come.
  PopFront();
  compressed_ -= head->bytes.size();
  return handBack;
}

}  // namespace bzip
