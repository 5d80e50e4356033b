#pragma once
// One entry of the parallel decoder's stream order, as the finder cut it: a
// block to decode, a stream's end marker, or an error found at that place.
// The finder fills the fields above `work` before it hands the item on and
// never changes them after, so any thread may read them; `work` belongs to the
// WorkerPool and is read and written only under its mutex.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bzip/BitReader.h"
#include "bzip/Block.h"

namespace bzip {

// Verdicts in libbz2's numbers: no "BZh1".."BZh9" where a stream must begin,
// damaged data, bytes after the last expected stream.
inline constexpr int kMagicErrorCode = -5;
inline constexpr int kDataErrorCode = -4;
inline constexpr int kTrailingErrorCode = -2;

struct StreamItem {
  enum class Kind { kBlock, kEnd, kError } kind = Kind::kBlock;
  // Block: its bytes from the byte holding its first bit, then padding.
  std::vector<uint8_t> bytes;
  uint64_t byteBase = 0;  // stream byte of bytes[0]
  uint64_t start = 0;     // stream bit of its magic
  uint64_t end = 0;       // stream bit where the next magic begins
  int level = 9;
  uint64_t stream = 0;
  // End marker.
  uint32_t storedCombined = 0;
  bool tentative = true;  // not yet confirmed by what follows (caller's thread only)
  // Error.
  int code = 0;
  bool unsupported = false;
  size_t used = 0;
  std::string bytesNear;

  // Decoded output waiting for delivery: a buffer and how many of its bytes hold output.
  using Piece = std::pair<std::vector<uint8_t>, size_t>;
  // A block's decoding. Guarded by the WorkerPool's mutex.
  struct Work {
    bool running = false;    // a worker (or the caller's thread) is decoding it
    bool finished = false;   // decoded or given up: status and CRCs are final
    bool cancelled = false;  // dropped: whoever decodes it stops producing output
    BlockStatus status = BlockStatus::kOk;
    uint64_t failBit = 0;  // relative to bytes[0]
    uint32_t storedCrc = 0;
    uint32_t crc = 0;
    std::deque<Piece> pieces;
  } work;

  size_t DataSize() const { return bytes.size() - BitReader::kPadding; }
  uint64_t RelStart() const { return start - 8 * byteBase; }
  uint64_t RelEnd() const { return end - 8 * byteBase; }
};

using ItemPtr = std::shared_ptr<StreamItem>;

}  // namespace bzip
