/*
 * Cuts arriving bytes into blocks and end markers with a state machine. Add appends to pending_,
 * and Find repeats the step of the current mode until one needs more bytes or fails, so a step cut
 * short is simply tried again after the next Add. Positions count from the current stream's
 * header, and pendingBase_ ties them to pending_ as its front is dropped. A magic can occur by
 * chance inside a block, so the finder can be told to take a cut back, or that an end marker was
 * real.
 */
#include "bzip/BlockFinder.h"

#include <algorithm>

namespace bzip {
namespace {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
// No writer makes a block this large; a longer stretch without a magic is damage.
constexpr size_t kMaxSegment = 8u << 20;
constexpr uint8_t kHeader[3] = {'B', 'Z', 'h'};
constexpr uint8_t kBlockBytes[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr uint8_t kEndBytes[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

// n (up to 56) bits starting at bit `bit` of data, reading only the bytes
// that hold them.
uint64_t ReadBits(const uint8_t* data, uint64_t bit, unsigned n) {
  const uint64_t first = bit / 8;
  const uint64_t last = (bit + n + 7) / 8;
  uint64_t v = 0;
  for (uint64_t i = first; i < last; ++i) v = (v << 8) | data[i];
  // Bits loaded after the wanted ones: for bit 3 and n 48, seven bytes are read and 56 - 51 = 5
  // bits are shifted out.
  const uint64_t spare = last * 8 - (bit + n);
  return (v >> spare) & ((uint64_t{1} << n) - 1);
}

}  // namespace

void BlockFinder::Start(uint64_t streams) {
  streamsLeft_ = streams;
  mode_ = Mode::kHeader;
  level_ = 9;
  pending_.clear();
  pendingBase_ = 0;
  segStart_ = 0;
  stream_ = 1;
}

// The header was read before the checkpoint, so the level comes from there and one expected stream
// is used up here. The next byte added must be the one at ByteOffset().
void BlockFinder::ResumeAt(const Checkpoint& at) {
  if (streamsLeft_ > 0 && streamsLeft_ != kAnyStreams) --streamsLeft_;
  level_ = at.level;
  pending_.clear();
  pendingBase_ = at.ByteOffset();
  segStart_ = at.bitOffset;
  mode_ = Mode::kFirstMagic;
}

void BlockFinder::Add(const uint8_t* data, size_t size) {
  chunk_ = data;
  chunkSize_ = size;
  chunkStart_ = fedTotal_;
  pending_.insert(pending_.end(), data, data + size);
  fedTotal_ += size;
}

void BlockFinder::EndChunk() {
  chunk_ = nullptr;
  chunkSize_ = 0;
  chunkStart_ = fedTotal_;
}

void BlockFinder::Abort() {
  pending_.clear();
  pendingBase_ = 0;
  pendingEnd_.reset();
  needResolve_ = false;
  endResolved_ = false;
  errorQueued_ = false;
  mode_ = Mode::kFailed;
}

// Takes from the block just the bytes before pendingBase_, which leaves out its padding and the
// byte it shares with pending_. The block must reach pendingBase_ for the two to join without a
// gap. The scan position is a stream offset and stays valid, so the search goes on after the false
// magic.
void BlockFinder::TakeBack(const StreamItem& block) {
  std::vector<uint8_t> joined(
      block.bytes.begin(),
      block.bytes.begin() + static_cast<ptrdiff_t>(pendingBase_ - block.byteBase));
  joined.insert(joined.end(), pending_.begin(), pending_.end());
  pending_ = std::move(joined);
  pendingBase_ = block.byteBase;
  segStart_ = block.start;
  mode_ = Mode::kBlocks;
  pendingEnd_.reset();
  needResolve_ = false;
}

void BlockFinder::EndConfirmed() {
  endResolved_ = true;
  needResolve_ = false;
}

void BlockFinder::ExpectHeader() {
  errorQueued_ = false;
  mode_ = Mode::kHeader;
  pending_.clear();
  pendingBase_ = 0;
}

std::string BlockFinder::ChunkText() const {
  if (chunk_ != nullptr) return std::string(reinterpret_cast<const char*>(chunk_), chunkSize_);
  return std::string(pending_.begin(), pending_.end());
}

const uint8_t* BlockFinder::PendingAt(uint64_t streamByte) const {
  return pending_.data() + (streamByte - pendingBase_);
}

void BlockFinder::DropPendingBefore(uint64_t streamByte) {
  if (streamByte <= pendingBase_) return;
  const uint64_t n = std::min<uint64_t>(streamByte - pendingBase_, pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
  pendingBase_ += n;
}

void BlockFinder::BeginStream(uint64_t headerByte) {
  // Must come before the base is reset, as headerByte still counts from the old stream's header.
  DropPendingBefore(headerByte);
  pendingBase_ = 0;  // stream offsets count from the new header
  mode_ = Mode::kHeader;
  ++stream_;
}

void BlockFinder::QueueError(int code, std::string bytesNear, bool unsupported) {
  auto item = std::make_shared<StreamItem>();
  item->kind = StreamItem::Kind::kError;
  item->unsupported = unsupported;
  item->code = code;
  item->bytesNear = std::move(bytesNear);
  if (code == kMagicErrorCode) {
    // Bytes of this chunk before the stream that should have begun.
    const uint64_t at = fedTotal_ - (PendingEnd() - pendingBase_);
    item->used = at > chunkStart_ ? static_cast<size_t>(at - chunkStart_) : 0;
  }
  emit_(item);
  errorQueued_ = true;
}

void BlockFinder::CutBlock(uint64_t endBit) {
  auto item = std::make_shared<StreamItem>();
  const uint64_t first = segStart_ / 8;
  const uint64_t last = (endBit + 7) / 8;
  item->bytes.reserve(last - first + BitReader::kPadding);
  item->bytes.assign(PendingAt(first), PendingAt(last));
  item->bytes.resize(item->bytes.size() + BitReader::kPadding, 0);
  item->byteBase = first;
  item->start = segStart_;
  item->end = endBit;
  item->level = level_;
  item->stream = stream_;
  emit_(item);
  // A magic can start inside a byte, which then belongs to both blocks and is kept: an end at bit
  // 1003 copies bytes up to and including 125 and keeps 125 onwards.
  DropPendingBefore(endBit / 8);
}

// Tests every bit position after the open segment's magic for a block magic or
// an end marker; cuts the segment at the first one found.
bool BlockFinder::FindMagic() {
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
      // Too few bits before this position for a whole magic; the subtraction below would wrap.
      if (top < 48u + static_cast<unsigned>(k)) continue;
      const uint64_t s = top - 48 - static_cast<unsigned>(k);
      // Passes over the segment's own magic, and over positions whose 48 bits were not all loaded
      // since the window was emptied.
      if (s <= segStart_) continue;
      const uint64_t v = (window_ >> k) & kMask48;
      if (v == kBlockMagic) {
        // The return skips the loop's own step. Without this one, a scan resumed after TakeBack
        // would find the same false end marker again.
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

void BlockFinder::Find() {
  while (true) {
    bool more = false;
    switch (mode_) {
      case Mode::kHeader:
        more = ReadHeader();
        break;
      case Mode::kFirstMagic:
        more = ReadFirstMagic();
        break;
      case Mode::kBlocks:
        more = FindMagic();
        // Tested only when the held bytes have no further magic, so a large chunk holding many
        // blocks does not trip it.
        if (!more && PendingEnd() - segStart_ / 8 > kMaxSegment) {
          QueueError(kDataErrorCode, ChunkText(), true);
          mode_ = Mode::kFailed;
        }
        break;
      case Mode::kEndCrc:
        more = ReadEndCrc();
        break;
      case Mode::kAfterEnd:
        more = ReadAfterEnd();
        break;
      case Mode::kFailed:
        break;
    }
    if (!more) return;
  }
}

bool BlockFinder::ReadHeader() {
  const uint64_t avail = pending_.size();
  if (avail == 0) return false;
  if (streamsLeft_ == 0) {
    QueueError(kTrailingErrorCode, ChunkText());
    mode_ = Mode::kFailed;
    return false;
  }
  // Tests whatever has arrived, so a wrong first byte is reported without waiting for four.
  for (uint64_t i = 0; i < std::min<uint64_t>(avail, 4); ++i) {
    const uint8_t b = pending_[i];
    const bool ok = i < 3 ? b == kHeader[i] : b >= '1' && b <= '9';
    if (!ok) {
      QueueError(kMagicErrorCode, std::string());
      pending_.clear();
      return false;
    }
  }
  if (avail < 4) return false;
  level_ = pending_[3] - '0';
  if (streamsLeft_ != kAnyStreams) --streamsLeft_;
  segStart_ = 32;
  mode_ = Mode::kFirstMagic;
  return true;
}

bool BlockFinder::ReadFirstMagic() {
  if (PendingEnd() * 8 < segStart_ + 48) return false;
  const uint64_t v = ReadBits(pending_.data(), segStart_ - 8 * pendingBase_, 48);
  if (v == kBlockMagic) {
    mode_ = Mode::kBlocks;
    // Scanning restarts at the byte holding the magic, with an empty window.
    scanByte_ = segStart_ / 8;
    scanK_ = -1;
    window_ = 0;
  } else if (v == kEndMagic) {
    endAt_ = segStart_;
    mode_ = Mode::kEndCrc;
  } else {
    QueueError(kDataErrorCode, ChunkText());
    mode_ = Mode::kFailed;
    return false;
  }
  return true;
}

bool BlockFinder::ReadEndCrc() {
  if (PendingEnd() * 8 < endAt_ + 80) return false;
  auto item = std::make_shared<StreamItem>();
  item->kind = StreamItem::Kind::kEnd;
  item->stream = stream_;
  item->storedCombined =
      static_cast<uint32_t>(ReadBits(pending_.data(), endAt_ + 48 - 8 * pendingBase_, 32));
  item->end = endAt_ + 80;
  emit_(item);
  pendingEnd_ = item;
  // The next stream starts on a whole byte: a marker at bit 1003 ends at bit 1083, so endByte_ is
  // 136.
  endByte_ = (endAt_ + 80 + 7) / 8;
  mode_ = Mode::kAfterEnd;
  return true;
}

bool BlockFinder::ReadAfterEnd() {
  if (endResolved_) {
    endResolved_ = false;
    pendingEnd_.reset();
    BeginStream(endByte_);
    return true;
  }
  const uint64_t avail = PendingEnd() - endByte_;
  if (avail == 0) return false;
  // Bytes after the last expected stream may be trailing data, or the rest of a block if the
  // marker was chance.
  if (streamsLeft_ == 0) {
    needResolve_ = true;
    return false;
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
    // A mismatch is not reported as an error here, because the marker itself may be false and
    // these bytes part of a block.
    if (!ok) {
      needResolve_ = true;
      return false;
    }
  }
  if (avail < 10) return false;
  // Delivery may already hold this item; both share it, so the change shows there too.
  pendingEnd_->tentative = false;
  pendingEnd_.reset();
  BeginStream(endByte_);
  return true;
}

}  // namespace bzip
