#include "publish/ParallelFile.h"

#include <algorithm>

namespace Publish {
namespace {

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr size_t kReadChunk = 256 * 1024;
// A piece of very repetitive data may take far more input than a block
// holds after run-length coding; pieces stop here to bound memory.
constexpr size_t kMaxPieceInput = 8 << 20;
// Left free below the compressor's own block limit, so a piece never spills
// into a second block.
constexpr size_t kBlockSlack = 64;

uint64_t ReadBits(const uint8_t* src, uint64_t bit, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i, ++bit)
    value = (value << 1) | ((src[bit >> 3] >> (7 - (bit & 7))) & 1);
  return value;
}

// Finds the block of a stream that should hold exactly one; false when it
// holds some other number of blocks.
bool SingleBlock(std::vector<uint8_t>&& stream, StreamBlock& block) {
  const uint64_t bits = static_cast<uint64_t>(stream.size()) * 8;
  if (bits < 32 + 80 + 80 || ReadBits(stream.data(), 32, 48) != kBlockMagic) return false;
  const uint32_t blockCrc = static_cast<uint32_t>(ReadBits(stream.data(), 80, 32));
  for (int pad = 0; pad < 8; ++pad) {
    uint64_t end = bits - static_cast<uint64_t>(pad) - 80;
    if (ReadBits(stream.data(), end, 48) != kEndMagic) continue;
    if (ReadBits(stream.data(), bits - static_cast<uint64_t>(pad), pad) != 0) continue;
    // With one block the stream's CRC is that block's CRC.
    if (static_cast<uint32_t>(ReadBits(stream.data(), end + 48, 32)) != blockCrc) return false;
    block.stream = std::move(stream);
    block.startBit = 32;
    block.endBit = end;
    block.crc = blockCrc;
    return true;
  }
  return false;
}

}  // namespace

void BitWriter::PutBits(uint32_t value, int count) {
  partial_ = (partial_ << count) | (value & ((1u << count) - 1));
  partialBits_ += count;
  bits_ += static_cast<uint64_t>(count);
  while (partialBits_ >= 8) {
    partialBits_ -= 8;
    bytes_.push_back(static_cast<uint8_t>(partial_ >> partialBits_));
  }
  partial_ &= (1u << partialBits_) - 1;
}

void BitWriter::Append(const uint8_t* src, uint64_t startBit, uint64_t endBit) {
  while (startBit < endBit && (startBit & 7) != 0) {
    PutBits(static_cast<uint32_t>(ReadBits(src, startBit, 1)), 1);
    ++startBit;
  }
  const uint64_t wholeEnd = startBit + (endBit - startBit) / 8 * 8;
  const uint8_t* from = src + startBit / 8;
  const size_t count = static_cast<size_t>((wholeEnd - startBit) / 8);
  if (partialBits_ == 0) {
    bytes_.insert(bytes_.end(), from, from + count);
  } else {
    // Each output byte takes the pending bits and the top of the next input byte.
    const int keep = partialBits_;
    uint32_t pending = partial_;
    size_t at = bytes_.size();
    bytes_.resize(at + count);
    for (size_t i = 0; i < count; ++i) {
      bytes_[at + i] = static_cast<uint8_t>((pending << (8 - keep)) | (from[i] >> keep));
      pending = from[i] & ((1u << keep) - 1);
    }
    partial_ = pending;
  }
  bits_ += static_cast<uint64_t>(count) * 8;
  for (uint64_t bit = wholeEnd; bit < endBit; ++bit)
    PutBits(static_cast<uint32_t>(ReadBits(src, bit, 1)), 1);
}

void BitWriter::PadToByte() {
  if (partialBits_ > 0) PutBits(0, 8 - partialBits_);
}

std::vector<uint8_t> BitWriter::TakeBytes() {
  std::vector<uint8_t> out;
  out.swap(bytes_);
  return out;
}

size_t BlockFill::Take(const uint8_t* data, size_t size) {
  // The state lives in locals so the loop keeps it in registers.
  size_t closed = closed_, pieces = runPieces_, rest = runRest_;
  int runByte = runByte_;
  size_t i = 0;
  for (; i < size; ++i) {
    const int byte = data[i];
    if (byte == runByte) {
      size_t nextPieces = pieces, nextRest = rest + 1;
      if (nextRest == 255) {
        ++nextPieces;
        nextRest = 0;
      }
      if (closed + RunCost(nextPieces, nextRest) > budget_) break;
      pieces = nextPieces;
      rest = nextRest;
    } else {
      size_t nextClosed = closed + RunCost(pieces, rest);
      if (nextClosed + 1 > budget_) break;
      closed = nextClosed;
      pieces = 0;
      rest = 1;
      runByte = byte;
    }
  }
  full_ = full_ || i < size;
  closed_ = closed;
  runPieces_ = pieces;
  runRest_ = rest;
  runByte_ = runByte;
  return i;
}

Result<void> CompressToBlocks(const uint8_t* data, size_t size, int level,
                              std::vector<StreamBlock>& blocks) {
  if (size == 0) return {};
  Result<std::vector<uint8_t>> stream = CompressBuffer(data, size, level);
  if (!stream) return stream.error();
  StreamBlock block;
  if (SingleBlock(std::move(stream).value(), block)) {
    blocks.push_back(std::move(block));
    return {};
  }
  // More than one block after all: each half surely fits in one.
  if (size < 2) return ::Fail("bzip2 made an unexpected stream");
  size_t half = size / 2;
  if (Result<void> first = CompressToBlocks(data, half, level, blocks); !first) return first;
  return CompressToBlocks(data + half, size - half, level, blocks);
}

ParallelFile::ParallelFile(std::filesystem::path source, std::filesystem::path target, int level,
                           std::atomic<uint64_t>* progress)
    : source_(std::move(source)), target_(std::move(target)), level_(level), progress_(progress) {
  std::lock_guard lock(mutex_);
  if (!digests_.Start()) {
    Fail("MD5 or SHA-256 is not available");
    return;
  }
  in_ = FileHandle::OpenRead(source_);
  if (!in_) {
    Fail(ErrnoText("cannot open", source_));
    return;
  }
  out_ = FileHandle::Create(target_, 0644);
  if (!out_) {
    Fail(ErrnoText("cannot create", target_));
    return;
  }
  writer_.PutBits('B', 8);
  writer_.PutBits('Z', 8);
  writer_.PutBits('h', 8);
  writer_.PutBits(static_cast<uint32_t>('0' + level_), 8);
}

ParallelFile::~ParallelFile() = default;

Result<Compressed> ParallelFile::Outcome() const {
  if (failed_) return ::Fail(error_);
  return result_;
}

ParallelFile::Step ParallelFile::Work() {
  std::vector<uint8_t> piece;
  uint64_t index = 0;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return Step::NothingLeft;
    if (!failed_ && !(readAll_ && carry_.empty())) {
      if (!ReadPiece(piece)) Fail(ErrnoText("cannot read", source_));
    }
    if (piece.empty()) return EndIfDone();
    index = taken_++;
    ++inFlight_;
  }
  std::vector<StreamBlock> blocks;
  const Result<void> compressed = CompressToBlocks(piece.data(), piece.size(), level_, blocks);
  piece = {};
  std::lock_guard lock(mutex_);
  --inFlight_;
  if (!compressed) {
    Fail(compressed.message() + " on " + source_.string());
  } else if (!failed_) {
    ready_[index] = Piece{std::move(blocks)};
    WriteReady();
  }
  Step end = EndIfDone();
  return end == Step::Finished ? end : Step::Worked;
}

bool ParallelFile::ReadPiece(std::vector<uint8_t>& piece) {
  const size_t budget = static_cast<size_t>(level_) * 100000 - 19 - kBlockSlack;
  BlockFill fill(budget);
  size_t fit = fill.Take(carry_.data(), carry_.size());
  piece.assign(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(fit));
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(fit));
  std::vector<uint8_t> chunk(kReadChunk);
  while (!fill.Full() && carry_.empty() && !readAll_ && piece.size() < kMaxPieceInput) {
    ssize_t got = in_.Read(chunk.data(), std::min(chunk.size(), kMaxPieceInput - piece.size()));
    if (got < 0) return false;
    if (got == 0) {
      readAll_ = true;
      break;
    }
    size_t n = static_cast<size_t>(got);
    fit = fill.Take(chunk.data(), n);
    piece.insert(piece.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(fit));
    carry_.assign(chunk.begin() + static_cast<std::ptrdiff_t>(fit),
                  chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  digests_.Update(piece.data(), piece.size());
  result_.inBytes += piece.size();
  if (progress_) *progress_ += piece.size();
  return true;
}

void ParallelFile::WriteReady() {
  for (auto it = ready_.find(written_); it != ready_.end(); it = ready_.find(written_)) {
    for (const StreamBlock& block : it->second.blocks) {
      writer_.Append(block.stream.data(), block.startBit, block.endBit);
      crc_ = CombineStreamCrc(crc_, block.crc);
    }
    ready_.erase(it);
    ++written_;
  }
  if (!Flush()) Fail(ErrnoText("cannot write", target_));
}

bool ParallelFile::Flush() {
  std::vector<uint8_t> bytes = writer_.TakeBytes();
  if (!out_.WriteAll(bytes.data(), bytes.size())) return false;
  result_.outBytes += bytes.size();
  return true;
}

void ParallelFile::Fail(std::string error) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(error);
}

ParallelFile::Step ParallelFile::EndIfDone() {
  if (finished_ || inFlight_ > 0) return Step::NothingLeft;
  if (!failed_ && !(readAll_ && carry_.empty() && written_ == taken_)) return Step::NothingLeft;
  finished_ = true;
  if (!failed_) {
    writer_.PutBits(static_cast<uint32_t>(kEndMagic >> 24), 24);
    writer_.PutBits(static_cast<uint32_t>(kEndMagic & 0xffffff), 24);
    writer_.PutBits(crc_ >> 16, 16);
    writer_.PutBits(crc_ & 0xffff, 16);
    writer_.PadToByte();
    if (!Flush()) Fail(ErrnoText("cannot write", target_));
  }
  if (!failed_ && !digests_.Finish(result_.md5, result_.sha256))
    Fail("the digests failed for " + source_.string());
  if (out_ && !out_.Close()) Fail(ErrnoText("cannot write", target_));
  if (failed_) {
    std::error_code ignored;
    std::filesystem::remove(target_, ignored);
  }
  return Step::Finished;
}

}  // namespace Publish
