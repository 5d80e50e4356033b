/*
 * Compresses one big file on several threads into a single bzip2 stream. Each thread calls Work,
 * which cuts the next piece from the source under the mutex, compresses it without the lock, and
 * takes the lock again to hand in the result. Pieces are numbered as they are cut, and WriteReady
 * joins them bit by bit in that order, whatever order they finish in. Without chunking a piece is
 * sized to fill one block; with chunking it is a chunk whose blocks may come from the cache and
 * whose place goes into the index. The last thread to finish closes the stream through EndIfDone.
 */
#include "publish/ParallelFile.h"

#include <algorithm>

#include "bzip/Block.h"
#include "bzip/Crc32c.h"

namespace Publish {
namespace {

using bzip::kBlockMagic;
using bzip::kEndMagic;
constexpr size_t kReadChunk = 256 * 1024;
// A piece of very repetitive data may take far more input than a block
// holds after run-length coding; pieces stop here to bound memory.
constexpr size_t kMaxPieceInput = 8 << 20;
// Left free below the compressor's own block limit, so a piece never spills
// into a second block.
constexpr size_t kBlockSlack = 64;

// Reads up to 64 bits, highest bit of each byte first, as bzip2 packs them. From the byte
// 10110100, three bits from position 2 are 110, so 6. A count of 0 gives 0 without touching src.
uint64_t ReadBits(const uint8_t* src, uint64_t bit, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i, ++bit)
    value = (value << 1) | ((src[bit >> 3] >> (7 - (bit & 7))) & 1);
  return value;
}

// Finds the block of a stream that should hold exactly one; false when it
// holds some other number of blocks.
bool SingleBlock(std::vector<uint8_t>&& stream, bzip::EncodedBlocks& block) {
  const uint64_t bits = static_cast<uint64_t>(stream.size()) * 8;
  // The least a one-block stream can hold: a 32-bit header, then 48 bits of magic and 32 of CRC
  // for the block, and the same again for the stream's end.
  if (bits < 32 + 80 + 80 || ReadBits(stream.data(), 32, 48) != kBlockMagic) return false;
  const uint32_t blockCrc = static_cast<uint32_t>(ReadBits(stream.data(), 80, 32));
  // The end marker follows the block's last bit, and 0 to 7 zero bits then fill the byte, so each
  // padding is tried. For 100 bytes with 3 padding bits the marker starts at 800 - 3 - 80 = 717.
  for (int pad = 0; pad < 8; ++pad) {
    uint64_t end = bits - static_cast<uint64_t>(pad) - 80;
    if (ReadBits(stream.data(), end, 48) != kEndMagic) continue;
    if (ReadBits(stream.data(), bits - static_cast<uint64_t>(pad), pad) != 0) continue;
    // With one block the stream's CRC is that block's CRC.
    if (static_cast<uint32_t>(ReadBits(stream.data(), end + 48, 32)) != blockCrc) return false;
    block.bytes = std::move(stream);
    // The range runs from the block's magic up to the end marker, leaving out the stream's header
    // and trailer, so it can be copied into another stream.
    block.blocks.push_back({32, end, blockCrc});
    return true;
  }
  return false;
}

}  // namespace

// Counts how many of the bytes still fit the budget after run-length coding, and returns that
// number. closed_ is the cost of finished runs; the open run is kept as full pieces of 255 and a
// rest, so 300 equal bytes are 1 piece and 45. Because this state outlives the call, a run that
// crosses two calls is counted as one.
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
      // The test comes before the counts change, so a refused byte is not counted and can open the
      // next piece.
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
  // Full means a byte was refused. A budget met exactly at the end of the data does not count as
  // full until another byte is offered.
  full_ = full_ || i < size;
  closed_ = closed;
  runPieces_ = pieces;
  runRest_ = rest;
  runByte_ = runByte;
  return i;
}

// Appends the blocks of the data to `pieces` in input order. Our encoder gives all of them in one
// entry; the libbz2 way makes a complete stream and keeps only the block inside it.
Result<void> CompressToBlocks(const uint8_t* data, size_t size, int level, Engine engine,
                              std::vector<bzip::EncodedBlocks>& pieces) {
  if (size == 0) return {};
  if (engine == Engine::kOurs) {
    bzip::EncodedBlocks blocks;
    if (!bzip::EncodeBlocks(ThisWorkersEncoder(level), data, size, blocks))
      return ::Fail("the block sort ran out of memory");
    pieces.push_back(std::move(blocks));
    return {};
  }
  Result<std::vector<uint8_t>> stream = CompressBuffer(data, size, level, engine);
  if (!stream) return stream.error();
  bzip::EncodedBlocks block;
  if (SingleBlock(std::move(stream).value(), block)) {
    pieces.push_back(std::move(block));
    return {};
  }
  // More than one block after all: each half surely fits in one.
  if (size < 2) return ::Fail("bzip2 made an unexpected stream");
  size_t half = size / 2;
  // The first half must be appended before the second, since the order in `pieces` becomes the
  // order in the file.
  if (Result<void> first = CompressToBlocks(data, half, level, engine, pieces); !first)
    return first;
  return CompressToBlocks(data + half, size - half, level, engine, pieces);
}

ParallelFile::ParallelFile(std::filesystem::path source, std::filesystem::path target, int level,
                           Engine engine, std::atomic<uint64_t>* progress, const Chunking* chunking)
    : source_(std::move(source)),
      target_(std::move(target)),
      level_(level),
      engine_(engine),
      progress_(progress),
      chunking_(chunking ? std::optional<Chunking>(*chunking) : std::nullopt) {
  std::lock_guard lock(mutex_);
  if (chunking_) {
    chunker_.emplace(chunking_->params);
    index_.level = static_cast<uint8_t>(level_);
    index_.average = chunking_->params.average;
    index_.min = chunking_->params.min;
    index_.max = chunking_->params.max;
  }
  // Errors here are recorded, not thrown: the first call of Work then reads nothing and goes
  // straight to EndIfDone, and Outcome gives the message.
  if (!digests_.Start() || !outSha_.Init()) {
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
  bzip::WriteStreamHeader(writer_, level_);
}

ParallelFile::~ParallelFile() = default;

// Reads without the mutex, so call it only after Work has returned Finished; until then the result
// is incomplete. ::Fail makes a Result, while the member Fail records an error.
Result<Compressed> ParallelFile::Outcome() const {
  if (failed_) return ::Fail(error_);
  return result_;
}

// Does one piece of work. NothingLeft means there is no more to take, though other threads may
// still be compressing; Finished is returned once, to the thread that ended the file.
ParallelFile::Step ParallelFile::Work() {
  std::vector<uint8_t> piece;
  uint64_t index = 0;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return Step::NothingLeft;
    if (!failed_ && !(readAll_ && carry_.empty())) {
      if (!(chunker_ ? ReadChunk(piece) : ReadPiece(piece)))
        Fail(ErrnoText("cannot read", source_));
    }
    if (piece.empty()) return EndIfDone();
    // The number is given under the same lock as the read, so it matches the piece's place in the
    // file.
    index = taken_++;
    ++inFlight_;
  }
  Piece done;
  const Result<void> compressed =
      chunking_ ? CompressChunk(piece, done)
                : CompressToBlocks(piece.data(), piece.size(), level_, engine_, done.blocks);
  piece = {};
  std::lock_guard lock(mutex_);
  --inFlight_;
  if (!compressed) {
    Fail(compressed.message() + " on " + source_.string());
  } else if (!failed_) {
    // After a failure, results still coming in are dropped; only inFlight_ has to be counted down
    // for the end to be reached.
    ready_[index] = std::move(done);
    WriteReady();
  }
  Step end = EndIfDone();
  return end == Step::Finished ? end : Step::Worked;
}

bool ParallelFile::ReadPiece(std::vector<uint8_t>& piece) {
  // At level 9 this is 900,000 - 19 - 64 = 899,917 bytes after run-length coding.
  const size_t budget = static_cast<size_t>(level_) * 100000 - 19 - kBlockSlack;
  BlockFill fill(budget);
  size_t fit = fill.Take(carry_.data(), carry_.size());
  piece.assign(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(fit));
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(fit));
  std::vector<uint8_t> chunk(kReadChunk);
  // Bytes left in carry_ mean the block is full, so reading goes on only while it is empty; the
  // assign below therefore overwrites nothing.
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
  // Hashed and counted when they join a piece, not when read, so bytes waiting in carry_ are
  // counted once, with the next piece.
  digests_.Update(piece.data(), piece.size());
  result_.inBytes += piece.size();
  if (progress_) *progress_ += piece.size();
  return true;
}

bool ParallelFile::ReadChunk(std::vector<uint8_t>& piece) {
  // The bytes left over from the last read start the chunk.
  bool ended = false;
  // The leftover may already hold a whole chunk; then nothing is read and the rest stays in
  // carry_. The loop below relies on Scan taking all it is given unless the chunk ended.
  size_t took = chunker_->Scan(carry_.data(), carry_.size(), ended);
  piece.assign(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(took));
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(took));
  std::vector<uint8_t> chunk(kReadChunk);
  while (!ended && !readAll_) {
    ssize_t got = in_.Read(chunk.data(), chunk.size());
    if (got < 0) return false;
    if (got == 0) {
      readAll_ = true;
      break;
    }
    const auto n = static_cast<size_t>(got);
    took = chunker_->Scan(chunk.data(), n, ended);
    piece.insert(piece.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(took));
    carry_.assign(chunk.begin() + static_cast<std::ptrdiff_t>(took),
                  chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  digests_.Update(piece.data(), piece.size());
  result_.inBytes += piece.size();
  if (progress_) *progress_ += piece.size();
  return true;
}

// Runs without the mutex on several threads, so it may touch only its arguments, fixed settings
// and the cache. A chunk found in the cache skips compression, but its CRC-32C and SHA-256 are
// still taken for the index.
Result<void> ParallelFile::CompressChunk(const std::vector<uint8_t>& chunk, Piece& piece) const {
  piece.rawLength = static_cast<uint32_t>(chunk.size());
  piece.rawCrc = bzip::Crc32c(0, chunk.data(), chunk.size());
  Sha256Digest sha{};
  if (!Digests::Sha256Of(
          std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()), sha))
    return ::Fail("SHA-256 is not available");
  std::copy(sha.begin(), sha.end(), piece.sha256.begin());
  if (chunking_->cache) {
    if (std::optional<bzip::EncodedBlocks> found =
            chunking_->cache->Find(piece.sha256, level_, piece.rawLength)) {
      piece.blocks.push_back(std::move(*found));
      return {};
    }
  }
  // Pieces that each fill one block, as for any big file; the last ends
  // with the chunk.
  const size_t budget = static_cast<size_t>(level_) * 100000 - 19 - kBlockSlack;
  std::vector<bzip::EncodedBlocks> pieces;
  for (size_t at = 0; at < chunk.size();) {
    BlockFill fill(budget);
    const size_t n = fill.Take(chunk.data() + at, std::min(chunk.size() - at, kMaxPieceInput));
    if (Result<void> done = CompressToBlocks(chunk.data() + at, n, level_, engine_, pieces); !done)
      return done;
    at += n;
  }
  // One set of blocks per chunk: what the cache keeps.
  bzip::BitWriter joined;
  bzip::EncodedBlocks blocks;
  for (const bzip::EncodedBlocks& p : pieces) {
    for (const bzip::EncodedBlocks::Block& b : p.blocks) {
      // Positions are rewritten for the joined bits: if the first block covers bits 32 to 1032 of
      // its stream, it lands at 0 to 1000 and the next one starts at 1000.
      const uint64_t start = joined.BitCount();
      joined.Append(p.bytes.data(), b.startBit, b.endBit);
      blocks.blocks.push_back({start, joined.BitCount(), b.crc});
    }
  }
  // The end positions were noted before this padding, so WriteReady does not copy it into the
  // file.
  joined.PadToByte();
  blocks.bytes = joined.TakeBytes();
  if (chunking_->cache) chunking_->cache->Store(piece.sha256, level_, piece.rawLength, blocks);
  piece.blocks.push_back(std::move(blocks));
  return {};
}

// Writes each piece whose turn has come. If 0 and 2 are done while 1 is still in work, 0 is
// written and 2 waits; when 1 arrives both follow and written_ becomes 3. Call with the mutex
// held.
void ParallelFile::WriteReady() {
  for (auto it = ready_.find(written_); it != ready_.end(); it = ready_.find(written_)) {
    DeltaIndex::Chunk chunk;
    chunk.startBit = writer_.BitCount();
    for (const bzip::EncodedBlocks& blocks : it->second.blocks) {
      for (const bzip::EncodedBlocks::Block& block : blocks.blocks) {
        writer_.Append(blocks.bytes.data(), block.startBit, block.endBit);
        // crc_ runs over the whole stream, while chunk.crc starts afresh with each chunk.
        crc_ = bzip::CombineCrc(crc_, block.crc);
        chunk.crc = bzip::CombineCrc(chunk.crc, block.crc);
        ++chunk.blockCount;
      }
    }
    if (chunker_) {
      chunk.rawLength = it->second.rawLength;
      chunk.rawCrc = it->second.rawCrc;
      chunk.bitLength = writer_.BitCount() - chunk.startBit;
      chunk.sha256 = it->second.sha256;
      index_.chunks.push_back(chunk);
    }
    ready_.erase(it);
    ++written_;
  }
  if (!Flush()) Fail(ErrnoText("cannot write", target_));
}

// outSha_ and outBytes take exactly the bytes written, in file order, as the index needs them for
// the finished .bz2.
bool ParallelFile::Flush() {
  std::vector<uint8_t> bytes = writer_.TakeBytes();
  if (!out_.WriteAll(bytes.data(), bytes.size())) return false;
  outSha_.Update(bytes.data(), bytes.size());
  result_.outBytes += bytes.size();
  return true;
}

// Keeps the first error; later ones are often only its consequences.
void ParallelFile::Fail(std::string error) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(error);
}

// Ends the file once no piece is in work and either everything is written or something failed. An
// empty file passes too, with written_ and taken_ both 0, and becomes a stream without blocks.
ParallelFile::Step ParallelFile::EndIfDone() {
  if (finished_ || inFlight_ > 0) return Step::NothingLeft;
  if (!failed_ && !(readAll_ && carry_.empty() && written_ == taken_)) return Step::NothingLeft;
  finished_ = true;
  if (!failed_) {
    bzip::WriteStreamEnd(writer_, crc_);
    if (!Flush()) Fail(ErrnoText("cannot write", target_));
  }
  if (!failed_ && !digests_.Finish(result_.md5, result_.sha256))
    Fail("the digests failed for " + source_.string());
  if (!failed_ && chunker_) {
    index_.rawSize = result_.inBytes;
    // Taken after the last Flush, so the size includes the stream's end.
    index_.bz2Size = result_.outBytes;
    Sha256Digest sha{};
    if (!outSha_.Final(sha.data())) Fail("the digests failed for " + target_.string());
    std::copy(sha.begin(), sha.end(), index_.bz2Sha256.begin());
    result_.index = std::move(index_);
  }
  // out_ may be unset if the constructor failed early. A failed Close counts as a failure, so this
  // must come before the check that removes the target.
  if (out_ && !out_.Close()) Fail(ErrnoText("cannot write", target_));
  if (failed_) {
    std::error_code ignored;
    std::filesystem::remove(target_, ignored);
  }
  return Step::Finished;
}

}  // namespace Publish
