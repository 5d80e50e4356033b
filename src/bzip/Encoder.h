#pragma once
// Our bzip2 encoder: bytes -> run-length coding into a block -> block sort
// (cyclic rotations, through a suffix array) -> move-to-front with zero runs ->
// up to six Huffman tables over groups of 50 symbols -> bits. Blocks are written
// into a BitWriter at any bit offset, so a caller may put them behind its own
// stream header (one stream of many pieces) or cut blocks where it likes.
// Built as the target bzip_encoder: only publish links it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bzip/Crc.h"

namespace bzip {

// Bits laid out most significant first, as bzip2 streams are.
class BitWriter {
 public:
  void Put(uint32_t value, int count) {  // count <= 24; value < 2^count
    acc_ = (acc_ << count) | value;
    pending_ += count;
    bits_ += static_cast<uint64_t>(count);
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<uint8_t>(acc_ >> pending_));
    }
  }
  void Put48(uint64_t value) {
    Put(static_cast<uint32_t>(value >> 24), 24);
    Put(static_cast<uint32_t>(value & 0xFFFFFF), 24);
  }
  // Appends the bits [startBit, endBit) of `src`.
  void Append(const uint8_t* src, uint64_t startBit, uint64_t endBit);
  // Pads the last byte with zero bits.
  void PadToByte();
  // Moves the whole bytes written so far out; the partial byte stays.
  std::vector<uint8_t> TakeBytes();
  // Forgets the whole bytes written so far (once the caller wrote them out)
  // and keeps the memory for the next ones.
  void DropBytes() { bytes_.clear(); }
  void Reserve(size_t bytes) { bytes_.reserve(bytes); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  uint64_t BitCount() const { return bits_; }

 private:
  friend class BlockEncoder;
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;  // the low `pending_` bits are not in bytes_ yet
  int pending_ = 0;
  uint64_t bits_ = 0;
};

// "BZh" and the level digit.
void WriteStreamHeader(BitWriter& out, int level);
// The end-of-stream marker with the stream's combined CRC, padded to a byte.
void WriteStreamEnd(BitWriter& out, uint32_t combinedCrc);

// Fills and encodes blocks of one level. Keeps its work arrays (about 8 MB at
// level 9) from block to block; one per thread.
class BlockEncoder {
 public:
  explicit BlockEncoder(int level);  // 1..9
  ~BlockEncoder();
  BlockEncoder(const BlockEncoder&) = delete;
  BlockEncoder& operator=(const BlockEncoder&) = delete;

  int Level() const { return level_; }
  // Bytes a block of `level` holds after run-length coding.
  static size_t Capacity(int level) { return static_cast<size_t>(level) * 100000 - 19; }

  // Takes bytes of `data` into the current block until it is full; returns
  // how many it took (fewer than `size` only when the block is full).
  size_t Fill(const uint8_t* data, size_t size);
  bool Empty() const { return taken_ == 0; }
  bool Full() const { return full_; }
  // Encodes the block filled so far onto `out` and returns its CRC; the next
  // Fill starts a new block. False (and nothing written) only when the block
  // sort could not get its memory. The block must not be empty.
  bool Encode(BitWriter& out, uint32_t& blockCrc);
  // Drops the block filled so far (after a caller's failure mid-block).
  void Reset();

 private:
  struct Work;
  void EncodeSymbols(BitWriter& out);

  const int level_;
  const size_t capacity_;
  std::vector<uint8_t> block_;
  size_t used_ = 0;   // bytes of block_ filled
  size_t taken_ = 0;  // input bytes taken into this block
  int runByte_ = -1;  // the run being filled, and its length so far
  uint32_t runLength_ = 0;
  bool full_ = false;
  BlockCrc crc_;
  size_t symbolCount_ = 0;  // of the block being encoded
  std::unique_ptr<Work> work_;
};

// One or more whole blocks of some input, not yet in a stream: their bits and
// where each block lies in them.
struct EncodedBlocks {
  struct Block {
    uint64_t startBit = 0;
    uint64_t endBit = 0;
    uint32_t crc = 0;
  };
  std::vector<uint8_t> bytes;
  std::vector<Block> blocks;
};

// Encodes `size` bytes as whole blocks of `encoder`'s level (a new block
// whenever one is full). False when the encoder failed.
bool EncodeBlocks(BlockEncoder& encoder, const uint8_t* data, size_t size, EncodedBlocks& out);

// One whole bzip2 stream of `size` bytes. False when the encoder failed.
bool EncodeStream(BlockEncoder& encoder, const uint8_t* data, size_t size,
                  std::vector<uint8_t>& out);

}  // namespace bzip
