#pragma once
// Decodes one bzip2 block: the header, the symbol map, the Huffman tables and
// selectors, the symbols (move-to-front and zero runs), the inverse
// Burrows-Wheeler transform, and finally the byte runs, handed out in pieces so
// a block that expands to tens of megabytes never sits in memory whole.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bzip/Crc.h"

namespace bzip {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;

enum class BlockStatus {
  kOk,
  kTruncated,    // the block runs past the bits it was given
  kCorrupt,      // the bits are not a valid block
  kUnsupported,  // valid for libbz2 but refused here (randomised blocks, impossible tables)
};

class BlockDecoder {
 public:
  // Decodes the block whose magic starts at startBit of data; it may use the
  // bits up to endBit. data must be followed by BitReader::kPadding readable
  // bytes. level is the stream's block-size digit.
  BlockStatus Decode(const uint8_t* data, uint64_t startBit, uint64_t endBit, int level);

  // After kOk: the bit just past the block.
  uint64_t EndBit() const { return endBit_; }
  // After a failure: the bit where decoding stopped.
  uint64_t FailBit() const { return failBit_; }
  uint32_t StoredCrc() const { return storedCrc_; }

  // After kOk: writes up to capacity more decoded bytes, 0 once all are out.
  size_t Produce(uint8_t* out, size_t capacity);
  bool Finished() const { return rep_ == 0 && remaining_ == 0; }
  // CRC of everything produced so far.
  uint32_t Crc() const { return crc_.Value(); }

 private:
  BlockStatus Fail(BlockStatus status, uint64_t at);

  // Row of the text's next-but-one character (high 24 bits) and the byte
  // before row j (low 8 bits): one cache miss yields two output bytes.
  std::vector<uint32_t> tt_;
  std::vector<uint32_t> pairs_;
  // First character of a row: rows are sorted, so the byte counts locate it.
  std::array<uint32_t, 257> rowEnd_{};
  std::array<uint8_t, 1024> rowHint_{};
  int rowShift_ = 0;
  uint8_t FirstByteOf(uint32_t row) const {
    unsigned c = rowHint_[row >> rowShift_];
    while (rowEnd_[c] <= row) ++c;
    return static_cast<uint8_t>(c);
  }
  uint64_t endBit_ = 0;
  uint64_t failBit_ = 0;
  uint32_t storedCrc_ = 0;
  // Output state.
  uint32_t pos_ = 0;
  uint32_t remaining_ = 0;
  uint32_t rep_ = 0;
  int last_ = -1;
  int run_ = 0;
  int carry_ = -1;  // the second byte of a pair not yet handed out
  BlockCrc crc_;
};

}  // namespace bzip
