#include "bzip/Parallel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bzip/BitReader.h"
#include "bzip/Block.h"

namespace bzip {
namespace {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
// No writer makes a block this large; a longer stretch without a magic is damage.
constexpr size_t kMaxSegment = 8u << 20;
constexpr size_t kNearBytes = 4096;
constexpr size_t kSpareLimit = 16;
// Each worker holds two tables of four bytes per byte of the largest block
// (7.2 MB at -9) and lets up to 2 MiB of compressed input queue for it. Four
// workers keep the decoder's memory near 45 MB with the output limit, so the
// launcher stays under 64 MB on machines with many logical processors;
// QUARNEL_DECODE_WORKERS asks for more.
constexpr unsigned kMaxDefaultWorkers = 4;

unsigned DefaultWorkers() {
  if (const char* env = std::getenv("QUARNEL_DECODE_WORKERS")) {
    const long n = std::strtol(env, nullptr, 10);
    if (n > 0 && n <= 256) return static_cast<unsigned>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 1u, kMaxDefaultWorkers);
}

// n (up to 56) bits starting at bit `bit` of data, reading only the bytes
// that hold them.
uint64_t ReadBits(const uint8_t* data, uint64_t bit, unsigned n) {
  const uint64_t first = bit / 8;
  const uint64_t last = (bit + n + 7) / 8;
  uint64_t v = 0;
  for (uint64_t i = first; i < last; ++i) v = (v << 8) | data[i];
  const uint64_t spare = last * 8 - (bit + n);
  return (v >> spare) & ((uint64_t{1} << n) - 1);
}

}  // namespace

struct ParallelDecoder::Item {
  enum class Kind { kBlock, kEnd, kError } kind = Kind::kBlock;
  // Block: its bytes from the byte holding its first bit, then padding.
  std::vector<uint8_t> bytes;
  uint64_t byteBase = 0;  // stream byte of bytes[0]
  uint64_t start = 0;     // stream bit of its magic
  uint64_t end = 0;       // stream bit where the next magic begins
  int level = 9;
  uint64_t stream = 0;
  // Worker results (under the mutex).
  bool running = false;
  bool finished = false;
  bool cancelled = false;
  BlockStatus status = BlockStatus::kOk;
  uint64_t failBit = 0;  // relative to bytes[0]
  uint32_t storedCrc = 0;
  uint32_t crc = 0;
  std::deque<std::pair<std::vector<uint8_t>, size_t>> pieces;
  // End marker.
  uint32_t storedCombined = 0;
  bool tentative = true;
  // Error.
  int code = 0;
  bool unsupported = false;
  size_t used = 0;
  std::string near;

  size_t DataSize() const { return bytes.size() - BitReader::kPadding; }
  uint64_t RelStart() const { return start - 8 * byteBase; }
  uint64_t RelEnd() const { return end - 8 * byteBase; }
};

ParallelDecoder::ParallelDecoder(unsigned workers)
    : workerCount_(workers == 0 ? DefaultWorkers() : workers) {}

ParallelDecoder::~ParallelDecoder() {
  Abort();
  StopWorkers();
}

void ParallelDecoder::StartWorkers() {
  if (!threads_.empty()) return;
  stopping_ = false;
  for (unsigned i = 0; i < workerCount_; ++i) threads_.emplace_back([this] { WorkerLoop(); });
}

void ParallelDecoder::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workCv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void ParallelDecoder::Start(OutputSink* sink, uint64_t streams) {
  Abort();
  StartWorkers();
  sink_ = sink;
  streamsLeft_ = streams;
  mode_ = Mode::kHeader;
  level_ = 9;
  pending_.clear();
  pendingBase_ = 0;
  segStart_ = 0;
  finderStream_ = 1;
  deliverStream_ = 1;
  decoded_ = 0;
  combined_ = 0;
  deliveredBytes_ = 0;
  failureBytes_.clear();
  unsupported_ = false;
}

void ParallelDecoder::ResumeAt(const Checkpoint& at) {
  if (streamsLeft_ > 0 && streamsLeft_ != kAnyStreams) --streamsLeft_;
  level_ = at.level;
  deliverLevel_ = at.level;
  pending_.clear();
  pendingBase_ = at.ByteOffset();
  segStart_ = at.bitOffset;
  mode_ = Mode::kFirstMagic;
  decoded_ = at.decoded;
  combined_ = at.combinedCrc;
  deliveredBytes_ = at.ByteOffset();
}

uint64_t ParallelDecoder::StreamBytesIn() const {
  // In kHeader pendingBase_ is 0 and pending_ holds what came of the header.
  if (deliverStream_ == finderStream_) return PendingEnd();
  return deliveredBytes_;
}

// ---------------------------------------------------------------- workers

void ParallelDecoder::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    workCv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Item> item = work_.front();
    work_.pop_front();
    item->running = true;
    ++busy_;
    lock.unlock();
    RunItem(item, false);
    lock.lock();
    item->running = false;
    --busy_;
    deliverCv_.notify_all();
  }
}

// Decodes one block and hands its output over in pieces. With `direct` (the
// caller's thread decoding the block everything waits for) the pieces go
// straight to the sink instead.
ParallelDecoder::Result ParallelDecoder::RunItem(const std::shared_ptr<Item>& item, bool direct) {
  thread_local BlockDecoder decoder;
  BlockStatus status =
      decoder.Decode(item->bytes.data(), item->RelStart(), item->RelEnd(), item->level);
  uint64_t failBit = decoder.FailBit();
  // A block must end exactly where the next magic begins.
  if (status == BlockStatus::kOk && decoder.EndBit() != item->RelEnd()) {
    status = BlockStatus::kCorrupt;
    failBit = decoder.EndBit();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  item->status = status;
  item->failBit = failBit;
  item->storedCrc = decoder.StoredCrc();
  if (status != BlockStatus::kOk) {
    item->finished = true;
    deliverCv_.notify_all();
    return {};
  }
  if (direct) {
    lock.unlock();
    std::vector<uint8_t> buffer(kPieceSize);
    while (!decoder.Finished()) {
      const size_t n = decoder.Produce(buffer.data(), buffer.size());
      decoded_ += n;
      if (n > 0 && !sink_->Output(buffer.data(), n)) return {kSinkStopped, 0};
    }
    lock.lock();
    item->crc = decoder.Crc();
    item->finished = true;
    return {};
  }
  while (true) {
    workCv_.wait(lock, [&] {
      if (stopping_ || item->cancelled) return true;
      if (!order_.empty() && order_.front() == item) return item->pieces.size() < 2;
      return outputInFlight_ + kPieceSize <= kOutputLimit;
    });
    if (stopping_ || item->cancelled) {
      item->finished = true;
      deliverCv_.notify_all();
      return {};
    }
    std::vector<uint8_t> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    outputInFlight_ += kPieceSize;
    lock.unlock();
    if (buffer.size() < kPieceSize) buffer.resize(kPieceSize);
    const size_t n = decoder.Produce(buffer.data(), kPieceSize);
    lock.lock();
    outputInFlight_ -= kPieceSize - n;
    if (n > 0) {
      item->pieces.emplace_back(std::move(buffer), n);
    } else if (spare_.size() < kSpareLimit) {
      spare_.push_back(std::move(buffer));
    }
    if (decoder.Finished()) {
      item->crc = decoder.Crc();
      item->finished = true;
    }
    deliverCv_.notify_all();
    if (item->finished) return {};
  }
}

// ---------------------------------------------------------------- finder

const uint8_t* ParallelDecoder::PendingAt(uint64_t streamByte) const {
  return pending_.data() + (streamByte - pendingBase_);
}

void ParallelDecoder::DropPendingBefore(uint64_t streamByte) {
  if (streamByte <= pendingBase_) return;
  const uint64_t n = std::min<uint64_t>(streamByte - pendingBase_, pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
  pendingBase_ += n;
}

void ParallelDecoder::BeginStream(uint64_t headerByte) {
  DropPendingBefore(headerByte);
  pendingBase_ = 0;  // stream offsets count from the new header
  mode_ = Mode::kHeader;
  ++finderStream_;
}

void ParallelDecoder::QueueError(int code, std::string near, bool unsupported) {
  auto item = std::make_shared<Item>();
  item->kind = Item::Kind::kError;
  item->unsupported = unsupported;
  item->code = code;
  item->near = std::move(near);
  if (code == kMagicError) {
    // Bytes of this chunk before the stream that should have begun.
    const uint64_t at = fedTotal_ - (PendingEnd() - pendingBase_);
    item->used = at > chunkStart_ ? static_cast<size_t>(at - chunkStart_) : 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  order_.push_back(std::move(item));
  errorQueued_ = true;
}

void ParallelDecoder::CutBlock(uint64_t endBit) {
  auto item = std::make_shared<Item>();
  const uint64_t first = segStart_ / 8;
  const uint64_t last = (endBit + 7) / 8;
  item->bytes.reserve(last - first + BitReader::kPadding);
  item->bytes.assign(PendingAt(first), PendingAt(last));
  item->bytes.resize(item->bytes.size() + BitReader::kPadding, 0);
  item->byteBase = first;
  item->start = segStart_;
  item->end = endBit;
  item->level = level_;
  item->stream = finderStream_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    compressedInFlight_ += item->bytes.size();
    order_.push_back(item);
    work_.push_back(item);
  }
  workCv_.notify_one();
  DropPendingBefore(endBit / 8);
}

std::string ParallelDecoder::ChunkText() const {
  if (chunk_ != nullptr) return std::string(reinterpret_cast<const char*>(chunk_), chunkSize_);
  return std::string(pending_.begin(), pending_.end());
}

// Tests every bit position after the open segment's magic for a block magic or
// an end marker; cuts the segment at the first one found.
bool ParallelDecoder::FindMagic() {
  const uint64_t end = PendingEnd();
  while (true) {
    if (scanK_ < 0) {
      if (scanByte_ >= end) return false;
      window_ = (window_ << 8) | *PendingAt(scanByte_);
      ++scanByte_;
      scanK_ = 7;
    }
    const uint64_t top = 8 * scanByte_;
    for (; scanK_ >= 0; --scanK_) {
      const int k = scanK_;
      if (top < 48u + static_cast<unsigned>(k)) continue;
      const uint64_t s = top - 48 - static_cast<unsigned>(k);
      if (s <= segStart_) continue;
      const uint64_t v = (window_ >> k) & kMask48;
      if (v == kBlockMagic) {
        --scanK_;
        CutBlock(s);
        segStart_ = s;
        return true;
      }
      if (v == kEndMagic) {
        --scanK_;
        CutBlock(s);
        endAt_ = s;
        mode_ = Mode::kEndCrc;
        return true;
      }
    }
    scanK_ = -1;
  }
}

void ParallelDecoder::Find() {
  static constexpr uint8_t kHeader[3] = {'B', 'Z', 'h'};
  static constexpr uint8_t kBlockBytes[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static constexpr uint8_t kEndBytes[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  while (true) {
    switch (mode_) {
      case Mode::kHeader: {
        const uint64_t avail = pending_.size();
        if (avail == 0) return;
        if (streamsLeft_ == 0) {
          QueueError(kTrailingError, ChunkText());
          mode_ = Mode::kFailed;
          return;
        }
        for (uint64_t i = 0; i < std::min<uint64_t>(avail, 4); ++i) {
          const uint8_t b = pending_[i];
          const bool ok = i < 3 ? b == kHeader[i] : b >= '1' && b <= '9';
          if (!ok) {
            QueueError(kMagicError, std::string());
            pending_.clear();
            return;
          }
        }
        if (avail < 4) return;
        level_ = pending_[3] - '0';
        if (streamsLeft_ != kAnyStreams) --streamsLeft_;
        segStart_ = 32;
        mode_ = Mode::kFirstMagic;
        break;
      }
      case Mode::kFirstMagic: {
        if (PendingEnd() * 8 < segStart_ + 48) return;
        const uint64_t v = ReadBits(pending_.data(), segStart_ - 8 * pendingBase_, 48);
        if (v == kBlockMagic) {
          mode_ = Mode::kBlocks;
          scanByte_ = segStart_ / 8;
          scanK_ = -1;
          window_ = 0;
        } else if (v == kEndMagic) {
          endAt_ = segStart_;
          mode_ = Mode::kEndCrc;
        } else {
          QueueError(kDataError, ChunkText());
          mode_ = Mode::kFailed;
          return;
        }
        break;
      }
      case Mode::kBlocks:
        if (!FindMagic()) {
          if (PendingEnd() - segStart_ / 8 > kMaxSegment) {
            QueueError(kDataError, ChunkText(), true);
            mode_ = Mode::kFailed;
          }
          return;
        }
        break;
      case Mode::kEndCrc: {
        if (PendingEnd() * 8 < endAt_ + 80) return;
        auto item = std::make_shared<Item>();
        item->kind = Item::Kind::kEnd;
        item->stream = finderStream_;
        item->storedCombined =
            static_cast<uint32_t>(ReadBits(pending_.data(), endAt_ + 48 - 8 * pendingBase_, 32));
        item->end = endAt_ + 80;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          order_.push_back(item);
        }
        pendingEnd_ = item;
        endByte_ = (endAt_ + 80 + 7) / 8;
        mode_ = Mode::kAfterEnd;
        break;
      }
      case Mode::kAfterEnd: {
        if (endResolved_) {
          endResolved_ = false;
          pendingEnd_.reset();
          BeginStream(endByte_);
          break;
        }
        const uint64_t avail = PendingEnd() - endByte_;
        if (avail == 0) return;
        if (streamsLeft_ == 0) {
          needResolve_ = true;
          return;
        }
        // A header and a first magic right after the marker confirm it; without
        // them only the blocks before it can tell whether it was real.
        const uint8_t* p = PendingAt(endByte_);
        bool block = true;
        bool end = true;
        for (uint64_t i = 0; i < std::min<uint64_t>(avail, 10); ++i) {
          const uint8_t b = p[i];
          bool ok;
          if (i < 3) {
            ok = b == kHeader[i];
          } else if (i == 3) {
            ok = b >= '1' && b <= '9';
          } else {
            block = block && b == kBlockBytes[i - 4];
            end = end && b == kEndBytes[i - 4];
            ok = block || end;
          }
          if (!ok) {
            needResolve_ = true;
            return;
          }
        }
        if (avail < 10) return;
        pendingEnd_->tentative = false;
        pendingEnd_.reset();
        BeginStream(endByte_);
        break;
      }
      case Mode::kFailed:
        return;
    }
  }
}

// ---------------------------------------------------------------- delivery

ParallelDecoder::Result ParallelDecoder::Failure(int code, std::string near) {
  failureBytes_ = std::move(near);
  mode_ = Mode::kFailed;
  failedCode_ = code;
  return {code, 0};
}

void ParallelDecoder::Cancel(const std::shared_ptr<Item>& item) {
  // Under the mutex.
  item->cancelled = true;
  for (auto& piece : item->pieces) outputInFlight_ -= piece.second;
  item->pieces.clear();
  const auto at = std::find(work_.begin(), work_.end(), item);
  if (at != work_.end()) work_.erase(at);
  if (item->kind == Item::Kind::kBlock) compressedInFlight_ -= item->bytes.size();
}

// The head block ran past its bits: the magic after it was chance. Give its
// bytes back to the finder's open segment.
void ParallelDecoder::Uncut(const std::shared_ptr<Item>& head) {
  std::vector<uint8_t> joined(
      head->bytes.begin(),
      head->bytes.begin() + static_cast<ptrdiff_t>(pendingBase_ - head->byteBase));
  joined.insert(joined.end(), pending_.begin(), pending_.end());
  pending_ = std::move(joined);
  pendingBase_ = head->byteBase;
  segStart_ = head->start;
  mode_ = Mode::kBlocks;
  pendingEnd_.reset();
  needResolve_ = false;
}

std::string ParallelDecoder::NearText(const Item& item, uint64_t bit) {
  const size_t size = item.DataSize();
  const size_t at = std::min<size_t>(static_cast<size_t>(bit / 8), size);
  const size_t from = at > kNearBytes ? at - kNearBytes : 0;
  const size_t to = std::min(size, at + kNearBytes);
  return std::string(item.bytes.begin() + static_cast<ptrdiff_t>(from),
                     item.bytes.begin() + static_cast<ptrdiff_t>(to));
}

ParallelDecoder::Result ParallelDecoder::DeliverBlock(const std::shared_ptr<Item>& head, Wait wait,
                                                      bool& popped) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (!head->pieces.empty()) {
      auto pieces = std::move(head->pieces);
      head->pieces.clear();
      for (auto& piece : pieces) outputInFlight_ -= piece.second;
      lock.unlock();
      workCv_.notify_all();
      for (auto& piece : pieces) {
        decoded_ += piece.second;
        if (!sink_->Output(piece.first.data(), piece.second)) return {kSinkStopped, 0};
      }
      lock.lock();
      for (auto& piece : pieces) {
        if (spare_.size() < kSpareLimit) spare_.push_back(std::move(piece.first));
      }
      continue;
    }
    if (head->finished) break;
    if (wait == Wait::kNone) return {};
    if (!head->running) {
      // Every worker is busy with later blocks: decode this one here.
      const auto at = std::find(work_.begin(), work_.end(), head);
      if (at != work_.end()) {
        work_.erase(at);
        head->running = true;
        lock.unlock();
        const Result r = RunItem(head, true);
        if (r.code != kOk) return r;
        lock.lock();
        head->running = false;
        continue;
      }
    }
    deliverCv_.wait(lock);
  }
  // The head is finished.
  const BlockStatus status = head->status;
  if (status == BlockStatus::kOk && head->crc == head->storedCrc) {
    order_.pop_front();
    compressedInFlight_ -= head->bytes.size();
    lock.unlock();
    workCv_.notify_all();
    popped = true;
    combined_ = CombineCrc(combined_, head->crc);
    deliveredBytes_ = head->end / 8;
    sink_->BlockDone(Checkpoint{head->end, decoded_, combined_, head->level});
    return {};
  }
  if (status == BlockStatus::kOk) {
    lock.unlock();
    return Failure(kDataError, NearText(*head, head->RelStart()));
  }
  if (status != BlockStatus::kTruncated) {
    lock.unlock();
    unsupported_ = status == BlockStatus::kUnsupported;
    return Failure(kDataError, NearText(*head, head->failBit));
  }
  // Truncated. When it cannot be joined with a block that follows, its bytes
  // go back to the finder, which cuts them again with what arrives next.
  auto handBack = [&]() -> Result {
    compressedInFlight_ -= head->bytes.size();
    lock.unlock();
    Uncut(head);
    finderWake_ = true;
    popped = true;
    return {};
  };
  if (order_.size() >= 2) {
    const std::shared_ptr<Item> next = order_[1];
    if (next->kind == Item::Kind::kBlock) {
      auto joined = std::make_shared<Item>();
      joined->bytes.assign(
          head->bytes.begin(),
          head->bytes.begin() + static_cast<ptrdiff_t>(next->byteBase - head->byteBase));
      joined->bytes.insert(joined->bytes.end(), next->bytes.begin(), next->bytes.end());
      joined->byteBase = head->byteBase;
      joined->start = head->start;
      joined->end = next->end;
      joined->level = head->level;
      joined->stream = head->stream;
      compressedInFlight_ -= head->bytes.size();
      Cancel(next);
      order_.pop_front();
      order_.front() = joined;
      compressedInFlight_ += joined->bytes.size();
      work_.push_front(joined);
      lock.unlock();
      workCv_.notify_all();
      popped = true;
      return {};
    }
    if (next->kind == Item::Kind::kEnd && next->tentative) {
      // The end marker was chance too: the stream goes on.
      order_.clear();
      return handBack();
    }
    if (next->kind == Item::Kind::kError) {
      order_.pop_front();
      compressedInFlight_ -= head->bytes.size();
      popped = true;
      return {};
    }
    lock.unlock();
    return Failure(kDataError, NearText(*head, head->failBit));
  }
  // Nothing follows yet: the block continues in bytes still to come.
  order_.pop_front();
  return handBack();
}

ParallelDecoder::Result ParallelDecoder::Deliver(Wait wait) {
  bool any = false;
  while (true) {
    std::shared_ptr<Item> head;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (order_.empty()) return {};
      head = order_.front();
    }
    if (wait == Wait::kOne && any) return {};
    switch (head->kind) {
      case Item::Kind::kBlock: {
        bool popped = false;
        const Result r = DeliverBlock(head, wait, popped);
        if (r.code != kOk) return r;
        if (!popped) return {};
        break;
      }
      case Item::Kind::kEnd: {
        PopHead();
        if (combined_ != head->storedCombined) {
          return Failure(kDataError, ChunkText());
        }
        if (head->tentative) {
          endResolved_ = true;
          finderWake_ = true;
          needResolve_ = false;
        }
        ++deliverStream_;
        decoded_ = 0;
        combined_ = 0;
        deliveredBytes_ = 0;
        if (!sink_->StreamDone()) return {kSinkStopped, 0};
        break;
      }
      case Item::Kind::kError: {
        PopHead();
        if (head->code == kMagicError) {
          // The next transfer may bring the stream again.
          mode_ = Mode::kHeader;
          pending_.clear();
          pendingBase_ = 0;
          return {kMagicError, head->used};
        }
        unsupported_ = head->unsupported;
        return Failure(head->code, std::move(head->near));
      }
    }
    // A block or a stream's end was delivered.
    if (finderWake_) return {};
    any = true;
  }
}

void ParallelDecoder::PopHead() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An error leaves the order: the finder may queue the next one.
  if (order_.front()->kind == Item::Kind::kError) errorQueued_ = false;
  order_.pop_front();
}

ParallelDecoder::Result ParallelDecoder::Feed(const uint8_t* data, size_t size) {
  if (mode_ == Mode::kFailed) return {failedCode_, 0};
  chunk_ = data;
  chunkSize_ = size;
  chunkStart_ = fedTotal_;
  pending_.insert(pending_.end(), data, data + size);
  fedTotal_ += size;
  Result r = Pump(false);
  chunk_ = nullptr;
  chunkSize_ = 0;
  if (r.code == kOk) r.used = size;
  return r;
}

ParallelDecoder::Result ParallelDecoder::Settle() {
  chunk_ = nullptr;
  chunkSize_ = 0;
  chunkStart_ = fedTotal_;
  if (mode_ == Mode::kFailed) return {failedCode_, 0};
  return Pump(true);
}

// Runs the finder and delivers output until no more progress can be made
// without more bytes (settle: until everything in flight is delivered).
ParallelDecoder::Result ParallelDecoder::Pump(bool settle) {
  const size_t compressedLimit = std::max<size_t>(4u << 20, size_t{2u << 20} * workerCount_);
  while (true) {
    finderWake_ = false;
    Find();
    const bool mustWait = settle || errorQueued_ || needResolve_;
    Result r = Deliver(mustWait ? Wait::kAll : Wait::kNone);
    if (r.code != kOk) return r;
    if (finderWake_) continue;
    size_t inFlight;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inFlight = compressedInFlight_;
    }
    if (inFlight > compressedLimit) {
      r = Deliver(Wait::kOne);
      if (r.code != kOk) return r;
      continue;
    }
    return {};
  }
}

bool ParallelDecoder::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.empty() && mode_ == Mode::kHeader && pending_.empty();
}

void ParallelDecoder::Abort() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto& item : order_) Cancel(item);
  order_.clear();
  work_.clear();
  compressedInFlight_ = 0;
  workCv_.notify_all();
  // Workers still decoding a dropped block finish it and let go.
  deliverCv_.wait(lock, [this] { return busy_ == 0; });
  outputInFlight_ = 0;
  lock.unlock();
  pending_.clear();
  pendingBase_ = 0;
  pendingEnd_.reset();
  needResolve_ = false;
  endResolved_ = false;
  errorQueued_ = false;
  finderWake_ = false;
  mode_ = Mode::kFailed;
  failedCode_ = kDataError;
}

}  // namespace bzip
