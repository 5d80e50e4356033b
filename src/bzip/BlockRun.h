#pragma once
// Decodes blocks that follow one another from a given bit on, without the
// stream around them: a chunk of a delta update (its blocks start where the
// index says) or a whole small stream held in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bzip/Block.h"

namespace bzip {

// Compressed bytes followed by the padding BlockDecoder reads past them.
class PaddedBits {
 public:
  PaddedBits() { Clear(); }
  void Clear();
  void Append(const uint8_t* data, size_t size);
  const uint8_t* Data() const { return bytes_.data(); }
  size_t Size() const { return size_; }
  uint64_t BitCount() const { return static_cast<uint64_t>(size_) * 8; }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
};

struct RunResult {
  BlockStatus status = BlockStatus::kOk;
  uint64_t endBit = 0;       // just past the last block decoded
  uint32_t combinedCrc = 0;  // the blocks' CRCs combined as a stream combines them
  bool crcMismatch = false;  // a block's bytes did not match its stored CRC
  bool tooLong = false;      // the output passed maxOut
  bool ok() const { return status == BlockStatus::kOk && !crcMismatch && !tooLong; }
};

// Decodes `blocks` blocks from startBit of `bits` (a padded buffer),
// appending at most maxOut bytes to out.
RunResult DecodeBlockRun(const PaddedBits& bits, uint64_t startBit, uint32_t blocks, int level,
                         size_t maxOut, std::string& out);

// A whole single bzip2 stream held in memory (a small file such as a delta
// index), at most maxOut bytes of output; false for anything else.
bool DecodeSmallStream(const uint8_t* data, size_t size, size_t maxOut, std::string& out);

}  // namespace bzip
